#!/usr/bin/env bash
# Checks that a shared library defines no dynamic symbol outside its own prefix.
#   scripts/check-exports.sh LIBRARY PREFIX
# Fails when any defined dynamic symbol lacks PREFIX (the few the linker always adds aside) or
# when none has it.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 LIBRARY PREFIX" >&2
  exit 2
fi
lib=$1 prefix=$2

symbols=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//')
linker_added='^(_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_)$'

foreign=$(grep -Ev "$linker_added" <<<"$symbols" | grep -v "^$prefix" || true)
if [ -n "$foreign" ]; then
  echo "$lib exports symbols outside $prefix:" >&2
  echo "$foreign" >&2
  exit 1
fi
if ! grep -q "^$prefix" <<<"$symbols"; then
  echo "$lib exports nothing with $prefix" >&2
  exit 1
fi
echo "$lib: $(grep -c "^$prefix" <<<"$symbols") symbols, all $prefix"
grep "^$prefix" <<<"$symbols"
