#!/usr/bin/env bash
# Checks that a shared library exports exactly the functions with PREFIX that its C header declares.
#   scripts/check-declared-exports.sh LIBRARY HEADER PREFIX
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 LIBRARY HEADER PREFIX" >&2
  exit 2
fi
lib=$1 header=$2 prefix=$3

exported=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | grep "^$prefix" | sort -u)
declared=$(grep -o "\b$prefix[A-Za-z0-9_]*(" "$header" | tr -d '(' | sort -u)
if [ "$exported" != "$declared" ]; then
  echo "exported and declared $prefix functions differ (< exported, > declared):" >&2
  diff <(echo "$exported") <(echo "$declared") >&2 || true
  exit 1
fi
echo "$lib: $(wc -l <<<"$exported") $prefix functions, exactly those of $(basename "$header")"
