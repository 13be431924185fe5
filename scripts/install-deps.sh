#!/usr/bin/env bash
# Installs every Debian package that building, playing and testing need; with --fuzz also what
# scripts/fuzz.sh needs.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git ccache
  libsdl2-dev libcairo2-dev libfreetype-dev libfontconfig-dev libicu-dev
  libboost1.81-dev libssl-dev ca-certificates openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-liberation2
  # the checks of the installed files and of the .deb packages
  desktop-file-utils appstream libxml2-utils man-db systemd lintian
)
# scripts/fuzz.sh alone needs clang and libFuzzer (Debian ships the runtime behind
# -fsanitize=fuzzer in libclang-rt-14-dev); the test command builds with GCC and does without.
if [ "${1:-}" = "--fuzz" ]; then
  PACKAGES+=(clang libclang-rt-14-dev)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update
  as_root apt-get install -y --no-install-recommends "${missing[@]}"
fi
