#!/usr/bin/env bash
# q4729ctl's failures that must not pass as success. A script trusts the exit
# status alone: every fault here ends in 1 or 2, never 0, with one line on
# standard error that names what went wrong and lets no control byte
# through. Usage: ctl_failures_test.sh Q4729CTL Q4729SIM [LOCAL_RESOLVER]
# (LOCAL_RESOLVER: the module tests/core/local_resolver.cpp builds).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/ctl_test_lib.sh" "$1" "$2"
resolver="${3:-}"

# Answers at once: what is checked here is what the program says, not time.
start_sim fresh --variant B --no-pace
start_sim second --variant B --no-pace
start_sim mute --variant B --no-pace --silent

one_line() { # DESCRIPTION: stderr holds exactly one line, no raw control byte
  [ "$(wc -l <"$work/err")" -eq 1 ] || { fail "$1: not one line on stderr"; sed 's/^/  /' "$work/err"; }
  LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$work/err" "$work/out" &&
    fail "$1: a raw control byte reached the terminal"
}
nothing_sent() { # TRACE DESCRIPTION
  [ -s "$1" ] && grep -q ' > ' "$1" && { fail "$2: sent something:"; sed 's/^/  /' "$1"; }
  rm -f "$1"
}

# A peer that takes a connection and closes it at once (a dead ser2net).
closer_port() {
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8); s.settimeout(60)
print(s.getsockname()[1], flush=True)
end = time.time() + 60
while time.time() < end:
    try:
        c, _ = s.accept(); c.close()
    except OSError:
        break
' >"$work/closer.out" &
  pids+=($!)
  for _ in $(seq 1 50); do [ -s "$work/closer.out" ] && break; sleep 0.1; done
  head -n 1 "$work/closer.out"
}
closed="tcp://127.0.0.1:$(closer_port)"
start_sim errors --variant B --no-pace --error-answers
start_sim junk --variant B --no-pace --garbage
start_sim other --variant A --no-pace
start_sim hangup --variant B --no-pace --hang-up-after-command
start_sim tcphangup --variant B --no-pace --tcp 0 --hang-up-after-command
tcphangup="tcp://$tcphangup"

# A line holding a NUL byte that the module refuses is a failed line.
printf 'N3\nC1\0002 0\n' >"$work/nul.txt"
printf 'X1\0\n' >"$work/x1nul.txt"
for f in nul x1nul; do
  expect 1 "apply $f.txt, answered Error" -- "$ctl" --device "$fresh" apply "$work/$f.txt"
  contains "$work/err" "module answered: Error" "$f.txt refused"
done
expect 1 "verify nul.txt" -- "$ctl" --device "$fresh" verify "$work/nul.txt"

# Nothing to compare is no "same": the file is trouble, nothing goes out.
: >"$work/empty.txt"
printf '# Q4729 module setup\n# Board: Q4729B\n# Module address: not set\n# Written: 2026-12-14 17:59:50\n# Program: q4729ctl 1.1.0\n' >"$work/header.txt"  # a header alone
printf 'N3\nC5\nX1\n' >"$work/x1last.txt"
for f in empty header x1last; do
  for device in "$mute" "$closed"; do
    expect 2 "verify $f.txt against $device" -- "$ctl" --device "$device" --trace "$work/t" \
      verify "$work/$f.txt"
    contains "$work/err" "nothing to verify" "verify $f.txt"
    one_line "verify $f.txt"
    nothing_sent "$work/t" "verify $f.txt"
  done
done

# save replaces the file whole or not at all.
printf 'the old setup\n' >"$work/keep.txt"
# (Its message goes through a pipe: the size limit would stop a file.)
(ulimit -f 0; trap '' XFSZ; exec "$ctl" --device "$fresh" save "$work/keep.txt" 2>&1 >/dev/null) |
  cat >"$work/err"
[ "${PIPESTATUS[0]}" -eq 2 ] || fail "save past the file size limit did not exit 2"
contains "$work/err" "the old file is as it was" "failed save"
[ "$(cat "$work/keep.txt")" = "the old setup" ] || fail "a failed save changed the old setup"
[ "$(ls "$work" | grep -c '^keep\.txt')" -eq 1 ] || fail "a failed save left a temporary file: $(ls "$work")"
expect 0 "save over an old setup" -- "$ctl" --device "$second" save "$work/keep.txt"
grep -q '^N15$' "$work/keep.txt" || fail "save did not replace the old setup"
for target in /dev/null "$work" ""; do
  expect 2 "save to '$target'" -- "$ctl" --device "$fresh" --trace "$work/t" save "$target"
  one_line "save to '$target'"
  nothing_sent "$work/t" "save to '$target'"
done

