#!/usr/bin/env bash
# REST API benchmark: runs the built Orvane headless in a copy of the program folder with the
# worklist and the REST server on, fills the worklist to N entries (default 100000), then prints
# POST throughput (entries per second from the first request until findscu finds the last entry)
# and the latency of GET by ID, by patient ID, by name with a wildcard, by date and of a page far
# into the list, at that size.
#
#   bench/rest/run.sh [N [POSTS [CLIENTS]]]    defaults 100000 entries, 2000 posts, 4 clients
#
# Run as root with unshare(1) available, the benchmark gets its own process and network namespace.
set -euo pipefail
N="${1:-100000}"
POSTS="${2:-2000}"
CLIENTS="${3:-4}"
cd "$(dirname "$0")/../.."
if [[ "${ORV_BENCH_INNER:-}" != 1 ]]; then
  cmake -S . -B build -G Ninja -DORV_BENCH=ON >/dev/null
  ninja -C build -j2 Orvane orvrest orvdsn orvfind OrvOdbcSetup orv_service_files orv_hl7_mapping >/dev/null
  if [[ $(id -u) == 0 ]] && unshare -n -p -f --mount-proc true 2>/dev/null; then
    exec unshare -n -p -f --mount-proc env ORV_BENCH_INNER=1 "$0" "$N" "$POSTS" "$CLIENTS"
  fi
fi
ip link set lo up 2>/dev/null || true
exec python3 "$(dirname "$0")/rest_bench.py" "$PWD/build/staging" "$N" "$POSTS" "$CLIENTS"
