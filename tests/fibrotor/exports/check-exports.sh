#!/usr/bin/env bash
# Fails unless every defined dynamic symbol of the given library starts with the given prefix,
# apart from the symbols the linker adds itself. Also fails when the library exports nothing.
#   check-exports.sh <library.so> <prefix>
set -euo pipefail
library=$1
prefix=$2
symbols=$(nm -D --defined-only "$library" | awk '{ print $NF }' |
  grep -vxE '_init|_fini|_edata|_end|__bss_start|_IO_stdin_used' || true)
[ -n "$symbols" ] || { echo "$library exports nothing" >&2; exit 1; }
stray=$(printf '%s\n' "$symbols" | grep -v "^${prefix}" || true)
if [ -n "$stray" ]; then
  echo "$library exports symbols without the prefix $prefix:" >&2
  printf '  %s\n' $stray >&2
  exit 1
fi
printf '%s\n' "$symbols"
