#!/usr/bin/env bash
# Runs the Windows test programs under Wine against the simulated module:
# one q4729-sim on a pty that the private Wine prefix maps to COM42 (a
# dosdevices link; a number above 9 also proves the \\.\ form of the name),
# one that hangs up, on COM43, and one on a loopback TCP port. Starts and
# stops the simulators and the prefix's wineserver. The prefix is made on
# first use (wineboot, 10-30 s).
# Usage: run_wine_tests.sh Q4729_SIM WINEPREFIX_DIR PROGRAM.exe...
set -euo pipefail
sim=$1
export WINEPREFIX=$2
shift 2
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY # nothing here opens a window
# No Mono or Gecko installer prompts in a prefix that needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" "$sim" "$@"; do
  if [ ! -x "$tool" ] && [ ! -f "$tool" ]; then
    echo "missing: $tool"
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  started=$(date +%s)
  "$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
  "$wineserver" -w
  echo "Wine prefix made in $(( $(date +%s) - started )) s: $WINEPREFIX"
fi

# A wineserver of our own, its output (a dump of its objects when it is
# stopped) kept out of the test log.
"$wineserver" -p >"$work/wineserver.log" 2>&1

# Waits for a simulator's first line (its device or address).
first_line() {
  local file=$1 pid=$2
  for _ in $(seq 100); do
    if [ -s "$file" ]; then
      head -n 1 "$file"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "q4729-sim did not start:" >&2
  cat "$file" >&2
  return 1
}

"$sim" --no-pace --link "$WINEPREFIX/dosdevices/com42" >"$work/pty.out" 2>&1 &
pids+=($!)
first_line "$work/pty.out" "${pids[-1]}" >/dev/null

# A module that closes the line after the first command line, on COM43.
"$sim" --no-pace --hang-up-after-command --link "$WINEPREFIX/dosdevices/com43" \
  >"$work/hangup.out" 2>&1 &
pids+=($!)
first_line "$work/hangup.out" "${pids[-1]}" >/dev/null

"$sim" --no-pace --tcp 0 >"$work/tcp.out" 2>&1 &
pids+=($!)
address=$(first_line "$work/tcp.out" "${pids[-1]}")

export Q4729_TEST_COM=COM42 Q4729_TEST_COM_HANGUP=COM43 Q4729_TEST_TCP_PORT="${address##*:}"
started=$(date +%s%N)
status=0
for exe in "$@"; do
  echo "--- $(basename "$exe")"
  # Q4729SDK.dll lies beside the program.
  (cd "$(dirname "$exe")" && "$wine" "./$(basename "$exe")") || status=1
done
# The command-line program, when given (Q4729_TEST_CTL): a read of two
# channels on the COM port and over TCP, then a save, each must succeed.
if [ -n "${Q4729_TEST_CTL:-}" ]; then
  echo "--- $(basename "$Q4729_TEST_CTL")"
  ctl() { (cd "$(dirname "$Q4729_TEST_CTL")" && "$wine" "./$(basename "$Q4729_TEST_CTL")" "$@"); }
  for device in COM42 "tcp://127.0.0.1:$Q4729_TEST_TCP_PORT"; do
    if out=$(ctl --device "$device" --board B read --channels 2-3 2>&1) &&
       grep -q '^3 ' <<<"$out"; then
      echo "ok: q4729ctl read on $device"
    else
      echo "FAILED: q4729ctl read on $device"; echo "$out"; status=1
    fi
  done
  if out=$(ctl --device COM42 --board B save - 2>&1) && grep -q '^N15' <<<"$out"; then
    echo "ok: q4729ctl save on COM42"
  else
    echo "FAILED: q4729ctl save on COM42"; echo "$out"; status=1
  fi
fi
echo "Wine test run: $(( ($(date +%s%N) - started) / 1000000 )) ms"
exit "$status"
