#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the programs need, each only when
# it is missing, so a tool the machine already has from elsewhere is not replaced.
set -euo pipefail

# The one list of packages. Commands that may come from elsewhere are listed as "command:package".
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libusb-1.0-0-dev
  libpugixml-dev qt6-base-dev libgl-dev
  libxlsxwriter-dev libzip-dev libsqlite3-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev
  iproute2 util-linux binutils
  python3-openpyxl python3-numpy python3-scipy
  libeigen3-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev poppler-utils dbus-daemon
  qt6-l10n-tools openssl libssl-dev clang-format
  # Run time: the CIE tables (colour matching, illuminants, daylight, test colour samples) are read
  # from this package's files.
  colord-data
  # Tests only: an independent colour oracle (spec2cie, specplot) run by the tests; nothing links,
  # copies or ships it.
  argyll
  command:node:nodejs command:npm:npm
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for entry in "${PACKAGES[@]}"; do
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
if [ -f "$(dirname "$0")/../tests/readers/package-lock.json" ]; then
  (cd "$(dirname "$0")/../tests/readers" && { [ -d node_modules ] || npm ci --no-audit --no-fund --silent; })
fi
