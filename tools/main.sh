#!/usr/bin/env bash
# The main job: install what is needed, build, and install the plug-ins where
# Linux hosts look for them.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
bash tools/build.sh Olvo_VST3 Olvo_LV2

artefacts=build/Olvo_artefacts/Release
vst3_dest="$HOME/.vst3"
lv2_dest="$HOME/.lv2"
mkdir -p "$vst3_dest" "$lv2_dest"
rm -rf "$vst3_dest/Olvo.vst3" "$lv2_dest/Olvo.lv2"
cp -R "$artefacts/VST3/Olvo.vst3" "$vst3_dest/"
cp -R "$artefacts/LV2/Olvo.lv2" "$lv2_dest/"

echo "Olvo VST3 installed to $vst3_dest/Olvo.vst3"
echo "Olvo LV2  installed to $lv2_dest/Olvo.lv2"
