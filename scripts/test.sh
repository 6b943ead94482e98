#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine:
#   1. installs what is missing (scripts/deps.sh),
#   2. builds everything in build/ and runs every test there (GUI tests on a
#      private Xvfb display; as root, the Tango server against a real Tango
#      database of its own and a Taurus panel; the Python package installed
#      by pip into a fresh venv of each CPython 3.9+ of the machine), quick
#      ones first,
#   3. builds the library, the simulator, the control core, q4729ctl, the
#      Tango server and their tests with AddressSanitizer and
#      UndefinedBehaviorSanitizer in build-asan/ and runs them (of the
#      server's: its module class, Init beside other calls, and many clients
#      at once),
#   4. builds the fuzz targets (the answer parser; the command-file and
#      setup-file readers; the Tango server's inputs, through its Tango-free
#      rules) with clang in build-fuzz/ and runs each briefly
#      over its seed corpus,
#   5. cross-builds everything for Windows in build-win/ (scripts/build-windows.sh:
#      the toolkit for Windows is built once per machine and cached outside
#      the clone), checks the export and import tables, runs the library's
#      tests under Wine against the simulator from build/, and installs the
#      setup program in a fresh Wine prefix and drives the installed program
#      there,
#   6. builds the Debian packages from a temporary copy of the tree (quick
#      tests only at package build time), checks them with lintian, installs
#      them with apt-get, uses the installed programs, library and Python
#      package (a clean system python3 imports q4729), and purges
#      them (tests/pkg/package_test.sh; as root only, skipped otherwise).
# Exits non-zero when any step fails.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
jobs="$(nproc)"

"$top/scripts/deps.sh"
source "$top/scripts/compiler-cache.sh"

step() { printf '\n=== %s ===\n' "$*"; }

step "build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

# One X server for every GUI test of this run.
source "$top/scripts/xvfb.sh"
trap stop_xvfb EXIT
start_xvfb

status=0
step "tests: quick"
ctest --test-dir build -L quick -j "$jobs" --output-on-failure || status=1
step "tests: simulator, library and program"
# Among them python.wheels: the Python package installed by pip for these.
/usr/bin/python3 tests/python/wheel_test.py --list
# Six jobs whatever the cores: the paced tests mostly wait for the line, and
# a GUI test takes two of them (at most three GUI tests at once).
ctest --test-dir build -LE 'quick|fuzz' -j 6 --output-on-failure --timeout 300 || status=1

step "sanitizer build (build-asan/)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQ4729_SANITIZE=ON \
      -DQ4729_BUILD_GUI=OFF -DQ4729_BUILD_BENCH=OFF -DQ4729_BUILD_TANGO=ON >/dev/null
cmake --build build-asan -j "$jobs"
step "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -LE fuzz -j 4 --output-on-failure --timeout 300 || status=1

step "fuzz build (build-fuzz/)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DQ4729_FUZZ=ON \
      -DQ4729_BUILD_GUI=OFF -DQ4729_BUILD_BENCH=OFF -DQ4729_BUILD_TANGO=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_status_parser fuzz_command_file fuzz_device_inputs
step "fuzzing the answer parser, the command-file readers and the Tango server's inputs"
ctest --test-dir build-fuzz -L fuzz --output-on-failure || status=1

step "Windows build (build-win/): the program, the library, q4729ctl, the setup program"
windows_started=$(date +%s)
"$top/scripts/build-windows.sh"
step "tests for Windows (export and import tables; under Wine: the library, the setup and the program)"
ctest --test-dir build-win --output-on-failure --timeout 600 || status=1
echo "Windows step: $(( $(date +%s) - windows_started )) s"

step "Debian packages: built from a copy of the tree, lintian, installed, used, purged (as root)"
packages_started=$(date +%s)
# The packages are built as Debian builds them, without the compiler cache.
env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER \
  "$top/tests/pkg/package_test.sh" || status=1
echo "Debian package step: $(( $(date +%s) - packages_started )) s"

if [ "$status" -ne 0 ]; then
  step "FAILED"
else
  step "all tests passed"
fi
exit "$status"
