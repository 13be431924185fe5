#!/usr/bin/env bash
# Checks of `cmake --install` into a scratch root, one check per call (see tests/CMakeLists.txt):
#
#   install_test.sh CHECK BUILD_DIR ROOT PREFIX SYSCONFDIR UNITDIR APP_ID VERSION DEFAULT_FONT
#
# CHECK is one of: setup (installs afresh), files, validators, systemd, game.
# Exit status 77 means skipped, with the reason on standard output.
set -euo pipefail

check=$1 build=$2 root=$(realpath -m "$3") prefix=$4 sysconfdir=$5 unitdir=$6 app_id=$7 version=$8 default_font=$9

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
skip() {
  echo "SKIP: $*"
  exit 77
}
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

installed() { printf '%s%s' "$root" "$1"; }

# The width and height of a PNG, from its IHDR chunk.
png_size() {
  local bytes
  bytes=$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')
  read -r w1 w2 w3 w4 h1 h2 h3 h4 <<<"$bytes"
  echo "$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))x$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))"
}

case $check in
setup)
  # The root is wiped first; a system folder would be a disaster.
  case $root in /*/*/*) ;; *) echo "refusing to wipe '$root'" >&2; exit 2 ;; esac
  rm -rf "$root"
  DESTDIR=$root cmake --install "$build" >/dev/null
  echo "installed into $root"
  ;;

files)
  expected=$(sort <<EOF
$prefix/bin/wogenzorn
$prefix/bin/wogenzorn-server
$prefix/share/applications/$app_id.desktop
$prefix/share/icons/hicolor/scalable/apps/$app_id.svg
$prefix/share/icons/hicolor/48x48/apps/$app_id.png
$prefix/share/icons/hicolor/128x128/apps/$app_id.png
$prefix/share/icons/hicolor/256x256/apps/$app_id.png
$prefix/share/metainfo/$app_id.metainfo.xml
$prefix/share/man/man6/wogenzorn.6.gz
$prefix/share/man/man6/wogenzorn-server.6.gz
$prefix/share/doc/wogenzorn/copyright
$prefix/share/doc/wogenzorn-server/copyright
$unitdir/wogenzorn-server.service
$sysconfdir/default/wogenzorn-server
EOF
)
  actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\.||' | sort)
  if [ "$actual" != "$expected" ]; then
    fail "installed files differ from the expected list (< expected, > installed):"
    diff <(echo "$expected") <(echo "$actual") || true
  fi

  for program in wogenzorn wogenzorn-server; do
    [ -x "$(installed "$prefix/bin/$program")" ] || fail "$program is not executable"
  done
  while read -r file; do
    [ -f "$root$file" ] || continue
    case $file in */bin/*) continue ;; esac
    mode=$(stat -c %a "$root$file")
    [ "$mode" = 644 ] || fail "$file has mode $mode, not 644"
  done <<<"$expected"

  for size in 48 128 256; do
    png=$(installed "$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
    [ -f "$png" ] || continue
    got=$(png_size "$png")
    [ "$got" = "${size}x${size}" ] || fail "the ${size} px icon is $got"
  done
  svg=$(installed "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg")
  if [ -f "$svg" ]; then
    xmllint --noout "$svg" || fail "the SVG icon is not well-formed XML"
    grep -q '<svg[^>]*viewBox="0 0 256 256"' "$svg" || fail "the SVG icon has no square view box"
  fi

  # The files name each other: menu entry → program and icon, service → program and options file.
  desktop=$(installed "$prefix/share/applications/$app_id.desktop")
  grep -qx 'Exec=wogenzorn' "$desktop" || fail "the desktop entry does not start wogenzorn"
  grep -qx "Icon=$app_id" "$desktop" || fail "the desktop entry does not name the icon $app_id"
  grep -qx "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
    <(sed 's/^ *//' "$(installed "$prefix/share/metainfo/$app_id.metainfo.xml")") ||
    fail "the metainfo does not launch $app_id.desktop"
  unit=$(installed "$unitdir/wogenzorn-server.service")
  grep -qx "ExecStart=$prefix/bin/wogenzorn-server \$WOGENZORN_SERVER_OPTS" "$unit" ||
    fail "the service does not start $prefix/bin/wogenzorn-server with \$WOGENZORN_SERVER_OPTS"
  grep -qx "EnvironmentFile=-$sysconfdir/default/wogenzorn-server" "$unit" ||
    fail "the service does not read $sysconfdir/default/wogenzorn-server"
  # The options file is a shell fragment; its options must be ones the server takes.
  opts=$(env -i bash -c "set -a; . '$(installed "$sysconfdir/default/wogenzorn-server")'; echo \"\$WOGENZORN_SERVER_OPTS\"")
  [ "$opts" = "--host 0.0.0.0 --port 8765" ] || fail "the default options are '$opts'"
  finish
  ;;

