#!/usr/bin/env bash
# The dynamic loader's share of the start-up, counted in instructions (callgrind), which unlike the
# times of startup_ratio.sh do not move with the machine's load: the program and the bare WebKitGTK
# window each run without a display, so each ends right after its libraries are loaded and bound and
# the window system refuses to start. Prints the loader's instructions and the whole run's for both,
# and the ratios program / bare window.
#   loader_instructions.sh <build-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

count() {  # count <program>: "<loader instructions> <all instructions>"
  local out="$home/callgrind.out"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
    valgrind --tool=callgrind --callgrind-out-file="$out" "$1" >/dev/null 2>&1 || true
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null | awk '
    /PROGRAM TOTALS/ && all == "" { gsub(",", "", $1); all = $1 }
    /rtld\.c:_dl_start / && loader == "" { gsub(",", "", $1); loader = $1 }
    END { if (all == "" || loader == "") exit 1; print loader, all }'
}

read -r program_loader program_all < <(count "$build/bench/frame/qm_bench_frame_app")
read -r bare_loader bare_all < <(count "$build/bench/frame/qm_bench_bare_webview")
awk -v pl="$program_loader" -v pa="$program_all" -v bl="$bare_loader" -v ba="$bare_all" 'BEGIN {
  printf "dynamic loader   program %11.0f, bare %11.0f instructions, ratio %.3f\n", pl, bl, pl / bl
  printf "whole run        program %11.0f, bare %11.0f instructions, ratio %.3f\n", pa, ba, pa / ba
}'
