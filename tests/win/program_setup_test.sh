#!/usr/bin/env bash
# The Windows setup program and the program it installs, under Wine on the
# X server in $DISPLAY, as an operator meets them. First the Linux program
# with a key (0), then, in a fresh private Wine prefix with the simulated
# module on COM42:
#   1. the setup installs silently: every staged file in Program Files\Q4729,
#      a Start menu entry, an uninstaller Windows lists (name, version,
#      publisher, size);
#   2. the installed program starts with no settings and shows its window
#      with its pictures (screenshot kept as ARTIFACTS/windows-first-start.png);
#   3. the settings dialog, driven by keys alone (view: channels 0-7, device
#      COM42, Return for OK), writes the registry;
#   4. the next start shows the stored view (rows 8 and up gone) and Ctrl+C,
#      pressed as the first thing, connects to the stored device: the module
#      receives the same command lines as from the Linux program (0) for the
#      same key and settings (the connect and the read-back of 16 channels);
#   5. a value typed into row 0 and Return write the row and read it back;
#      then Ctrl+M and a setup chosen in the file dialog by keys: the
#      channels it sets are read, and the fields that differ are outlined
#      (screenshot ARTIFACTS/windows-compare.png);
#   6. a close message (WM_CLOSE, as taskkill sends it) in the middle of a
#      read-back: the read-back ends, then the program exits with 0;
#   7. q4729ctl.exe read takes the same device from the registry;
#   8. the silent uninstall leaves no installed file, and keeps the
#      operator's settings and session log.
# (While a read-back runs the window is disabled, as under a modal dialog:
# Windows ignores its title bar's close button then.)
# Usage: program_setup_test.sh SETUP.exe STAGE_DIR NATIVE_BIN_DIR ARTIFACTS_DIR
#   STAGE_DIR       the files the setup was made from (what must be installed)
#   NATIVE_BIN_DIR  the Linux build's bin/ (q4729-sim, Q4729Demo)
set -euo pipefail
setup=$1
stage=$2
native=$3
artifacts=$4
title="VELK Q4729 demo"

