#!/usr/bin/env bash
# Key release to text visible in the target application, over COUNT
# dictations of each length (3 s, 15 s and 60 s unless told) in one session,
# with a loopback service answering at once, and then the same holds on a
# bare road (a web page between the release and an AT-SPI insert_text, in a
# process of its own); prints p50 and p99 of the
# whole and of its parts per length: the way to the stop call, the stop
# reply, the way to the upload call, the upload call, the way to the paste
# call, the paste until the text shows, and beside them the native stop,
# encode and upload, the page's reads of the recording while the key is held,
# the context queries, the audio store and the history row.
#   bench/dictation_bench.sh [COUNT_PER_LENGTH] [HOLD_MS,HOLD_MS,...]
# LORVO_BENCH_BINARY=path runs another build of the application;
# LORVO_BENCH_TRACE=1 prints each dictation's timeline in the page (store
# changes, events, calls and busy stretches of its main thread), and
# LORVO_BENCH_TRACE=events the same without following the main thread, whose
# loop keeps a core busy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake --build "$root/build" -j2 --target bench_dictation >/dev/null
exec "$root/tests/env/desktop" run -- "$root/build/bench/bench_dictation" "${1:-5}" "${2:-3000,15000,60000}"
