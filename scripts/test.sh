#!/usr/bin/env bash
# Sets up the machine, builds QM Agent and runs every test: the whole CTest suite in the normal
# build (the end-to-end test drives qm-agent-e2e, the program built there with the test's hosts,
# roots, update key and package manager), every test that opens no window and is no page test in
# an ASan + UBSan build, the Windows build under Wine, then a short regression run of every fuzz
# target (scripts/fuzz.sh --smoke).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
# The builds share most objects through ccache (scripts/configure.sh).
source scripts/configure.sh
configure_main_build
cmake --build build -j "$jobs"
configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs"

status=0
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests (sanitizer build, no window, no page)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE '^(window|page)$' || status=1
bash scripts/windows/test.sh || status=1
echo "== fuzz targets (a fixed number of runs over their seed corpora)"
QM_FUZZ_PARALLEL="$jobs" bash scripts/fuzz.sh --smoke || status=1
exit $status
