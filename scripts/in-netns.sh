#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so tests that discover,
# broadcast or start an emulator never send anything beyond this machine.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
netns=(unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@")
# Run through sudo, a test writes its home and its runtime folder in the build tree (test-homes/<test>,
# test-runtime/<test>) as root: they are handed back to the user who runs the suite, whose next run
# empties them.
if [ -n "${SUDO_UID:-}" ] && [[ "${HOME:-}" == */test-homes/* ]]; then
  status=0
  "${netns[@]}" || status=$?
  chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$HOME"
  if [[ "${XDG_RUNTIME_DIR:-}" == */test-runtime/* ]]; then
    chown -R "$SUDO_UID:${SUDO_GID:-$SUDO_UID}" "$XDG_RUNTIME_DIR"
  fi
  exit "$status"
fi
exec "${netns[@]}"
