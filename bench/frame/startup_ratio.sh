#!/usr/bin/env bash
# Time from process start until the page has run its script, for QM Agent's frame and
# for a bare WebKitGTK window loading the same page, over several runs; prints the ratio
# of the means (target: at most 1.2). Runs under a private Xvfb.
#   startup_ratio.sh <build-dir> [runs]
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${2:-7}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${QM_BENCH_IN_XVFB:-}" ]; then
  QM_BENCH_IN_XVFB=1 exec "$here/../../tests/support/with-xvfb.sh" "$0" "$build" "$runs"
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data NO_AT_BRIDGE=1

time_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

frame_total=0
bare_total=0
"$build/bench/frame/qm_bench_frame_app" >/dev/null 2>&1 || true  # warm the caches once
"$build/bench/frame/qm_bench_bare_webview" >/dev/null 2>&1 || true
for i in $(seq 1 "$runs"); do
  f=$(time_ms "$build/bench/frame/qm_bench_frame_app")
  b=$(time_ms "$build/bench/frame/qm_bench_bare_webview")
  echo "run $i: frame ${f} ms, bare ${b} ms"
  frame_total=$((frame_total + f))
  bare_total=$((bare_total + b))
done
awk -v f="$frame_total" -v b="$bare_total" -v n="$runs" \
  'BEGIN { printf "mean: frame %.0f ms, bare %.0f ms, ratio %.3f (target <= 1.2)\n", f / n, b / n, f / b }'
