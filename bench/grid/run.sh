#!/usr/bin/env bash
# Builds the grid benchmark and prints, for worklists of 1,000, 10,000 and 100,000 rows, the time
# until the first rows are ready, until a QTableView has painted them (offscreen) and until it has
# painted the last rows, the process memory, and the longest time the main window does not answer
# while a Refresh, a filter and a sort read the rows. Each size runs in its own process.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DORV_BENCH=ON >/dev/null
ninja -C build -j2 orv_bench_grid >/dev/null
for rows in 1000 10000 100000; do
  QT_QPA_PLATFORM=offscreen build/bench/grid/orv_bench_grid "$rows"
done
