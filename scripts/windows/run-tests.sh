#!/usr/bin/env bash
# Runs the Windows build's tests under Wine in a fresh Wine prefix (the credential store lives
# in it, so it starts empty):  run-tests.sh <build folder> <jobs>
set -uo pipefail
build=${1:?usage: run-tests.sh <build folder> <jobs>}
jobs=${2:-4}
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/qm-wine.XXXXXX)
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# A persistent server for the whole run (otherwise each test pays for starting one), and one
# discarded warm-up run before the tests: the first program of a new prefix is slow and may
# hang when its output is watched.
wineserver -p
wineboot -i >/dev/null 2>&1
wine "$build/tests/support/qm_fake_powershell.exe" >/dev/null 2>&1 </dev/null || true

echo "== tests (Windows build, under Wine)"
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 180
