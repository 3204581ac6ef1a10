#!/usr/bin/env bash
# Configures and builds everything: the pristine program folder at build/staging/ (what tests
# copy), and from it the program folder users run, build/program/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DORV_BENCH=OFF -DORV_WERROR=ON >/dev/null
cmake --build build
