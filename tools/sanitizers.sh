#!/usr/bin/env bash
# The test suites under the sanitizers, each in its own build folder with only
# the targets it runs:
#   build-asan  clang, AddressSanitizer + UndefinedBehaviorSanitizer: every test
#               of the audio library and of the product library (editor tests
#               under a virtual X server), then each fuzzer for a bounded time
#               (libFuzzer needs clang; the fuzzers share this build).
#   build-tsan  ThreadSanitizer: the multi-threaded tests (registry reader and
#               writer, AFTER capture, delay thread against prepareToPlay,
#               editor requests and state loads against the audio thread,
#               settings caches).
# Optimised lightly and with line tables only: these builds are for finding
# faults, and compiling JUCE twice more must stay quick.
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

for run in "${runs[@]}"; do
    case $run in
    asan)
        # fuzzer-no-link: coverage for the fuzzers, harmless for the tests.
        configure build-asan clang "-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
                  "-fsanitize=address,undefined" -DOLVO_BUILD_FUZZERS=ON
        cmake --build build-asan -j"$jobs" --target olvo_dsp_tests olvo_tests olvo_fuzzers

        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0
        build-asan/tests/olvo_dsp_tests --gtest_brief=1
        OLVO_TEST_BUILD_DIR=$PWD/build-asan xvfb-run -a build-asan/tests/olvo_tests --gtest_brief=1
        bash tools/fuzz.sh build-asan "$fuzz_seconds"
        ;;
    tsan)
        configure build-tsan gcc "-fsanitize=thread -Wno-tsan" "-fsanitize=thread"
        cmake --build build-tsan -j"$jobs" --target olvo_dsp_tests olvo_tests

        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/sanitizers/tsan.supp"
        build-tsan/tests/olvo_dsp_tests --gtest_brief=1 --gtest_filter='Registry*:AfterEngine.Capture*'
        xvfb-run -a build-tsan/tests/olvo_tests --gtest_brief=1 --gtest_filter='Threaded*:HostAbuseWithEditors.*:*AnotherThread*:*MessageThread*'
        ;;
    *)
        echo "sanitizers: unknown run '$run' (asan or tsan)" >&2
        exit 2
        ;;
    esac
done
