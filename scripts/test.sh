#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir "${VANTOR2_BUILD_DIR:-build}" --output-on-failure --parallel "${VANTOR2_JOBS:-$(nproc)}"
