#!/usr/bin/env bash
# The private-keyring helper for developers: with --display the program's window opens against
# the private keyring; without it the command gets no display. Run under with-xvfb.sh.
#   secret_service_display_test.sh <source folder> <qm-agent>
set -euo pipefail
helper="$1/tests/support/with-secret-service.sh"
agent=$2

without=$("$helper" sh -c 'echo "${DISPLAY-none}"' 2>/dev/null)
if [ "$without" != "none" ]; then
  echo "FAILED: without --display the command still had the display $without" >&2
  exit 1
fi

# Inside the helper: start the program, wait for its window, then end the program again.
# shellcheck disable=SC2016  # expanded by the inner shell
"$helper" --display sh -c '
  [ -n "$DISPLAY" ] || { echo "FAILED: no display inside the helper" >&2; exit 1; }
  "$1" &
  agent=$!
  found=0
  timeout 60 xdotool search --sync --onlyvisible --name "^QM Agent\$" >/dev/null && found=1
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  [ "$found" = 1 ] || { echo "FAILED: the window did not open" >&2; exit 1; }
' sh "$agent" 2> >(grep -v "Failed to set fd limit" >&2)
echo "the window opened against the private keyring"
