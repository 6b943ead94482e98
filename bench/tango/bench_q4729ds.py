#!/usr/bin/python3
"""Q4729DS against modules on a line paced as a real 9600-baud one.

Prints, for the read-back an operator's script starts first and for the
reads an archiver makes all night:
  - the exchanges of ReadAll (16 channel reads, then the multiplexer
    output put back) without the server: the library alone
    (bench_read_channels --mux-back 0) with their protocol floor, and
    q4729ctl read (the same through the control core, one process);
  - ReadAll of one device, the first (its module address goes out first)
    and the next ones; target <= 1.05 x the protocol floor;
  - two devices on one line read one after the other (each sends its
    address first) against twice one device; target <= 1.05 x;
  - an attribute read from what the device knows, client round trip
    (median and 99th percentile): idle, while the device's own read-back
    runs (target <= 2 ms at the 99th percentile), while the other device
    on the line reads back, from 20 clients at once (each a process of its
    own) idle and during the read-back, and with every core busy;
  - the server's memory (resident set) before and after 1,000 refused
    files (names that are not plain, links out of the folder, a FIFO, a
    file over 1 MiB, files that are not there).

ReadAll goes on after the call (about four seconds on the line): it is
timed from the call until the State is no longer RUNNING.

Usage: bench_q4729ds.py BIN_DIR [--rounds N] [--reads N]
  BIN_DIR holds Q4729DS, q4729-sim, q4729ctl and bench_read_channels.
"""
import argparse
import multiprocessing
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

