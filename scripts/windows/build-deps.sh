#!/usr/bin/env bash
# Builds the third-party libraries of the Windows build from Debian's own source packages, as
# static mingw-w64 libraries under <prefix>: SQLite, libsodium, Brotli, libzip and libcurl
# (Schannel). Each is taken at the source version of the Linux package this machine builds
# with (libsqlite3-dev, libsodium-dev, ...), so both builds use the same code. The header-only
# libraries (nlohmann-json, toml++) are copied as they are. Finished libraries are kept and
# only rebuilt when the version changes, so a second run only checks.
set -euo pipefail
prefix=$(realpath -m "${1:?usage: build-deps.sh <prefix>}")
root=$(cd "$(dirname "$0")/../.." && pwd)
toolchain="$root/cmake/mingw-w64.cmake"
host=x86_64-w64-mingw32
jobs=$(nproc)
src="$prefix/src"
log="$prefix/build.log"
mkdir -p "$src" "$prefix/lib" "$prefix/include"
: > "$log"
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
# No build paths or times in the objects.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}
cflags="-O2 -ffile-prefix-map=$prefix=/deps"

trap 'echo "windows deps: a build step failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR

# The source version of the Debian package that the Linux build uses.
version_of() {  # version_of <binary package> -> source version, or nothing
  dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true
}

done_stamp() { echo "$prefix/.done-$1"; }
is_done() { [ -f "$(done_stamp "$1")" ] && [ "$(cat "$(done_stamp "$1")")" = "$2" ]; }
mark_done() { echo "$2" > "$(done_stamp "$1")"; }

fetch() {  # fetch <source package> <version>: unpacks Debian's source into $src/<package>
  local pkg=$1 version=$2
  if [ -f "$src/$pkg/.qm-version" ] && [ "$(cat "$src/$pkg/.qm-version")" = "$version" ]; then return 0; fi
  rm -rf "$src/$pkg"
  local tmp; tmp=$(mktemp -d "$src/.fetch.XXXXXX")
  local spec=$pkg
  [ -n "$version" ] && spec="$pkg=$version"
  echo "windows deps: fetching source $spec"
  if ! (cd "$tmp" && apt-get source -qq --only-source "$spec") >>"$log" 2>&1; then
    # That exact version cannot be downloaded: take the newest one of the suites that can.
    local got=0 other
    for other in $(apt-cache showsrc --only-source "$pkg" 2>/dev/null | awk '/^Version:/ {print $2}' |
                   sort -u | sort -r -V); do
      [ "$other" = "$version" ] && continue
      rm -rf "${tmp:?}"/*
      if (cd "$tmp" && apt-get source -qq --only-source "$pkg=$other") >>"$log" 2>&1; then
        echo "windows deps: $spec cannot be downloaded; using $pkg=$other" >&2
        got=1
        break
      fi
    done
    [ $got -eq 1 ]
  fi
  local dir; dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
  mv "$dir" "$src/$pkg"
  rm -rf "$tmp"
  echo "$version" > "$src/$pkg/.qm-version"
}

cmake_dep() {  # cmake_dep <name> <source dir> <cmake args...>
  local name=$1 dir=$2; shift 2
  rm -rf "$src/build-$name"
  cmake -S "$dir" -B "$src/build-$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" \
    -Wno-dev "$@" >>"$log" 2>&1
  cmake --build "$src/build-$name" -j "$jobs" >>"$log" 2>&1
  cmake --install "$src/build-$name" >>"$log" 2>&1
}

# SQLite: the amalgamation, generated with the build machine's own tools, compiled as one file.
v=$(version_of libsqlite3-dev)
if ! is_done sqlite3 "$v"; then
  fetch sqlite3 "$v"
  rm -rf "$src/build-sqlite3" && mkdir -p "$src/build-sqlite3"
  (cd "$src/build-sqlite3" && env -u CC -u CXX -u AR -u RANLIB "$src/sqlite3/configure" && make sqlite3.c) >>"$log" 2>&1
  $CC $cflags -c "$src/build-sqlite3/sqlite3.c" -o "$src/build-sqlite3/sqlite3.o" -DSQLITE_THREADSAFE=1 >>"$log" 2>&1
  rm -f "$prefix/lib/libsqlite3.a"
  $AR rcs "$prefix/lib/libsqlite3.a" "$src/build-sqlite3/sqlite3.o"
  cp "$src/build-sqlite3/sqlite3.h" "$src/build-sqlite3/sqlite3ext.h" "$prefix/include/"
  mark_done sqlite3 "$v"
fi

# libsodium
v=$(version_of libsodium-dev)
if ! is_done sodium "$v"; then
  fetch libsodium "$v"
  (cd "$src/libsodium" && { [ -x configure ] || ./autogen.sh -s; } &&
    ./configure -q --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-pie \
      CFLAGS="$cflags" && make -j "$jobs" && make install) >>"$log" 2>&1
  mark_done sodium "$v"
fi

v=$(version_of libbrotli-dev)
if ! is_done brotli "$v"; then
  fetch brotli "$v"
  cmake_dep brotli "$src/brotli" -DBROTLI_DISABLE_TESTS=ON
  mark_done brotli "$v"
fi

v=$(version_of libzip-dev)
if ! is_done libzip "$v"; then
  fetch libzip "$v"
  cmake_dep libzip "$src/libzip" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF -DZLIB_USE_STATIC_LIBS=ON
  mark_done libzip "$v"
fi

# libcurl on Schannel; HTTP only, no compression (the program sends no accept-encoding).
v=$(version_of libcurl4-openssl-dev)
if ! is_done curl "$v"; then
  fetch curl "$v"
  cmake_dep curl "$src/curl" -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_USE_LIBPSL=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_STATICLIB=ON
  mark_done curl "$v"
fi

# Header-only libraries, as Debian ships them.
for dir in nlohmann toml++; do
  rm -rf "${prefix:?}/include/$dir"
  cp -r "/usr/include/$dir" "$prefix/include/$dir"
done
echo "windows deps: ready in $prefix"
