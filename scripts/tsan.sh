#!/usr/bin/env bash
# Builds the processor tests and the GUI tests with ThreadSanitizer into ./build-tsan and runs
# the tests that drive the audio thread against the loader and message threads, then the VTR
# creator's tests, whose background tasks run against the message thread and the loader thread,
# on a virtual display.
#   bash scripts/tsan.sh [processor gtest filter] [GUI gtest filter]
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n 1)
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR2_JUCE_DIR="$juce_dir" \
  -DVANTOR2_BUILD_BENCH=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build build-tsan --parallel "${VANTOR2_JOBS:-$(nproc)}" --target processor_tests editor_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
build-tsan/tests/processor/processor_tests --gtest_filter="${1:-Realtime*:HandOver*:BlockProcessing*}"
xvfb-run -a build-tsan/tests/editor/editor_tests --gtest_filter="${2:-VtrCreator*}"
