#!/usr/bin/env bash
# Intake soak: thousands of HL7 messages over several connections into the real Orvane and
# orvlisten, both killed with SIGKILL again and again, then a check that every acknowledged
# message is in DICOMWorkList exactly once or, with its reason in the activity log, in fail/.
#
#   bench/soak/run.sh [MESSAGES [CONNECTIONS [KILLS]]]     defaults 5000 8 40
#
# Orvane stops every orvlisten and orvfind of the machine by name. The soak therefore runs only in
# a process and network namespace of its own (root and unshare(1)), where it meets nothing else;
# ORV_SOAK_ALONE=1 runs it without one on a machine where nobody else runs these programs.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ "${ORV_SOAK_INNER:-}" != 1 ]]; then
  cmake -S . -B build -G Ninja -DORV_BENCH=ON >/dev/null
  ninja -C build Orvane orvlisten orvdsn orvfind OrvOdbcSetup orv_service_files orv_hl7_mapping >/dev/null
  if [[ $(id -u) == 0 ]] && unshare -n -p -f --mount-proc true 2>/dev/null; then
    exec unshare -n -p -f --mount-proc env ORV_SOAK_INNER=1 "$0" "$@"
  fi
  if [[ "${ORV_SOAK_ALONE:-}" != 1 ]]; then
    echo "No namespace of its own (needs root and unshare): set ORV_SOAK_ALONE=1 to run it anyway" >&2
    exit 2
  fi
fi
ip link set lo up 2>/dev/null || true
exec python3 "$(dirname "$0")/soak.py" "$PWD/build/staging" "$@"