import tango


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sim(bin_dir, *options):
    process = subprocess.Popen([os.path.join(bin_dir, "q4729-sim"), "--tcp", "0", *options],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    port = int(process.stdout.readline().decode().strip().rsplit(":", 1)[1])
    return process, port


def stop(process):
    process.send_signal(signal.SIGTERM)
    process.wait(20)


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def wait_done(device):
    """Polls the State until it is no longer RUNNING."""
    while device.state() == tango.DevState.RUNNING:
        time.sleep(0.002)


def read_all(device):
    device.ReadAll()
    wait_done(device)


def percentiles(times):
    times = sorted(times)
    return times[len(times) // 2] * 1000, times[int(len(times) * 0.99)] * 1000


class ReadBack:
    """Keeps a device's own read-back running: a new one as soon as the last
    ended, from a client of its own."""

    def __init__(self, address):
        self.device = tango.DeviceProxy(address)
        self.running = True
        self.thread = threading.Thread(target=self._run)
        self.thread.start()
        while self.device.state() != tango.DevState.RUNNING:
            time.sleep(0.01)

    def _run(self):
        while self.running:
            if self.device.state() != tango.DevState.RUNNING:
                try:
                    self.device.ReadAll()
                except tango.DevFailed:
                    pass
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        wait_done(self.device)


def client_reads(address, count, results):
    """One client process: `count` reads, their round trips to `results`."""
    device = tango.DeviceProxy(address)
    device.read_attribute("CFDThreshold")
    times = []
    for _ in range(count):
        start = time.perf_counter()
        device.read_attribute("CFDThreshold")
        times.append(time.perf_counter() - start)
    results.put(times)


def many_clients(address, clients, count):
    # Started afresh, not forked: a fork of a process with a Tango client
    # in it cannot be a client of its own.
    spawn = multiprocessing.get_context("spawn")
    results = spawn.Queue()
    processes = [spawn.Process(target=client_reads, args=(address, count, results))
                 for _ in range(clients)]
    for p in processes:
        p.start()
    times = []
    for _ in processes:
        times += results.get()
    for p in processes:
        p.join()
    return percentiles(times)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def library_alone(bin_dir, rounds):
    """bench_read_channels and q4729ctl read on a module of their own."""
    sim, port = start_sim(bin_dir)
    try:
        out = subprocess.run([os.path.join(bin_dir, "bench_read_channels"), "--device",
                              f"tcp://127.0.0.1:{port}", "--rounds", str(rounds),
                              "--mux-back", "0"],
                             capture_output=True, text=True, check=True).stdout
        figures = {line.split()[0]: float(line.split()[1])
                   for line in out.splitlines() if line.split()[:1] in (["wall"], ["floor"])}
        ctl = [timed(lambda: subprocess.run(
            [os.path.join(bin_dir, "q4729ctl"), "--device", f"tcp://127.0.0.1:{port}",
             "--board", "B", "read"], stdout=subprocess.DEVNULL, check=True))
            for _ in range(rounds)]
    finally:
        stop(sim)
    return figures["wall"] / rounds / 1000, figures["floor"] / rounds / 1000, ctl


def busy():
    end = time.monotonic() + 3600
    while time.monotonic() < end:
        pass


def read_round_trips(device, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        device.read_attribute("CFDThreshold")
        times.append(time.perf_counter() - start)
    return percentiles(times)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--reads", type=int, default=2000)
    args = parser.parse_args()

    lib_wall, lib_floor, ctl = library_alone(args.bin_dir, args.rounds)
    print(f"ReadAll's exchanges, library alone {lib_wall * 1000:8.1f} ms   "
          f"(protocol floor {lib_floor * 1000:.1f} ms)")
    print(f"the same by q4729ctl read (median of {args.rounds}) "
          f"{statistics.median(ctl) * 1000:8.1f} ms")

    folder = tempfile.mkdtemp(prefix="bench-q4729ds-")
    setups = os.path.join(folder, "setups")
    os.mkdir(setups)
    sim, sim_port = start_sim(args.bin_dir, "--modules", "0,3")
    port = free_port()
    database = os.path.join(folder, "lab.db")
    with open(database, "w") as f:
        f.write('Q4729DS/lab/DEVICE/Q4729: "lab/q4729/1", "lab/q4729/2"\n')
        for n, address in ((1, 0), (2, 3)):
            f.write(f'lab/q4729/{n}->Device: "tcp://127.0.0.1:{sim_port}"\n'
                    f'lab/q4729/{n}->Address: {address}\n'
                    f'lab/q4729/{n}->SetupDirectory: "{setups}"\n')
    server = subprocess.Popen([os.path.join(args.bin_dir, "Q4729DS"), "lab", "-file=" + database,
                               "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    addresses = [f"tango://127.0.0.1:{port}/lab/q4729/{n}#dbase=no" for n in (1, 2)]
    try:
        devices = []
        for address in addresses:
            deadline = time.monotonic() + 30
            while True:
                try:
                    device = tango.DeviceProxy(address)
                    device.ping()
                    break
                except tango.DevFailed:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            devices.append(device)
        one, two = devices

        first = timed(lambda: read_all(one))
        again = [timed(lambda: read_all(one)) for _ in range(args.rounds)]
        single = statistics.median(again)
        reference = statistics.median(ctl)
        print(f"ReadAll, first (address first)   {first * 1000:8.1f} ms")
        print(f"ReadAll, next (median of {args.rounds})      {single * 1000:8.1f} ms   "
              f"{single / lib_floor:.3f} x the floor (target <= 1.05), "
              f"{single / lib_wall:.3f} x the library alone, {single / reference:.3f} x q4729ctl")

        pairs = [timed(lambda: (one.ReadAll(), two.ReadAll(), wait_done(one), wait_done(two)))
                 for _ in range(args.rounds)]
        pair = statistics.median(pairs)
        print(f"two devices at once              {pair * 1000:8.1f} ms   "
              f"{pair / (2 * single):.3f} x twice one device (target <= 1.05)")

        def shown(what, figures, target=""):
            print(f"attribute read, {what:<34} median {figures[0]:.3f} ms, "
                  f"99 % {figures[1]:.3f} ms{target}")

        shown("idle", read_round_trips(one, args.reads))
        busy_line = ReadBack(addresses[0])
        try:
            shown("its own read-back running", read_round_trips(one, args.reads),
                  " (target <= 2 ms at the 99th percentile)")
        finally:
            busy_line.stop()
        other = ReadBack(addresses[1])
        try:
            shown("the other device reading back", read_round_trips(one, args.reads))
        finally:
            other.stop()
        shown("20 clients at once, idle", many_clients(addresses[0], 20, args.reads // 4))
        busy_line = ReadBack(addresses[0])
        try:
            shown("20 clients, its read-back running",
                  many_clients(addresses[0], 20, args.reads // 4))
        finally:
            busy_line.stop()
        hogs = [multiprocessing.Process(target=busy) for _ in range(os.cpu_count() or 2)]
        for hog in hogs:
            hog.start()
        try:
            shown("every core busy", read_round_trips(one, args.reads))
        finally:
            for hog in hogs:
                hog.terminate()

        # Refused files: each refusal leaves nothing behind.
        os.symlink("/etc/passwd", os.path.join(setups, "link-out"))
        os.mkfifo(os.path.join(setups, "fifo"))
        with open(os.path.join(setups, "big"), "w") as f:
            f.write("N1\n" * 400000)
        names = ["/etc/passwd", "../x", "link-out", "fifo", "big", "missing.setup", ".x",
                 "x" * 5000]
        for name in names:  # the first of each kind
            for command in (one.VerifySetup, one.ApplySetup, one.SaveSetup):
                try:
                    command(name)
                except tango.DevFailed:
                    pass
        before = resident_kib(server.pid)
        start = time.perf_counter()
        for i in range(1000):
            command = (one.VerifySetup, one.ApplySetup, one.SaveSetup)[i % 3]
            try:
                command(names[i % len(names)])
            except tango.DevFailed:
                pass
        took = time.perf_counter() - start
        after = resident_kib(server.pid)
        print(f"server memory, 1,000 refused files  {before} KiB before, {after} KiB after "
              f"({after - before:+d} KiB); {took / 1000 * 1000:.2f} ms a refusal")
    finally:
        stop(server)
        stop(sim)
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
