#!/usr/bin/env bash
# The Debian packages as a lab gets them: built from a temporary copy of the
# tree (scripts/build-deb.sh, quick tests only), checked by lintian, installed
# with apt-get, used, and purged.
#
#   - every package's version is the CMake project's, and so is
#     q4729ctl --version;
#   - every file lands where docs/installing.md says, the programs and the library
#     come from the packages (no RUNPATH, the system's library folder);
#   - the desktop entry and the AppStream data pass their validators;
#   - q4729ctl reads the installed q4729-sim; a small C program built with
#     pkg-config, and the same built with CMake's find_package, set channels
#     through the installed library, and q4729ctl reads back what they set;
#   - a clean python3 of the system (from /, no PYTHONPATH) imports q4729
#     from python3-q4729, reads what the C programs set through the installed
#     library, and drives the package's own simulated module;
#   - Q4729Demo started from its desktop entry's Exec line under the X server
#     of DISPLAY shows its window with its pictures (tests/pkg/desktop_start.py;
#     the screenshot is kept in build-deb/test-artifacts/);
#   - q4729-tango-ds made its system user q4729ds (in the group dialout) and
#     its folder /var/lib/q4729ds; its unit template q4729ds@.service passes
#     systemd-analyze verify; the installed Q4729DS, run as that user from a
#     file database, serves a device that a Tango client reads;
#   - apt-get purge leaves none of the packages' files or folders behind, and
#     no q4729ds user, group or folder.
#
# It installs into this machine's system, so it runs only as root (CI's
# machine is thrown away afterwards) and only where none of the packages is
# installed already; otherwise it says why it was skipped and exits 0.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
packages=(libq4729sdk1 libq4729sdk-dev q4729demo q4729ctl q4729-sim python3-q4729 q4729-tango-ds)

if [ "$(id -u)" -ne 0 ]; then
  echo "package test SKIPPED: it installs and purges system packages with apt-get, which needs root"
  exit 0
fi
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$'; then
    echo "package test SKIPPED: $p is installed on this machine already; the test would replace and purge it"
    exit 0
  fi
done

# lintian, the validators, ImageMagick, Xvfb, python3-xlib...
"$top/scripts/deps.sh"

version="$(sed -n 's/^project(Q4729 VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")"
[ -n "$version" ] || { echo "no project version in CMakeLists.txt"; exit 1; }
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
artifacts="$top/build-deb/test-artifacts"
mkdir -p "$artifacts"

