#!/usr/bin/env bash
# The real server under many matches played at a human pace: starts build/wogenzorn-server on a
# free loopback port with its limits raised, runs build/bench/wogenzorn-server-load against it and
# prints one table: the attack round trip, the joiner's gap between "room_joined" and "game_setup",
# the server's CPU share and memory, and the generator's own CPU share.
#
#   bash bench/server_load.sh [MATCHES] [SECONDS]      (default: 10000 matches, 120 seconds)
#
# The window of SECONDS opens once every match has reached its battle. Environment:
#   LOAD_NODELAY=1     the generator sets TCP_NODELAY on its own sockets
#   LOAD_RAMP=N        matches started per second during the ramp-up (default 250)
#   LOAD_GENERATOR_ARGS="..."  further generator options, e.g. "--think-min 4 --think-max 6"
#   LOAD_PERF=FILE     records the server with `perf record -g` for the first 30 s of the window
#   BUILD_DIR=DIR      where the Release binaries are (default build)
#   LOAD_SERVER=FILE   another server binary; LOAD_SERVER_ARGS: further options for it
set -euo pipefail
cd "$(dirname "$0")/.."
matches="${1:-10000}"
seconds="${2:-120}"
build="${BUILD_DIR:-build}"
server="${LOAD_SERVER:-$build/wogenzorn-server}"
generator="$build/bench/wogenzorn-server-load"
[ -x "$server" ] && [ -x "$generator" ] || {
  echo "build the Release binaries first: cmake --build $build --target wogenzorn-server wogenzorn-server-load" >&2
  exit 1
}

# Server and generator each hold one socket per client, plus a few files of their own.
spare=64
hard="$(ulimit -Hn)"
if [ "$hard" != unlimited ]; then
  ulimit -n "$hard"
  if [ $((2 * matches + spare)) -gt "$hard" ]; then
    fit=$(((hard - spare) / 2))
    echo "open-file hard limit $hard is too low for $matches matches ($((2 * matches + spare)) files in the server);" \
         "running $fit matches (raise it with 'ulimit -Hn' as root or LimitNOFILE= in systemd)" >&2
    matches="$fit"
  fi
else
  ulimit -n 1048576 2> /dev/null || true
fi

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

connections=$((2 * matches + 100))
args=(--host 127.0.0.1 --port 0 --max-connections "$connections" --max-rooms "$((matches + 100))")
# Limits that newer servers know; an older one would refuse them as unknown options.
help="$("$server" --help)"
has_option() { grep -q -- "$1 " <<< "$help"; }
has_option --max-per-address && args+=(--max-per-address "$connections")
has_option --rate && args+=(--rate 1000)
has_option --burst && args+=(--burst 1000)
has_option --join-failures && args+=(--join-failures 10000)

# shellcheck disable=SC2206  # split on purpose: several options in one variable
args+=(${LOAD_SERVER_ARGS:-})
"$server" "${args[@]}" 2> "$work/server.log" &
server_pid=$!
pids+=("$server_pid")
port=""
for _ in $(seq 250); do
  port="$(sed -n 's|.*listening on ws://127.0.0.1:\([0-9]*\)/ws.*|\1|p' "$work/server.log")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2> /dev/null || break
  sleep 0.02
done
[ -n "$port" ] || { echo "the server did not start:" >&2; cat "$work/server.log" >&2; exit 1; }

gen_args=(--port "$port" --matches "$matches" --seconds "$seconds" --ramp "${LOAD_RAMP:-250}")
[ "${LOAD_NODELAY:-0}" = 1 ] && gen_args+=(--nodelay)
# shellcheck disable=SC2206
gen_args+=(${LOAD_GENERATOR_ARGS:-})
"$generator" "${gen_args[@]}" > "$work/load.out" 2> "$work/load.err" &
generator_pid=$!
pids+=("$generator_pid")

