#!/usr/bin/env bash
# Configures and builds everything: the pristine program folder at build/staging/ (what tests
# copy), and from it the program folder users run, build/program/.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
if [ "${CI:-}" = "true" ]; then extra+=(-DORV_WERROR=ON); fi
cmake -S . -B build -G Ninja -DORV_BENCH=OFF "${extra[@]}" >/dev/null
cmake --build build
