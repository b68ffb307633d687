#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer (gcc) into
# ./build-asan (or $VANTOR2_ASAN_BUILD_DIR) and runs it through ctest. Any sanitizer report
# fails the test that caused it. Benchmarks are not built.
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n 1)
build_dir="${VANTOR2_ASAN_BUILD_DIR:-build-asan}"
jobs="${VANTOR2_JOBS:-$(nproc)}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
flags="$sanitize -fno-omit-frame-pointer -g"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR2_JUCE_DIR="$juce_dir" -DVANTOR2_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$sanitize" -DCMAKE_SHARED_LINKER_FLAGS="$sanitize" -DCMAKE_MODULE_LINKER_FLAGS="$sanitize" >/dev/null
# The VST3 build runs JUCE's module-info helper, built with the sanitizers too; its leaks at
# exit are JUCE's, not the suite's.
ASAN_OPTIONS="detect_leaks=0" cmake --build "$build_dir" --parallel "$jobs"

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_init_order=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" --timeout 900 -E '^StandaloneStartsAndQuits$'
# The standalone program on a virtual display: the X11 and audio libraries that JUCE opens with
# dlopen leak at exit from modules already closed, which LeakSanitizer can neither name nor
# suppress. Every other check stays on; the program's own code is covered by the tests above.
ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" \
  ctest --test-dir "$build_dir" --output-on-failure --timeout 900 -R '^StandaloneStartsAndQuits$'
