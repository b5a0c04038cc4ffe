#!/usr/bin/env bash
# Checks that every program and shared library under the given folders loads as far as its read-only-
# after-relocation area goes: the loader write-protects the pages from the page of GNU_RELRO's start up to
# the page of its end, and a page there that no LOAD segment maps makes the file fail to start ("cannot
# apply additional memory protection after relocation"). Where a linker puts that area depends on the
# lengths of the paths built into the file, so any file of the build can meet it in some folder.
#   scripts/check-relro.sh FOLDER...
set -euo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 FOLDER..." >&2
  exit 2
fi
page=$(getconf PAGESIZE)
checked=0
bad=0
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
  headers=$(LC_ALL=C readelf -lW "$file" 2>/dev/null) || continue
  # Columns of `readelf -lW`: type, offset, virtual address, physical address, file size, memory size, ...
  verdict=$(awk -v page="$page" '
    function hex(text,   value, i) {
      value = 0
      text = tolower(substr(text, 3))
      for (i = 1; i <= length(text); i++) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return value
    }
    $1 == "LOAD" { first[n] = int(hex($3) / page) * page; last[n] = hex($3) + hex($6); n++ }
    $1 == "GNU_RELRO" { relro = 1; start = hex($3); end = hex($3) + hex($6) }
    END {
      if (!relro) { print "none"; exit }
      from = int(start / page) * page
      to = int(end / page) * page
      for (p = from; p < to; p += page) {
        mapped = 0
        for (i = 0; i < n; i++) if (p >= first[i] && p < last[i]) mapped = 1
        if (!mapped) { printf "GNU_RELRO [0x%x, 0x%x): page 0x%x is mapped by no LOAD segment\n", start, end, p; exit }
      }
      print "ok"
    }' <<<"$headers")
  case "$verdict" in
    none) ;;
    ok) checked=$((checked + 1)) ;;
    *)
      echo "$file: $verdict" >&2
      bad=$((bad + 1))
      ;;
  esac
# Not the tests' homes and runtime folders: what a running test writes there is no file of the build.
done < <(find "$@" \( -name test-homes -o -name test-runtime \) -prune -o \
  -type f \( -perm -u+x -o -name '*.so' -o -name '*.so.*' \) ! -name '*.o' -print0)
if [ "$bad" -ne 0 ]; then
  echo "$bad file(s) would not load" >&2
  exit 1
fi
echo "$checked ELF files with GNU_RELRO, each protected area within mapped pages"
