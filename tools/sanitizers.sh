#!/usr/bin/env bash
# The JUCE-free audio library's tests (meters, registry, delay estimator,
# AFTER engine) under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# multi-threaded ones under ThreadSanitizer. Separate build folders, no JUCE
# compiled, so this stays a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

sanitized_build() # folder, flags
{
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVO_BUILD_BENCH=OFF \
          -DCMAKE_CXX_FLAGS="$2 -fno-omit-frame-pointer" -DCMAKE_EXE_LINKER_FLAGS="$2" >/dev/null
    cmake --build "$1" -j"$jobs" --target olvo_dsp_tests
}

sanitized_build build-asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    build-asan/tests/olvo_dsp_tests --gtest_brief=1

sanitized_build build-tsan "-fsanitize=thread -Wno-tsan"
TSAN_OPTIONS=halt_on_error=1 \
    build-tsan/tests/olvo_dsp_tests --gtest_brief=1 --gtest_filter='Registry*:AfterEngine.Capture*'