[ -n "${DISPLAY:-}" ] || { echo "no X server: DISPLAY is not set"; exit 1; }
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || true)
[ -n "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for f in "$wine" "$wineserver" "$setup" "$native/q4729-sim" "$native/Q4729Demo"; do
  [ -e "$f" ] || { echo "missing: $f"; exit 1; }
done
mkdir -p "$artifacts"

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
step() { printf '\n--- %s\n' "$*"; }

# --- helpers ---------------------------------------------------------------

# The X window of a top-level window with this exact title, once it is there.
wait_window() {
  local name=$1 timeout=${2:-60} id
  for _ in $(seq $((timeout * 4))); do
    id=$(xdotool search --name "^${name}\$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.25
  done
  return 1
}
wait_gone() {
  local name=$1 timeout=${2:-30}
  for _ in $(seq $((timeout * 4))); do
    xdotool search --name "^${name}\$" >/dev/null 2>&1 || return 0
    sleep 0.25
  done
  return 1
}
keys() { # keys WINDOW KEY...
  local window=$1; shift
  xdotool windowfocus --sync "$window"
  sleep 0.3 # Wine takes the focus change in after the X server
  for k in "$@"; do xdotool key "$k"; sleep 0.2; done
}
# Waits until the file holds the text (fixed string).
wait_text() {
  local file=$1 text=$2 timeout=${3:-30}
  for _ in $(seq $((timeout * 10))); do
    tr -d '\0' <"$file" 2>/dev/null | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}
# Waits until the simulator's log (LOG) has received, after its first
# BEFORE lines, a line holding TEXT.
wait_received() {
  local file=$1 before=$2 text=$3 timeout=${4:-30}
  for _ in $(seq $((timeout * 10))); do
    received "$file" | tail -n +$((before + 1)) | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  return 1
}
# Waits until the file stops growing for a second.
wait_quiet() {
  local file=$1 size=-1 now
  for _ in $(seq 120); do
    now=$(stat -c %s "$file")
    [ "$now" = "$size" ] && return 0
    size=$now
    sleep 1
  done
}
# The command lines a simulator received (its --log), in order.
received() { tr -d '\0' <"$1" | sed -n 's/^<- //p'; }
# A registry value's data, as reg query prints it.
reg_value() {
  "$wine" reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | awk -v v="$2" '$1 == v {print $3}'
}
# Number of colours in a part of a screenshot (WxH+X+Y): one for an empty area.
colours() { convert "$1" -crop "$2" +repage -format %k info:; }
# Where the window's client area starts on the screen: "X Y".
origin() { xdotool getwindowgeometry "$1" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}'; }

start_sim() { # start_sim LINK LOG: a module on a pty, its received lines in LOG
  "$native/q4729-sim" --link "$1" --log >/dev/null 2>"$2" &
  pids+=($!)
  wait_text "$2" "module on" 10 || { echo "q4729-sim did not start"; cat "$2"; exit 1; }
}
start_program() { # start_program OUT: the installed program, its output in OUT
  "$wine" "C:\\Program Files\\Q4729\\Q4729Demo.exe" >"$1" 2>&1 &
  program_pid=$!
  pids+=($program_pid)
}
# Waits for the window to show its pictures, its rows and its log (under
# Wine the rows come some seconds after the frame); leaves its screenshot
# in $1.
wait_painted() {
  local shot=$1 window=$2 x y
  read -r x y < <(origin "$window")
  for _ in $(seq 120); do
    import -window root "$shot"
    # The Connect tool's picture and row 0's fields.
    if [ "$(colours "$shot" "40x40+$((x + 85))+$((y + 25))")" -gt 20 ] &&
       [ "$(colours "$shot" "500x20+$((x + 75))+$((y + 135))")" -gt 8 ] &&
       [ "$(colours "$shot" "400x30+$((x + 20))+$((y + 420))")" -gt 2 ]; then
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# --- 0. the Linux program, for the same settings and the same key --------
step "the Linux program: Ctrl+C as the first key"
mkdir -p "$work/home"
cat >"$work/home/.Q4729Demo" <<EOF
[APPLICATION_SETTINGSCOMMUNICATION]
DEVICE_ID=$work/tty-linux
[APPLICATION_SETTINGSBOARD]
LAST_VISIBLE_CHANNEL=7
EOF
start_sim "$work/tty-linux" "$work/sim-linux.log"
HOME=$work/home XDG_STATE_HOME=$work/state "$native/Q4729Demo" >"$work/linux.out" 2>&1 &
linux_pid=$!
pids+=($linux_pid)
linux_window=$(xdotool search --sync --onlyvisible --pid "$linux_pid" --name "^${title}\$" | head -n 1)
sleep 1
keys "$linux_window" ctrl+c
wait_text "$work/sim-linux.log" "<- N15" 60 || fail "Linux program: no read-back after Ctrl+C"
wait_quiet "$work/sim-linux.log"
received "$work/sim-linux.log" >"$work/linux.lines"
kill "$linux_pid" 2>/dev/null || true
wait "$linux_pid" 2>/dev/null || true

# --- 1. the silent install -------------------------------------------------
step "Wine prefix and silent install"
started=$(date +%s)
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; exit 1; }
"$wineserver" -w
echo "prefix made in $(( $(date +%s) - started )) s"
"$wine" "$setup" /S
"$wineserver" -w
installed="$WINEPREFIX/drive_c/Program Files/Q4729"
want=$( (cd "$stage" && find . -type f; echo ./uninstall.exe) | LC_ALL=C sort)
have=$( (cd "$installed" 2>/dev/null && find . -type f) | LC_ALL=C sort)
if [ "$want" = "$have" ]; then
  pass "installed: $(echo "$have" | wc -l) files"
else
  fail "installed files differ from the staged ones:"
  diff <(echo "$want") <(echo "$have") || true
fi
for f in Q4729Demo.exe Q4729SDK.dll q4729ctl.exe; do
  cmp -s "$stage/$f" "$installed/$f" || fail "$f installed is not the staged one"
done
[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Q4729/Q4729Demo.lnk" ] &&
  pass "Start menu entry" || fail "no Start menu entry"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Q4729'
for value in DisplayName DisplayVersion Publisher EstimatedSize UninstallString; do
  [ -n "$(reg_value "$key" "$value")" ] || fail "uninstall entry without $value"
done
pass "uninstall entry: $(reg_value "$key" DisplayName), $(reg_value "$key" DisplayVersion)"

# --- 2. the first start ----------------------------------------------------
step "first start, no settings"
start_sim "$WINEPREFIX/dosdevices/com42" "$work/sim-windows.log"
start_program "$work/program1.out"
window=$(wait_window "$title" 60) || { fail "no main window"; exit 1; }
if wait_painted "$artifacts/windows-first-start.png" "$window"; then
  pass "main window with its pictures: $artifacts/windows-first-start.png"
else
  fail "the window shows no pictures or rows: $artifacts/windows-first-start.png"
fi

# --- 3. the settings dialog writes the registry ----------------------------
step "settings dialog by keys"
keys "$window" ctrl+s
dialog=$(wait_window "Application settings ..." 20) || { fail "no settings dialog"; exit 1; }
sleep 1
import -window root "$artifacts/windows-settings.png"
# The dialog opens on its Board page with the focus on the page's tab:
# Tab to the last visible channel, 7; back to the tab, the Communication
# page, its device field, COM42; Return presses OK.
keys "$dialog" Tab Tab Tab ctrl+a 7 shift+Tab shift+Tab shift+Tab Left Tab ctrl+a
xdotool type --delay 50 COM42
keys "$dialog" Return
wait_gone "Application settings ..." 10 || fail "Return did not close the settings dialog"
settings='HKCU\Software\Q4729Demo\APPLICATION_SETTINGSCOMMUNICATION'
board='HKCU\Software\Q4729Demo\APPLICATION_SETTINGSBOARD'
device=$(reg_value "$settings" DEVICE_ID)
last=$(reg_value "$board" LAST_VISIBLE_CHANNEL)
[ "$device" = COM42 ] && pass "registry: DEVICE_ID=$device" || fail "registry: DEVICE_ID='$device'"
[ "$((last))" = 7 ] && pass "registry: LAST_VISIBLE_CHANNEL=$last" ||
  fail "registry: LAST_VISIBLE_CHANNEL='$last'"
keys "$window" alt+F4
wait "$program_pid" && pass "closed with Alt+F4, exit status 0" || fail "exit status $? after Alt+F4"

# --- 4. the next start: stored view and device, Ctrl+C first --------------
step "next start: Ctrl+C as the first key"
before=$(received "$work/sim-windows.log" | wc -l)
start_program "$work/program2.out"
window=$(wait_window "$title" 60) || { fail "no main window"; exit 1; }
shot="$artifacts/windows-stored-view.png"
wait_painted "$shot" "$window" || fail "the window did not paint its rows"
read -r x y < <(origin "$window")
# Row 9 of the full view (compare windows-first-start.png) is empty now.
if [ "$(colours "$shot" "500x18+$((x + 75))+$((y + 350))")" -le 2 ]; then
  pass "stored view: rows after 7 hidden ($shot)"
else
  fail "stored view not shown: row 9 still there ($shot)"
fi
keys "$window" ctrl+c
wait_received "$work/sim-windows.log" "$before" N15 60 || fail "no read-back after Ctrl+C"
wait_quiet "$work/sim-windows.log"
received "$work/sim-windows.log" | tail -n +$((before + 1)) >"$work/windows.lines"

if [ -s "$work/linux.lines" ] && cmp -s "$work/linux.lines" "$work/windows.lines"; then
  pass "same command lines as the Linux program: $(tr '\r\n' '  ' <"$work/windows.lines")"
else
  fail "the module received other lines from Windows than from Linux:"
  diff "$work/linux.lines" "$work/windows.lines" || true
fi

# --- 5. a row write with its read-back ------------------------------------
step "row 0: a value and Return"
before=$(received "$work/sim-windows.log" | wc -l)
# The focus is on the page's tab after the connect: Tab to row 0's first field.
keys "$window" Tab ctrl+a
xdotool type --delay 50 123
keys "$window" Return
wait_text "$work/sim-windows.log" "CFth=123" 20 || fail "the row write did not reach the module"
wait_quiet "$work/sim-windows.log"
row=$(received "$work/sim-windows.log" | tail -n +$((before + 1)) | tr '\r\n' '  ')
case "$row" in
  N0*C123*) pass "row write: $row" ;;
  *) fail "row write sent: $row" ;;
esac

# --- 5b. File > Compare with setup by its key --------------------------------
step "Ctrl+M: compare with a setup chosen in the file dialog"
# Row 0 holds 123 now; the setup says 100, and a negative input on channel 1.
printf '# Q4729 module setup\r\n# Board: Q4729B\r\nN0\r\nC100\r\nN1\r\nI1\r\n' \
  >"$WINEPREFIX/drive_c/beam.setup"
before=$(received "$work/sim-windows.log" | wc -l)
keys "$window" ctrl+m
if dialog=$(wait_window "Choose a setup or command file to compare the module with ..." 20); then
  sleep 1
  # The file name field has the focus.
  xdotool windowfocus --sync "$dialog"
  sleep 0.3
  xdotool type --delay 50 'C:\beam.setup'
  keys "$dialog" Return
  if box=$(wait_window "Compare with setup" 30); then
    sleep 1
    shot="$artifacts/windows-compare.png"
    import -window root "$shot"
    lines=$(received "$work/sim-windows.log" | tail -n +$((before + 1)) | sed 's/\\r$//' | tr '\n' ' ')
    [ "$lines" = "N0 N1 N0 " ] && pass "the compare read channels 0 and 1: $lines" ||
      fail "the compare sent: $lines"
    # The two fields that differ are outlined in the marks' colour.
    count=$(convert "$shot" -format %c histogram:info:- | grep -i '#EB6400' | awk -F: '{print $1+0}')
    if [ "${count:-0}" -ge 200 ]; then
      pass "marks on the differing fields ($count pixels): $shot"
    else
      fail "no marks to see in $shot (${count:-0} pixels)"
    fi
    keys "$box" Return
    wait_gone "Compare with setup" 10 || fail "Return did not close the compare's box"
  else
    fail "no box after the compare"
  fi
else
  fail "Ctrl+M did not open the file dialog"
fi

# --- 6. a close message during a read-back -----------------------------------
step "close during a read-back"
# Out of the field (where Ctrl+C copies) to the page's tab.
keys "$window" shift+Tab ctrl+c # disconnect
sleep 1
before=$(received "$work/sim-windows.log" | wc -l)
keys "$window" ctrl+c # connect: a read-back of 16 channels at the line's pace
wait_received "$work/sim-windows.log" "$before" N3 20 || fail "no read-back started"
"$wine" taskkill /IM Q4729Demo.exe >"$work/taskkill.out" 2>&1 ||
  fail "could not send the close: $(cat "$work/taskkill.out")"
status=0
wait "$program_pid" || status=$?
lines=$(received "$work/sim-windows.log" | tail -n +$((before + 1)) | tr -d '\r' | tr '\n' ' ')
[ "$status" = 0 ] && pass "exit status 0 after the close" || fail "exit status $status after the close"
case "$lines" in
  *N15*) pass "the read-back ended before the program: $lines" ;;
  *) fail "the read-back was cut short: $lines" ;;
