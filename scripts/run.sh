#!/usr/bin/env bash
# Builds the program (installing the missing packages first) and runs it with the given arguments.
# It needs a desktop session: an X11 display, or a Wayland one through XWayland, since floating
# application windows can be placed only under X11.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Lumetra 8 needs a desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  exit 2
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target lumetra8 -j"$(nproc)"

# Under Wayland the X11 platform keeps the saved window placements (XWayland).
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-xcb}"
exec "$root/build/lumetra8/main/lumetra8" "$@"
