#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) in build-fuzz/ and runs them.
#
#   scripts/fuzz.sh --smoke            every target a fixed number of runs over its seed corpus
#                                      (the regression check of scripts/test.sh; writes nothing
#                                      into the repository)
#   scripts/fuzz.sh [seconds] [name…]  every target (or the named ones, e.g. page_message) for
#                                      that long, default 600 s; new corpus entries are kept in
#                                      ~/.cache/qm-agent/fuzz-corpus/<name>, findings in
#                                      ~/.cache/qm-agent/fuzz-findings/<name>
#
# QM_FUZZ_PARALLEL (default 3) targets run at once; QM_FUZZ_RUNS (default 3000) runs per target
# in the smoke check.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=long
seconds=600
if [ "${1:-}" = "--smoke" ]; then
  mode=smoke
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
parallel=${QM_FUZZ_PARALLEL:-3}
smoke_runs=${QM_FUZZ_RUNS:-3000}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/qm-agent

source scripts/configure.sh
CC=clang CXX=clang++ configure_build build-fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DQM_SANITIZE=ON -DQM_BUILD_FUZZERS=ON -DQM_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz -j "$(nproc)" --target qm_fuzzers

if [ $# -gt 0 ]; then
  names=("$@")
else
  names=()
  for dir in tests/fuzz/corpus/*/; do names+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Inputs up to 64 KiB, enough for nesting a few ten thousand levels deep.
common=(-max_len=65536 -timeout=30 -rss_limit_mb=3072 -print_final_stats=1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run_one() {
  local name=$1 exe="build-fuzz/tests/fuzz/${1}_fuzzer" seeds="tests/fuzz/corpus/$1"
  local dict=() log="$work/$name.log"
  [ -f "tests/fuzz/dict/$name.dict" ] && dict=(-dict="tests/fuzz/dict/$name.dict")
  if [ "$mode" = smoke ]; then
    # New entries go to a scratch folder, the seeds are only read; a fixed seed repeats the run.
    mkdir -p "$work/$name/new" "$work/$name/findings"
    "$exe" "${common[@]}" "${dict[@]}" -seed=1 -runs="$smoke_runs" \
      -artifact_prefix="$work/$name/findings/" "$work/$name/new" "$seeds" >"$log" 2>&1
  else
    mkdir -p "$cache/fuzz-corpus/$name" "$cache/fuzz-findings/$name"
    "$exe" "${common[@]}" "${dict[@]}" -max_total_time="$seconds" \
      -artifact_prefix="$cache/fuzz-findings/$name/" "$cache/fuzz-corpus/$name" "$seeds" >"$log" 2>&1
  fi
}

status=0
started=()
for name in "${names[@]}"; do
  if [ ! -x "build-fuzz/tests/fuzz/${name}_fuzzer" ]; then
    echo "fuzz: no target ${name}_fuzzer" >&2
    status=1
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do sleep 1; done
  (
    rc=0
    run_one "$name" || rc=$?
    echo "$rc" >"$work/$name.rc"
  ) &
  started+=("$name")
done
wait
for name in "${started[@]}"; do
  if [ "$(cat "$work/$name.rc")" = 0 ]; then
    summary=$(grep -E '^Done [0-9]+ runs|stat::number_of_executed_units' "$work/$name.log" | tail -1 || true)
    echo "fuzz: $name passed${summary:+ ($summary)}"
  else
    echo "fuzz: $name FAILED; the end of its log:" >&2
    tail -n 60 "$work/$name.log" >&2
    status=1
  fi
  if [ "$mode" = long ]; then cp "$work/$name.log" "$cache/fuzz-findings/$name/last-run.log"; fi
done
exit $status