work="$(mktemp -d "${TMPDIR:-/tmp}/q4729-pkgtest-XXXXXX")"
# apt-get reads the .deb files as its unprivileged user: the folders must be
# readable to all.
chmod 755 "$work"
installed=0
sim_pid=""
server_pid=""
cleanup() {
  for pid in "$server_pid" "$sim_pid"; do
    if [ -n "$pid" ]; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  if [ "$installed" -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  stop_xvfb
  rm -rf "$work"
}
source "$top/scripts/xvfb.sh"
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
section() { printf -- '--- %s\n' "$*"; }

section "building the packages"
started=$(date +%s)
"$top/scripts/build-deb.sh" "$work/out" >"$work/build.log" 2>&1 || {
  tail -n 60 "$work/build.log"; echo "FAIL: the package build failed"; exit 1; }
echo "package build: $(( $(date +%s) - started )) s"
grep -E '^(quick +=|Total Test time)' "$work/build.log" | sed 's/^/  quick tests at build time: /' || true

section "lintian"
lintian --fail-on error,warning "$work/out/q4729_${version}_${arch}.changes" ||
  fail "lintian reports errors or warnings"

section "apt-get install ./*.deb"
mkdir "$work/install"
chmod 755 "$work/install"
for p in "${packages[@]}"; do
  deb="$work/out/${p}_${version}_${arch}.deb"
  [ -f "$deb" ] || { echo "FAIL: no $(basename "$deb") built"; exit 1; }
  cp "$deb" "$work/install/"
done
installed=1
(cd "$work/install" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./*.deb) \
  >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: apt-get install"; exit 1; }
for p in "${packages[@]}"; do
  v="$(dpkg-query -W -f='${Version}' "$p")"
  [ "$v" = "$version" ] || fail "$p is version '$v', the project $version"
  dpkg -L "$p" >>"$work/files.txt"
done
[ "$(q4729ctl --version)" = "q4729ctl $version" ] || fail "q4729ctl --version: $(q4729ctl --version)"

section "where the files are"
lib="/usr/lib/$multiarch"
# The file the loader gives PROGRAM for libQ4729SDK.so.1, links resolved
# (/lib is a link to /usr/lib here).
sdk_of() { readlink -f "$(ldd "$1" | sed -n 's/^\s*libQ4729SDK\.so\.1 => \(\S*\).*/\1/p')"; }
installed_sdk="$(readlink -f "$lib/libQ4729SDK.so.1")"
for f in /usr/bin/Q4729Demo /usr/bin/q4729ctl /usr/bin/q4729-sim /usr/bin/Q4729DS \
         /usr/libexec/q4729demo/Q4729Demo \
         "$lib/libQ4729SDK.so.$version" "$lib/libQ4729SDK.so.1" "$lib/libQ4729SDK.so" \
         /usr/include/Q4729SDK.h "$lib/pkgconfig/Q4729SDK.pc" \
         "$lib/cmake/Q4729SDK/Q4729SDKConfig.cmake" \
         /usr/share/applications/org.q4729.Q4729Demo.desktop \
         /usr/share/metainfo/org.q4729.Q4729Demo.metainfo.xml; do
  [ -e "$f" ] || fail "missing: $f"
done
for name in exit cache cache_red agt_forward download advancedsettings info easymoblog velk; do
  [ -f "/usr/libexec/q4729demo/images/$name.png" ] || fail "missing picture $name.png"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="/usr/share/icons/hicolor/${size}x${size}/apps/org.q4729.Q4729Demo.png"
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null)" = "${size}x${size}" ] ||
    fail "icon $icon is not ${size}x${size}"
done
[ "$(readlink -f /usr/bin/Q4729Demo)" = /usr/libexec/q4729demo/Q4729Demo ] ||
  fail "/usr/bin/Q4729Demo does not lead to /usr/libexec/q4729demo/Q4729Demo"
for page in Q4729Demo q4729ctl q4729-sim Q4729DS; do
  man -w "$page" >/dev/null 2>&1 || fail "no manual page $page(1)"
  man "$page" 2>/dev/null | grep "Q4729 $version" >/dev/null || fail "$page(1) does not name Q4729 $version"
done
python_extension="$(ls /usr/lib/python3/dist-packages/q4729/_q4729.cpython-*.so 2>/dev/null | head -n 1)"
[ -n "$python_extension" ] || fail "missing: /usr/lib/python3/dist-packages/q4729/_q4729.cpython-*.so"
for f in __init__.py __init__.pyi py.typed; do
  [ -f "/usr/lib/python3/dist-packages/q4729/$f" ] || fail "missing: /usr/lib/python3/dist-packages/q4729/$f"
done
for program in /usr/libexec/q4729demo/Q4729Demo /usr/bin/q4729ctl /usr/bin/Q4729DS \
               ${python_extension:+"$python_extension"}; do
  if readelf -d "$program" | grep -E 'RUNPATH|RPATH' >/dev/null; then
    fail "$program carries a library search path"
  fi
  [ "$(sdk_of "$program")" = "$installed_sdk" ] ||
    fail "$program does not take libQ4729SDK.so.1 from $lib"
done
desktop-file-validate /usr/share/applications/org.q4729.Q4729Demo.desktop ||
  fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/org.q4729.Q4729Demo.metainfo.xml ||
  fail "appstreamcli validate"

section "q4729ctl and a lab's programs against the installed q4729-sim"
home="$work/home"
mkdir -p "$home"
tty="$work/q4729-tty"
q4729-sim --link "$tty" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 50); do [ -L "$tty" ] && break; sleep 0.1; done
[ -L "$tty" ] || { cat "$work/sim.out"; echo "FAIL: q4729-sim made no $tty"; exit 1; }

mkdir "$work/c"
cc -Wall -Wextra -Werror "$top/tests/pkg/sdk_client.c" $(pkg-config --cflags --libs Q4729SDK) \
  -o "$work/c/sdk_client_pkgconfig" || fail "building with pkg-config --cflags --libs Q4729SDK"
cat >"$work/c/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(sdk_client C)
find_package(Q4729SDK $version EXACT REQUIRED)
add_executable(sdk_client_cmake $top/tests/pkg/sdk_client.c)
target_link_libraries(sdk_client_cmake PRIVATE Q4729SDK::Q4729SDK)
EOF
{ cmake -S "$work/c" -B "$work/c/build" >"$work/c/cmake.log" 2>&1 &&
  cmake --build "$work/c/build" >>"$work/c/cmake.log" 2>&1; } ||
  { cat "$work/c/cmake.log"; fail "building with find_package(Q4729SDK)"; }
