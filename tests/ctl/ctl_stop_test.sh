#!/usr/bin/env bash
# SIGINT and SIGTERM in the middle of a run, on the paced line, with the
# simulator's --log as the witness of what the module received: the run
# ends before its next line (the one in progress finishes), exits 2, says
# before which line it stopped and which it confirmed; a save leaves the old
# file as it was; a second signal ends the run at once, still with 2.
# Usage: ctl_stop_test.sh Q4729CTL Q4729SIM
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$@"

received() { grep -c '^<- ' "$work/$1.err"; } # lines module NAME received
wait_until() { # DESCRIPTION COMMAND...: until it succeeds, at most 30 s
  local what="$1"; shift
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  fail "$what: not within 30 s"; return 1
}
at_least() { [ "$(received "$1")" -ge "$2" ]; }
# stop_after NAME WHEN SIGNAL -- COMMAND...: runs COMMAND (output in
# $work/out, $work/err) against module NAME, sends SIGNAL once WHEN (a
# command) succeeds, and waits for the end. Sets rc, and seen: the lines the
# module had received just after the signal; then waits for the line to close.
# (A shell starts a background job with SIGINT ignored: it is let through
# here, as for a command run in the foreground.)
stop_after() {
  local name="$1" when="$2" signal="$3"; shift 4
  env --default-signal=INT,TERM "$@" >"$work/out" 2>"$work/err" &
  local pid=$!
  wait_until "$name: $when" eval "$when"
  kill -s "$signal" "$pid"
  seen="$(received "$name")"
  wait "$pid"
  rc=$?
  wait_until "$name: the line closed" grep -q "client closed the line" "$work/$name.err"
}
# The last line module NAME received, as the file holds it.
last_received() { grep '^<- ' "$work/$1.err" | tail -n 1 | sed 's/^<- //; s/\\r$//'; }

# A file of 32 lines, a comment among them: line K of the file is the
# (K-1)th line sent from the third line on.
{ echo N1; echo "# thresholds"; for i in $(seq 1 30); do echo "C$i"; done; } >"$work/long.txt"
for signal in INT TERM; do
  start_sim "apply$signal" --variant B --log
  device="$(eval echo "\$apply$signal")"
  stop_after "apply$signal" "at_least apply$signal 4" "$signal" -- \
    "$ctl" --device "$device" apply "$work/long.txt"
  [ "$rc" -eq 2 ] || fail "apply, SIG$signal: exit $rc, wanted 2"
  sent="$(received "apply$signal")"
  # No line after the one in progress: at most one more than had come.
  [ "$sent" -le $((seen + 1)) ] || fail "apply, SIG$signal: $sent lines went out, $seen had when it came"
  # The message names the first line not sent and the lines confirmed.
  next=$((sent + 2)); last=$((sent + 1))
  contains "$work/err" "q4729ctl: $device: stopped on request (SIG$signal) before $work/long.txt:$next 'C$sent'; confirmed: $work/long.txt:1-$last" "apply, SIG$signal"
  [ "$(wc -l <"$work/err")" -eq 1 ] || { fail "apply, SIG$signal: not one line"; cat "$work/err"; }
done

# A refused line among the confirmed ones, and send's lines (arguments).
start_sim refusing --variant B --log --fail-channel-select 2
printf 'N1\nC1\nN2\nN1\nC2\nC3\nC4\nC5\nC6\nC7\nC8\nC9\n' >"$work/refused.txt"
stop_after refusing "at_least refusing 6" INT -- "$ctl" --device "$refusing" apply "$work/refused.txt"
[ "$rc" -eq 2 ] || fail "apply with a refused line, stopped: exit $rc, wanted 2"
sent="$(received refusing)"
contains "$work/err" "$work/refused.txt:3: 'N2': module answered: Error" "the refused line"
contains "$work/err" "before $work/refused.txt:$((sent + 1)) 'C$((sent - 2))'; confirmed: $work/refused.txt:1-2, $work/refused.txt:4-$sent" "apply with a refused line"
start_sim send --variant B --log
stop_after send "at_least send 3" TERM -- "$ctl" --device "$send" send N1 C1 C2 C3 C4 C5 C6 C7 C8 C9
[ "$rc" -eq 2 ] || fail "send, stopped: exit $rc, wanted 2"
sent="$(received send)"
[ "$sent" -le $((seen + 1)) ] || fail "send: $sent lines went out, $seen had when SIGTERM came"
contains "$work/err" "$send: stopped on request (SIGTERM) before line $((sent + 1)) 'C$sent'; confirmed: lines 1-$sent" "send"

