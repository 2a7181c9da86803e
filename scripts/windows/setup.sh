#!/usr/bin/env bash
# Installs what the Windows build needs on a Debian 12 machine: the mingw-w64 cross compilers,
# Wine and a virtual X display (Xvfb) to run the tests, the tools that build the third-party
# libraries from Debian's source packages, and a deb-src entry for this machine's suites
# (apt-get source).
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

APT_PACKAGES=(
  g++-mingw-w64-x86-64 mingw-w64-tools libz-mingw-w64-dev
  wine64 wine
  dpkg-dev autoconf automake libtool make tcl googletest
  python3 librsvg2-bin
  xvfb x11-utils
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows setup: installing ${missing[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Source packages: deb-src for every suite the binary packages come from (security updates
# included), so that the source of each installed -dev package's version can be fetched.
list=/etc/apt/sources.list.d/qm-debian-src.sources
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  wanted=$(sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)
else
  . /etc/os-release
  wanted="Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME} ${VERSION_CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: ${VERSION_CODENAME}-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
fi
if [ ! -f "$list" ] || [ "$(cat "$list")" != "$wanted" ]; then
  printf '%s\n' "$wanted" > "$list"
  echo "windows setup: wrote $list"
  apt-get update -qq 2>&1 | grep -v 'configured multiple times' >&2 || true
fi