for program in "$work/c/sdk_client_pkgconfig" "$work/c/build/sdk_client_cmake"; do
  if [ -x "$program" ]; then
    [ "$(sdk_of "$program")" = "$installed_sdk" ] ||
      fail "$(basename "$program") does not run against $lib/libQ4729SDK.so.1"
  fi
done
if [ -x "$work/c/sdk_client_pkgconfig" ]; then
  "$work/c/sdk_client_pkgconfig" "$tty" 3 77 || fail "the pkg-config program on the library"
fi
if [ -x "$work/c/build/sdk_client_cmake" ]; then
  "$work/c/build/sdk_client_cmake" "$tty" 12 201 || fail "the find_package program on the library"
fi
status=0
HOME="$home" q4729ctl --device "$tty" --board B read >"$work/read.txt" 2>"$work/read.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/read.err"; fail "q4729ctl read exited with $status"; }
cat "$work/read.txt"
# Sixteen channel rows; the programs' thresholds in the CFth column.
[ "$(grep -cE '^[0-9]+ ' "$work/read.txt")" -eq 16 ] || fail "q4729ctl read printed no 16 channels"
awk '$1 == 3 && $2 == 77 {a = 1} $1 == 12 && $2 == 201 {b = 1} END {exit !(a && b)}' \
  "$work/read.txt" || fail "q4729ctl read does not show what the two programs set"

section "import q4729 in a clean python3"
# The system's interpreter (a python3 earlier on PATH may be another), from
# /, isolated from the environment and the user's site folder: the package
# comes from dist-packages and runs on the installed library.
(cd / && env -u PYTHONPATH /usr/bin/python3 -I -c '
import sys
import q4729
assert q4729.__file__ == "/usr/lib/python3/dist-packages/q4729/__init__.py", q4729.__file__
assert q4729.__version__ == sys.argv[1], q4729.__version__
with q4729.Module(sys.argv[2], board="B") as m:
    settings = m.read([3, 12])
assert [s.cfd_threshold for s in settings] == [77, 201], settings
with q4729.Simulator(paced=False) as sim, q4729.Module(sim.device) as m:
    m.channels[1].write(fine_gain=80, input_polarity=q4729.Polarity.NEGATIVE)
    assert sim.received_lines() == ["N1", "g80", "I1", "N0"], sim.received_lines()
print("q4729", q4729.__version__, "from", q4729.__file__)
' "$version" "$tty") || fail "import q4729 from python3-q4729"

kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=""

section "q4729-tango-ds: its user, its folder, its unit, the installed server as that user"
unit="$(dpkg -L q4729-tango-ds | grep '/systemd/system/q4729ds@\.service$' || true)"
[ -n "$unit" ] || fail "q4729-tango-ds installs no q4729ds@.service"
IFS=: read -r _ _ ds_uid _ _ ds_home ds_shell < <(getent passwd q4729ds) ||
  fail "no user q4729ds"
[ "${ds_uid:-1000}" -lt 1000 ] || fail "q4729ds is no system user (uid ${ds_uid:-none})"
[ "${ds_home:-}" = /var/lib/q4729ds ] || fail "q4729ds's home is '${ds_home:-}'"
case "${ds_shell:-}" in */nologin|*/false) ;; *) fail "q4729ds can log in (${ds_shell:-})" ;; esac
id -nG q4729ds | tr ' ' '\n' | grep -qx dialout || fail "q4729ds is not in the group dialout"
[ "$(stat -c '%U:%G %a' /var/lib/q4729ds 2>/dev/null)" = "q4729ds:q4729ds 750" ] ||
  fail "/var/lib/q4729ds: $(stat -c '%U:%G %a' /var/lib/q4729ds 2>&1)"
if [ -n "$unit" ]; then
  for line in "User=q4729ds" "SupplementaryGroups=dialout" "EnvironmentFile=-/etc/tangorc" \
              "ExecStart=/usr/bin/Q4729DS %i" "Restart=on-failure" "ProtectSystem=strict" \
              "ProtectHome=true" "PrivateTmp=true" "NoNewPrivileges=true" \
              "StateDirectory=q4729ds"; do
    grep -qx "$line" "$unit" || fail "$unit has no line $line"
  done
  if command -v systemd-analyze >/dev/null; then
    # A template is checked through an instance of it.
    mkdir "$work/units"
    cp "$unit" "$work/units/q4729ds@rack4.service"
    systemd-analyze verify "$work/units/q4729ds@rack4.service" >"$work/verify.log" 2>&1 ||
      { cat "$work/verify.log"; fail "systemd-analyze verify q4729ds@rack4.service"; }
    # What it says of units it reaches that are not ours is no finding of ours.
    if grep -v '^/' "$work/verify.log" | grep -q 'q4729ds'; then
      cat "$work/verify.log"; fail "systemd-analyze verify finds fault with q4729ds@.service"
    fi
  else
    echo "systemd-analyze not here: the unit is not verified"
  fi
