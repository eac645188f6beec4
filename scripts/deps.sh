#!/usr/bin/env bash
# Installs the Debian 12 packages Kandrilox needs to build, run and test,
# skipping those already present. Needs root (or sudo) only when something is missing.
# dpkg-dev, lintian and systemd build and check the package and its units.
# Xvfb, openbox, trayer, xdotool and the X utilities run the desktop tests and
# scripts/screenshots.sh (with ImageMagick) on a virtual display.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libqt6sql6-sqlite libqt6sql6-psql libgl-dev libxcb1-dev zlib1g-dev
    dpkg-dev lintian systemd
    libgtest-dev libgmock-dev libbenchmark-dev
    postgresql
    openssl
    fonts-wqy-microhei
    xvfb openbox trayer xdotool x11-utils imagemagick
    curl
)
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
