#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the whole test suite:
# first the audio library's tests under the sanitizers (their own build
# folders), then every test of the Release build. Editor and hosting tests
# need a display: they run under a virtual X server. Last, the Windows build
# (cross-compiled into build-win) and its tests under Wine, compared with the
# Linux build's figures.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
bash tools/sanitizers.sh
bash tools/build.sh

jobs=$(nproc 2>/dev/null || echo 2)
xvfb-run -a ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

bash tools/windows.sh --test
