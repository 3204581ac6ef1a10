#!/usr/bin/env bash
# Association churn against the worklist SCP: 20,000 associations (C-ECHO, C-FIND, refused,
# aborted, mutated requests, mutated commands, garbage) from 8 clients at once. Prints the crashes,
# the SCP's threads, processes and memory before, at the peak and after (back to idle?),
# associations per second and the C-ECHO and C-FIND round trips.
#
#   bench/scpchurn/run.sh [ASSOCIATIONS [CLIENTS]] [--kinds echo,find]     defaults 20000 8, every kind
#   ORVFIND=/path/to/orvfind bench/scpchurn/run.sh      another build of the SCP, for comparison
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build -G Ninja >/dev/null
ninja -C build orvfind churnscu orv_service_files >/dev/null
exec python3 bench/scpchurn/churn.py --orvfind "${ORVFIND:-$PWD/build/staging/Portico/orvfind}" \
  --churnscu "$PWD/build/orvfind/churnscu" --dicom-sql "$PWD/build/staging/Portico/dicom.sql" "$@"
