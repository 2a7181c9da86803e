#!/usr/bin/env bash
# Instruction counts of a paired benchmark under callgrind: unlike times, these do not move with the
# machine's load. Runs the benchmark for two rounds (one in each order) and prints the inclusive
# counts of the two out-of-line functions that hold each side, and their ratio.
#   bench/common/count_instructions.sh BINARY MEASURED_FUNCTION REFERENCE_FUNCTION [ARGS...]
# e.g. bench/common/count_instructions.sh build/bench/toml/toml_edit_bench edit_as_one_run parse_with_tomlpp --mib=1
set -euo pipefail
binary=$1 measured=$2 reference=$3
shift 3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
  --toggle-collect="*${measured}*" --toggle-collect="*${reference}*" \
  "$binary" --rounds=2 "$@" >/dev/null 2>"$out/log" || { cat "$out/log" >&2; exit 1; }
callgrind_annotate --inclusive=yes "$out/cg" 2>/dev/null | awk -v m="$measured" -v r="$reference" -v args="$*" '
  index($0, m "(") && mc == "" { gsub(",", "", $1); mc = $1 }
  index($0, r "(") && rc == "" { gsub(",", "", $1); rc = $1 }
  END {
    if (mc == "" || rc == "") { print "no counts for " m " or " r; exit 1 }
    printf "%s: instructions %s %.0f, %s %.0f, ratio %.2f\n", args, m, mc / 2, r, rc / 2, mc / rc
  }'
