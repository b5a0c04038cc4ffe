#!/usr/bin/env bash
# Runs a test program as on a machine without the package colord-data (the CIE tables' folder pointed
# at one that does not exist): it must fail as failed tests do (exit status 1) and name the missing file
# and its package, never crash.
set -u
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
missing=$folder/colord
output=$(LUMETRA_CIE_FOLDER="$missing" "$@" 2>&1)
status=$?
if [ "$status" -ne 1 ]; then
  printf '%s\n' "$output" | tail -30
  echo "exit status $status without the tables: expected 1 (tests failing, nothing crashing)"
  exit 1
fi
for says in "$missing/cmf/CIE1931-2deg-XYZ.cmf" "colord-data"; do
  if ! grep -qF -- "$says" <<<"$output"; then
    echo "no failure names $says"
    exit 1
  fi
done
echo "fails cleanly without the tables"
