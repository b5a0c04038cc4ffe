#!/usr/bin/env bash
# Fails when a C or C++ source of the project is not formatted as `.clang-format` says, and names
# the places. `clang-format -i <file>` formats one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- '*.c' '*.cpp' '*.h')
else
  mapfile -t files < <(find fibrotor lumetra8 platform quorix tests tools bench -name '*.c' -o -name '*.cpp' -o -name '*.h')
fi
[ ${#files[@]} -gt 0 ] || { echo "no sources found under $root" >&2; exit 2; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT
if ! "$format" --dry-run --Werror "${files[@]}" 2>"$err"; then
  grep -E '^[^ ].*: (error|warning):' "$err" | cut -d: -f1,2 | sort -u | head -50
  echo "not formatted: run clang-format -i on the files above" >&2
  exit 1
fi
echo "${#files[@]} sources formatted"
