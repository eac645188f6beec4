#!/usr/bin/env bash
# Installs the Debian 12 packages Kandrilox needs, skipping those already
# present. Needs root (or sudo) only when something is missing.
#   scripts/deps.sh run    what building and running the system needs (scripts/run.sh)
#   scripts/deps.sh [test] that and what the tests need (scripts/test.sh, scripts/build.sh)
# The test stack: the test libraries, PostgreSQL, the package tools (dpkg-dev,
# debhelper, lintian, mmdebstrap for a clean root, systemd for its units),
# promtool (prometheus) for the alert rules, Xvfb, openbox, trayer, xdotool
# and the X utilities for the desktop tests and scripts/screenshots.sh (with
# ImageMagick), and curl.
set -euo pipefail

run=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libqt6sql6-sqlite libgl-dev libxcb1-dev zlib1g-dev
)
test=(
    libqt6sql6-psql
    dpkg-dev debhelper lintian mmdebstrap systemd
    prometheus
    libgtest-dev libgmock-dev libbenchmark-dev
    postgresql
    openssl
    fonts-wqy-microhei
    xvfb openbox trayer xdotool x11-utils imagemagick
    curl jq
)
case "${1:-test}" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
*) echo "usage: scripts/deps.sh [run|test]" >&2; exit 2 ;;
esac
if [ "${2:-}" = --print ]; then
    echo "${packages[*]}"
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