# Output that was lost, input that was not there.
expect 2 "read into a full disk" -- sh -c '"$1" --device "$2" read --channels 0 >/dev/full' - "$ctl" "$fresh"
contains "$work/err" "cannot write to standard output" "lost output"; one_line "read >/dev/full"
expect 2 "send into a full disk" -- sh -c '"$1" --device "$2" send N0 >/dev/full' - "$ctl" "$fresh"
one_line "send >/dev/full"
expect 2 "a trace into a full disk" -- "$ctl" --device "$fresh" --trace /dev/full send N0
contains "$work/err" "cannot write the trace file /dev/full" "lost trace"
expect 2 "apply - with standard input closed" -- sh -c '"$1" --device "$2" apply - <&-' - "$ctl" "$fresh"
contains "$work/err" "cannot read standard input" "closed stdin"; one_line "apply - <&-"
expect 2 "apply - from a folder" -- sh -c '"$1" --device "$2" apply - <"$3"' - "$ctl" "$fresh" "$work"
one_line "apply - <folder"

# Only a regular file of a setup's size is read: the others are refused
# before anything is read or sent, at once (a FIFO without a writer, a
# device that never ends, a folder, a file of 100 MB).
mkfifo "$work/setup.fifo"
truncate -s 100M "$work/huge.setup"
while IFS='|' read -r file words; do
  for command in verify apply; do
    expect 2 "$command $file" -- timeout 10 "$ctl" --device "$fresh" --trace "$work/t" $command "$file"
    contains "$work/err" "cannot read $file: $words" "$command $file"
    one_line "$command $file"
    nothing_sent "$work/t" "$command $file"
  done
done <<EOF_FILES
$work/setup.fifo|it is a FIFO, not a regular file
/dev/zero|it is a device, not a regular file
$work|it is a folder, not a regular file
$work/huge.setup|it holds more than 1 MiB, far more than any setup file
EOF_FILES
expect 2 "apply - of 2 MiB" -- sh -c 'head -c 2097152 /dev/zero | "$1" --device "$2" apply -' - "$ctl" "$fresh"
contains "$work/err" "cannot read standard input: it holds more than 1 MiB" "stdin limit"

# A lost link stops apply at once, named once.
printf 'N1\nC5\nN2\nC6\nN3\n' >"$work/five.txt"
for device in "$hangup" "$tcphangup" "$closed"; do
  expect 2 "apply with the link lost ($device)" -- "$ctl" --device "$device" apply "$work/five.txt"
  contains "$work/err" "$device: the link to the module is lost at $work/five.txt:1 'N1'" "lost link"
  one_line "apply, link lost ($device)"
done

# Why a read failed, in the program's own words.
while IFS='|' read -r device board words; do
  expect 2 "read from $device" -- "$ctl" --device "$device" --board "$board" read --channels 1
  contains "$work/err" "$device: 'N1': $words" "read failure"
  one_line "read from $device"
done <<EOF_CAUSES
$mute|B|no answer from the module
$errors|B|the module refused the line (it answered Error)
$junk|B|the answer could not be read
$closed|B|the link to the module is lost
$other|B|the answer is the status line of a Q4729A, not of a Q4729B
EOF_CAUSES

# Bytes of files and answers reach the terminal escaped.
printf 'N1\nC\033[2J\n' >"$work/esc.txt"
expect 1 "apply a line with ESC" -- "$ctl" --device "$fresh" apply "$work/esc.txt"
contains "$work/err" "'C\\x1B[2J'" "escaped line"; one_line "apply a line with ESC"
expect 1 "send a line with ESC" -- "$ctl" --device "$fresh" send $'Q\033]0;x\007'
contains "$work/out" "Q\\x1B]0;x\\x07" "escaped answer"

# Why an open failed, after the window's words: one line, exit 2, nothing
# written to a name that is no serial device. Holders stand in for another
# program: a port held as the library holds one (flock and TIOCEXCL), the
# machine-wide serial lock, a listen queue that is full.
hold() { # NAME PYTHON ARGS...: runs a holder until it prints its first line
  local name="$1"; shift
  python3 -c "$@" >"$work/$name.hold" &
  pids+=($!)
  for _ in $(seq 1 50); do [ -s "$work/$name.hold" ] && break; sleep 0.1; done
  head -n 1 "$work/$name.hold"
}
start_sim held --variant B --no-pace
hold port '
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("held", flush=True); time.sleep(60)' "$held" >/dev/null
refused="$(hold refused '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0))  # bound, not listening
print(s.getsockname()[1], flush=True); time.sleep(60)')"
full="$(hold full '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(0)
f = socket.create_connection(s.getsockname())  # the one place in the queue
print(s.getsockname()[1], flush=True); time.sleep(60)')"
printf 'N3\nC120\n' >"$work/plain.txt"
cp "$work/plain.txt" "$work/plain.kept"
mkfifo "$work/port.fifo"
while IFS='|' read -r device words; do
  expect 2 "open $device" -- timeout 20 "$ctl" --device "$device" read --channels 0
  contains "$work/err" "Unable to open communication device: $device: $words" "open $device"
  one_line "open $device"
