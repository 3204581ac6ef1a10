#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; prints how long it all took.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
scripts/install-deps.sh
scripts/build.sh
cd build
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 300 -j2 "$@" || status=$?
elapsed=$((SECONDS - start))
printf 'scripts/test.sh: %d min %02d s from start to the last test\n' $((elapsed / 60)) $((elapsed % 60))
exit $status
