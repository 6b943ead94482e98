#!/usr/bin/env bash
# bench_ctl_save.sh: times `q4729ctl save` of all 16 channels against the
# simulated module at the pace of a real 9600-baud line (a q4729-sim
# process), and compares the wall time of the whole program run with the
# protocol's floor, worked out from the program's own wire trace.
#
# Floor of one exchange whose sent line has n bytes and whose answer has m
# bytes after the echo of the line's carriage return (as in
# bench/sdk/bench_read_channels.cpp):
#   n x 50 ms + max(0, m x 10/9600 s - 50 ms) + 40 ms
# The run's floor is the sum over every exchange in the trace (the 16 channel
# reads and the closing select of the multiplexed-output channel).
#
# Usage: bench/ctl/bench_ctl_save.sh [BUILD_DIR] [ROUNDS]   (default build, 3)
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$top/build}"
rounds="${2:-3}"
ctl="$build/bin/q4729ctl"
sim="$build/bin/q4729-sim"
work="$(mktemp -d /tmp/bench-ctl-save-XXXXXX)"
"$sim" --variant B >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 1 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
device="$(head -n 1 "$work/sim.out")"
mkdir -p "$work/home"

echo "q4729ctl save of 16 channels, Q4729B, on $device (q4729-sim process, paced), $rounds round(s)"
best=""
for round in $(seq 1 "$rounds"); do
  rm -f "$work/trace"
  start=$(date +%s%N)
  HOME="$work/home" "$ctl" --device "$device" --trace "$work/trace" save "$work/setup.txt" 2>/dev/null
  end=$(date +%s%N)
  wall_us=$(( (end - start) / 1000 ))
  awk -v wall_us="$wall_us" -v round="$round" '
    function bytes(text) {          # the escaped trace text back to a byte count
      gsub(/\\x[0-9A-F][0-9A-F]/, "X", text)
      gsub(/\\./, "X", text)
      return length(text)
    }
    $2 == ">" { n = bytes(substr($0, index($0, "> ") + 2)); next }
    $2 == "<" {
      a = bytes(substr($0, index($0, "< ") + 2))
      m = a - (n - 1)
      wire = m * 10 * 1000 / 9600
      floor += n * 50 + (wire > 50 ? wire - 50 : 0) + 40
      exchanges++
    }
    END {
      wall = wall_us / 1000
      printf "round %d: wall %8.1f ms  floor %8.1f ms  ratio %.3f  (%d exchanges; target <= 1.05)\n",
             round, wall, floor, wall / floor, exchanges
    }' "$work/trace"
done
