#!/usr/bin/env bash
# Builds the Debian package: installs what building needs, builds the
# plug-ins and olvo-compare (Release, in ./build) and has CPack make
# build/olvo_<version>_<arch>.deb, which installs the VST3 in /usr/lib/vst3,
# the LV2 in /usr/lib/lv2 and olvo-compare in /usr/bin with its manual page.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
bash tools/build.sh Olvo_VST3 Olvo_LV2 olvo-compare olvo_manual
(cd build && cpack -G DEB >/dev/null)

deb=$(ls build/olvo_*.deb)
echo "Debian package: $deb"
echo "Install it with: sudo apt install ./$deb"
