#!/usr/bin/env bash
# Builds the Debian package of the build tree with CPack, lists its files and dependencies and runs
# lintian on it: any error fails, warnings are shown.
#   check-package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
# A folder of the check's own in the temporary folder it is given, removed at the end; what cpack, dpkg-deb
# and lintian write for themselves (lintian's caches of the binaries it reads) goes there too.
tmp=$(mktemp -d -t lumetra-package.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp

(cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log"; exit 1; }
deb=$(find "$tmp/out" -maxdepth 1 -name '*.deb' | head -1)
[ -n "$deb" ] || { echo "no package was made" >&2; cat "$tmp/cpack.log"; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
echo "--- files"
dpkg-deb --contents "$deb" | awk '{ print $6, $7, $8 }'

failures=0
for path in ./usr/bin/lumetra8 ./usr/share/lumetra8/ospapp.ini ./usr/share/applications/lumetra8.desktop \
  ./usr/share/icons/hicolor/scalable/apps/lumetra8.svg ./usr/lib/udev/rules.d/70-lumetra-spectrometers.rules \
  ./usr/include/quorix.h ./usr/share/doc/lumetra8/copyright ./usr/share/doc/lumetra8/changelog.gz; do
  dpkg-deb --contents "$deb" | awk '{ print $6 }' | grep -qxF "$path" || { echo "FAIL: $path missing" >&2; failures=1; }
done
depends=$(dpkg-deb --field "$deb" Depends)
for package in libqt6widgets6 libusb-1.0-0 qt6-qpa-plugins colord-data; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || { echo "FAIL: Depends lacks $package" >&2; failures=1; }
done
recommends=$(dpkg-deb --field "$deb" Recommends)
for package in xdg-utils; do
  grep -qE "(^|, )$package( |,|$)" <<<"$recommends" || { echo "FAIL: Recommends lacks $package" >&2; failures=1; }
done

echo "--- lintian"
# lintian refuses nothing as root but says so; the package is checked the same either way.
code=0
lintian --fail-on error --display-level ">=info" "$deb" >"$tmp/lintian.txt" 2>&1 || code=$?
grep -v "running with root privileges" "$tmp/lintian.txt" || true
if [ "$code" -ne 0 ] || grep -q '^E: ' "$tmp/lintian.txt"; then
  echo "FAIL: lintian reports errors (exit $code)" >&2
  failures=1
fi
[ "$failures" -eq 0 ] && echo "package built, lintian shows no error"
exit "$failures"
