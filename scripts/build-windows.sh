#!/usr/bin/env bash
# Cross-builds everything for Windows into build-win/, from a fresh Debian 12
# machine:
#   build-win/bin/Q4729Demo.exe, q4729ctl.exe, Q4729SDK.dll (+ import
#   library in build-win/lib, Q4729SDK.def), the pictures in
#   build-win/bin/images/, the tests that run under Wine, and the setup
#   program build-win/Q4729-<version>-setup.exe.
# Installs what is missing (scripts/deps.sh), builds the toolkit for Windows
# once per machine (scripts/build-wx-mingw.sh: about 25 minutes the first
# time, cached outside the clone), and builds the simulator and the pictures
# natively in build/ when they are not there (the Windows tests talk to the
# Linux simulator; the pictures are made by a Linux tool).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"

"$top/scripts/deps.sh"
source "$top/scripts/compiler-cache.sh"

if [ ! -x build/bin/q4729-sim ] || [ ! -d build/bin/images ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$jobs" --target q4729-sim q4729_images
fi

started=$(date +%s)
wx_prefix="$("$top/scripts/build-wx-mingw.sh" | tail -n 1)"
echo "toolkit for Windows: $wx_prefix ($(( $(date +%s) - started )) s)"

cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DQ4729_SIM="$top/build/bin/q4729-sim" -DQ4729_NATIVE_IMAGES="$top/build/bin/images" \
      -DQ4729_WX_CONFIG="$wx_prefix/bin/wx-config" -DQ4729_BUILD_GUI=ON >/dev/null
cmake --build build-win -j "$jobs"
cmake --build build-win --target setup
echo "setup program: $(ls "$top"/build-win/Q4729-*-setup.exe)"
