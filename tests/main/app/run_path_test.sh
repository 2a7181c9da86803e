#!/bin/sh
# The program loads nothing from outside its own folder and the system's library folders: its
# dynamic section names no run path (RPATH or RUNPATH), into the build folder or anywhere else.
#   run_path_test.sh <program>
section=$(readelf -d "$1") || exit 1
found=$(printf '%s\n' "$section" | grep -E '\((RPATH|RUNPATH)\)') || true
if [ -n "$found" ]; then
  echo "$1 carries a run path:" >&2
  echo "$found" >&2
  exit 1
fi
