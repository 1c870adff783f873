#!/usr/bin/env bash
# The test suites under the sanitizers, each in its own build folder with only
# the targets it runs:
#   build-asan  clang, AddressSanitizer + UndefinedBehaviorSanitizer: every test
#               of the audio library and of the product library (editor tests
#               under a virtual X server), then each fuzzer for a bounded time
#               (libFuzzer needs clang; the fuzzers share this build).
#   build-tsan  ThreadSanitizer: the multi-threaded tests (registry reader and
#               writer, in this process and in a shared segment, AFTER
#               capture, delay thread against prepareToPlay,
#               editor requests and state loads against the audio thread,
#               settings caches).
# Optimised lightly and with line tables only: these builds are for finding
# faults, and compiling JUCE twice more must stay quick. The ASan build leaves
# JUCE's module sources uninstrumented (our code and the JUCE headers it
# inlines are instrumented); ThreadSanitizer needs every access and atomic it
# may see synchronise, so there JUCE is instrumented too, without debug info.
#
#   bash tools/sanitizers.sh [asan|tsan]...    (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
fuzz_seconds=${OLVO_FUZZ_SECONDS:-12}
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(asan tsan)

configure() # folder, compiler, compile flags, link flags, extra cmake arguments...
{
    local folder=$1 compiler=$2 flags=$3 link=$4
    shift 4
    local cc=gcc cxx=g++
    [ "$compiler" = clang ] && { cc=clang; cxx=clang++; }
    cmake -S . -B "$folder" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
          -DCMAKE_BUILD_TYPE=Sanitized -DOLVO_BUILD_BENCH=OFF \
          -DCMAKE_C_FLAGS_SANITIZED="-O1 -g1" -DCMAKE_CXX_FLAGS_SANITIZED="-O1 -g1" \
          -DCMAKE_C_FLAGS="$flags -fno-omit-frame-pointer" -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" \
          -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" \
          "$@" >/dev/null
}

# Runs test programs side by side, each a given number of gtest shards, and
# prints a program's output only when it fails.
#   run_tests "<shards> <command...>" ...
run_tests()
{
    local logs pids=() names=() status=0 i k
    logs=$(mktemp -d "${TMPDIR:-/tmp}/olvo-sanitizers.XXXXXX")
    for entry in "$@"; do
        read -r -a words <<<"$entry"
        local shards=${words[0]} command=("${words[@]:1}")
        for ((i = 0; i < shards; ++i)); do
            GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "${command[@]}" >"$logs/${#pids[@]}.log" 2>&1 &
            pids+=($!)
            names+=("${command[*]} (shard $((i + 1)) of $shards)")
        done
    done
    for k in "${!pids[@]}"; do
        if wait "${pids[$k]}"; then
            echo "passed: ${names[$k]}: $(grep -c '^\[       OK \]' "$logs/$k.log" || true) tests"
        else
            status=1
            echo "FAILED: ${names[$k]}"
            cat "$logs/$k.log"
        fi
    done
    rm -rf "$logs"
    return $status
}

for run in "${runs[@]}"; do
    case $run in
    asan)
        # fuzzer-no-link: coverage for the fuzzers, harmless for the tests.
        configure build-asan clang "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
                  "-fsanitize=address,undefined" -DOLVO_BUILD_FUZZERS=ON \
                  -DOLVO_JUCE_COMPILE_OPTIONS="-fno-sanitize=all;-g0"
        cmake --build build-asan -j"$jobs" --target olvo_audio_tests olvo_tests olvo_fuzzers

        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
        OLVO_TEST_BUILD_DIR=$PWD/build-asan run_tests \
            "2 build-asan/tests/olvo_audio_tests" \
            "1 xvfb-run -a build-asan/tests/olvo_tests"
        bash tools/fuzz.sh build-asan "$fuzz_seconds"
        ;;
    tsan)
        configure build-tsan gcc "-fsanitize=thread -Wno-tsan" "-fsanitize=thread" \
                  -DOLVO_JUCE_COMPILE_OPTIONS="-g0"
        cmake --build build-tsan -j"$jobs" --target olvo_audio_tests olvo_tests

        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp"
        run_tests "1 build-tsan/tests/olvo_audio_tests --gtest_filter=Registry*:AfterEngine.Capture*" \
                  "1 xvfb-run -a build-tsan/tests/olvo_tests --gtest_filter=Threaded*:HostAbuseWithEditors.*:*AnotherThread*:*MessageThread*"
        ;;
    *)
        echo "sanitizers: unknown run '$run' (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
