#include "network/network_client.h"

// Placeholder until the worker-thread client lands: holds nothing, sends nothing.
namespace wz {
NetworkClient::NetworkClient(std::string, std::vector<std::string>) {}
NetworkClient::~NetworkClient() = default;
void NetworkClient::connect() {}
void NetworkClient::send(std::string_view, const Members&) {}
std::vector<Message> NetworkClient::poll() { return {}; }
void NetworkClient::close() {}
}  // namespace wz
