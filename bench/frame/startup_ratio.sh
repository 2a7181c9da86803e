#!/usr/bin/env bash
# Start-up of QM Agent against a bare WebKitGTK 4.1 window showing the same built page, as the user
# sees it: the window mapped, the first page message, the first contentful paint (pixel check) and
# the process tree's proportional memory (PSS) 5 s after the start, idle (and its private memory,
# which unlike PSS does not depend on what else runs on the machine). Both programs run under
# the same private Xvfb, D-Bus session and unlocked Secret Service, with one persistent home (so
# their data folders persist from run to run, as a user's do) and HTTPS proxied to a closed
# loopback port (the page's update check goes nowhere). Rounds run both programs, the order
# rotating from round to round, after one warm-up run of each; every figure is reported as the
# median of the per-round ratios program / bare window. Each run ends with its whole process tree.
#   startup_ratio.sh <build-dir> [rounds]
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-12}
here=$(cd "$(dirname "$0")" && pwd)
support="$here/../../tests/support"
if [ -z "${QM_BENCH_INNER:-}" ]; then
  QM_BENCH_INNER=1 exec "$support/with-secret-service.sh" "$support/with-xvfb.sh" "$0" "$build" "$rounds"
fi

export NO_AT_BRIDGE=1 https_proxy=http://127.0.0.1:9 HTTPS_PROXY=http://127.0.0.1:9 no_proxy= NO_PROXY=
watch="$build/bench/frame/qm_bench_startup_watch"
programs=("$build/bench/frame/qm_bench_frame_app" "$build/bench/frame/qm_bench_bare_webview")
names=(program bare)
results=$(mktemp)
trap 'rm -f "$results"' EXIT

run() {  # run <index> <round>
  local line
  line=$("$watch" "${programs[$1]}") || { echo "the ${names[$1]} run failed" >&2; exit 1; }
  echo "$2 ${names[$1]} $line" >>"$results"
  echo "round $2: ${names[$1]} $line"
}

run 0 0
run 1 0
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then run 0 "$round"; run 1 "$round"; else run 1 "$round"; run 0 "$round"; fi
done

awk -v rounds="$rounds" '
  function median(list, n,    i, j, t) {
    for (i = 2; i <= n; i++) for (j = i; j > 1 && list[j - 1] > list[j]; j--) { t = list[j]; list[j] = list[j - 1]; list[j - 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
  }
  $1 > 0 {
    for (f = 3; f <= NF; f++) { split($f, kv, "="); value[$1, $2, kv[1]] = kv[2] }
  }
  END {
    split("mapped message paint pss_kb private_kb", figures, " ")
    split("1.05 - 1.03 1.05 -", targets, " ")
    split("window mapped|first page message|first contentful paint|process tree PSS, 5 s after start|process tree private memory, same time", labels, "|")
    for (k = 1; k <= 5; k++) {
      n = 0
      for (r = 1; r <= rounds; r++) {
        n++
        ratio[n] = value[r, "program", figures[k]] / value[r, "bare", figures[k]]
        own[n] = value[r, "program", figures[k]]
        bare[n] = value[r, "bare", figures[k]]
      }
      unit = figures[k] ~ /_kb$/ ? " kB" : " ms"
      printf "%-40s program %8.1f%s, bare %8.1f%s, median ratio %.3f", labels[k], median(own, n), unit, median(bare, n), unit, median(ratio, n)
      if (targets[k] != "-") printf " (target <= %s)", targets[k]
      printf "\n"
    }
  }' "$results"
