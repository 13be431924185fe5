#!/usr/bin/env bash
# Installs the dependencies, builds the game and its server, starts the server on this machine
# with computer opponents, and starts the game pointed at it. The server stops when the game ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWOGENZORN_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target wogenzorn wogenzorn-server

port="${WOGENZORN_PORT:-8765}"
build/wogenzorn-server --host 127.0.0.1 --port "$port" --bots &
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true' EXIT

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
build/wogenzorn
