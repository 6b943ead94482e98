#!/usr/bin/env bash
# Answers q4729ctl must not take for the module's: an answer is the module's
# only when it follows the echo of its own line and, for a channel command,
# is the status line of the channel the line is about, with every value in
# the variant's range; every wait ends. Usage: ctl_answers_test.sh Q4729CTL Q4729SIM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$@"

lacks() { # FILE TEXT DESCRIPTION
  ! grep -qF -- "$2" "$1" || { fail "$3: '$2' in"; sed 's/^/  /' "$1"; }
}

# A refused channel select: the settings after it are not sent (they would
# go to the channel selected before), the next N line is.
start_sim refusing --variant B --no-pace --fail-channel-select 2
expect 0 "select channel 1" -- "$ctl" --device "$refusing" send N1
printf 'N2\nC42\ng17\nN3\nC5\n' >"$work/refused.txt"
expect 1 "apply after a refused select" -- "$ctl" --device "$refusing" apply "$work/refused.txt"
contains "$work/err" "refused.txt:1: 'N2': module answered: Error" "the select named"
contains "$work/err" "refused.txt:2: 'C42': channel not selected" "C42 held back"
contains "$work/err" "refused.txt:3: 'g17': channel not selected" "g17 held back"
expect 0 "read channels 1 and 3" -- "$ctl" --device "$refusing" read --channels 1,3
grep -qE '^1 +0 +0 +0 +0 ' "$work/out" || fail "channel 1 was written: $(cat "$work/out")"
grep -qE '^3 +5 ' "$work/out" || fail "channel 3 was not written: $(cat "$work/out")"

# Lines before a file's first M line go to the first listed module, in
# verify as in apply.
start_sim line --no-pace --modules 0,3,5
expect 0 "module 0 channel 0 to 99" -- "$ctl" --device "$line" --address 0 send N0 C99
printf 'N0\nC5\nM3\nN1\nC7\n' >"$work/early.txt"
expect 1 "verify lines before the M line" -- "$ctl" --device "$line" --address 0,3 verify "$work/early.txt"
contains "$work/out" "module 0 channel 0: CFth file 5 module 99" "module 0 compared"
contains "$work/out" "module 3 channel 1: CFth file 7 module 0" "module 3 compared"

# Values no channel holds are no read.
start_sim impossible --variant B --no-pace \
  --status-line "CH 1 CFth=300 CFWdt= -1 P/Z=256 FG=999 SH=9 CG=7 CGT=0 XIn STRange"
expect 2 "read impossible values" -- "$ctl" --device "$impossible" read --channels 1
contains "$work/err" "'N1': the answer reports CFth=300, which is out of range" "impossible values"
expect 2 "save impossible values" -- "$ctl" --device "$impossible" save "$work/impossible.setup"
[ -e "$work/impossible.setup" ] && fail "a setup of impossible values was written"
printf 'N1\nC44\n' >"$work/c44.txt"
expect 1 "apply against impossible values" -- "$ctl" --device "$impossible" apply "$work/c44.txt"
lacks "$work/err" "confirmed" "nothing confirmed"

# An answer cut by a pause: its late rest is no part of the next answer.
# (At the line's pace: the answer's first half arrives while the library
# still waits out the pause after the last byte it sent.)
for pause in "--pause-after-echo-ms 120" "--pause-ms 60"; do
  name="paused$RANDOM"
  start_sim "$name" --variant B $pause
  device="${!name}"
  printf 'N3\nC42\n' >"$work/c42.txt"
  expect 1 "apply to a module that pauses ($pause)" -- "$ctl" --device "$device" apply "$work/c42.txt"
  lacks "$work/err" "module reported" "$pause: a late rest taken for an answer"
done

# A device name longer than a handle holds is refused, not cut to another
# device's name.
long="$work/$(printf 'l%.0s' $(seq 1 $((255 - ${#work} - 1))))"
start_sim fresh --variant B --no-pace
ln -s "$fresh" "$long"
[ "${#long}" -eq 255 ] || fail "the link's name is ${#long} bytes, not 255"
expect 0 "read through a 255-byte link" -- "$ctl" --device "$long" read --channels 0
expect 2 "read through a longer name" -- "$ctl" --device "$long-THIS-DEVICE-DOES-NOT-EXIST" read --channels 0
contains "$work/err" "Unable to open communication device" "long name refused"

# A module that trickles one byte a second: the answer ends after its total
# time, the read fails, and q4729ctl ends.
start_sim trickle --variant B --trickle-ms 1000
expect 2 "read from a trickling module" -- timeout 60 "$ctl" --device "$trickle" read --channels 0

# Noise is no answer: send does not exit 0 on it.
start_sim noise --variant B --no-pace --noise
expect 2 "send to a noisy module" -- "$ctl" --device "$noise" send N1
contains "$work/err" "'N1': the answer does not echo the line" "noise"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all q4729ctl answer checks passed"
