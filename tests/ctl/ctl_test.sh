#!/usr/bin/env bash
# q4729ctl as an operator or a run-control script runs it, against q4729-sim
# processes: save, apply onto a second module, verify; a module that reports
# written values wrong; no device; bad arguments; the settings store; the
# wire trace. Usage: ctl_test.sh Q4729CTL Q4729SIM
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$@"

start_sim first --variant B
start_sim second --variant B
start_sim wrong --variant B --mismatch 1
start_sim fresh --variant B
start_sim mute --variant B --silent

# Non-default values on every channel of the first module.
expect 0 "send" -- "$ctl" --device "$first" send N0 C120 W7 P33 g99 G2 S1 T3 I1 E1 X1 N5 C77 g12
contains "$work/out" "CH 5 CFth= 77" "send prints each answer"

# save -> apply onto the second module -> verify: 0.
expect 0 "save" -- "$ctl" --device "$first" --board B save "$work/setup.txt"
[ -s "$work/err" ] && fail "save wrote to a stderr that is no terminal: $(cat "$work/err")"
contains "$work/setup.txt" "# Board: Q4729B" "setup header"
[ "$(grep -c '^N' "$work/setup.txt")" -eq 16 ] || fail "setup does not hold 16 channels"
expect 0 "apply to a second module" -- "$ctl" --device "$second" apply "$work/setup.txt"
expect 0 "verify the second module" -- "$ctl" --device "$second" verify "$work/setup.txt"
[ -s "$work/out" ] && fail "verify printed differences: $(cat "$work/out")"
"$ctl" --device "$second" save - >"$work/again.txt" 2>/dev/null || fail "save -"
diff <(grep -v '^#' "$work/setup.txt") <(grep -v '^#' "$work/again.txt") >/dev/null ||
  fail "the second module's setup differs from the first's"

expect 0 "verify from standard input" -- "$ctl" --device "$second" verify - <"$work/setup.txt"
expect 1 "send a line the module refuses" -- "$ctl" --device "$second" send N1 Q5
contains "$work/out" "Error" "refused line's answer printed"

# A module that differs: verify names channel, setting, both values.
printf '# two settings\nN3\nC120\n\nN4\nI1\n' >"$work/small.txt"
expect 1 "verify a module that differs" -- "$ctl" --device "$fresh" verify "$work/small.txt"
contains "$work/out" "channel 3: CFth file 120 module 0" "verify difference"
contains "$work/out" "channel 4: In. file 1 module 0" "verify difference"
# Only the channels the file touches are read.
expect 1 "verify with a trace" -- "$ctl" --device "$fresh" --trace "$work/verify.trace" \
  verify "$work/small.txt"
[ "$(grep -c ' > N[0-9]*\\r$' "$work/verify.trace")" -eq 3 ] ||
  fail "verify read other channels than 3 and 4 (plus the mux-out select)"

# A module that reports written values wrong: apply names line and channel.
expect 1 "apply to a module reporting other values" -- "$ctl" --device "$wrong" apply "$work/small.txt"
contains "$work/err" "small.txt:3: 'C120': channel 3: CFth set 120, module reported 121" "apply mismatch"
contains "$work/err" "small.txt:6: 'I1': channel 4: In. set 1, module reported 0" "apply mismatch"
# X1 copies channel 0 to all: verify expects channel 0's values everywhere.
printf 'N0\nC9\nX1\n' >"$work/export.txt"
expect 1 "verify after X1" -- "$ctl" --device "$fresh" verify "$work/export.txt"
[ "$(grep -c 'CFth file 9 module 0' "$work/out")" -eq 16 ] || fail "X1 not taken to all channels"
# A line the module would refuse counts as a failed line.
printf 'N1\nC300\n' >"$work/bad.txt"
expect 1 "verify a line out of range" -- "$ctl" --device "$fresh" verify "$work/bad.txt"
contains "$work/err" "bad.txt:2: 'C300': not a command a Q4729B takes" "refused line"
expect 1 "apply a line out of range" -- "$ctl" --device "$fresh" apply "$work/bad.txt"
contains "$work/err" "bad.txt:2: 'C300': module answered: Error" "refused line"

