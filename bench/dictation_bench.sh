#!/usr/bin/env bash
# Key release to text visible in the target application, over COUNT
# dictations of each length (3 s, 15 s and 60 s unless told) in one session,
# with the fake cloud service answering at once; prints p50 and p99 of the
# whole and of its parts (stop, store, encode/upload, paste) per length.
#   bench/dictation_bench.sh [COUNT_PER_LENGTH] [HOLD_MS,HOLD_MS,...]
# LORVO_BENCH_BINARY=path runs another build of the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" -j2 --target bench_dictation >/dev/null
exec "$root/tests/env/desktop" run -- "$root/build/bench/bench_dictation" "${1:-5}" "${2:-3000,15000,60000}"
