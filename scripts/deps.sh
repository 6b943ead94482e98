#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need,
# only those that are missing. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  ccache                       # compiler cache of the build scripts (scripts/compiler-cache.sh)
  libwxgtk3.2-dev libgtk-3-dev # the program's toolkit (GTK 3)
  libgtest-dev libgmock-dev    # the test suite
  libcli11-dev                 # q4729ctl's argument parser
  clang libclang-rt-14-dev     # libFuzzer for the parser fuzz target
  g++-mingw-w64-x86-64 wine64  # the Windows build (the DLL, the program) and its tests under Wine
  libz-mingw-w64-dev nsis      # the toolkit for Windows links zlib; the setup program
  xvfb xauth x11-utils         # an X server for GUI tests and headless runs
  imagemagick x11-apps xdotool # screenshots of the program, keys for the headless demo
  python3-xlib                 # window-manager messages in the operator tests
  tango-icon-theme             # public-domain source of the tool bar pictures
  fonts-dejavu-core
  ser2net                      # tests and benchmark of the module over the network
  debhelper dpkg-dev           # the Debian packages (debian/, scripts/build-deb.sh)
  lintian desktop-file-utils appstream # their checks
  libpng-dev                   # the picture tool (also named by debian/control)
  libtango-dev python3-tango   # the Tango device server Q4729DS and its client tests
  pybind11-dev python3-dev     # the Python package q4729 (python/)
  python3-pytest dh-python     # its tests; its Debian package
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
