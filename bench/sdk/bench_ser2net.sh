#!/usr/bin/env bash
# Reads all 16 channels back through ser2net, as a lab reaches a module in a
# far rack: q4729-sim serves the module on a pty at a 9600-baud pace, ser2net
# exports that pty raw on a free loopback port, and bench_read_channels opens
# it as tcp://127.0.0.1:PORT and prints the wall time against the protocol's
# floor.
#
# Usage: bench/sdk/bench_ser2net.sh [--build DIR] [--variant A|B] [--rounds N]
#                                   [--nodelay]
#   --build DIR  the build folder holding bin/q4729-sim and
#                bin/bench_read_channels (default: build/ at the top)
#   --nodelay    have ser2net send without Nagle's algorithm
# Needs ser2net (scripts/deps.sh installs it).
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$top/build"
variant=B
rounds=1
accepter=tcp
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --variant) variant="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --nodelay) accepter="tcp(nodelay)"; shift ;;
    *) echo "usage: $0 [--build DIR] [--variant A|B] [--rounds N] [--nodelay]" >&2; exit 2 ;;
  esac
done

sim="$build/bin/q4729-sim"
bench="$build/bin/bench_read_channels"
ser2net="$(command -v ser2net || true)"
[ -n "$ser2net" ] || ser2net=/usr/sbin/ser2net
for program in "$sim" "$bench" "$ser2net"; do
  [ -x "$program" ] || { echo "missing: $program" >&2; exit 1; }
done

work="$(mktemp -d /tmp/q4729-bench-ser2net-XXXXXX)"
sim_pid=""
ser2net_pid=""
stop() {
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  stop "$ser2net_pid"
  stop "$sim_pid"
  rm -rf "$work"
}
trap cleanup EXIT

# The simulator prints its pty's name on its first line.
"$sim" --variant "$variant" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
pty=""
for _ in $(seq 100); do
  pty="$(head -n 1 "$work/sim.out" 2>/dev/null || true)"
  [ -n "$pty" ] && break
  sleep 0.05
done
[ -n "$pty" ] || { echo "q4729-sim did not start" >&2; cat "$work/sim.err" >&2; exit 1; }

# Port 0: the system picks a free port; it is read back from the kernel's
# table of listening sockets below.
cat >"$work/ser2net.yaml" <<EOF
connection: &module
  accepter: $accepter,127.0.0.1,0
  enable: on
  connector: serialdev,$pty,9600n81,local
EOF
"$ser2net" -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
ser2net_pid=$!

# The listening socket among ser2net's open files: its inode leads to the
# port in /proc/net/tcp (state 0A = listening).
listening_port() {
  local fd link inode
  for fd in /proc/"$ser2net_pid"/fd/*; do
    link="$(readlink "$fd" 2>/dev/null || true)"
    case "$link" in
      socket:\[*\])
        inode="${link#socket:[}"
        inode="${inode%]}"
        while read -r _ local _ state _ _ _ _ _ node _; do
          if [ "$state" = 0A ] && [ "$node" = "$inode" ]; then
            echo $((16#${local#*:}))
            return 0
          fi
        done </proc/net/tcp
        ;;
    esac
  done
  return 1
}
port=""
for _ in $(seq 100); do
  port="$(listening_port || true)"
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "ser2net did not listen" >&2; cat "$work/ser2net.log" >&2; exit 1; }

echo "ser2net ($accepter) on 127.0.0.1:$port exporting $pty"
status=0
"$bench" --device "tcp://127.0.0.1:$port" --variant "$variant" --rounds "$rounds" || status=$?
exit "$status"
