#!/usr/bin/env bash
# Builds the shipped configuration (scripts/build.sh: Release, portable x86-64) and prints the
# engine's speed rows with their goals: WaveNet 16/8, 12/6 and 8/4, ConvNet 16 x 20 and LSTM
# 1 x 32 and 1 x 16 at 64-frame blocks, each WaveNet and ConvNet in every kernel build the
# processor runs, beside each build's multiply-add peak. Pin it to one core with
# VANTOR2_BENCH_CORE=N; extra arguments go to the benchmark program.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANTOR2_BUILD_DIR:-build}"
bash scripts/build.sh --target vantor2_bench >/dev/null

echo "instruction sets: $(grep -o -w -E 'sse2|avx2|fma|avx512f|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
pin=()
if [[ -n "${VANTOR2_BENCH_CORE:-}" ]]; then
  pin=(taskset -c "$VANTOR2_BENCH_CORE")
fi
"${pin[@]}" "$build_dir/bench/vantor2_bench" --benchmark_filter='^(FmaPeak|Goal)/' "$@"
