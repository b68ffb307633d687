#!/usr/bin/env bash
# Fuzzes one reader for a bounded time: tests/fuzz/fuzz.sh <vtr|nam|ir|state> [seconds, default 600]
# Builds into build-fuzz (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# keeps the growing corpus in build-fuzz/corpus-<target> (seeded from tests/fuzz/seeds/<target>)
# and writes any crashing input to build-fuzz/findings-<target>. Exits non-zero when the
# fuzzer finds a fault. Several targets may run at once; each uses one core.
#   tests/fuzz/fuzz.sh seeds   rewrites the committed seed corpora with tests/fuzz/SeedWriter.cpp
set -euo pipefail
cd "$(dirname "$0")/../.."

target="${1:-}"
seconds="${2:-600}"
case "$target" in
  vtr|nam|ir|state|seeds) ;;
  *) echo "usage: tests/fuzz/fuzz.sh <vtr|nam|ir|state> [seconds] | tests/fuzz/fuzz.sh seeds" >&2; exit 2 ;;
esac

build="${VANTOR2_FUZZ_BUILD_DIR:-build-fuzz}"
juce_dir=$(bash scripts/setup.sh | tail -n 1)
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTOR2_JUCE_DIR="$juce_dir" >/dev/null

if [[ "$target" == seeds ]]; then
  cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target seed_writer
  "$build/seed_writer" tests/fuzz/seeds
  exit 0
fi
cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target "${target}_fuzz"

corpus="$build/corpus-$target"
findings="$build/findings-$target"
mkdir -p "$corpus" "$findings"
seeds=()
[[ -d "tests/fuzz/seeds/$target" ]] && seeds+=("tests/fuzz/seeds/$target")

# Per target: the longest input worth trying, and the memory one input may use. A model may
# hold up to 512 MiB of floats and its input histories as much again (nam/limits.h), and an
# impulse response up to about 61 MB of samples besides its reader's buffers.
max_len=65536
rss_mb=2048
case "$target" in
  vtr)
    # Seeds for the three modes of the target (first byte): raw file, sealed zlib payload,
    # sealed JSON text. The JSON seed is a minimal bundle whose captures pass every check.
    capture='{"architecture":"WaveNet","config":{"layers":[{"channels":3,"dilations":[1,2],"kernel_size":3}]},"sample_rate":48000,"version":"0.5.4","weights":[0.5,-0.25]}'
    printf '\x00MSVTR\x01\x00\x00' > "$corpus/seed-raw"
    printf '\x02{"id":"00112233445566778899aabbccddeeff","models":[%s,%s],"name":"Seed","playback":"adjacent-linear-v1","version":1}' \
      "$capture" "$capture" > "$corpus/seed-json"
    printf '\x01\x78\x9c\x03\x00\x00\x00\x00\x01' > "$corpus/seed-zlib"
    ;;
  nam)
    # The engine's test fixtures are small documents of every architecture, made by the
    # project's reference generator.
    seeds+=(tests/fixtures/*)
    rss_mb=3072
    ;;
  state)
    ;;
  ir)
    max_len=262144
    rss_mb=3072
    ;;
esac

# Fixtures hold expected-output files beside the models; only .nam files seed the corpus.
seed_args=()
for dir in "${seeds[@]}"; do
  if [[ "$target" == nam && "$dir" == tests/fixtures/* ]]; then
    mkdir -p "$build/fixture-seeds"
    cp "$dir"/*.nam "$build/fixture-seeds/"
  else
    seed_args+=("$dir")
  fi
done
[[ -d "$build/fixture-seeds" && "$target" == nam ]] && seed_args+=("$build/fixture-seeds")

"$build/${target}_fuzz" "$corpus" "${seed_args[@]}" -max_total_time="$seconds" -max_len="$max_len" \
  -rss_limit_mb="$rss_mb" -timeout="${VANTOR2_FUZZ_TIMEOUT:-25}" \
  -artifact_prefix="$findings/" -print_final_stats=1
