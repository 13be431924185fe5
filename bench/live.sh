#!/usr/bin/env bash
# The real game on a display of its own (Xvfb): the game's and the X server's share of one core,
# the game's resident memory when the scene is reached and at the end, its threads, and the time
# from its start to a visible window.
#
#   bash bench/live.sh [menu|battle] [SECONDS]      (default: menu, 20 seconds)
#
# "battle" starts wogenzorn-server with the computer opponent on a free loopback port and clicks
# its way into a battle: ONLINE SPIELEN, VERSTANDEN, NEUEN RAUM ERSTELLEN, ZUFALL, BESTÄTIGEN.
# Needs the Release build (build/wogenzorn, build/wogenzorn-server) and Debian's xvfb, xdotool and
# x11-utils;
# with LIVE_SCREENSHOT=FILE.png it also saves the screen at the end (x11-apps and imagemagick), and
# LIVE_GAME=PATH runs another game binary (to compare two builds in turn).
set -euo pipefail
cd "$(dirname "$0")/.."
scene="${1:-menu}"
seconds="${2:-20}"
case "$scene" in
  menu | battle) ;;
  *) echo "usage: bash bench/live.sh [menu|battle] [SECONDS]" >&2; exit 2 ;;
esac
for tool in Xvfb xdotool xev; do
  command -v "$tool" > /dev/null || { echo "$tool is missing: apt-get install xvfb xdotool x11-utils" >&2; exit 1; }
done
[ -x build/wogenzorn ] && [ -x build/wogenzorn-server ] || { echo "build the Release binaries first (scripts/play.sh or scripts/test.sh)" >&2; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own; a number that another server holds (or is just giving up) is passed over.
next_display=90
start_display() {
  display=""
  for n in $(seq "$next_display" 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1180x760x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 250); do
      DISPLAY=":$n" xdotool getdisplaygeometry > /dev/null 2>&1 && { display=":$n"; break; }
      kill -0 "$xvfb_pid" 2> /dev/null || break
      sleep 0.02
    done
    next_display=$((n + 1))
    [ -n "$display" ] && break
    kill "$xvfb_pid" 2> /dev/null || true
    wait "$xvfb_pid" 2> /dev/null || true
  done
  [ -n "$display" ] || { echo "no display could be started:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  pids+=("$xvfb_pid")
  export DISPLAY="$display"
}

server_url="ws://127.0.0.1:9/ws"
if [ "$scene" = battle ]; then
  build/wogenzorn-server --host 127.0.0.1 --port 0 --bots 0 2> "$work/server.log" &
  pids+=($!)
  port=""
  for _ in $(seq 200); do
    port="$(sed -n 's|.*listening on ws://127.0.0.1:\([0-9]*\)/ws.*|\1|p' "$work/server.log")"
    [ -n "$port" ] && break
    sleep 0.02
  done
  [ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }
  server_url="ws://127.0.0.1:$port/ws"
fi

mkdir -p "$work/home"
# Now and then a fresh Xvfb answers xdotool but refuses the game's connection; the game then ends
# before its window shows, and a new display is tried (at most three).
# The window counts as visible when the X server maps it. A listener on the root window notes the
# moment; polling with xdotool would add up to one of its runs (10-70 ms on a VM) to the figure.
for attempt in 1 2 3; do
  start_display
  rm -f "$work/events" "$work/mapped"
  mkfifo "$work/events"
  stdbuf -oL xev -root -event substructure > "$work/events" 2> /dev/null &
  pids+=("$!")
  (
    while IFS= read -r line; do
      case "$line" in MapNotify*) echo "$EPOCHREALTIME" > "$work/mapped"; break ;; esac
    done < "$work/events"
  ) &
  pids+=("$!")
  sleep 0.3  # until xev listens
  start_us="${EPOCHREALTIME/./}"
  HOME="$work/home" WOGENZORN_SERVER="$server_url" WOGENZORN_LAN_SERVER="$server_url" "${LIVE_GAME:-build/wogenzorn}" \
    2> "$work/game.log" &
  game_pid=$!
  pids+=("$game_pid")
  until [ -s "$work/mapped" ] && xdotool search --onlyvisible --name '^Wogen Zorn' > /dev/null 2>&1; do
    kill -0 "$game_pid" 2> /dev/null || break
    sleep 0.005
  done
  kill -0 "$game_pid" 2> /dev/null && break
  kill "$xvfb_pid" 2> /dev/null || true
  wait "$xvfb_pid" 2> /dev/null || true
  if [ "$attempt" = 3 ]; then
    echo "the game ended early:" >&2
    cat "$work/game.log" >&2
    exit 1
  fi
done
mapped="$(cat "$work/mapped")"
visible_ms=$(( (${mapped/./} - start_us) / 1000 ))

click() {
  xdotool mousemove "$1" "$2" click 1
  sleep "${3:-0.5}"
}
if [ "$scene" = battle ]; then
  sleep 0.5
  click 590 469       # ONLINE SPIELEN
  click 520 590       # VERSTANDEN
  click 590 344 2     # NEUEN RAUM ERSTELLEN; the computer opponent joins at once
  click 892 513       # ZUFALL
  click 1027 513 2    # BESTÄTIGEN; the battle begins
  grep -q "battle begins" "$work/server.log" || { echo "the clicks did not reach the battle" >&2; exit 1; }
  xdotool mousemove 881 433  # the pointer rests on the enemy sea
else
  sleep 1
fi

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
status_field() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }
hz="$(getconf CLK_TCK)"
rss_start="$(status_field "$game_pid" VmRSS)"
game_before="$(cpu_ticks "$game_pid")"
x_before="$(cpu_ticks "$xvfb_pid")"
t_before="$(date +%s%N)"
sleep "$seconds"
game_after="$(cpu_ticks "$game_pid")"
x_after="$(cpu_ticks "$xvfb_pid")"
t_after="$(date +%s%N)"
rss_end="$(status_field "$game_pid" VmRSS)"
threads="$(status_field "$game_pid" Threads)"
thread_names="$(cat /proc/"$game_pid"/task/*/comm | sort | uniq -c | awk '{ printf "%s%s%s", sep, $2, ($1 > 1 ? " x" $1 : ""); sep = ", " }')"
if [ -n "${LIVE_SCREENSHOT:-}" ]; then xwd -root -silent | convert xwd:- "$LIVE_SCREENSHOT"; fi

share() { awk -v d="$1" -v hz="$hz" -v ns="$2" 'BEGIN { printf "%.1f", 100 * d / hz / (ns / 1e9) }'; }
elapsed=$((t_after - t_before))
echo "scene:               $scene ($seconds s)"
echo "game CPU:            $(share $((game_after - game_before)) "$elapsed") % of one core"
echo "X server CPU:        $(share $((x_after - x_before)) "$elapsed") % of one core"
echo "game RSS start/end:  $((rss_start / 1024)) MB / $((rss_end / 1024)) MB"
echo "game threads:        $threads ($thread_names)"
echo "start to window:     $visible_ms ms"
kill -INT "$game_pid"