validators)
  desktop-file-validate "$(installed "$prefix/share/applications/$app_id.desktop")" ||
    fail "desktop-file-validate rejects the desktop entry"
  appstreamcli validate --no-net --explain "$(installed "$prefix/share/metainfo/$app_id.metainfo.xml")" ||
    fail "appstreamcli rejects the metainfo"
  for page in wogenzorn wogenzorn-server; do
    file=$(installed "$prefix/share/man/man6/$page.6.gz")
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $page(6): $warnings"
  done

  server=$(installed "$prefix/bin/wogenzorn-server")
  out=$("$server" --version)
  [ "$out" = "wogenzorn-server $version" ] || fail "wogenzorn-server --version prints '$out'"
  # Every option of --help is in the manual.
  manual=$(zcat "$(installed "$prefix/share/man/man6/wogenzorn-server.6.gz")")
  options=$("$server" --help | grep -oE '^  --[a-z-]+' | sed 's/^ *//')
  [ -n "$options" ] || fail "wogenzorn-server --help lists no option"
  for option in $options; do
    grep -qF -- "${option//-/\\-}" <<<"$manual" || fail "the manual lacks $option"
  done
  finish
  ;;

systemd)
  command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed"
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  # A unit that is surely fine tells whether verify works at all here (it needs systemd's own
  # unit files and a writable runtime directory).
  printf '[Unit]\nDescription=probe\n[Service]\nExecStart=/bin/true\n' >"$scratch/probe.service"
  if ! probe=$(systemd-analyze verify "$scratch/probe.service" 2>&1); then
    skip "systemd-analyze verify does not work on this machine: $probe"
  fi
  # The unit names the program at its final path; verify checks that it exists, so it looks at
  # a copy that points into the scratch root.
  sed "s|^ExecStart=$prefix/bin/|ExecStart=$root$prefix/bin/|" "$(installed "$unitdir/wogenzorn-server.service")" \
    >"$scratch/wogenzorn-server.service"
  # verify also looks up the manual that the unit names, so man must find the installed one.
  if ! report=$(MANPATH="$root$prefix/share/man:" systemd-analyze verify "$scratch/wogenzorn-server.service" 2>&1) ||
    [ -n "$report" ]; then
    fail "systemd-analyze verify: $report"
  fi
  finish
  ;;

game)
  # The installed game, from the scratch root, drawing its menu with SDL's dummy driver: once
  # with the system's fonts (fontconfig finds Arial or its substitute), once with a fontconfig
  # that knows no font at all, so that the game must open its built-in default face. FreeType
  # maps a face's file while it is open, so the file in the process's memory map shows that text
  # was drawn with it.
  [ -f "$default_font" ] || fail "the default face $default_font is not installed"
  scratch=$(mktemp -d)
  pid=
  trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
  printf '<?xml version="1.0"?>\n<fontconfig></fontconfig>\n' >"$scratch/no-fonts.conf"
  game=$(installed "$prefix/bin/wogenzorn")

  for mode in system-fonts no-fonts; do
    home="$scratch/home-$mode"
    mkdir -p "$home"
    env_args=(HOME="$home" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
    if [ "$mode" = no-fonts ]; then
      env_args+=(FONTCONFIG_FILE="$scratch/no-fonts.conf" XDG_CACHE_HOME="$scratch/cache")
      want="$default_font"
    else
      want='\.(ttf|otf|pfb|ttc)$'
    fi
    (cd "$scratch" && exec env "${env_args[@]}" "$game" 2>"$scratch/$mode.err") &
    pid=$!
    drawn=no
    for _ in $(seq 1 600); do
      kill -0 "$pid" 2>/dev/null || break
      if [ "$mode" = no-fonts ]; then
        grep -qF " $want" "/proc/$pid/maps" 2>/dev/null && drawn=yes
      else
        awk '{print $6}' "/proc/$pid/maps" 2>/dev/null | grep -qE "$want" && drawn=yes
      fi
      [ $drawn = yes ] && break
      sleep 0.05
    done
    alive=no
    kill -0 "$pid" 2>/dev/null && alive=yes
    kill -INT "$pid" 2>/dev/null || true
    status=0
    wait "$pid" || status=$?
    pid=
    [ $drawn = yes ] || fail "$mode: the game never opened a face matching $want"
    [ $alive = yes ] || fail "$mode: the game ended before the interrupt"
    [ $status -eq 0 ] || fail "$mode: the game ended with status $status after the interrupt"
    if [ -s "$scratch/$mode.err" ]; then
      fail "$mode: the game wrote to standard error:"
      cat "$scratch/$mode.err"
    fi
  done
  finish
  ;;

*)
  echo "unknown check '$check'" >&2
  exit 2
  ;;
esac
