#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service (gnome-keyring) in a
# private D-Bus session, with a fresh HOME and XDG folders that are removed after.
# Usage: with-secret-service.sh [--display] <command> [args...]
#
# Without --display the command gets no display. With it, the caller's X display (DISPLAY and
# its authority file) is kept, so that a developer can start the program's window against this
# keyring instead of the desktop's:
#   tests/support/with-secret-service.sh --display build/qm-agent
# The keyring is created unlocked, so no unlock prompt can block either way.
set -euo pipefail

if [ "${QM_SECRET_SERVICE_INNER:-}" != "1" ]; then
  display=()
  if [ "${1:-}" = "--display" ]; then
    shift
    if [ -z "${DISPLAY:-}" ]; then
      echo "with-secret-service: --display needs an X display in DISPLAY" >&2
      exit 2
    fi
    # The authority file is looked for in HOME, which is replaced below.
    display=(DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}")
  fi
  tmp="$(mktemp -d -t qm-secret-service.XXXXXXXX)"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  status=0
  # A Wayland display is never kept: its socket lives in the runtime folder, replaced below.
  env -u DISPLAY -u XAUTHORITY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS "${display[@]}" \
    HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime" QM_SECRET_SERVICE_INNER=1 \
    dbus-run-session -- "$0" "$@" || status=$?
  exit "$status"
fi

# Inside the private session. An empty password would create no keyring.
exec 3< <(printf 'qm-test-keyring-password')
gnome-keyring-daemon --foreground --unlock --components=secrets <&3 >/dev/null 2>&1 &
daemon=$!
exec 3<&-
cleanup() {
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}
trap cleanup EXIT
# The daemon returns before it owns its bus name.
if ! gdbus wait --session --timeout 10 org.freedesktop.secrets; then
  echo "with-secret-service: the Secret Service did not start" >&2
  exit 1
fi
status=0
"$@" || status=$?
exit "$status"
