#pragma once
// The real game server binary, started by a test on 127.0.0.1 and stopped (or killed) by it. Its
// standard error is collected line by line, which also tells the port it chose.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace wz::test {

class ServerProcess {
 public:
  // Starts `binary --host 127.0.0.1 --port PORT args...` (PORT 0: any free port) and waits until
  // it listens. `started()` is false when it did not within a few seconds.
  ServerProcess(std::string binary, std::vector<std::string> args, unsigned short port = 0);
  // Stops it with SIGTERM unless it has already ended.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return port_ != 0; }
  unsigned short port() const { return port_; }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

  // SIGKILL: the server vanishes without closing anything, as in a crash or a power cut.
  void kill_hard();
  // SIGTERM and wait for the exit status.
  int stop();

  std::vector<std::string> log_lines() const;
  // Waits until a log line contains `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void read_log(int fd);
  bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
  int reap();

  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool log_ended_ = false;
};

}  // namespace wz::test
