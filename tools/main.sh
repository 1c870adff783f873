#!/usr/bin/env bash
# The main job: install what is needed, build, install the plug-ins where
# Linux hosts look for them and olvo-compare where the shell finds it, then
# run olvo-compare's demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
bash tools/build.sh Olvo_VST3 Olvo_LV2 olvo-compare

artefacts=build/Olvo_artefacts/Release
vst3_dest="$HOME/.vst3"
lv2_dest="$HOME/.lv2"
bin_dest="$HOME/.local/bin"
mkdir -p "$vst3_dest" "$lv2_dest" "$bin_dest"
# OlvoLite.lv2 was the lean bundle of earlier versions: the one bundle does its work now.
rm -rf "$vst3_dest/Olvo.vst3" "$lv2_dest/Olvo.lv2" "$lv2_dest/OlvoLite.lv2"
cp -R "$artefacts/VST3/Olvo.vst3" "$vst3_dest/"
cp -R build/lv2/Olvo.lv2 "$lv2_dest/"
install -m 755 build/tools/olvo-compare_artefacts/Release/olvo-compare "$bin_dest/olvo-compare"

echo "Olvo VST3      installed to $vst3_dest/Olvo.vst3"
echo "Olvo LV2       installed to $lv2_dest/Olvo.lv2"
echo "olvo-compare   installed to $bin_dest/olvo-compare"
case ":$PATH:" in
    *":$bin_dest:"*) ;;
    *) echo "               ($bin_dest is not on your PATH: add it, or call the tool by its full path)" ;;
esac

echo
echo "Running the demo: olvo-compare --demo"
echo
# The demo also draws the AFTER editor; without a display it uses a virtual one.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a "$bin_dest/olvo-compare" --demo
else
    "$bin_dest/olvo-compare" --demo
fi
