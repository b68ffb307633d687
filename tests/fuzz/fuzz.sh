#!/usr/bin/env bash
# Fuzzes the readers.
#   tests/fuzz/fuzz.sh <vtr|nam|ir|state|chain> [seconds, default 600]
#       one target, one core, stops at the first finding (exits non-zero).
#   tests/fuzz/fuzz.sh campaign <seconds> [cores, default 4]
#       every target at once for the given time on the last <cores> processors, each in
#       libFuzzer's fork mode with as many workers as its share of those cores (a finding is
#       kept and the run goes on); writes a summary table to build-fuzz/campaign-summary.md and
#       exits non-zero when anything was found.
#   tests/fuzz/fuzz.sh replay
#       runs every input of every corpus once through the targets of the build chosen by
#       VANTOR2_FUZZ_SANITIZERS (by default AddressSanitizer with UndefinedBehaviorSanitizer).
#   tests/fuzz/fuzz.sh seeds
#       rewrites the committed seed corpora with tests/fuzz/SeedWriter.cpp.
#
# VANTOR2_FUZZ_SANITIZERS: "address,undefined" (default, build in build-fuzz) or "undefined"
# (several times faster, build in build-fuzz-undefined). Corpora (seeded from
# tests/fuzz/seeds/<target>) and findings are shared by both builds: build-fuzz/corpus-<target>
# and build-fuzz/findings-<target>. VANTOR2_FUZZ_TARGETS narrows the campaign and the replay.
# VANTOR2_FUZZ_CPUS (a taskset list such as "3-7") replaces the campaign's last <cores>
# processors; VANTOR2_FUZZ_WORKERS (such as "nam=2 state=4") sets a target's worker count.
set -euo pipefail
cd "$(dirname "$0")/../.."

command="${1:-}"
all_targets=(vtr nam ir state chain)
case "$command" in
  vtr|nam|ir|state|chain|campaign|replay|seeds) ;;
  *) echo "usage: tests/fuzz/fuzz.sh <vtr|nam|ir|state|chain> [seconds] | campaign <seconds> [cores] | replay | seeds" >&2; exit 2 ;;
esac

sanitizers="${VANTOR2_FUZZ_SANITIZERS:-address,undefined}"
if [[ "$sanitizers" == "address,undefined" ]]; then
  build="${VANTOR2_FUZZ_BUILD_DIR:-build-fuzz}"
else
  build="${VANTOR2_FUZZ_BUILD_DIR:-build-fuzz-${sanitizers//,/-}}"
fi
store=build-fuzz # corpora and findings, whatever the build
juce_dir=$(bash scripts/setup.sh | tail -n 1)
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTOR2_JUCE_DIR="$juce_dir" -DVANTOR2_FUZZ_SANITIZERS="$sanitizers" >/dev/null

if [[ "$command" == seeds ]]; then
  cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target seed_writer
  "$build/seed_writer" tests/fuzz/seeds
  exit 0
fi

# Sets max_len, rss_mb and seed_args for a target and makes its corpus and findings folders.
# A model may hold up to 512 MiB of floats and its input histories as much again
# (nam/limits.h), and an impulse response up to about 61 MB of samples besides its reader's
# buffers.
prepare_target() {
  local target="$1"
  corpus="$store/corpus-$target"
  findings="$store/findings-$target"
  mkdir -p "$corpus" "$findings"
  max_len=65536
  rss_mb=2048
  seed_args=()
  local seeds="$target"
  [[ "$target" == chain ]] && seeds=state # the same inputs as the state target
  [[ -d "tests/fuzz/seeds/$seeds" ]] && seed_args+=("tests/fuzz/seeds/$seeds")
  case "$target" in
    vtr)
      # Seeds for the three modes of the target (first byte): raw file, sealed zlib payload,
      # sealed JSON text. The JSON seed is a minimal bundle whose captures pass every check.
      local capture='{"architecture":"WaveNet","config":{"layers":[{"channels":3,"dilations":[1,2],"kernel_size":3}]},"sample_rate":48000,"version":"0.5.4","weights":[0.5,-0.25]}'
      printf '\x00MSVTR\x01\x00\x00' > "$corpus/seed-raw"
      printf '\x02{"id":"00112233445566778899aabbccddeeff","models":[%s,%s],"name":"Seed","playback":"adjacent-linear-v1","version":1}' \
        "$capture" "$capture" > "$corpus/seed-json"
      printf '\x01\x78\x9c\x03\x00\x00\x00\x00\x01' > "$corpus/seed-zlib"
      ;;
    nam)
      # The engine's test fixtures are small documents of every architecture, made by the
      # project's reference generator; only their .nam files seed the corpus.
      mkdir -p "$store/fixture-seeds"
      find tests/fixtures -name '*.nam' -exec cp {} "$store/fixture-seeds/" \;
      seed_args+=("$store/fixture-seeds")
      rss_mb=3072
      ;;
    ir)
      max_len=262144
      rss_mb=3072
      ;;
  esac
}

common_args() {
  echo "-max_len=$max_len -rss_limit_mb=$rss_mb -timeout=${VANTOR2_FUZZ_TIMEOUT:-25} -artifact_prefix=$findings/"
}

if [[ "$command" != campaign && "$command" != replay ]]; then
  target="$command"
  seconds="${2:-600}"
  cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target "${target}_fuzz"
  prepare_target "$target"
  # shellcheck disable=SC2046
  "$build/${target}_fuzz" "$corpus" "${seed_args[@]}" -max_total_time="$seconds" $(common_args) -print_final_stats=1
  exit 0
