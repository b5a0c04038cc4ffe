#!/usr/bin/env bash
# Installs the build tree into a temporary DESTDIR, checks what lies there and runs the installed
# program's self-test from a working folder outside the build tree, in a mount namespace where the
# build and source trees are empty folders: only the installed files can be used.
#   check-install.sh BUILD_DIR SOURCE_DIR     (as root, in a network namespace: scripts/in-netns.sh)
set -euo pipefail
build=$(realpath "$1") source=$(realpath "$2")
# A folder of the check's own, removed at the end, for the installed tree and whatever the installation
# and the program write for themselves. The program runs with the build and source trees hidden, so the
# folder lies outside them: in the temporary folder the check is given, or in /tmp when that lies inside.
base=$(realpath -m "${TMPDIR:-/tmp}")
case "$base/" in "$build"/* | "$source"/*) base=/tmp ;; esac
tmp=$(mktemp -d "$base/lumetra-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export TMPDIR=$tmp
root=$tmp/root prefix=/usr
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" --strip >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
usr=$root$prefix

# The program, the libraries with their SONAME links, the headers.
check "program" test -x "$usr/bin/lumetra8"
for library in quorix fibrotor; do
  real=$(find "$usr/$libdir" -maxdepth 1 -type f -name "lib$library.so.*" | head -1)
  soname=$(readelf -d "$real" 2>/dev/null | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  check "lib$library SONAME lib$library.so.<major>" test -n "$soname" -a "${soname%.*}" = "lib$library.so"
  check "lib$library SONAME link" test "$(readlink -f "$usr/$libdir/$soname")" = "$(readlink -f "$real")"
  check "lib$library development link" test "$(readlink -f "$usr/$libdir/lib$library.so")" = "$(readlink -f "$real")"
done
for library in winmsg phidget22 lumetra_clock chanswitch; do
  check "private lib$library" test -f "$usr/lib/lumetra8/lib$library.so"
done
check "plug-in folder" test -d "$usr/lib/lumetra8/plugins"
for header in quorix.h fibrotor.h lumetra_plugin.h; do check "header $header" test -f "$usr/include/$header"; done

# The resources, the desktop entry, the icons, the udev rule, the manual page.
share=$usr/share/lumetra8
check "ospapp.ini" grep -q '^\[InstalledPlugIn\]' "$share/ospapp.ini"
check "user guide" grep -q '<html' "$share/Help/LUMETRA 8 Manual.html"
check "release notes" bash -c "compgen -G '$share/*.version' >/dev/null"
for sample in example.pct empty.pct example.lmp; do check "sample $sample" test -f "$share/$sample"; done
check "desktop entry valid" desktop-file-validate "$usr/share/applications/lumetra8.desktop"
check "scalable icon" test -s "$usr/share/icons/hicolor/scalable/apps/lumetra8.svg"
for size in 16 32 48 64 128 256; do
  check "icon ${size}x$size" bash -c "file '$usr/share/icons/hicolor/${size}x$size/apps/lumetra8.png' | grep -q '$size x $size'"
done
check "udev rule" grep -q 'TAG+="uaccess"' "$usr/lib/udev/rules.d/70-lumetra-spectrometers.rules"
check "manual page" bash -c "gzip -dc '$usr/share/man/man1/lumetra8.1.gz' | grep -q '^.TH LUMETRA8 1'"

# Nothing of the build machine is compiled in: no run path or file names a folder of the build. The
# sanitizers keep the source file names in every instrumented binary, so under them only what they do not
# put there is looked at: the run paths of the binaries and every file that is not a binary.
is_elf() { cmp -s -n 4 "$1" <(printf '\177ELF'); }
# Shows the run path of every installed binary that names the build or source tree.
run_paths_name_build() {
  find "$root" -type f -print0 | while IFS= read -r -d '' file; do
    is_elf "$file" && readelf -d "$file" | grep -E '\((RUNPATH|RPATH)\)' | grep -F -e "$build" -e "$source"
  done | grep . >&2
}
# Shows every installed file other than a binary that names the build or source tree.
resources_name_build() {
  find "$root" -type f -print0 | while IFS= read -r -d '' file; do
    is_elf "$file" || grep -lF -e "$build" -e "$source" "$file"
  done | grep . >&2
}
if grep -qE '^LUMETRA_(ASAN|TSAN):BOOL=ON' "$build/CMakeCache.txt"; then
  check "no build or source path in the run paths" eval '! run_paths_name_build'
  check "no build or source path in the installed resources" eval '! resources_name_build'
else
  check "no build or source path in the installed files" \
    bash -c "! grep -rlF -e '$build' -e '$source' '$root'"
fi
check "every library is found through the run paths" \
  bash -c "! env -u LD_LIBRARY_PATH ldd '$usr/bin/lumetra8' | grep -q 'not found'"

# The installed program, with the build and source trees hidden behind empty folders. A sanitizer's
# suppressions lie in the source tree: the program reads a copy of them.
for var in TSAN_OPTIONS LSAN_OPTIONS; do
  value=${!var:-}
  case "$value" in
    *suppressions=*)
      file=${value#*suppressions=}
      file=${file%%:*}
      cp "$file" "$tmp/$var.supp"
      export "$var=${value/"$file"/"$tmp/$var.supp"}"
      ;;
  esac
done
mkdir -p "$tmp/profile" "$tmp/work" "$tmp/runtime"
chmod 700 "$tmp/runtime"
set +e
env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY USERPROFILE="$tmp/profile" HOME="$tmp/profile" \
  XDG_RUNTIME_DIR="$tmp/runtime" QT_QPA_PLATFORM=offscreen LUMETRA_SELF_TEST=3 \
  unshare --mount -- bash -c '
    set -e
    mount -t tmpfs -o size=1m lumetra-hidden "$2"
    case "$1" in "$2"/*) ;; *) mount -t tmpfs -o size=1m lumetra-hidden "$1" ;; esac
    [ -z "$(ls -A "$1")" ] && [ -z "$(ls -A "$2")" ]
    cd "$3"
    "$4" --version
    exec "$4"' hide "$build" "$source" "$tmp/work" "$usr/bin/lumetra8" \
  >"$tmp/stdout.txt" 2>"$tmp/stderr.txt" </dev/null
code=$?
set -e
cat "$tmp/stdout.txt"
check "installed program's self-test (exit $code)" test "$code" -eq 0
check "self-test measured" grep -q "self-test: 3 rounds of new data" "$tmp/stderr.txt"
check "version printed" grep -q "^Lumetra 8 " "$tmp/stdout.txt"
settings=$tmp/profile/Quelmar/Lumetra8
check "default ospapp.ini copied from the installed resources" cmp -s "$share/ospapp.ini" "$settings/ospapp.ini"
check "sample files copied from the installed resources" cmp -s "$share/example.pct" "$settings/example.pct"
check "nothing written into the working folder" test -z "$(ls -A "$tmp/work")"
if [ "$failures" -ne 0 ]; then
  echo "--- program's stderr" >&2
  cat "$tmp/stderr.txt" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree and self-test: all checks passed"
