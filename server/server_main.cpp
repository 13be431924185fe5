// wogenzorn-server: the game server for Wogen Zorn, with an optional computer opponent.

#include "game_server.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include <sys/resource.h>

namespace {

// parse_options changes a field only when its option appears, so every default named here comes
// from wz::ServerOptions itself.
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
  --max-connections N
                     open connections at most (default 8000)
  --max-rooms N      open rooms at most (default 2000)
  --idle SECONDS     close a connection that sits in no room this long (default 30)
  --max-per-address N
                     open connections per client address, 0 for no limit (default 32)
  --trusted-proxy ADDR
                     a reverse proxy whose X-Forwarded-For names the client
                     (repeatable)
  --rate N           messages per second per connection, 0 for no limit (default 20)
  --burst N          messages a connection may send at once above the rate (default 40)
  --room-wait SECONDS
                     a room that nobody joins is closed after SECONDS (default 900;
                     0: never)
  --match-idle SECONDS
                     a match in which nobody moves ends after SECONDS (default 900;
                     0: never)
  --join-failures N  joins with a wrong code allowed per minute, per connection and
                     per client address (default 10; 0: no limit)
  --version          show the version
  --help             show this text
)";

// Exit status 2 marks a bad command line, apart from the status 1 that main returns when the
// server fails to start.
[[noreturn]] void usage_error(const std::string& message) {
  std::cerr << "wogenzorn-server: " << message << "\n\n" << USAGE;
  std::exit(2);
}

// Accepts a non-negative number of at most 86400 that fills the whole text: "1.5" gives 1.5, while
// "1.5s" fails because stod stops one character short. An exception from stod, for text that is no
// number or is out of range, becomes false.
bool parse_number(std::string_view text, double& value) {
  try {
    size_t used = 0;
    value = std::stod(std::string(text), &used);
    return used == text.size() && value >= 0 && value <= 86400;
  } catch (const std::exception&) {
    return false;
  }
}

// A whole number from 1 to 10,000,000: a count that a host may raise far beyond the default.
bool parse_limit(std::string_view text, size_t& value) {
  // Only digits and at most eight of them, so stoul cannot throw or overflow; the largest such
  // text, 99999999, fails the range check below.
  if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  value = std::stoul(std::string(text));
  return value >= 1 && value <= 10'000'000;
}

// Every connection holds a socket, so the soft limit (often 1024) would cap the server long before
// --max-connections does.
void raise_open_file_limit() {
  rlimit limit{};
  // Nothing happens when the limits cannot be read or the soft limit already equals the hard one;
  // a failed raise only prints a message and the server starts anyway.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::perror("wogenzorn-server: cannot raise the open-file limit");
  }
}

wz::ServerOptions parse_options(int argc, char** argv) {
  wz::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the next argument as this option's value and moves i past it, or exits when the option
    // is the last argument; an argument starting with "--" is taken as the value too.
    const auto value = [&](std::string_view name) -> std::string {
      if (i + 1 >= argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << USAGE;
      std::exit(0);
    } else if (arg == "--version") {
      std::cout << "wogenzorn-server " << WOGENZORN_VERSION << "\n";
      std::exit(0);
    } else if (arg == "--host") {
      options.host = value(arg);
    } else if (arg == "--port") {
      double port = 0;
      const std::string text = value(arg);
      // The port must be a whole number no greater than 65535; "8080.5" fails the comparison with
      // its int cast, which cannot overflow because parse_number capped the value at 86400.
      if (!parse_number(text, port) || port != static_cast<int>(port) || port > 65535) {
        usage_error("--port needs a port number, not '" + text + "'");
      }
      options.port = static_cast<unsigned short>(port);
    } else if (arg == "--bots") {
      double seconds = 3;
      // The seconds are optional: the next argument counts only when it does not begin with "--",
      // so "--bots --port 9000" keeps 3 seconds and "--bots 0.5" gives 500 ms.
      if (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
        if (!parse_number(argv[i + 1], seconds)) usage_error(std::string("--bots needs seconds, not '") + argv[i + 1] + "'");
        ++i;
      }
      // Seconds become whole milliseconds by truncation: 0.0015 gives 1 ms, 86400 gives
      // 86,400,000.
      options.bots_after = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--bot-delay") {
      double seconds = 0;
      const std::string text = value(arg);
      if (!parse_number(text, seconds)) usage_error("--bot-delay needs seconds, not '" + text + "'");
      options.bot_move_delay = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--room-wait" || arg == "--match-idle") {
      double seconds = 0;
      const std::string text = value(arg);
      // Zero passes this check and, as the usage text states, turns the limit off.
      if (!parse_number(text, seconds)) usage_error(std::string(arg) + " needs seconds, not '" + text + "'");
      (arg == "--room-wait" ? options.waiting_room_limit : options.idle_match_limit) =
          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--join-failures") {
      double count = 0;
      const std::string text = value(arg);
      // The round trip through long long rejects fractions, so "2.5" fails and "10" gives 10; zero
      // is accepted and means no limit.
      if (!parse_number(text, count) || count != static_cast<double>(static_cast<long long>(count))) {
        usage_error("--join-failures needs a whole number, not '" + text + "'");
      }
      options.failed_joins_per_minute = static_cast<size_t>(count);
    } else if (arg == "--tls-cert") {
      options.tls_cert_file = value(arg);
    } else if (arg == "--tls-key") {
      options.tls_key_file = value(arg);
    } else if (arg == "--max-connections" || arg == "--max-rooms") {
      const std::string text = value(arg);
      size_t count = 0;
      if (!parse_limit(text, count)) usage_error(std::string(arg) + " needs a whole number from 1, not '" + text + "'");
      (arg == "--max-rooms" ? options.max_rooms : options.max_connections) = count;
    } else if (arg == "--idle") {
      double seconds = 0;
      const std::string text = value(arg);
      // Unlike the other durations, zero is refused here, so --idle cannot switch this limit off.
      if (!parse_number(text, seconds) || seconds == 0) usage_error("--idle needs seconds, not '" + text + "'");
      options.idle_limit = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else if (arg == "--max-per-address" || arg == "--burst") {
      double count = 0;
      const std::string text = value(arg);
      // The same whole-number check through size_t; for --max-per-address zero means no limit, and
      // for --burst zero is stored as given.
      if (!parse_number(text, count) || count != static_cast<double>(static_cast<size_t>(count))) {
        usage_error(std::string(arg) + " needs a whole number, not '" + text + "'");
      }
      (arg == "--burst" ? options.rate_burst : options.max_per_address) = static_cast<size_t>(count);
    } else if (arg == "--trusted-proxy") {
      options.trusted_proxies.push_back(value(arg));
    } else if (arg == "--rate") {
      const std::string text = value(arg);
      // Any number from 0 to 86400, fractions included, so "0.5" allows one message every two
      // seconds.
      if (!parse_number(text, options.rate_per_second)) usage_error("--rate needs a number, not '" + text + "'");
    } else {
      usage_error("unknown option '" + std::string(arg) + "'");
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const wz::ServerOptions options = parse_options(argc, argv);
  raise_open_file_limit();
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
    // Blocks until SIGINT or SIGTERM is pending; the signal number lands in received, and stop
    // then runs on this thread.
    sigwait(&signals, &received);
    std::fprintf(stderr, "wogenzorn-server: stopping\n");
    server.stop();
  } catch (const std::exception& error) {
    // An exception from constructing, starting or stopping the server ends the process with status
    // 1 after its message.
    std::cerr << "wogenzorn-server: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
