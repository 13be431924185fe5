#pragma once
// One connection to the game server, run by a worker thread so the frame loop never waits.

#include "network/protocol.h"

#include <string>
#include <vector>

namespace wz {

class NetworkClient {
 public:
  explicit NetworkClient(std::string url, std::vector<std::string> fallback_urls = {});
  ~NetworkClient();
  NetworkClient(const NetworkClient&) = delete;
  NetworkClient& operator=(const NetworkClient&) = delete;

  void connect();
  void send(std::string_view action, const Members& members = {});
  std::vector<Message> poll();
  void close();
};

}  // namespace wz
