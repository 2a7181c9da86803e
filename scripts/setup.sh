#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs to build, run and test QM Agent.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev valgrind
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libtomlplusplus-dev
  libsqlite3-dev sqlite3 libsodium-dev libbrotli-dev brotli libzip-dev
  libsecret-1-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  gnome-keyring dbus dbus-x11 libglib2.0-bin
  xvfb xauth xdotool x11-utils imagemagick librsvg2-bin
  openssl minisign python3 clang libclang-rt-14-dev libsecret-tools
  nodejs chromium fonts-wqy-microhei
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page's own packages, pinned by its lock file.
if [ -f ui/package.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