# Trouble: 2 with one line naming the device or file.
expect 2 "no such device" -- "$ctl" --device "$work/no-such-tty" read
contains "$work/err" "$work/no-such-tty" "device named"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one line for a missing device"
expect 2 "no device at all" -- "$ctl" read
contains "$work/err" "no device" "no device message"
expect 2 "a module that does not answer" -- "$ctl" --device "$mute" apply "$work/small.txt"
contains "$work/err" "$mute: the module does not answer at $work/small.txt:2 'N3'" "silent module"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "apply went on after the module fell silent"
expect 2 "no answer to the address" -- "$ctl" --device "$mute" --address 2 read
contains "$work/err" "$mute: no answer to the module address 2" "silent module"
expect 2 "unreadable file" -- "$ctl" --device "$fresh" verify "$work/missing.txt"
contains "$work/err" "$work/missing.txt" "file named"
expect 2 "a folder for a file" -- "$ctl" --device "$fresh" verify "$work"
expect 2 "setting before any N line" -- "$ctl" --device "$fresh" verify <(printf 'C5\n')
expect 2 "a setup of the other variant" -- "$ctl" --device "$fresh" --board A verify "$work/setup.txt"
contains "$work/err" "is a setup of a Q4729B, the module is a Q4729A" "variant named"
expect 2 "bad board" -- "$ctl" --device "$fresh" --board C read
expect 2 "bad address" -- "$ctl" --device "$fresh" --address 17 read
expect 2 "bad channel list" -- "$ctl" --device "$fresh" read --channels 3-1
expect 2 "unknown command" -- "$ctl" --device "$fresh" frobnicate
expect 2 "no command" -- "$ctl" --device "$fresh"
expect 2 "save without a file" -- "$ctl" --device "$fresh" save
expect 0 "help" -- "$ctl" --help
contains "$work/out" "verify" "help lists the commands"
contains "$work/out" "2  trouble" "help states the exit status"

# Defaults from the window's settings store; the address goes out first.
mkdir -p "$HOME"
cat >"$HOME/.Q4729Demo" <<INI
[APPLICATION_SETTINGSCOMMUNICATION]
DEVICE_ID=$first
[APPLICATION_SETTINGSBOARD]
FIRST_VISIBLE_CHANNEL=0
DEFAULT_MODULE_ADDRESS=3
DEFAULT_MUX_OUT=2
BOARD_TYPE=Q4729B
INI
expect 0 "read with the stored defaults" -- "$ctl" --trace "$work/read.trace" read --channels 5,0-1
contains "$work/out" "STR." "Q4729B table"
[ "$(grep -c '^[0-9]' "$work/out")" -eq 3 ] || fail "read --channels 5,0-1 printed other rows"
sed -n 1p "$work/read.trace" | grep -qE '^[0-9]+ > M3\\r$' || fail "M3 not sent first: $(sed -n 1p "$work/read.trace")"
tail -n 2 "$work/read.trace" | head -n 1 | grep -qE '^[0-9]+ > N2\\r$' ||
  fail "mux-out channel not selected again at the end"
grep -qE '^[0-9]+ < N5\\r\\nCH 5 CFth= 77' "$work/read.trace" || fail "trace of an answer"
grep -vqE '^[0-9]+ [<>] ' "$work/read.trace" && fail "trace line of another form"

# The settings as the window's store reads them: an environment variable in
# the device name, and blanks kept inside quotes.
start_sim linked --variant B --link "$work/home/rack4"
cat >"$HOME/.Q4729Demo" <<'INI'
[APPLICATION_SETTINGSCOMMUNICATION]
DEVICE_ID=$HOME/rack4
INI
expect 0 "a device name with \$HOME in the store" -- "$ctl" read --channels 0
start_sim spaced --variant B --link "$work/  rack5"
printf '[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID="  rack5"\n' >"$HOME/.Q4729Demo"
expect 0 "a quoted device name with leading blanks" -- sh -c 'cd "$1" && exec "$2" read --channels 0' - "$work" "$ctl"
rm "$HOME/.Q4729Demo"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all q4729ctl checks passed"
