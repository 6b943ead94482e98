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
  - an attribute read from the last read-back, client round trip: idle,
    while the other device on the line reads back, and with both cores
    busy; target <= 2 ms.

Usage: bench_q4729ds.py BIN_DIR [--rounds N] [--reads N]
  BIN_DIR holds Q4729DS, q4729-sim, q4729ctl and bench_read_channels.
"""
import argparse
import multiprocessing
import os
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
    times.sort()
    return times[len(times) // 2] * 1000, times[int(len(times) * 0.99)] * 1000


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
    sim, sim_port = start_sim(args.bin_dir, "--modules", "0,3")
    port = free_port()
    database = os.path.join(folder, "lab.db")
    with open(database, "w") as f:
        f.write('Q4729DS/lab/DEVICE/Q4729: "lab/q4729/1", "lab/q4729/2"\n')
        for n, address in ((1, 0), (2, 3)):
            f.write(f'lab/q4729/{n}->Device: "tcp://127.0.0.1:{sim_port}"\n'
                    f'lab/q4729/{n}->Address: {address}\n')
    server = subprocess.Popen([os.path.join(args.bin_dir, "Q4729DS"), "lab", "-file=" + database,
                               "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        devices = []
        for n in (1, 2):
            deadline = time.monotonic() + 30
            while True:
                try:
                    device = tango.DeviceProxy(f"tango://127.0.0.1:{port}/lab/q4729/{n}#dbase=no")
                    device.ping()
                    break
                except tango.DevFailed:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            device.set_timeout_millis(60000)
            devices.append(device)
        one, two = devices

        first = timed(one.ReadAll)
        again = [timed(one.ReadAll) for _ in range(args.rounds)]
        single = statistics.median(again)
        reference = statistics.median(ctl)
        print(f"ReadAll, first (address first)   {first * 1000:8.1f} ms")
        print(f"ReadAll, next (median of {args.rounds})      {single * 1000:8.1f} ms   "
              f"{single / lib_floor:.3f} x the floor (target <= 1.05), "
              f"{single / lib_wall:.3f} x the library alone, {single / reference:.3f} x q4729ctl")

        pairs = [timed(lambda: (one.ReadAll(), two.ReadAll())) for _ in range(args.rounds)]
        pair = statistics.median(pairs)
        print(f"two devices one after the other  {pair * 1000:8.1f} ms   "
              f"{pair / (2 * single):.3f} x twice one device (target <= 1.05)")

        idle = read_round_trips(one, args.reads)
        print(f"attribute read, idle            median {idle[0]:.3f} ms, 99 % {idle[1]:.3f} ms "
              f"(target <= 2 ms)")
        reader = threading.Thread(target=two.ReadAll)
        reader.start()
        during = read_round_trips(one, min(args.reads, 500))
        reader.join()
        print(f"attribute read, the line busy   median {during[0]:.3f} ms, 99 % {during[1]:.3f} ms")
        hogs = [multiprocessing.Process(target=busy) for _ in range(os.cpu_count() or 2)]
        for hog in hogs:
            hog.start()
        try:
            loaded = read_round_trips(one, args.reads)
        finally:
            for hog in hogs:
                hog.terminate()
        print(f"attribute read, cores busy      median {loaded[0]:.3f} ms, 99 % {loaded[1]:.3f} ms")
    finally:
        stop(server)
        stop(sim)


if __name__ == "__main__":
    main()
