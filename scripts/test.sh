#!/usr/bin/env bash
# The test command: installs what is missing, builds with all cores (or CMAKE_BUILD_PARALLEL_LEVEL)
# and runs the whole suite.
#   scripts/test.sh            plain build in build/
#   scripts/test.sh --asan     AddressSanitizer + UndefinedBehaviorSanitizer, in build-asan/
#   scripts/test.sh --tsan     ThreadSanitizer, in build-tsan/
# Extra arguments after "--" go to ctest (for example: -- -L quorix).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_BUILD_TESTS=ON)
[ -n "${CI:-}" ] && cmake_args+=(-DLUMETRA_WERROR=ON)
ctest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --asan) build=build-asan; cmake_args+=(-DLUMETRA_ASAN=ON -DLUMETRA_BUILD_BENCH=OFF) ;;
    --tsan) build=build-tsan; cmake_args+=(-DLUMETRA_TSAN=ON -DLUMETRA_BUILD_BENCH=OFF) ;;
    --) shift; ctest_args+=("$@"); break ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

# A new build tree gets line tables only (the suite and the sanitizers need no more); a tree that was
# configured before keeps its own choice.
grep -qs '^LUMETRA_DEBUG_INFO:' "$build/CMakeCache.txt" || cmake_args+=(-DLUMETRA_DEBUG_INFO=lines)

scripts/install-deps.sh
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake -S . -B "$build" "${cmake_args[@]}"
cmake --build "$build" -j "$jobs"
cd "$build"
# ThreadSanitizer needs a fixed address layout on newer kernels.
if [ "$build" = build-tsan ] && command -v setarch >/dev/null; then
  exec setarch "$(uname -m)" -R ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"
fi
exec ctest --output-on-failure -j "$jobs" "${ctest_args[@]}"
