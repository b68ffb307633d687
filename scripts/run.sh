#!/usr/bin/env bash
# Installs what is missing, builds the standalone program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target Vantor2_Standalone
exec "${VANTOR2_BUILD_DIR:-build}/deliverables/Vantor2_artefacts/Release/Standalone/Vantor2" "$@"