wait_for_line() {
  until grep -q "^$1" "$work/load.out"; do
    kill -0 "$generator_pid" 2> /dev/null || { echo "the generator ended early:" >&2; cat "$work/load.out" "$work/load.err" >&2; exit 1; }
    kill -0 "$server_pid" 2> /dev/null || { echo "the server ended early:" >&2; tail "$work/server.log" >&2; exit 1; }
    sleep 0.05
  done
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
system_ticks() { awk '{ print $15 }' "/proc/$1/stat"; }
# Context switches of all the process's threads, voluntary and not.
switches() { cat /proc/"$1"/task/*/status 2> /dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
# Busy and total jiffies of the whole machine, every process included.
machine_ticks() { awk '$1 == "cpu" { print $2 + $3 + $4 + $7 + $8, $2 + $3 + $4 + $5 + $6 + $7 + $8 }' /proc/stat; }
status_field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
hz="$(getconf CLK_TCK)"

wait_for_line "ramp-up"
rss_ramped="$(status_field "$server_pid" VmRSS)"
wait_for_line "measuring"
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
server_before="$(cpu_ticks "$server_pid")"
server_sys_before="$(system_ticks "$server_pid")"
switches_before="$(switches "$server_pid")"
read -r busy_before total_before <<< "$(machine_ticks)"
t_before="$(date +%s%N)"
if [ -n "${LOAD_PERF:-}" ]; then
  perf_seconds=$((seconds < 30 ? seconds : 30))
  perf record -g -o "$LOAD_PERF" -p "$server_pid" -- sleep "$perf_seconds" > "$work/perf.log" 2>&1 &
  perf_pid=$!
fi
wait_for_line "measured"
server_after="$(cpu_ticks "$server_pid")"
server_sys_after="$(system_ticks "$server_pid")"
switches_after="$(switches "$server_pid")"
read -r busy_after total_after <<< "$(machine_ticks)"
t_after="$(date +%s%N)"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"
rss_end="$(status_field "$server_pid" VmRSS)"
rss_peak="$(status_field "$server_pid" VmHWM)"
threads="$(status_field "$server_pid" Threads)"
wait "$generator_pid" || { echo "the generator failed:" >&2; cat "$work/load.err" >&2; exit 1; }
[ -z "${perf_pid:-}" ] || wait "$perf_pid" || true

value() { awk -v key="$1" '$1 == key { print $2 }' "$work/load.out"; }
share() { awk -v d="$1" -v hz="$hz" -v ns="$2" 'BEGIN { printf "%.1f", 100 * d / hz / (ns / 1e9) }'; }
elapsed=$((t_after - t_before))
server_cpu="$(share $((server_after - server_before)) "$elapsed")"
server_sys="$(share $((server_sys_after - server_sys_before)) "$elapsed")"
per_attack() { awk -v v="$1" -v n="$(value attacks_measured)" 'BEGIN { printf "%.0f", (n > 0 ? v / n : 0) }'; }
cpu_per_attack="$(per_attack "$(awk -v d=$((server_after - server_before)) -v hz="$hz" 'BEGIN { print d / hz * 1e6 }')")"
switches_per_attack="$(awk -v d=$((switches_after - switches_before)) -v n="$(value attacks_measured)" 'BEGIN { printf "%.1f", (n > 0 ? d / n : 0) }')"
machine_busy="$(awk -v b=$((busy_after - busy_before)) -v t=$((total_after - total_before)) 'BEGIN { printf "%.0f", 100 * b / t }')"
mb() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "Server under load: $(value matches) matches ($((2 * $(value matches))) WebSocket clients), $(nproc) cores," \
     "$(date -u '+%Y-%m-%d %H:%M UTC'), $(value ramp_s) s ramp-up, $(value window_s) s measured," \
     "generator TCP_NODELAY $(value nodelay), load average $load_before → $load_after"
echo
echo "| Figure | Value | Goal |"
echo "|---|---|---|"
echo "| matches in battle at the end / connections open | $(value in_battle_at_end) / $(value open_connections_at_end) | |"
echo "| attacks measured (per second) | $(value attacks_measured) ($(value attacks_per_s)) | |"
echo "| attack round trip p50 / p99 / p99.9 (max) | $(value rtt_p50_ms) / $(value rtt_p99_ms) / $(value rtt_p999_ms) ms ($(value rtt_max_ms) ms) | p99 < 5 ms |"
echo "| room_joined → game_setup p50 / p99 ($(value gap_samples) new matches in the window) | $(value gap_p50_ms) / $(value gap_p99_ms) ms | < 1 ms |"
echo "| the same during the ramp-up ($(value ramp_gap_samples) matches) | $(value ramp_gap_p50_ms) / $(value ramp_gap_p99_ms) ms | |"
echo "| server CPU ($threads threads), of it in the kernel | $server_cpu % of one core, $server_sys % | |"
echo "| server CPU time / context switches per attack | $cpu_per_attack µs / $switches_per_attack | |"
echo "| server RSS after ramp-up / end / peak | $(mb "$rss_ramped") / $(mb "$rss_end") / $(mb "$rss_peak") MB | < 200 MB |"
echo "| generator CPU ($(value processes) process(es)) / peak RSS | $(value generator_cpu_pct) % of one core / $(value generator_rss_peak_mb) MB | |"
echo "| generator's think timers late by p50 / p99 | $(value think_late_p50_ms) / $(value think_late_p99_ms) ms | |"
echo "| whole machine busy during the window (all processes) | $machine_busy % of $(nproc) cores | |"
echo "| matches decided / begun in the window | $(value matches_finished) / $(value matches_restarted) | |"
echo "| connect failures / dropped / server errors / opponent left | $(value connect_failures) / $(value dropped) / $(value errors) / $(value opponent_left) | all 0 |"
if [ -s "$work/load.err" ]; then echo; echo "generator messages:"; head -5 "$work/load.err"; fi
refused="$(grep -c -E 'limit reached|refus|failed' "$work/server.log" || true)"
[ "$refused" = 0 ] || { echo; echo "server log lines about refusals or failures: $refused, e.g.:"; grep -E 'limit reached|refus|failed' "$work/server.log" | head -3; }
if [ -n "${LOAD_PERF:-}" ]; then echo; echo "perf data of the server: $LOAD_PERF"; fi
