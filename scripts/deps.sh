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
  python3-venv                 # its tests as pip installs it (tests/python/wheel_test.py),
  python3-tomli python3-exceptiongroup # with Debian's pytest for CPython 3.9 and 3.10 too
  python3-numpy ipython3 python3-jedi  # channels named by arrays; completion in IPython
  mariadb-server tango-db      # a real Tango database for the server's tests (a private
  libtango-tools               #   mariadbd and DataBaseds of the test's own); tango_admin
  python3-taurus               # a Taurus panel of a device, in the same tests
  tango-accesscontrol          # Tango's access control (TangoAccessControl) in the same tests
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
# tango-db would have dbconfig set up a database in the system's MariaDB: the
# tests make their own, so it is told not to. While the packages install, no
# service starts: Debian's init scripts of the DataBaseds, TangoAccessControl
# and Starter listen on every interface, and the tests start private servers
# of their own on 127.0.0.1.
echo "tango-db tango-db/dbconfig-install boolean false" | $SUDO debconf-set-selections
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  trap '$SUDO rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# scripts/deps.sh: no service starts while it installs packages\nexit 101\n' |
    $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
