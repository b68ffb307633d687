#!/usr/bin/env bash
# Builds the shipped configuration (scripts/build.sh: Release, portable x86-64) and runs the
# editor's benchmarks: opening the window (the first open in each of 16 fresh processes, with the
# load average printed before and after, since other work on the machine stretches it), one full
# paint at each window size, and the steady refresh of the largest window on a virtual display of
# 1920 x 1200 (larger than the window, which xvfb-run's default screen is not). Extra arguments
# go to the benchmark program, for example --benchmark_filter=SteadyRefresh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANTOR2_BUILD_DIR:-build}"
bash scripts/build.sh --target vantor2_editor_bench >/dev/null

echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
xvfb-run -a -s "-screen 0 1920x1200x24" "$build_dir/bench/vantor2_editor_bench" "$@"
echo "load after the runs: $(cut -d ' ' -f 1-3 /proc/loadavg)"