esac
tr -d '\0' <"$work/sim-windows.log" | tail -n 1 | grep -q "closed the line" ||
  fail "the program left the line open"

# --- 7. q4729ctl.exe takes the same device ---------------------------------
step "q4729ctl.exe read"
status=0
"$wine" "C:\\Program Files\\Q4729\\q4729ctl.exe" read >"$work/ctl.out" 2>"$work/ctl.err" || status=$?
if [ "$status" = 0 ] && [ "$(grep -c '^ *[0-9]' "$work/ctl.out")" -ge 16 ]; then
  pass "q4729ctl.exe read from the stored device (16 channels)"
else
  fail "q4729ctl.exe read: status $status"
  cat "$work/ctl.out" "$work/ctl.err"
fi

# --- 8. the silent uninstall ------------------------------------------------
step "silent uninstall"
"$wine" "C:\\Program Files\\Q4729\\uninstall.exe" /S
"$wineserver" -w
left=$(find "$installed" 2>/dev/null || true)
[ -z "$left" ] && pass "no installed file left" || fail "left after the uninstall: $left"
[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Q4729" ] ||
  fail "Start menu entry left"
"$wine" reg query "$key" >/dev/null 2>&1 && fail "uninstall entry left" || pass "uninstall entry removed"
[ "$(reg_value "$settings" DEVICE_ID)" = COM42 ] && pass "the operator's settings kept" ||
  fail "the operator's settings are gone"
logs=$(find "$WINEPREFIX/drive_c/users" -path '*Q4729Demo*' -name '*.log' | head -n 1)
[ -n "$logs" ] && pass "session log kept: ${logs#"$WINEPREFIX"/}" || fail "no session log kept"

echo
if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