fi
# The installed server as its service runs it, but from a file database: a
# device of a simulated module on a loopback port, read by a Tango client.
ds="$work/ds"
install -d -o q4729ds -g q4729ds -m 0750 "$ds"
q4729-sim --tcp 0 --no-pace >"$work/sim-tcp.out" 2>&1 &
sim_pid=$!
for _ in $(seq 1 50); do grep -q '127.0.0.1:' "$work/sim-tcp.out" && break; sleep 0.1; done
sim_port="$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim-tcp.out" | head -n 1)"
ds_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'Q4729DS/pkg/DEVICE/Q4729: "lab/q4729/1"\nlab/q4729/1->Device: "tcp://127.0.0.1:%s"\nlab/q4729/1->SetupDirectory: "%s"\n' \
  "$sim_port" "$ds" >"$ds/pkg.db"
chown q4729ds:q4729ds "$ds/pkg.db"
(cd "$ds" && exec setpriv --reuid=q4729ds --regid=q4729ds --init-groups \
   env -i PATH=/usr/bin:/bin HOME="$ds" /usr/bin/Q4729DS pkg -file="$ds/pkg.db" \
   -ORBendPoint "giop:tcp:127.0.0.1:$ds_port") >"$work/Q4729DS.log" 2>&1 &
server_pid=$!
(cd / && env -u PYTHONPATH /usr/bin/python3 -I -c '
import sys, time
import tango
name = "tango://127.0.0.1:%s/lab/q4729/1#dbase=no" % sys.argv[1]
deadline = time.monotonic() + 30
while True:
    try:
        device = tango.DeviceProxy(name)
        device.ping()
        break
    except tango.DevFailed:
        if time.monotonic() > deadline:
            raise
        time.sleep(0.2)
# Read back of its own accord at start (RefreshPeriod 60 by default).
while device.state() != tango.DevState.ON and time.monotonic() < deadline:
    time.sleep(0.2)
assert device.state() == tango.DevState.ON, device.status()
assert len(device.CFDThreshold) == 16
device.SaveSetup("pkg.setup")
while device.state() == tango.DevState.RUNNING:
    time.sleep(0.1)
assert device.state() == tango.DevState.ON, device.status()
print("Q4729DS as q4729ds:", device.status())
' "$ds_port") || { cat "$work/Q4729DS.log"; fail "the installed Q4729DS as the user q4729ds"; }
[ "$(stat -c %U "$ds/pkg.setup" 2>/dev/null)" = q4729ds ] ||
  fail "the setup the server saved is not the user q4729ds's"
for pid in "$server_pid" "$sim_pid"; do
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
server_pid=""
sim_pid=""

section "Q4729Demo from its desktop entry"
start_xvfb
/usr/bin/python3 "$top/tests/pkg/desktop_start.py" \
  /usr/share/applications/org.q4729.Q4729Demo.desktop /usr/libexec/q4729demo/images \
  "$artifacts/q4729demo-installed.png" "$work" || fail "Q4729Demo from its desktop entry"

section "apt-get purge"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${packages[@]}" >"$work/purge.log" 2>&1 ||
  { cat "$work/purge.log"; fail "apt-get purge"; }
installed=0
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qv '^not-installed$'; then
    fail "$p is still known to dpkg after the purge"
  fi
done
# No file of theirs left, and no folder of theirs that no other package owns.
left=0
while IFS= read -r path; do
  [ "$path" = "/." ] && continue
  if [ -L "$path" ] && [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1; then
    continue # a folder of the system's that is a link (/lib -> usr/lib)
  elif [ -L "$path" ] || [ -f "$path" ]; then
    echo "left behind: $path"; left=1
  elif [ -d "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    echo "left behind: $path/ ($(ls -A "$path" | head -n 3 | tr '\n' ' '))"; left=1
  fi
done < <(sort -u "$work/files.txt")
[ "$left" -eq 0 ] || fail "apt-get purge left files or folders behind"
getent passwd q4729ds >/dev/null && fail "the user q4729ds is still there after the purge"
getent group q4729ds >/dev/null && fail "the group q4729ds is still there after the purge"
[ -e /var/lib/q4729ds ] && fail "/var/lib/q4729ds is still there after the purge"

if [ "$failures" -ne 0 ]; then
  echo "package test: $failures failure(s)"
  exit 1
fi
echo "package test passed"
