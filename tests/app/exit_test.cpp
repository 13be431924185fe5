// The real binary's endings: success after SIGINT, the failure line when there is no display.

#include "app_support/app_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace wz {
namespace {

struct Ending {
  int status = -1;
  std::string stderr_text;
};

// Starts the game with `env` (plus PATH-less defaults), optionally interrupts it after a pause,
// and collects its exit status and standard error.
Ending run_game(std::vector<std::string> env, std::optional<std::chrono::milliseconds> interrupt_after) {
  testing::TempDir home;
  env.push_back("HOME=" + home.path().string());
  env.push_back("WOGENZORN_SERVER=ws://127.0.0.1:9/ws");
  env.push_back("WOGENZORN_LAN_SERVER=ws://127.0.0.1:9/ws");
  for (const char* keep : {"LSAN_OPTIONS", "UBSAN_OPTIONS", "ASAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err_pipe[2];
  if (pipe(err_pipe) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  pid_t pid = 0;
  char binary[] = WOGENZORN_GAME_BINARY;
  char* argv[] = {binary, nullptr};
  const int spawned = posix_spawn(&pid, binary, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(err_pipe[0]);
    return {};
  }
  if (interrupt_after) {
    std::this_thread::sleep_for(*interrupt_after);
    kill(pid, SIGINT);
  }
  Ending ending;
  char buffer[512];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) ending.stderr_text.append(buffer, static_cast<size_t>(n));
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ending;
}

TEST(Exit, InterruptEndsWithSuccessAndSaysNothing) {
  const Ending ending = run_game({"SDL_VIDEODRIVER=dummy"}, std::chrono::milliseconds(1500));
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.stderr_text.find("Wogen Zorn konnte nicht gestartet werden"), std::string::npos) << ending.stderr_text;
}

TEST(Exit, NoDisplayGivesTheFailureLineAndAFailureStatus) {
  // An unknown driver name stands for a machine whose display cannot be opened.
  const Ending ending = run_game({"SDL_VIDEODRIVER=no-such-display"}, std::nullopt);
  EXPECT_NE(ending.status, 0);
  EXPECT_NE(ending.stderr_text.find("Wogen Zorn konnte nicht gestartet werden: "), std::string::npos)
      << ending.stderr_text;
}

}  // namespace
}  // namespace wz