fi

read -r -a targets <<< "${VANTOR2_FUZZ_TARGETS:-${all_targets[*]}}"
cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target $(printf '%s_fuzz ' "${targets[@]}")

if [[ "$command" == replay ]]; then
  status=0
  for target in "${targets[@]}"; do
    prepare_target "$target"
    count=$(find "$corpus" -type f | wc -l)
    start=$(date +%s)
    # -runs=0: each input of the corpus once, then stop.
    # shellcheck disable=SC2046
    if "$build/${target}_fuzz" "$corpus" -runs=0 $(common_args) > "$store/replay-$target.log" 2>&1; then
      echo "$target: $count inputs replayed in $(( $(date +%s) - start )) s under $sanitizers, no finding"
    else
      echo "$target: replay under $sanitizers stopped on a finding, see $store/replay-$target.log and $findings"
      status=1
    fi
  done
  exit "$status"
fi

# Campaign. Every target runs at once in fork mode; the whole campaign is confined to the
# last <cores> processors of the machine, so it never takes more than that whatever the
# number of targets. Each target's share of the cores follows its cost per input, so that
# they reach about the same number of executions: unloaded, one core runs about 4,500 nam,
# ir or vtr inputs per second (UBSan build) but about 1,000 state inputs (a restore and a
# save, twice, through JUCE's XML reader and writer), so state weighs 3 and the readers 1.
# The chain target builds a chain per input and is far slower again; it runs one worker at a
# lower priority so that the others keep most of the time.
seconds="${2:?campaign needs a time in seconds}"
cores="${3:-4}"
last=$(( $(nproc) - 1 ))
first=$(( last - cores + 1 ))
(( first < 0 )) && first=0
cpus="${VANTOR2_FUZZ_CPUS:-$first-$last}"
declare -A weight=([vtr]=1 [nam]=1 [ir]=1 [state]=3 [chain]=0)
total_weight=0
for target in "${targets[@]}"; do total_weight=$(( total_weight + weight[$target] )); done
declare -A workers
for target in "${targets[@]}"; do
  # Rounded to the nearest, at least one.
  n=1
  (( total_weight > 0 )) && n=$(( (cores * weight[$target] * 2 + total_weight) / (2 * total_weight) ))
  (( n < 1 )) && n=1
  workers[$target]=$n
done
for pair in ${VANTOR2_FUZZ_WORKERS:-}; do
  workers[${pair%%=*}]=${pair#*=}
done

# Each campaign has its own folder of logs, and runs copies of the binaries: a rebuild while
# it runs (fork mode starts new workers from the binary all the time) changes nothing.
logs="$store/campaign-logs/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$logs/bin"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- engine processor tests/fuzz 2>/dev/null || commit="$commit with uncommitted changes"

pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait
}
trap stop_all INT TERM

declare -A before_findings
start=$(date +%s)
for target in "${targets[@]}"; do
  prepare_target "$target"
  cp "$build/${target}_fuzz" "$logs/bin/"
  before_findings[$target]=$(find "$findings" -type f | wc -l)
  niceness=0
  [[ "$target" == chain ]] && niceness=10
  # shellcheck disable=SC2046
  taskset -c "$cpus" nice -n "$niceness" "$logs/bin/${target}_fuzz" "$corpus" "${seed_args[@]}" -fork="${workers[$target]}" \
    -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" $(common_args) \
    > "$logs/$target.log" 2>&1 &
  pids+=("$!")
  echo "$!" > "$logs/$target.pid"
done
echo "campaign: ${targets[*]} on CPUs $cpus for $seconds s, logs in $logs"
wait "${pids[@]}" || true
trap - INT TERM
elapsed=$(( $(date +%s) - start ))
(( elapsed < 1 )) && elapsed=1

summary="$logs/summary.md"
found_any=0
{
  echo "Campaign of $(date -u -d "@$start" +'%Y-%m-%d %H:%M') UTC, $elapsed s (asked $seconds s) on CPUs $cpus;"
  echo "sanitizers $sanitizers; code at $commit."
  echo
  echo "| target | workers | executions | executions per second | coverage (edges) | features | corpus | new findings |"
  echo "|---|---|---|---|---|---|---|---|"
  for target in "${targets[@]}"; do
    prepare_target "$target" >/dev/null
    # Fork mode's status lines: "#<executions>: cov: <edges> ft: <features> corp: <inputs> exec/s: ..."
    line=$(grep -E '^#[0-9]+: cov:' "$logs/$target.log" | tail -n 1 || true)
    executions=$(sed -E 's/^#([0-9]+):.*/\1/' <<< "$line")
    coverage=$(sed -E 's/.* cov: ([0-9]+) .*/\1/' <<< "$line")
    features=$(sed -E 's/.* ft: ([0-9]+) .*/\1/' <<< "$line")
    inputs=$(sed -E 's/.* corp: ([0-9]+) .*/\1/' <<< "$line")
    new=$(( $(find "$findings" -type f | wc -l) - before_findings[$target] ))
    (( new > 0 )) && found_any=1
    rate=$(( ${executions:-0} / elapsed ))
    echo "| $target | ${workers[$target]} | ${executions:-0} | $rate | ${coverage:-?} | ${features:-?} | ${inputs:-?} | $new |"
  done
} > "$summary"
cp "$summary" "$store/campaign-summary.md"
cat "$summary"
exit "$found_any"
