#!/usr/bin/env bash
# Runs Q4729Demo against the simulated module, from a fresh Debian 12 machine:
# installs what is missing, builds, starts q4729-sim on a pseudo-terminal and
# starts the program with that device already chosen.
#
# The program keeps its settings in $HOME/.Q4729Demo. This demo gives it a
# home of its own (build/demo-home), so the operator's own stored settings
# are never touched; only its device name is pointed at the simulator.
#
# With no display, the program runs on a private Xvfb server: the script
# connects, waits for the channel read-back, saves a screenshot and says where.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

"$top/scripts/deps.sh"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target Q4729Demo q4729-sim

demo_home="$top/build/demo-home"
link="$demo_home/q4729-sim-tty"
mkdir -p "$demo_home"
rm -f "$link"

# The simulator prints its device name on its first line, then serves.
sim_out="$(mktemp)"
"$top/build/bin/q4729-sim" --link "$link" >"$sim_out" &
sim_pid=$!
cleanup() {
  [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  stop_xvfb
  rm -f "$sim_out"
}
source "$top/scripts/xvfb.sh"
trap cleanup EXIT
for _ in $(seq 1 50); do
  [ -s "$sim_out" ] && break
  sleep 0.1
done
echo "Simulated module (Q4729B) on $(head -n 1 "$sim_out"), linked as $link"

# Point the demo profile at the simulator, keeping whatever else it holds.
config="$demo_home/.Q4729Demo"
if [ -f "$config" ] && grep -q '^\[APPLICATION_SETTINGSCOMMUNICATION\]' "$config"; then
  sed -i "/^\[APPLICATION_SETTINGSCOMMUNICATION\]/,/^\[/ s|^DEVICE_ID=.*|DEVICE_ID=$link|" "$config"
else
  printf '[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=%s\n' "$link" >>"$config"
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  echo "Starting Q4729Demo: choose Tools > Connect (Ctrl+C) to talk to the simulated module."
  HOME="$demo_home" "$top/build/bin/Q4729Demo"
  exit 0
fi

# No display: run on Xvfb, connect, and take a picture.
start_xvfb
HOME="$demo_home" "$top/build/bin/Q4729Demo" &
app_pid=$!
window=""
for _ in $(seq 1 100); do
  window="$(xdotool search --name 'VELK Q4729 demo' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "Q4729Demo did not open its window" >&2
  exit 1
fi
# Room for the whole row, then a click on the Connect tool.
xdotool windowsize --sync "$window" 1180 760
sleep 1
xdotool mousemove --window "$window" 142 60 click 1
# The connect is followed by the module address and a read-back of all
# sixteen channels, about 0.3 s each at the module's pace.
sleep 10
mkdir -p "$top/build/screenshots"
shot="$top/build/screenshots/q4729demo-main-window.png"
import -window "$window" "$shot"
echo "No display here: Q4729Demo ran on Xvfb ($DISPLAY), connected to the simulator."
echo "Screenshot of the main window: $shot"
