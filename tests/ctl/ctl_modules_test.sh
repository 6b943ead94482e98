#!/usr/bin/env bash
# q4729ctl with several modules on one line (q4729-sim --modules): save of
# three modules into one file, verify, a difference on one module named with
# its module, read's table per module, and addresses no module answers (the
# apply of the saved file is ctl_modules_apply_test.sh, run beside this one).
# Every "M" exchange waits out the module time-out (3 s): the runs here are
# few.
# Usage: ctl_modules_test.sh Q4729CTL Q4729SIM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$@"

start_sim line --variant B --no-pace --modules 0,3,5

# Module 3 and 5 hold values of their own, channel 2 of module 3 among them.
expect 0 "send to modules 3 and 5" -- "$ctl" --device "$line" send M3 N2 C120 W7 N9 I1 M5 N2 C33

expect 0 "save three modules" -- "$ctl" --device "$line" --address 0,3,5 save "$work/three.txt"
contains "$work/three.txt" "# Module address: 0, 3, 5" "header lists the addresses"
[ "$(grep '^[MN]' "$work/three.txt" | tr '\n' ' ' | grep -oE 'M[0-9]+ N0 ' | tr -d '\n')" = \
  "M0 N0 M3 N0 M5 N0 " ] || fail "not an M line before each module's 16 channels: $(grep -c '^N' "$work/three.txt") N lines"
[ "$(grep -c '^N' "$work/three.txt")" -eq 48 ] || fail "the setup does not hold 3 x 16 channels"
expect 0 "verify three modules" -- "$ctl" --device "$line" --address 0,3,5 verify "$work/three.txt"
[ -s "$work/out" ] && fail "verify of an unchanged line printed: $(cat "$work/out")"

# A difference on module 3 alone: named with its module, exit 1 (the file's
# M lines decide the modules, whatever --address says).
expect 0 "change module 3" -- "$ctl" --device "$line" --address 3 send N2 C99
expect 1 "verify finds module 3 changed" -- "$ctl" --device "$line" verify "$work/three.txt"
[ "$(cat "$work/out")" = "module 3 channel 2: CFth file 120 module 99" ] ||
  fail "verify did not name module 3's difference alone: $(cat "$work/out")"
expect 0 "change module 3 back" -- "$ctl" --device "$line" --address 3 send N2 C120

# A file without M lines goes to each module of the list; one module's
# difference keeps the one-module wording when only one is compared.
printf 'N2\nC120\n' >"$work/plain.txt"
expect 1 "verify a plain file against two modules" -- "$ctl" --device "$line" --address 3,5 verify "$work/plain.txt"
[ "$(cat "$work/out")" = "module 5 channel 2: CFth file 120 module 33" ] ||
  fail "verify of a plain file: $(cat "$work/out")"
expect 1 "verify a plain file against one module" -- "$ctl" --device "$line" --address 5 verify "$work/plain.txt"
[ "$(cat "$work/out")" = "channel 2: CFth file 120 module 33" ] ||
  fail "one module's difference is worded as before: $(cat "$work/out")"

# read: a table per module, each headed by its module.
expect 0 "read two modules" -- "$ctl" --device "$line" --address 3,0 read --channels 9
diff "$work/out" - <<'TABLES' || fail "read of two modules"
Module 3
Ch   CFth  CFWdt   P/Z  F.G.  SH  C.G.  C.G.T. In.       STR.
9       0      0     0     0   0     0       0 NEGATIVE  DISABLED

Module 0
Ch   CFth  CFWdt   P/Z  F.G.  SH  C.G.  C.G.T. In.       STR.
9       0      0     0     0   0     0       0 POSITIVE  DISABLED
TABLES

# An address no module on the line answers: trouble, the module named, for
# each command; the old setup is kept.
cp "$work/three.txt" "$work/kept.txt"
for command in "read --channels 0" "save $work/kept.txt" "verify $work/plain.txt" "apply $work/plain.txt"; do
  # shellcheck disable=SC2086
  expect 2 "$command with module 7 missing" -- "$ctl" --device "$line" --address 7,0 $command
  contains "$work/err" "$line: no answer to the module address 7" "$command names module 7"
done
cmp -s "$work/three.txt" "$work/kept.txt" || fail "a save that failed changed the old setup"
printf 'M3\nN2\nC120\nM7\nN2\nC1\n' >"$work/seven.txt"
expect 2 "apply a file naming module 7" -- "$ctl" --device "$line" apply "$work/seven.txt"
contains "$work/err" "no answer to the module address 7 at $work/seven.txt:4 'M7'" "the M line named"

# Arguments.
expect 2 "an address named twice" -- "$ctl" --device "$line" --address 0,3,0 read
contains "$work/err" "--address: module 0 is named twice" "duplicate address"
expect 2 "a list with a bad address" -- "$ctl" --device "$line" --address 0,17 read
contains "$work/err" "--address: '17' is no module address 0-16" "bad address in a list"
expect 2 "send to several modules" -- "$ctl" --device "$line" --address 0,3 send N1

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all q4729ctl checks of several modules passed"