# Reads: before which channel; the multiplexed output put back on its
# channel (0 here), as after a whole read; a save keeps the old file.
printf 'N3\nC7\nN9\nW2\nN12\nP4\nN14\nC1\n' >"$work/four.txt"
printf 'the old setup\n\000 byte for byte\n' >"$work/kept.txt"
cp "$work/kept.txt" "$work/kept.orig"
while IFS='|' read -r command signal order note; do
  name="read$signal${command%% *}"
  start_sim "$name" --variant B --log
  device="$(eval echo "\$$name")"
  # shellcheck disable=SC2086
  stop_after "$name" "at_least $name 2" "$signal" -- "$ctl" --device "$device" $command
  [ "$rc" -eq 2 ] || fail "$command, SIG$signal: exit $rc, wanted 2"
  [ "$(last_received "$name")" = N0 ] || fail "$command, SIG$signal: the output not put back: $(last_received "$name")"
  contains "$work/err" "$device: stopped on request (SIG$signal) before channel " "$command, SIG$signal"
  # The channels read, then the one it stopped before: the run's order.
  read_then_stop="$(grep '^<- N' "$work/$name.err" | sed '$d' | sed 's/^<- N//; s/\\r$//' | tr '\n' ' ')$(
    sed -n 's/.*before channel \([0-9]*\).*/\1/p' "$work/err") "
  case "$order " in
    "$read_then_stop"*) ;;
    *) fail "$command, SIG$signal: read and stopped at '$read_then_stop', not in the order '$order'" ;;
  esac
  [ -z "$note" ] || contains "$work/err" "$note" "$command, SIG$signal"
  [ "$(wc -l <"$work/err")" -eq 1 ] || { fail "$command, SIG$signal: not one line"; cat "$work/err"; }
done <<EOF_READS
read|TERM|$(seq -s ' ' 0 15)|
verify $work/four.txt|INT|3 9 12 14|
save $work/kept.txt|INT|$(seq -s ' ' 0 15)|; nothing written to $work/kept.txt
save $work/kept.txt|TERM|$(seq -s ' ' 0 15)|; nothing written to $work/kept.txt
EOF_READS
cmp -s "$work/kept.txt" "$work/kept.orig" || fail "a stopped save changed the old file"
[ "$(ls "$work" | grep -c '^kept\.')" -eq 2 ] || fail "a stopped save left a file behind: $(ls "$work")"

# Lines and modules of a shared line: a stop during the line before an M
# line (X1, which waits for its answer) sends no M line; one before the next
# module of a file without M lines selects none.
printf 'M0\nN1\nC1\nX1\nM3\nN1\nC7\n' >"$work/mlines.txt"
printf 'N1\nX1\n' >"$work/each.txt"
while IFS='|' read -r file address words; do
  name="shared${file%.txt}"
  start_sim "$name" --modules 0,3 --log
  device="$(eval echo "\$$name")"
  stop_after "$name" "grep -q '^<- X1' $work/$name.err" INT -- \
    "$ctl" --device "$device" ${address:+--address "$address"} apply "$work/$file"
  [ "$rc" -eq 2 ] || fail "apply $file, stopped: exit $rc, wanted 2"
  [ "$(last_received "$name")" = X1 ] || fail "apply $file: $(last_received "$name") went out after X1"
  contains "$work/err" "$device: $words" "apply $file"
done <<EOF_SHARED
mlines.txt||module 3: stopped on request (SIGINT) before $work/mlines.txt:5 'M3'; confirmed: $work/mlines.txt:1-4
each.txt|0,3|module 3: stopped on request (SIGINT) before $work/each.txt:1 'N1'; confirmed: none; module 0 had the whole file before
EOF_SHARED

# A signal the program was started to ignore stays ignored: this background
# job of a shell without job control ends as it would have.
start_sim ignoring --variant B --log
printf 'N1\nC1\nC2\nC3\n' >"$work/short.txt"
"$ctl" --device "$ignoring" apply "$work/short.txt" >"$work/out" 2>"$work/err" &
pid=$!
wait_until "ignoring: N1" grep -q '^<- N1' "$work/ignoring.err"
kill -s INT "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || { fail "apply with SIGINT ignored: exit $rc, wanted 0"; cat "$work/err"; }
[ "$(last_received ignoring)" = C3 ] || fail "apply with SIGINT ignored: ended at $(last_received ignoring)"

# A second signal while the run stops ends it at once: the module address's
# answer (three seconds of silence waited for) is not waited for, and no
# channel is read.
start_sim slow --variant B --log
env --default-signal=INT,TERM "$ctl" --device "$slow" --address 5 read >"$work/out" 2>"$work/err" &
pid=$!
wait_until "slow: M5" grep -q '^<- M5' "$work/slow.err"
kill -s INT "$pid"
sleep 0.3
kill -s TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 2 ] || fail "a second signal: exit $rc, wanted 2"
contains "$work/err" "q4729ctl: a second signal: ended at once" "a second signal"
wait_until "slow: the line closed" grep -q "client closed the line" "$work/slow.err"
[ "$(received slow)" -eq 1 ] || fail "a second signal: the run went on: $(grep '^<- ' "$work/slow.err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all q4729ctl stop checks passed"
