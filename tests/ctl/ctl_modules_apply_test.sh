#!/usr/bin/env bash
# q4729ctl apply of a setup of three modules on one line (q4729-sim
# --modules), as save wrote it, to a line where one module has changed:
# every module's lines go to that module and the change is undone. The
# library sends a byte in 50 ms, so the three modules' 48 channels take
# about 100 s: a test of its own, beside ctl_modules_test.sh.
# Usage: ctl_modules_apply_test.sh Q4729CTL Q4729SIM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$@"

start_sim line --variant B --no-pace --modules 0,3,5
expect 0 "send to modules 3 and 5" -- "$ctl" --device "$line" send M3 N2 C120 W7 N9 I1 M5 N2 C33
expect 0 "save three modules" -- "$ctl" --device "$line" --address 0,3,5 save "$work/three.txt"
expect 0 "change module 3" -- "$ctl" --device "$line" --address 3 send N2 C99 N9 I0

expect 0 "apply restores it" -- "$ctl" --device "$line" --address 0,3,5 apply "$work/three.txt"
printf 'M5\nN2\nC33\nM3\nN2\nC120\nW7\nN9\nI1\n' >"$work/two.txt"
expect 0 "verify after apply" -- "$ctl" --device "$line" verify "$work/two.txt"
[ -s "$work/out" ] && fail "verify after apply printed: $(cat "$work/out")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "the apply of three modules' setup passed"
