#!/usr/bin/env bash
# Builds the start-up benchmark and prints, for worklists of 1,000, 10,000 and 100,000 rows (a
# tenth of them from earlier days, removed at start-up), the time from process start to the main
# grid painted (offscreen) and the database file size before and after, once with the start-up
# compaction and once without it. "Without" is the start-up's own path for a database that
# another process holds open: the compaction is skipped and the file used as it is.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja -DORV_BENCH=ON >/dev/null
cmake --build build --target orv_bench_startup >/dev/null
bench=build/bench/startup/orv_bench_startup
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; three runs each"
for rows in 1000 10000 100000; do
  "$bench" prepare "$work/base" "$rows"
  echo "== $rows worklist rows, $((rows / 10)) of them from an earlier day"
  for mode in with without with without with without; do
    rm -rf "$work/run" && cp -r "$work/base" "$work/run"
    holder=
    if [ "$mode" = without ]; then
      sh -c 'exec 3<"$0"; exec sleep 120' "$work/run/Portico/database/Orvdb.mdb" &
      holder=$!
      sleep 0.2
    fi
    "$bench" run "$work/run" "$(date +%s%N)" 2>/dev/null
    [ -n "$holder" ] && kill "$holder"
  done
  rm -rf "$work/run" && cp -r "$work/base" "$work/run"
  "$bench" compact "$work/run"
  rm -rf "$work/base"
done
