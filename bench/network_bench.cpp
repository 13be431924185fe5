// Costs on the main thread (send, poll), a loopback round trip, and how fast a closed worker ends.
#include "network/message_queue.h"
#include "network/network_client.h"
#include "support/loopback_server.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace wz {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// Checks connected() once a millisecond for at most five seconds. It returns false on timeout, so
// a benchmark can skip instead of hanging when the loopback server never opens.
bool wait_connected(NetworkClient& client) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!client.connected()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void BM_SendHeld(benchmark::State& state) {
  NetworkClient client("ws://127.0.0.1:9/ws");  // never connected: every message is held
  // The client never connects, so each iteration times only the main-thread work of building the
  // message and holding it.
  for (auto _ : state) client.send("attack", {{"target", Message::array({3, 7})}});
}
BENCHMARK(BM_SendHeld)->Iterations(200'000);

void BM_SendOpen(benchmark::State& state) {
  LoopbackServer server(LoopbackServer::Options().without_recording());
  NetworkClient client(server.url());
  client.connect();
  // Without an open connection the loop would time the held path of BM_SendHeld again;
  // SkipWithError marks the run as failed rather than timed.
  if (!wait_connected(client)) return state.SkipWithError("loopback server did not open");
  for (auto _ : state) client.send("attack", {{"target", Message::array({3, 7})}});
  client.close();
  client.wait_until_stopped(5s);
}
BENCHMARK(BM_SendOpen)->Iterations(200'000);

void BM_PollEmpty(benchmark::State& state) {
  NetworkClient client("ws://127.0.0.1:9/ws");
  for (auto _ : state) benchmark::DoNotOptimize(client.poll());
}
BENCHMARK(BM_PollEmpty);

// `poll` is the events queue's take_all; fill it with 1,000 server-like messages each time.
void BM_PollThousandQueued(benchmark::State& state) {
  MessageQueue<Message> events;
  const Message message = Message::parse(R"({"event": "attack_result", "attacker": 1, "target": [3, 7],
                                             "result": "hit", "turn": 1})");
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 1000; ++i) events.push(message);
    state.ResumeTiming();
    benchmark::DoNotOptimize(events.take_all());
  }
}
BENCHMARK(BM_PollThousandQueued)->Iterations(2'000);

void BM_LoopbackRoundTrip(benchmark::State& state) {
  LoopbackServer server(LoopbackServer::Options().with_echo().without_recording());
  NetworkClient client(server.url());
  client.connect();
  if (!wait_connected(client)) return state.SkipWithError("loopback server did not open");
  // Drains whatever arrived while connecting, so the first timed iteration cannot stop early on a
  // message that came before its send.
  client.poll();
  for (auto _ : state) {
    client.send("attack", {{"target", Message::array({3, 7})}});
    // Busy-polls without sleeping until the first non-empty batch, so each iteration is one send
    // plus the wait for the echo.
    for (;;) {
      auto messages = client.poll();
      if (!messages.empty()) break;
    }
  }
  client.close();
  client.wait_until_stopped(5s);
}
// Real time, because most of each round trip passes outside this thread's CPU time.
BENCHMARK(BM_LoopbackRoundTrip)->Iterations(5'000)->UseRealTime();

void BM_CloseToWorkerEnd(benchmark::State& state) {
  LoopbackServer server(LoopbackServer::Options().without_recording());
  for (auto _ : state) {
    // Building and connecting the client is left out of the timing; only close() and the wait for
    // the worker to stop are measured.
    state.PauseTiming();
    NetworkClient client(server.url());
    client.connect();
    if (!wait_connected(client)) return state.SkipWithError("loopback server did not open");
    state.ResumeTiming();
    client.close();
    client.wait_until_stopped(5s);
  }
}
BENCHMARK(BM_CloseToWorkerEnd)->Iterations(50)->UseRealTime();

}  // namespace
}  // namespace wz
