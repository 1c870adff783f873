#!/usr/bin/env bash
# Installs what building and testing Olvo needs on Debian 12. Idempotent:
# packages already present are skipped, and apt is not touched at all when
# nothing is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    juce-modules-source juce-tools lv2-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libgl-dev libx11-dev libxext-dev
    libxinerama-dev libxrandr-dev libxcursor-dev libflac-dev libvorbis-dev libogg-dev
    fonts-dejavu-core
    libgtest-dev googletest libbenchmark-dev libebur128-dev libfftw3-dev
    xvfb xauth lilv-utils liblilv-dev libpng-dev ffmpeg python3 x42-plugins
    dpkg-dev appstream groff-base
    ardour lsp-plugins-lv2
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all ${#packages[@]} packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
