#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the programs need, each only when
# it is missing, so a tool the machine already has from elsewhere is not replaced.
#   scripts/install-deps.sh            everything the test command needs
#   scripts/install-deps.sh --program  only what the program needs to build and run (the run command)
set -euo pipefail

# The one list of packages, in two parts. Commands that may come from elsewhere are listed as
# "command:package".
# What the program and its libraries need to build and run (the X11 platform plug-in of Qt is only
# recommended by Qt's packages, which are installed without recommendations).
PROGRAM_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  # The linker the build picks when present (without it the default links, slower).
  command:ld.lld:lld
  zlib1g-dev libusb-1.0-0-dev
  libpugixml-dev qt6-base-dev libgl-dev qt6-qpa-plugins
  libxlsxwriter-dev libzip-dev libsqlite3-dev libcurl4-openssl-dev
  libeigen3-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev
  # The script engine of history scripts (QJSEngine).
  qt6-declarative-dev
  # The 3D view's surface, and software OpenGL where the machine has no other.
  qt6-datavisualization-dev libgl1-mesa-dri
  # Run time: the CIE tables (colour matching, illuminants, daylight, test colour samples) are read
  # from this package's files.
  colord-data
  # Whether the user holds a mouse button on a window's frame is asked of the X server through libxcb.
  libxcb1-dev
)
# What only the tests, the benchmarks, the sanitizer and fuzz builds and the package checks need.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  iproute2 util-linux binutils file
  python3-openpyxl python3-numpy python3-scipy
  poppler-utils dbus-daemon
  # The sources of the locales the tests make with localedef (a decimal comma: de_DE).
  locales
  qt6-l10n-tools openssl libssl-dev clang-format
  # Tests only: an independent colour oracle (spec2cie, specplot) run by the tests; nothing links,
  # copies or ships it.
  argyll
  dpkg-dev lintian desktop-file-utils
  command:node:nodejs command:npm:npm
  # The display the 3D surface's tests start, and the window manager the scenario test runs on it (wmctrl
  # asks it to activate and close windows; xdotool presses keys through the X server; xwininfo reads back
  # the frames it draws).
  xvfb openbox wmctrl xdotool x11-utils
)

packages=("${PROGRAM_PACKAGES[@]}")
with_tests=1
if [ "${1:-}" = "--program" ]; then
  with_tests=0
else
  packages+=("${TEST_PACKAGES[@]}")
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for entry in "${packages[@]}"; do
  if [[ $entry == command:* ]]; then
    IFS=: read -r _ cmd pkg <<<"$entry"
    command -v "$cmd" >/dev/null 2>&1 || missing+=("$pkg")
  elif ! dpkg-query -W -f='${Status}' "$entry" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$entry")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages used only by the tests as independent readers of exported files.
if [ "$with_tests" -eq 1 ] && [ -f "$(dirname "$0")/../tests/readers/package-lock.json" ]; then
  (cd "$(dirname "$0")/../tests/readers" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
fi
