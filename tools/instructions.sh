#!/usr/bin/env bash
# Instructions per stereo frame, independent of machine load: callgrind counts
# what one role's processBlock executes on a linked track (48 kHz, 512-sample
# blocks, MEASURE running) and what libebur128 executes metering the same
# material with momentary, short-term, integrated and true peak. Then the
# AFTER role per channel-frame on the surround and immersive buses against
# stereo, and the instructions of one full AFTER editor repaint (software
# renderer) at scale 1.0 and 2.0, each after new readings and a new history
# entry.
#
#   bash tools/instructions.sh [build-dir] [seconds] [repaints]     (needs valgrind)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
seconds=${2:-10}
repaints=${3:-30}
program="$build/bench/olvo_instructions"
[ -x "$program" ] || { echo "instructions: build $program first (cmake --build $build --target olvo_instructions)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "instructions: valgrind is not installed (apt-get install valgrind)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A counted=(
    [after]='olvo::bench::Track::processAfterBlock*'
    [before]='olvo::bench::Track::processBeforeBlock*'
    [libebur128]='olvo::bench::ReferenceMeter::add*'
)

printf '%-12s %14s %10s %12s\n' "what" "instructions" "frames" "per frame"
for what in after before libebur128; do
    valgrind --tool=callgrind --callgrind-out-file="$work/$what.out" --toggle-collect="${counted[$what]}" \
        "$program" "$what" "$seconds" >"$work/$what.txt" 2>"$work/$what.log"
    frames=$(sed -n 's/^[a-z0-9]*: \([0-9]*\) frames.*/\1/p' "$work/$what.txt")
    total=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work/$what.out")
    awk -v w="$what" -v t="$total" -v f="$frames" 'BEGIN { printf "%-12s %14d %10d %12.0f\n", w, t, f, t / f }'
done

printf '\n%-12s %14s %14s %12s %9s\n' "what" "instructions" "channel-frames" "per ch-frame" "vs stereo"
stereoPer=""
for layout in stereo 5.1 7.1.4; do
    valgrind --tool=callgrind --callgrind-out-file="$work/after-$layout.out" --toggle-collect="${counted[after]}" \
        "$program" after "$seconds" "$layout" >"$work/after-$layout.txt" 2>"$work/after-$layout.log"
    frames=$(sed -n 's/^[a-z0-9]*: \([0-9]*\) frames of \([0-9]*\) channels.*/\1 \2/p' "$work/after-$layout.txt")
    total=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work/after-$layout.out")
    line=$(awk -v w="after-$layout" -v t="$total" -v f="${frames% *}" -v c="${frames#* }" -v s="$stereoPer" \
        'BEGIN { u = f * c; p = t / u; if (s == "") s = p; printf "%-12s %14d %14d %12.0f %9.2f", w, t, u, p, p / s }')
    echo "$line"
    [ -n "$stereoPer" ] || stereoPer=$(awk -v t="$total" -v f="${frames% *}" -v c="${frames#* }" 'BEGIN { print t / (f * c) }')
done

printf '\n%-12s %14s %10s %12s\n' "repaint" "instructions" "repaints" "per repaint"
for scale in 1.0 2.0; do
    valgrind --tool=callgrind --callgrind-out-file="$work/repaint-$scale.out" --toggle-collect='olvo::bench::AfterEditorFixture::repaint*' \
        "$program" repaint "$scale" "$repaints" >"$work/repaint-$scale.txt" 2>"$work/repaint-$scale.log"
    total=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work/repaint-$scale.out")
    awk -v w="scale-$scale" -v t="$total" -v f="$repaints" 'BEGIN { printf "%-12s %14d %10d %12.0f\n", w, t, f, t / f }'
done
