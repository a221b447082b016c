#!/usr/bin/env bash
# The local transcription helper's figures on one and on two cores (see
# transcription_helper_bench.mjs). Usage: bench/transcription_helper_bench.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
for cores in 0 0-1; do
  count=$([ "$cores" = 0 ] && echo 1 || echo 2)
  BENCH_CORES=$count TRANSCRIPTION_HELPER_THREADS=$count taskset -c "$cores" node "$root/bench/transcription_helper_bench.mjs" "$build"
done
