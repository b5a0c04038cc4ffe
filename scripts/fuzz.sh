#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build tree (build-fuzz/) and runs the
# message fuzz target: over its committed corpus only (default), or fuzzing for N seconds.
#   scripts/fuzz.sh            run the corpus once
#   scripts/fuzz.sh 60         fuzz for 60 s; new inputs go to build-fuzz/new-corpus/
# FUZZ_TARGET=eth picks the target of the Ethernet frames and identify replies instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-0}

scripts/install-deps.sh
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMETRA_FUZZ=ON -DLUMETRA_BUILD_GUI=OFF -DLUMETRA_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build build-fuzz -j 4 --target fuzz_quorix_messages fuzz_quorix_eth_parse

corpus=tests/quorix/fuzz/corpus
target=build-fuzz/tests/quorix/fuzz/fuzz_quorix_messages
if [ "${FUZZ_TARGET:-}" = eth ]; then
  corpus=tests/quorix/ethernet/fuzz/corpus
  target=build-fuzz/tests/quorix/ethernet/fuzz/fuzz_quorix_eth_parse
fi
if [ "$seconds" -gt 0 ]; then
  mkdir -p build-fuzz/new-corpus
  exec "$target" -max_total_time="$seconds" -max_len=70000 build-fuzz/new-corpus "$corpus"
fi
exec "$target" -runs=0 "$corpus"
