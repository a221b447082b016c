#!/usr/bin/env bash
# Key release to text visible in the target application, over 50 dictations
# of 3 s with the fake cloud service answering at once; prints p50 and p99 of
# the whole and of its parts (stop, store, encode/upload, paste).
#   bench/dictation_bench.sh [COUNT] [HOLD_MS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" -j2 --target bench_dictation >/dev/null
exec "$root/tests/env/desktop" run -- "$root/build/bench/bench_dictation" "${1:-50}" "${2:-3000}"
