#!/usr/bin/env bash
# Installs the library into a temporary prefix, then builds and runs a small
# C program against it with pkg-config alone, and once more with CMake's
# find_package(Q4729SDK).
# Usage: Q4729_VERSION=X.Y.Z install_test.sh BUILD_DIR C_COMPILER C_SOURCE [EXTRA_CFLAGS...]
set -euo pipefail
build=$1
cc=$2
source=$3
shift 3
version=${Q4729_VERSION:?the project version}

prefix=$(mktemp -d /tmp/q4729-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" --component sdk >/dev/null

pc=$(find "$prefix" -name Q4729SDK.pc)
[ -n "$pc" ] || { echo "no Q4729SDK.pc installed"; exit 1; }
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir/libQ4729SDK.so" "$libdir/libQ4729SDK.so.1" "$libdir/libQ4729SDK.so.$version" \
         "$prefix/include/Q4729SDK.h"; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
[ -L "$libdir/libQ4729SDK.so.1" ] || { echo "libQ4729SDK.so.1 is no link"; exit 1; }

export PKG_CONFIG_PATH="$(dirname "$pc")"
# A file that finds its prefix from its own place needs nothing; one that
# names its prefix (as in the Debian packages) is pointed at this one, as in
# any staged install.
pkg_config=(pkg-config)
grep -q '^prefix=${pcfiledir}/' "$pc" || pkg_config+=(--define-variable=prefix="$prefix")
[ "$("${pkg_config[@]}" --modversion Q4729SDK)" = "$version" ] || { echo "wrong version"; exit 1; }
cflags=$("${pkg_config[@]}" --cflags Q4729SDK)
libs=$("${pkg_config[@]}" --libs Q4729SDK)
echo "pkg-config: $cflags $libs"

"$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$@" $cflags "$source" $libs \
  -Wl,-rpath,"$libdir" -o "$prefix/install_check"
"$prefix/install_check"

# The same program through the CMake package, which must give the exact
# version and refuse a request for the next major one. (Its build is a
# project of its own: not a part of any make that runs this test.)
unset MAKEFLAGS MFLAGS MAKELEVEL
mkdir "$prefix/cmake-check"
cat >"$prefix/cmake-check/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(install_check C)
find_package(Q4729SDK \${wanted} REQUIRED)
if(NOT Q4729SDK_VERSION STREQUAL "$version")
  message(FATAL_ERROR "Q4729SDK \${Q4729SDK_VERSION} found, $version installed")
endif()
add_executable(install_check_cmake "$source")
target_link_libraries(install_check_cmake PRIVATE Q4729SDK::Q4729SDK)
CMAKE
next_major=$(( ${version%%.*} + 1 ))
if cmake -S "$prefix/cmake-check" -B "$prefix/cmake-next" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_C_COMPILER="$cc" -Dwanted="$next_major" >"$prefix/cmake-next.log" 2>&1; then
  echo "find_package(Q4729SDK $next_major) accepted $version"; exit 1
fi
cmake -S "$prefix/cmake-check" -B "$prefix/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$*" -Dwanted="$version" >/dev/null
cmake --build "$prefix/cmake-build" >/dev/null
"$prefix/cmake-build/install_check_cmake"
