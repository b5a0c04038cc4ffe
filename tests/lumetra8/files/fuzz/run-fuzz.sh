#!/usr/bin/env bash
# Fuzzes the spectrum file readers with libFuzzer in a clang build tree of their own.
#   tests/lumetra8/files/fuzz/run-fuzz.sh [seconds]      (default 60)
# New inputs that libFuzzer finds go to build-fuzz-files/corpus; crashes to build-fuzz-files/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../../.." && pwd)
seconds=${1:-60}
build="$root/build-fuzz-files"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g -O1"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DLUMETRA_FUZZ_FILES=ON -DLUMETRA_BUILD_GUI=OFF -DLUMETRA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target files_fuzz -j 4
mkdir -p "$build/corpus"
cp -n "$root/tests/lumetra8/files/fuzz/corpus/"* "$build/corpus/" 2>/dev/null || true
cd "$build"
exec "$build/tests/lumetra8/files/fuzz/files_fuzz" -max_total_time="$seconds" -max_len=200000 -timeout=10 \
  "$build/corpus" "$root/tests/lumetra8/files/fuzz/corpus"
