#!/usr/bin/env bash
# Installs the dependencies, builds the game and its server, starts the server on this machine and
# the game pointed at it. The server stops when the game ends.
#
#   bash scripts/play.sh        one window; a room that nobody joins within 3 seconds gets the
#                               computer opponent
#   bash scripts/play.sh duel   two windows and no computer opponent: open a room in one, join it
#                               with its code in the other
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-solo}"
case "$mode" in
  solo | duel) ;;
  *) echo "Aufruf: bash scripts/play.sh [duel]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWOGENZORN_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target wogenzorn wogenzorn-server

port="${WOGENZORN_PORT:-8765}"
server_args=(--host 127.0.0.1 --port "$port")
if [ "$mode" = solo ]; then server_args+=(--bots); fi
build/wogenzorn-server "${server_args[@]}" &
server_pid=$!
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Start the game only once the server listens, so that its first connection does not fail.
for _ in $(seq 100); do
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "Der Spielserver konnte nicht starten (ist Port $port schon belegt?)." >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

export WOGENZORN_SERVER="ws://127.0.0.1:$port/ws"
export WOGENZORN_LAN_SERVER="ws://127.0.0.1:$port/ws"
if [ "$mode" = duel ]; then
  build/wogenzorn &
  pids+=($!)
  build/wogenzorn &
  pids+=($!)
  # The server stays until both windows are closed.
  wait "${pids[@]}" || true
else
  build/wogenzorn
fi
