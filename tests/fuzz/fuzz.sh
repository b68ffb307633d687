#!/usr/bin/env bash
# Fuzzes a reader for a bounded time: tests/fuzz/fuzz.sh vtr [seconds, default 600]
# Builds into build-fuzz (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# keeps the growing corpus in build-fuzz/corpus-vtr and writes any crashing input to
# build-fuzz/findings-vtr. Exits non-zero when the fuzzer finds a fault.
set -euo pipefail
cd "$(dirname "$0")/../.."

target="${1:-}"
seconds="${2:-600}"
if [[ "$target" != "vtr" ]]; then
  echo "usage: tests/fuzz/fuzz.sh vtr [seconds]" >&2
  exit 2
fi

build="${VANTOR2_FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S tests/fuzz -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${VANTOR2_JOBS:-3}" --target vtr_fuzz

corpus="$build/corpus-vtr"
findings="$build/findings-vtr"
mkdir -p "$corpus" "$findings"

# Seeds for the three modes of the target (first byte): raw file, sealed zlib payload,
# sealed JSON text. The JSON seed is a minimal bundle whose captures pass every check.
capture='{"architecture":"WaveNet","config":{"layers":[{"channels":3,"dilations":[1,2],"kernel_size":3}]},"sample_rate":48000,"version":"0.5.4","weights":[0.5,-0.25]}'
printf '\x00MSVTR\x01\x00\x00' > "$corpus/seed-raw"
printf '\x02{"id":"00112233445566778899aabbccddeeff","models":[%s,%s],"name":"Seed","playback":"adjacent-linear-v1","version":1}' \
  "$capture" "$capture" > "$corpus/seed-json"
printf '\x01\x78\x9c\x03\x00\x00\x00\x00\x01' > "$corpus/seed-zlib"

"$build/vtr_fuzz" "$corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" -print_final_stats=1