done <<EOF_OPEN
$work/ttyUSB9|no such device
$work/plain.txt|it is a regular file, not a serial device
$work|it is a folder, not a serial device
$work/port.fifo|it is a FIFO, not a serial device
/dev/null|it is a device, but no serial port
$held|busy: another program holds the port
tcp://127.0.0.1:$refused|the connection was refused (nothing listens at 127.0.0.1:$refused)
tcp://localhost:$refused|the connection was refused (nothing listens at 127.0.0.1:$refused)
tcp://127.0.0.1:$full|no answer from 127.0.0.1:$full within 3 s
tcp://127.0.0.1:99999|not a name of the form tcp://HOST:PORT
tcp://:5000|not a name of the form tcp://HOST:PORT
EOF_OPEN
cmp -s "$work/plain.txt" "$work/plain.kept" || fail "an open wrote into a regular file"
# Another user may not open the port (root may open any: the run goes as
# nobody then, with a runtime folder of its own).
start_sim denied --variant B --no-pace
if [ "$(id -u)" -eq 0 ]; then
  mkdir -m 700 "$work/nobody" && chown 65534:65534 "$work/nobody"
  as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR="$work/nobody")
else
  chmod 0400 "$denied"
  as_other=()
fi
expect 2 "open a port of another user" -- "${as_other[@]}" "$ctl" --device "$denied" read --channels 0
contains "$work/err" "Unable to open communication device: $denied: permission denied" "denied"
one_line "open a port of another user"
# A host that names no address: a resolver of the test's own answers
# (preloaded; checked first, so that no name leaves the machine).
# (Under AddressSanitizer its runtime then comes second: allowed.)
preload=(env ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="$resolver")
probe="$(Q4729_LOCAL_RESOLVER_PROBE=1 "${preload[@]}" true 2>&1)"
if [ -n "$resolver" ] && [[ "$probe" == *"local resolver loaded"* ]]; then
  expect 2 "open a host that names no address" -- "${preload[@]}" \
    "$ctl" --device tcp://module-7.lab:5000 read --channels 0
  contains "$work/err" "Unable to open communication device: tcp://module-7.lab:5000: the host module-7.lab names no IPv4 address" "no address"
  one_line "open a host that names no address"
else
  fail "the test's own resolver ($resolver) cannot be preloaded: the host name was not tried"
fi
# The machine-wide serial lock, held by another program.
hold lock '
import fcntl, os, time
fd = os.open(os.environ["XDG_RUNTIME_DIR"] + "/DOD_MUTEX.lock", os.O_RDONLY | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
print("held", flush=True); time.sleep(60)' >/dev/null
expect 2 "open while another program holds the serial lock" -- "$ctl" --device "$fresh" read --channels 0
contains "$work/err" "Unable to open communication device: $fresh: another program holds the serial lock DOD_MUTEX" "lock"
one_line "open, serial lock held"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null

# Mistyped: named as what it is, one line.
while IFS='|' read -r words args; do
  # shellcheck disable=SC2086
  expect 2 "q4729ctl $args" -- "$ctl" --device "$fresh" $args
  contains "$work/err" "q4729ctl: $words (see q4729ctl --help)" "q4729ctl $args"
  one_line "q4729ctl $args"
done <<'EOF_WORDS'
unknown subcommand 'raed'|raed
unknown subcommand 'status'|status --channels 3
unknown option '--chanels'|--chanels 3
A subcommand is required|
EOF_WORDS
expect 2 "a trace file that cannot be opened" -- "$ctl" --device "$fresh" --trace "$work/no/such/folder/t" read
contains "$work/err" "cannot open the trace file $work/no/such/folder/t" "trace"
one_line "a trace file that cannot be opened"

# Arguments and settings.
for address in text 0x3 17 -1; do
  expect 2 "--address $address" -- "$ctl" --device "$fresh" --address "$address" read
  contains "$work/err" "--address wants a module address 0-16, not '$address'" "bad address"
done
mkfifo "$HOME/.Q4729Demo"
expect 0 "a settings FIFO with --device" -- timeout 20 "$ctl" --device "$fresh" read --channels 0
contains "$work/err" "is not a regular file and was not read" "FIFO settings"
rm "$HOME/.Q4729Demo"
for value in 17 99999999999; do
  printf '[APPLICATION_SETTINGSBOARD]\nDEFAULT_MODULE_ADDRESS=%s\n' "$value" >"$HOME/.Q4729Demo"
  expect 2 "DEFAULT_MODULE_ADDRESS=$value" -- "$ctl" --device "$fresh" read
  contains "$work/err" "in $HOME/.Q4729Demo is no module address 0-16" "address from the settings"
done
rm "$HOME/.Q4729Demo"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all q4729ctl failure checks passed"
