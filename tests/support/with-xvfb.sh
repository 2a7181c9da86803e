#!/usr/bin/env bash
# Runs a command under a private Xvfb server, then stops it.
#   with-xvfb.sh <command> [args...]
# Xvfb picks a free display number itself and writes it once it listens (-displayfd): runs that
# start side by side can never pick the same number and talk to each other's server.
set -uo pipefail

xvfb_pid=""
fifo_dir=$(mktemp -d)
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$fifo_dir"
}
trap cleanup EXIT

mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
display=""
# The number arrives when the server is ready; an Xvfb that fails closes the pipe without one.
if ! read -r -t 20 display <"$fifo_dir/display" || [ -z "$display" ]; then
  echo "with-xvfb: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
exit $?
