#!/usr/bin/env bash
# Installs the library into a temporary prefix, then builds and runs a small
# C program against it with pkg-config alone.
# Usage: install_test.sh BUILD_DIR C_COMPILER C_SOURCE [EXTRA_CFLAGS...]
set -euo pipefail
build=$1
cc=$2
source=$3
shift 3

prefix=$(mktemp -d /tmp/q4729-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component sdk >/dev/null

pc=$(find "$prefix" -name Q4729SDK.pc)
[ -n "$pc" ] || { echo "no Q4729SDK.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libQ4729SDK.so" "$libdir/libQ4729SDK.so.1" "$libdir/libQ4729SDK.so.1.1.0" \
         "$prefix/include/Q4729SDK.h"; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -L "$libdir/libQ4729SDK.so.1" ] || { echo "libQ4729SDK.so.1 is no link"; exit 1; }

export PKG_CONFIG_PATH="$(dirname "$pc")"
[ "$(pkg-config --modversion Q4729SDK)" = "1.1.0" ] || { echo "wrong version"; exit 1; }
cflags=$(pkg-config --cflags Q4729SDK)
libs=$(pkg-config --libs Q4729SDK)
echo "pkg-config: $cflags $libs"

"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$@" $cflags "$source" $libs \
  -Wl,-rpath,"$libdir" -o "$prefix/install_check"
"$prefix/install_check"
