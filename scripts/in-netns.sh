#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up, so tests that discover,
# broadcast or start an emulator never send anything beyond this machine.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' netns "$@"
