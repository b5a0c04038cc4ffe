#!/usr/bin/env bash
# The one runner of every libFuzzer target: builds them with clang in their own build tree
# (build-fuzz/) and runs each over its committed corpus (default), or fuzzes each for N seconds.
# The targets and their corpora are the build's list (lumetra_add_fuzz_target in CMake).
#   scripts/fuzz.sh            run every corpus once
#   scripts/fuzz.sh 60         fuzz every target for 60 s; new inputs go to build-fuzz/new-corpus/<name>/
#   FUZZ_TARGET=quorix_eth_parse scripts/fuzz.sh 60    only that target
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
cmake --build build-fuzz -j 4 --target fuzz_targets

ran=0
while read -r name program corpus maxlen; do
  [ -n "$name" ] || continue
  if [ -n "${FUZZ_TARGET:-}" ] && [ "$FUZZ_TARGET" != "$name" ]; then continue; fi
  echo "== $name"
  if [ "$seconds" -gt 0 ]; then
    mkdir -p "build-fuzz/new-corpus/$name"
    "$program" -max_total_time="$seconds" -max_len="${maxlen:-70000}" -timeout=10 "build-fuzz/new-corpus/$name" "$corpus"
  else
    "$program" -runs=0 "$corpus"
  fi
  ran=$((ran + 1))
done < build-fuzz/fuzz-targets.txt
[ "$ran" -gt 0 ] || { echo "no fuzz target named ${FUZZ_TARGET:-}" >&2; exit 2; }
