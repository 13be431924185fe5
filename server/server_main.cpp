// wogenzorn-server: the game server for Wogen Zorn, with an optional computer opponent.

#include "game_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr const char* USAGE = R"(Usage: wogenzorn-server [options]

Serves Wogen Zorn matches over WebSocket on the path /ws.

  --host ADDR        IP address to listen on (default 127.0.0.1; 0.0.0.0 for every interface)
  --port N           TCP port (default 8765)
  --bots [SECONDS]   a room that no human joins within SECONDS (default 3) gets a
                     computer opponent
  --bot-delay SECONDS
                     the computer opponent's pause before each move (default 1)
  --tls-cert FILE    certificate chain (PEM); together with --tls-key the server
  --tls-key FILE     speaks wss:// instead of ws://
  --room-wait SECONDS
                     a room that nobody joins is closed after SECONDS (default 900;
                     0: never)
  --match-idle SECONDS
                     a match in which nobody moves ends after SECONDS (default 900;
                     0: never)
  --join-failures N  joins with a wrong code allowed per minute, per connection and
                     per client address (default 10; 0: no limit)
  --help             show this text
)";

[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "wogenzorn-server: " << message << "\n\n" << USAGE;
  std::exit(2);
}

bool parse_number(std::string_view text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(std::string(text), &used);
    return used == text.size() && value >= 0 && value <= 86400;
  } catch (const std::exception&) {
    return false;
  }
}

wz::ServerOptions parse_options(int argc, char** argv) {
  wz::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto value = [&](std::string_view name) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      std::exit(0);
    } else if (arg == "--host") {
      options.host = value(arg);
    } else if (arg == "--port") {
      double port = 0;
      const std::string text = value(arg);
      if (!parse_number(text, port) || port != static_cast<int>(port) || port > 65535) {
        usage_error("--port needs a port number, not '" + text + "'");
      }
      options.port = static_cast<unsigned short>(port);
    } else if (arg == "--bots") {
      double seconds = 3;
      if (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
        if (!parse_number(argv[i + 1], seconds)) usage_error(std::string("--bots needs seconds, not '") + argv[i + 1] + "'");
        ++i;
      }
      options.bots_after = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--bot-delay") {
      double seconds = 0;
      const std::string text = value(arg);
      if (!parse_number(text, seconds)) usage_error("--bot-delay needs seconds, not '" + text + "'");
      options.bot_move_delay = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--room-wait" || arg == "--match-idle") {
      double seconds = 0;
      const std::string text = value(arg);
      if (!parse_number(text, seconds)) usage_error(std::string(arg) + " needs seconds, not '" + text + "'");
      (arg == "--room-wait" ? options.waiting_room_limit : options.idle_match_limit) =
          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--join-failures") {
      double count = 0;
      const std::string text = value(arg);
      if (!parse_number(text, count) || count != static_cast<double>(static_cast<long long>(count))) {
        usage_error("--join-failures needs a whole number, not '" + text + "'");
      }
      options.failed_joins_per_minute = static_cast<size_t>(count);
    } else if (arg == "--tls-cert") {
      options.tls_cert_file = value(arg);
    } else if (arg == "--tls-key") {
      options.tls_key_file = value(arg);
    } else {
      usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const wz::ServerOptions options = parse_options(argc, argv);
  // The worker threads inherit this mask, so SIGINT and SIGTERM reach only the sigwait below.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    wz::GameServer server(options);
    server.start();
    int received = 0;
    sigwait(&signals, &received);
    std::fprintf(stderr, "wogenzorn-server: stopping\n");
    server.stop();
  } catch (const std::exception& error) {
    std::cerr << "wogenzorn-server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
