/*
 * Starts the server binary with posix_spawn and points its standard error at a pipe. A reader
 * thread splits that output into lines under a mutex and condition variable. The constructor waits
 * up to 10 seconds for a "listening on" line and takes the port from it. If no such line appears,
 * or the log ends first, `port_` stays 0. `stop` and `kill_hard` signal the child and reap it with
 * waitpid, resetting `pid_`. The destructor therefore signals only a child that is still running,
 * then joins the reader once the pipe has reached end of file.
 */
#include "support/server_process.h"

#include <csignal>
#include <cstdlib>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wz::test {

ServerProcess::ServerProcess(std::string binary, std::vector<std::string> args, unsigned short port) {
  std::vector<std::string> argv_text = {binary, "--host", "127.0.0.1", "--port", std::to_string(port)};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  // On failure `pid_` and `port_` stay at their initial values, so `started()` reports false.
  if (pipe(err_pipe) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The child drops its copy of the read end, and the parent drops the write end further down. The
  // pipe then reaches end of file when the child exits.
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // posix_spawn does no PATH search, so `binary` must be a path to the executable.
  const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(err_pipe[0]);
    return;
  }
  reader_ = std::thread([this, fd = err_pipe[0]] { read_log(fd); });

  static const std::regex listening(R"(listening on ws://127\.0\.0\.1:(\d+)/ws)");
  unsigned short found = 0;
  wait_for(
      [&] {
        for (const std::string& line : lines_) {
          std::smatch m;
          if (std::regex_search(line, m, listening)) found = static_cast<unsigned short>(std::stoi(m[1]));
        }
        return found != 0 || log_ended_;
      },
      std::chrono::seconds(10));
  port_ = found;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
  if (reader_.joinable()) reader_.join();
}

void ServerProcess::read_log(int fd) {
  std::string pending;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    pending.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    // Complete lines are moved out; a trailing partial line waits in `pending` for the next read.
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      lines_.push_back(pending.substr(0, end));
    }
    changed_.notify_all();
  }
  close(fd);
  std::lock_guard lock(mutex_);
  log_ended_ = true;
  changed_.notify_all();
}

bool ServerProcess::wait_for(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, condition);
}

int ServerProcess::reap() {
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child killed by SIGTERM, signal 15, reports 143; a normal exit reports its own code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServerProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap();
}

int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  return reap();
}

std::vector<std::string> ServerProcess::log_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool ServerProcess::wait_for_log(const std::string& text, std::chrono::milliseconds timeout) const {
  return wait_for(
      [&] {
        for (const std::string& line : lines_) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

}  // namespace wz::test
