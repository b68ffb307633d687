#!/usr/bin/env bash
# Builds the shipped configuration (scripts/build.sh: Release, portable x86-64) and prints every
# speed row with its goal: the multiply-add peak of each kernel build, the engine's models
# (scripts/bench_engine.sh), then the processor: the stereo chain and processBlock at 1, 16, 64,
# 128 and 512 frames with their worst block and the share of blocks over 25 % and 100 % of
# their duration in thread CPU time, the chain with two 10-second responses, one signal on both
# channels, the four convolvers of that chain alone (the structure of their work per block),
# the load phases of a real 16/8 capture (first in its own process, so its cold_*
# counters are a first load) and the rebuild of the whole chain.
#
# VANTOR2_BENCH_CORE=N pins every run to core N; extra arguments go to both benchmark programs
# (for example --benchmark_repetitions=3).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANTOR2_BUILD_DIR:-build}"
VANTOR2_JOBS="${VANTOR2_JOBS:-3}" bash scripts/build.sh --target vantor2_bench vantor2_processor_bench >/dev/null

echo "instruction sets: $(grep -o -w -E 'sse2|avx2|fma|avx512f|avx512vl' /proc/cpuinfo | sort -u | tr '\n' ' ')"
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
pin=()
if [[ -n "${VANTOR2_BENCH_CORE:-}" ]]; then
  pin=(taskset -c "$VANTOR2_BENCH_CORE")
fi
"${pin[@]}" "$build_dir/bench/vantor2_bench" --benchmark_filter='^(FmaPeak|Goal)/' "$@"
"${pin[@]}" "$build_dir/bench/vantor2_processor_bench" --benchmark_filter='^Goal/Load/' "$@"
"${pin[@]}" "$build_dir/bench/vantor2_processor_bench" --benchmark_filter='^(Goal/[^L]|BM_ChainConvolvers)' "$@"
echo "load after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
