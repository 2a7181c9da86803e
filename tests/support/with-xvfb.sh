#!/usr/bin/env bash
# Runs a command under a private Xvfb server on a free display number, then stops it.
#   with-xvfb.sh <command> [args...]
set -uo pipefail

find_display() {
  local n
  for n in $(seq 90 189); do
    if [ ! -e "/tmp/.X${n}-lock" ] && [ ! -e "/tmp/.X11-unix/X${n}" ]; then
      echo "$n"
      return 0
    fi
  done
  return 1
}

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
}
trap cleanup EXIT

for attempt in 1 2 3 4 5; do
  display=$(find_display) || { echo "with-xvfb: no free display number" >&2; exit 1; }
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  # The server is ready when its socket answers.
  for _ in $(seq 1 100); do
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
    if DISPLAY=":$display" xdpyinfo >/dev/null 2>&1; then
      export DISPLAY=":$display"
      "$@"
      exit $?
    fi
    sleep 0.05
  done
  # Another server may have taken the number at the same moment: try the next one.
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
echo "with-xvfb: Xvfb did not start" >&2
exit 1
