#!/usr/bin/env bash
# Runs a command against a private, unlocked Secret Service (gnome-keyring) in a
# private D-Bus session, with a fresh HOME and XDG folders that are removed after.
# Usage: with-secret-service.sh <command> [args...]
set -euo pipefail

if [ "${QM_SECRET_SERVICE_INNER:-}" != "1" ]; then
  tmp="$(mktemp -d -t qm-secret-service.XXXXXXXX)"
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/home" "$tmp/data" "$tmp/config" "$tmp/cache" "$tmp/runtime"
  chmod 700 "$tmp/runtime"
  status=0
  # Never a display: an unlock prompt would block.
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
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
