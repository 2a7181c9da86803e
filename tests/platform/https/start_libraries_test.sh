#!/bin/sh
# The program's start loads none of libcurl, libzip and OpenSSL: libcurl runs only in the HTTPS
# helper, libzip and OpenSSL come with the ZIP module on first use, after the window is on screen.
#   start_libraries_test.sh <program>
found=$(ldd "$1" | grep -E '^[[:space:]]*lib(curl|curl-gnutls|zip|crypto|ssl)\.so') || true
if [ -n "$found" ]; then
  echo "$1 loads at start:" >&2
  echo "$found" >&2
  exit 1
fi
ldd "$1" >/dev/null
