#!/usr/bin/python3
"""Q4729DS under twenty client threads at once, as a facility's scripts,
panels and archivers reach one device together, against a module on a line
paced as a real 9600-baud one.

Twenty threads in one process, each with a client of its own (a
DeviceProxy, its time-out raised to 30 s so that a slow call is measured
rather than cut at Tango's 3 s), each calling one kind of call over and over
for --seconds: reads of every attribute, State, Status, writes of the
settings and of MuxOut, a long ApplySetupText, ReadAll, Send, Stop and, one
thread, Init every --init-every seconds. A refused call (the device busy,
or starting) counts as a call too: how long a client waits is the point.

Prints, for each kind of call: how many were made, the median, the 99th
percentile and the longest; then the longest call of all (target: under
3 s, Tango's default client time-out) and the longest Init (target: 0.5 s).

Usage: bench_clients.py BIN_DIR [--seconds N] [--init-every S]
  BIN_DIR holds Q4729DS and q4729-sim.
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import tango

from bench_q4729ds import free_port, start_sim, stop

# A setup of 60 lines: about 5 s on the line.
LONG_SETUP = "".join("N%d\nC%d\n" % (n % 16, n) for n in range(30))
SETTINGS = ["CFDThreshold", "CFDWidth", "PoleZero", "FineGain", "ShapingTime", "CoarseGain",
            "CoarseGainTiming", "InputPolarity", "Stretcher"]


def calls(kind, device, n, limits):
    """The call of a kind, its n-th time."""
    if kind == "read settings":
        return lambda: device.read_attributes(SETTINGS)
    if kind == "read the rest":
        return lambda: device.read_attributes(["MuxOut", "LastAnswer", "Setup", "LastDifferences",
                                               "LastUnconfirmed", "Differences"])
    if kind == "State":
        return device.state
    if kind == "Status":
        return device.status
    if kind == "write a setting":
        name = SETTINGS[n % len(SETTINGS)]
        return lambda: device.write_attribute(name, [n % (limits[name] + 1)] * 16)
    if kind == "write MuxOut":
        return lambda: device.write_attribute("MuxOut", n % 16)
    if kind == "ApplySetupText":
        return lambda: device.ApplySetupText(LONG_SETUP)
    if kind == "ReadAll":
        return device.ReadAll
    if kind == "Send":
        return lambda: device.Send("N%d" % (n % 16))
    if kind == "Stop":
        return device.Stop
    raise ValueError(kind)


# Twenty threads: the kinds of call, as many threads each.
THREADS = [("read settings", 4), ("read the rest", 2), ("State", 3), ("Status", 2),
           ("write a setting", 2), ("write MuxOut", 1), ("ApplySetupText", 1), ("ReadAll", 1),
           ("Send", 1), ("Stop", 2), ("Init", 1)]


def connect(address):
    device = tango.DeviceProxy(address)
    device.set_timeout_millis(30000)
    return device


def run_calls(address, kind, until, pause, limits, times, failures, lock):
    device = connect(address)
    n = 0
    mine = []
    while time.monotonic() < until:
        call = device.init if kind == "Init" else calls(kind, device, n, limits)
        start = time.perf_counter()
        try:
            call()
        except Exception as failed:  # a DevFailed, or the client's own refusal
            reason = failed.args[0].reason if isinstance(failed, tango.DevFailed) else \
                type(failed).__name__
            with lock:
                failures[(kind, reason)] = failures.get((kind, reason), 0) + 1
        mine.append(time.perf_counter() - start)
        n += 1
        if pause:
            time.sleep(pause)
    with lock:
        times.setdefault(kind, []).extend(mine)


class Chatter:
    """A peer on a loopback port that never goes quiet: a byte every 15 ms
    to whoever connects, whatever it is sent."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._chatter, args=(peer,), daemon=True).start()

    def _chatter(self, peer):
        peer.setblocking(False)
        with peer:
            while self.running:
                try:
                    peer.send(b".")
                    peer.recv(4096)
                except BlockingIOError:
                    pass
                except OSError:
                    return
                time.sleep(0.015)

    def close(self):
        self.running = False
        self.listener.close()


def measure(bin_dir, line, what, seconds, init_every):
    """Twenty client threads against one device on `line`: prints their
    figures; the longest call, or None when the server died."""
    folder = tempfile.mkdtemp(prefix="bench-clients-")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    port = free_port()
    database = os.path.join(folder, "lab.db")
    with open(database, "w") as f:
        f.write('Q4729DS/lab/DEVICE/Q4729: "lab/q4729/1"\n'
                f'lab/q4729/1->Device: "{line}"\n'
                'lab/q4729/1->RefreshPeriod: 0\n')
    server = subprocess.Popen([os.path.join(bin_dir, "Q4729DS"), "lab", "-file=" + database,
                               "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=dict(os.environ, XDG_RUNTIME_DIR=runtime))
    address = f"tango://127.0.0.1:{port}/lab/q4729/1#dbase=no"
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                connect(address).ping()
                break
            except tango.DevFailed:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)
        first = connect(address)
        limits = {name: int(first.get_attribute_config(name).max_value) for name in SETTINGS}
        times, failures, lock = {}, {}, threading.Lock()
        until = time.monotonic() + seconds
        threads = []
        for kind, count in THREADS:
            pause = init_every if kind == "Init" else 0.05 if kind == "Stop" else 0
            for _ in range(count):
                threads.append(threading.Thread(
                    target=run_calls,
                    args=(address, kind, until, pause, limits, times, failures, lock)))
        assert len(threads) == 20
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        alive = server.poll() is None

        print(f"\n{what}: twenty client threads for {seconds:.0f} s, Init every "
              f"{init_every:.1f} s; the server {'answers' if alive else 'DIED'}")
        print(f"{'call':<18} {'count':>7} {'median':>9} {'99 %':>9} {'longest':>9}")
        for kind, _ in THREADS:
            spent = sorted(times.get(kind, []))
            if not spent:
                continue
            print(f"{kind:<18} {len(spent):>7} {statistics.median(spent) * 1000:>7.2f}ms "
                  f"{spent[int(len(spent) * 0.99)] * 1000:>7.1f}ms {spent[-1] * 1000:>7.1f}ms")
        everything = [(t, kind) for kind, spent in times.items() for t in spent]
        longest, kind = max(everything)
        print(f"longest call of all: {longest:.3f} s ({kind}; target under 3 s)")
        print(f"calls of 3 s or more: {sum(1 for t, _ in everything if t >= 3)}")
        print(f"longest Init: {max(times.get('Init', [0])):.3f} s (target 0.5 s)")
        refused = ", ".join(f"{kind} {reason} {n}"
                            for (kind, reason), n in sorted(failures.items()))
        print(f"refused or failed: {refused or 'none'}")
        return longest if alive else None
    finally:
        if server.poll() is None:
            stop(server)
        shutil.rmtree(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--init-every", type=float, default=2.0)
    args = parser.parse_args()

    sim, sim_port = start_sim(args.bin_dir)
    chatter = Chatter()
    try:
        results = [measure(args.bin_dir, f"tcp://127.0.0.1:{sim_port}", "a module on a paced line",
                           args.seconds, args.init_every),
                   measure(args.bin_dir, f"tcp://127.0.0.1:{chatter.port}",
                           "a line that never goes quiet (a byte every 15 ms)", args.seconds,
                           args.init_every)]
    finally:
        chatter.close()
        stop(sim)
    if None in results:
        sys.exit(1)
    print(f"\nthe longest call seen under twenty client threads: {max(results):.3f} s "
          f"(target under 3 s)")


if __name__ == "__main__":
    main()
