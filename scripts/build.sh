#!/usr/bin/env bash
# Configures and builds everything; the program folder is assembled at build/program/.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DORV_WERROR=ON); fi
cmake -S . -B build -G Ninja "${extra[@]}" >/dev/null
cmake --build build
