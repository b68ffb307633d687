#!/usr/bin/env bash
# Installs what is missing, configures and builds everything into ./build (or $VANTOR2_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."

juce_dir=$(bash scripts/setup.sh | tail -n 1)
build_dir="${VANTOR2_BUILD_DIR:-build}"
jobs="${VANTOR2_JOBS:-$(nproc)}"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOR2_JUCE_DIR="$juce_dir" >/dev/null
cmake --build "$build_dir" --parallel "$jobs" "$@"
