#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's own source packages,
# at the versions Debian ships, as static mingw-w64 libraries under <prefix>.
# Finished libraries are kept, so a second run only checks.
set -euo pipefail
prefix=$(realpath -m "${1:?usage: build-deps.sh <prefix>}")
root=$(cd "$(dirname "$0")/../.." && pwd)
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
jobs=$(nproc)
src="$prefix/src"
mkdir -p "$src" "$prefix/lib" "$prefix/include"
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib

fetch() {  # fetch <source package>: unpacks Debian's source into $src/<package>
  local pkg=$1
  [ -d "$src/$pkg" ] && return 0
  local tmp; tmp=$(mktemp -d "$src/.fetch.XXXXXX")
  (cd "$tmp" && apt-get source -qq --only-source "$pkg" >/dev/null 2>&1)
  local dir; dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$dir" "$src/$pkg"
  rm -rf "$tmp"
}

cmake_dep() {  # cmake_dep <name> <source dir> <cmake args...>
  local name=$1 dir=$2; shift 2
  [ -f "$prefix/.done-$name" ] && return 0
  cmake -S "$dir" -B "$src/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" "$@" >/dev/null
  cmake --build "$src/build-$name" -j "$jobs" >/dev/null
  cmake --install "$src/build-$name" >/dev/null
  touch "$prefix/.done-$name"
}

# SQLite: the amalgamation, compiled as one file.
if [ ! -f "$prefix/.done-sqlite3" ]; then
  fetch sqlite3
  mkdir -p "$src/build-sqlite3"
  # The amalgamation is generated with the build machine's own tools.
  (cd "$src/build-sqlite3" && env -u CC -u CXX -u AR -u RANLIB "$src/sqlite3/configure" >/dev/null && make -s sqlite3.c >/dev/null)
  $CC -O2 -c "$src/build-sqlite3/sqlite3.c" -o "$src/build-sqlite3/sqlite3.o" -DSQLITE_THREADSAFE=1
  $AR rcs "$prefix/lib/libsqlite3.a" "$src/build-sqlite3/sqlite3.o"
  cp "$src/build-sqlite3/sqlite3.h" "$src/build-sqlite3/sqlite3ext.h" "$prefix/include/"
  touch "$prefix/.done-sqlite3"
fi

# libsodium
if [ ! -f "$prefix/.done-sodium" ]; then
  fetch libsodium
  (cd "$src/libsodium" && { [ -x configure ] || ./autogen.sh -s >/dev/null 2>&1; } && ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static \
      --disable-pie >/dev/null && make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
  touch "$prefix/.done-sodium"
fi

fetch brotli
cmake_dep brotli "$src/brotli" -DBROTLI_DISABLE_TESTS=ON

fetch libzip
cmake_dep libzip "$src/libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON

fetch curl
cmake_dep curl "$src/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_LIBPSL=OFF \
  -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON
echo "windows dependencies ready in $prefix"
