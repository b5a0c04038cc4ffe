#!/usr/bin/env bash
# Builds the program (installing the missing packages it needs first) and runs it with the given
# arguments. Only the program and what it loads are built, in build/, with the parallel jobs of
# CMAKE_BUILD_PARALLEL_LEVEL (default: every core). It needs a desktop session: an X11 display, or a
# Wayland one through XWayland, since floating application windows can be placed only under X11.
# `scripts/run.sh --version` and `--help` need no display.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

info=0
for argument in "$@"; do
  case "$argument" in --version | --help) info=1 ;; esac
done
if [ "$info" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Lumetra 8 needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  exit 2
fi

"$root/scripts/install-deps.sh" --program
# The tests and benchmarks stay unconfigured here: their packages need not be installed. A build/
# that the test command configured keeps them off until the test command runs again.
# A new build tree gets line tables only, as the test command gives it; one configured before keeps its own.
debug_info=()
grep -qs '^LUMETRA_DEBUG_INFO:' "$root/build/CMakeCache.txt" || debug_info=(-DLUMETRA_DEBUG_INFO=lines)
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMETRA_BUILD_TESTS=OFF \
  "${debug_info[@]}" >/dev/null
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
cmake --build "$root/build" --target lumetra8_program

# Under Wayland the X11 platform keeps the saved window placements (XWayland).
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
exec "$root/build/lumetra8/main/lumetra8" "$@"
