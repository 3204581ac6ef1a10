#!/usr/bin/env bash
# Order intake benchmark: runs the built Orvane headless with autostart on in a copy of the
# program folder, drops order files into job/ and HL7 message files into HL7/, and prints orders
# per second and the time from a file's arrival to its worklist row, with the activity log's view
# of where the time goes.
#
#   bench/intake/run.sh [N]      N order files and N message files (default 50), then a backlog of
#                                ORV_BENCH_BACKLOG order files (default 10000) and
#                                ORV_BENCH_MESSAGES HL7 messages (default 2000) over 8 connections
#                                into orvlisten, timed to the last one found by findscu
#
# Orvane stops every orvfind and orvlisten of the machine by name and allows one instance per
# machine. Run as root with unshare(1) available, the benchmark gets its own process and network
# namespace, so it neither meets nor stops anything else; otherwise run it alone.
set -euo pipefail
N="${1:-50}"
cd "$(dirname "$0")/../.."
if [[ "${ORV_BENCH_INNER:-}" != 1 ]]; then
  cmake -S . -B build -G Ninja -DORV_BENCH=ON >/dev/null
  ninja -C build -j2 Orvane orvdsn orvfind OrvOdbcSetup orv_service_files orv_hl7_mapping >/dev/null
  if [[ $(id -u) == 0 ]] && unshare -n -p -f --mount-proc true 2>/dev/null; then
    exec unshare -n -p -f --mount-proc env ORV_BENCH_INNER=1 "$0" "$N"
  fi
fi
ip link set lo up 2>/dev/null || true
exec python3 "$(dirname "$0")/intake_bench.py" "$PWD/build/staging" "$N"
