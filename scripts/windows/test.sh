#!/usr/bin/env bash
# The Windows build: cross-compiles QM Agent and its tests for 64-bit Windows with mingw-w64
# (third-party libraries built from Debian's sources, cached in the user's cache folder) and runs the
# tests under Wine in a fresh Wine prefix. Prints the stage's time at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$(date +%s)
bash scripts/windows/setup.sh

build=${QM_WINDOWS_BUILD_DIR:-build-win}
jobs=$(nproc)
# The libraries are kept outside the work tree, so that later runs on this machine (a fresh
# clone included) only check them; build-deps.sh rebuilds one whenever its version changes.
deps=$(realpath -m "${QM_WINDOWS_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/qm-agent/windows-deps}")
bash scripts/windows/build-deps.sh "$deps"
source scripts/configure.sh
# Microsoft's package-manager metadata file is not available here: this test build embeds a
# stand-in of its size (a release build names the real file with QM_DEPLOYMENT_METADATA_FILE).
configure_build "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DQM_WINDOWS_DEPS="$deps" -DQM_BUILD_BENCHMARKS=OFF -DQM_DEPLOYMENT_METADATA_STANDIN=ON
cmake --build "$build" -j "$jobs"
built=$(date +%s)

# The tests under Wine, on a private X display: the frame's windows and dialogs need one, and
# all Wine processes of the run share it.
status=0
bash tests/support/with-xvfb.sh bash scripts/windows/run-tests.sh "$build" "$jobs" || status=1
echo "== Windows stage: build $((built - started)) s, tests $(( $(date +%s) - built )) s"
exit $status
