#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzzing build for a bounded time, each on a
# fresh copy of its seed corpus, and fails on any crash, leak, sanitizer
# report, timeout or out-of-memory.
#
#   tools/fuzz.sh <build-dir> [seconds-per-target]     (default 25 s)
#
# The build folder is one configured with -DOLVO_BUILD_FUZZERS=ON (see the
# README's "Fuzzing" section). Inputs that fail are kept in
# <build-dir>/fuzz-artifacts/ and their path is printed.
set -uo pipefail

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 <build-dir> [seconds-per-target]" >&2
    exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-25}
fuzz_dir="$build/tests/fuzz"
artifacts="$build/fuzz-artifacts"
targets=(state lv2_state parameter_text theme_file colour_text settings segment)

work=$(mktemp -d "${TMPDIR:-/tmp}/olvo-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"

# Leaks and undefined behaviour count as failures; the targets' own checks abort.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

failed=()
summary=()

for name in "${targets[@]}"; do
    binary="$fuzz_dir/olvo_fuzz_$name"
    if [[ ! -x "$binary" ]]; then
        echo "missing $binary: build the target olvo_fuzzers first" >&2
        failed+=("$name (not built)")
        continue
    fi

    rm -f "$artifacts/$name"-*
    corpus="$work/$name"
    mkdir -p "$corpus"
    cp "$root/tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null

    options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
             -artifact_prefix="$artifacts/$name-")
    if [[ -f "$root/tests/fuzz/dict/$name.dict" ]]; then
        options+=(-dict="$root/tests/fuzz/dict/$name.dict")
    fi

    echo "=== olvo_fuzz_$name: ${seconds} s on $(ls "$corpus" | wc -l) seed inputs"
    log="$work/$name.log"
    "$binary" "${options[@]}" "$corpus" >"$log" 2>&1
    status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
    summary+=("$(printf '%-16s %12s executions  %6s edges  %s' "$name" "${runs:-?}" "${cov:-?}" \
                        "$([[ $status -eq 0 ]] && echo ok || echo "FAILED ($status)")")")

    if [[ $status -ne 0 ]]; then
        failed+=("$name")
        # The report: from the first sanitizer or invariant line to the end.
        grep -n -m1 -E '^==[0-9]+==|invariant broken|runtime error|ERROR: libFuzzer' "$log" >/dev/null \
            && sed -n "$(grep -n -m1 -E '^==[0-9]+==|invariant broken|runtime error|ERROR: libFuzzer' "$log" | cut -d: -f1),\$p" "$log" | head -n 80 \
            || tail -n 40 "$log"
        ls -1 "$artifacts"/"$name"-* 2>/dev/null | sed 's/^/kept input: /'
    fi
done

echo
echo "=== fuzzing summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all fuzzers ran clean"
