#!/usr/bin/python3
"""Q4729DS as a facility runs it: registered in a Tango database of the
benchmark's own (tests/tangodb/tangodb.py: a private MariaDB server and
DataBaseds on 127.0.0.1), against simulated modules on lines paced as real
9600-baud ones. Prints:

  - the time from a change on the module to the change event at a
    subscribed client, with a short RefreshPeriod (--period, default 5 s):
    another device on the same line changes channel 6 behind the watched
    device's back, at a random moment of its refresh cycle (--changes
    samples); target: within one refresh period plus one read-back;
  - the same for a module switched off and on (q4729-sim
    --power-cycle-after): the ALARM event of a device whose module should
    hold a reference setup;
  - the share of the line's time spent on refreshes with RefreshPeriod 60,
    from the simulator's log of what came over the line, over two periods
    (about two minutes); target <= 7 %;
  - events delivered to 20 subscribers at once (20 client processes), for
    --bursts writes of the device: how many arrived, and how long after the
    write's call returned (median, slowest);
  - an attribute read round trip (median and 99th percentile, --reads
    reads) of a device reached by its name through the database against
    one of a server on a file database reached without one, and how long a
    new client takes to reach the device and read once, each way.

Runs as root only (the private MariaDB server runs as the system user
mysql). Takes about three minutes.

Usage: bench_facility.py BIN_DIR [--period S] [--changes N] [--bursts N] [--reads N]
  BIN_DIR holds Q4729DS and q4729-sim.
"""
import argparse
import multiprocessing
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import tango

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "tangodb"))
import tangodb  # noqa: E402
from bench_q4729ds import free_port, read_round_trips  # noqa: E402

# One read-back of the sixteen channels at the line's pace.
READ_BACK = 3.9



class LineLog:
    """q4729-sim on a paced TCP port with --log, each line of its log taken
    with the moment it came (the log is read as it is written)."""

    def __init__(self, program, *options):
        self.process = subprocess.Popen([program, "--tcp", "0", "--log", *options],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        stdin=subprocess.DEVNULL)
        first = self.process.stdout.readline().decode().strip()
        self.process.stdout.close()
        self.started = time.monotonic()
        self.device = "tcp://127.0.0.1:" + first.rsplit(":", 1)[1]
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            with self.lock:
                self.lines.append((time.monotonic(), raw.decode("latin-1").rstrip("\n")))

    def exchanges(self):
        """(began, answered) moments of every command line. The simulator
        logs a line when its carriage return came; the line began that many
        bytes earlier at the library's pace, 50 ms a byte."""
        with self.lock:
            lines = list(self.lines)
        pairs, received = [], None
        for at, line in lines:
            if line.startswith("<- "):
                sent = line[3:].replace("\\r", "\r")
                received = at - 0.05 * (len(sent) - 1)
            elif line.startswith("-> ") and received is not None:
                pairs.append((received, at))
                received = None
        return pairs

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)


def refresh_share(bin_dir, database, folder, server_env):
    """Two periods of a device read back every 60 s: its rounds (exchanges
    less than 5 s apart) and the line's share of time they took."""
    line = LineLog(os.path.join(bin_dir, "q4729-sim"))
    database.admin("--add-server", "Q4729DS/share", "Q4729", "bench/share/1")
    database.admin("--add-property", "bench/share/1", "Device", line.device)
    database.admin("--add-property", "bench/share/1", "RefreshPeriod", "60")
    server = tangodb.Server(os.path.join(bin_dir, "Q4729DS"), "share", database, folder,
                            **server_env).start("bench/share/1")
    try:
        # Three rounds begin: at the start, 60 s and 120 s later.
        deadline = time.monotonic() + 150
        while time.monotonic() < deadline:
            rounds = group(line.exchanges())
            if len(rounds) >= 3:
                break
            time.sleep(0.5)
    finally:
        server.stop()
        line.stop()
    rounds = group(line.exchanges())
    if len(rounds) < 3:
        return None
    # The last answer's own time on the line is in its log line's moment.
    busy = sum(r[-1][1] - r[0][0] for r in rounds[:2])
    window = rounds[2][0][0] - rounds[0][0][0]
    return busy / window, [r[-1][1] - r[0][0] for r in rounds[:2]], window / 2, len(rounds[0])


def group(exchanges):
    rounds = []
    for pair in exchanges:
        if rounds and pair[0] - rounds[-1][-1][1] < 5:
            rounds[-1].append(pair)
        else:
            rounds.append([pair])
    return rounds


def subscriber(name, ready, results, most):
    """One client process: change events of CFDThreshold, their arrival
    times (time.time(), comparable across processes) to `results`."""
    device = tango.DeviceProxy(name)
    got = []

    def arrived(event):
        value = None if event.err else event.attr_value.value
        got.append((time.time(), None if value is None else list(value)))

    device.subscribe_event("CFDThreshold", tango.EventType.CHANGE_EVENT, arrived)
    ready.put(True)
    deadline = time.monotonic() + most
    while time.monotonic() < deadline:
        time.sleep(0.05)
    results.put(got)


def reads(device, count):
    device.read_attribute("CFDThreshold")  # the connection made first
    return read_round_trips(device, count)


def first_read(name):
    start = time.perf_counter()
    tango.DeviceProxy(name).read_attribute("CFDThreshold")
    return (time.perf_counter() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--period", type=float, default=5.0)
    parser.add_argument("--changes", type=int, default=8)
    parser.add_argument("--bursts", type=int, default=10)
    parser.add_argument("--reads", type=int, default=2000)
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("bench_facility.py runs as root only: its private MariaDB server runs as the "
                 "system user mysql")
    missing = tangodb.missing_tools()
    if missing:
        sys.exit("missing: " + ", ".join(missing) + " (scripts/deps.sh installs them)")
    bin_dir = os.path.abspath(args.bin_dir)
    program, sim = os.path.join(bin_dir, "Q4729DS"), os.path.join(bin_dir, "q4729-sim")

    folder = tempfile.mkdtemp(prefix="bench-facility-")
    setups = os.path.join(folder, "setups")
    os.mkdir(setups)
    with open(os.path.join(setups, "ref.setup"), "w") as f:
        f.write("N3\nC120\nW10\nN5\nG2\n")
    server_env = {"XDG_RUNTIME_DIR": folder}
    database = tangodb.PrivateDatabase(folder).start()
    os.environ["TANGO_HOST"] = database.env["TANGO_HOST"]
    simulators, servers = [], []
    try:
        # Started first: it needs two minutes of its own.
        share = {}
        share_thread = threading.Thread(
            target=lambda: share.update(result=refresh_share(bin_dir, database, folder,
                                                             server_env)))
        share_thread.start()

        watched = tangodb.Simulator(sim, folder, "watched")
        power_cycle = 40
        cycled = tangodb.Simulator(sim, folder, "cycled", "--power-cycle-after", str(power_cycle))
        simulators += [watched, cycled]
        admin = database.admin
        admin("--add-server", "Q4729DS/bench", "Q4729", "bench/q4729/1,bench/q4729/2,bench/q4729/3")
        for name, properties in (("bench/q4729/1", {"Device": watched.device,
                                                    "RefreshPeriod": str(args.period)}),
                                 ("bench/q4729/2", {"Device": watched.device,
                                                    "RefreshPeriod": "0"}),
                                 ("bench/q4729/3", {"Device": cycled.device,
                                                    "RefreshPeriod": str(args.period),
                                                    "SetupDirectory": setups,
                                                    "ReferenceSetup": "ref.setup"})):
            for key, value in properties.items():
                admin("--add-property", name, key, value)
        servers.append(tangodb.Server(program, "bench", database, folder, **server_env).start(
            "bench/q4729/1", "bench/q4729/2", "bench/q4729/3"))
        one, two, three = (tango.DeviceProxy(f"bench/q4729/{n}") for n in (1, 2, 3))
        three.ApplyReference()
        alarms = tangodb.Events(three, ["State"])

        print(f"RefreshPeriod {args.period:g} s for the event times; a read-back of 16 channels "
              f"is about {READ_BACK} s on the paced line")
        # A change behind the watched device's back, at a random moment.
        while one.read_attribute("CFDThreshold").quality != tango.AttrQuality.ATTR_VALID:
            time.sleep(0.1)
        events = tangodb.Events(one, ["CFDThreshold"])
        latencies = []
        try:
            for n in range(args.changes):
                time.sleep(random.uniform(0, args.period))
                value = 50 + n
                two.Send("N6")
                two.Send("C%d" % value)
                changed = time.monotonic()
                event = events.first("CFDThreshold", lambda v, x=value: v and v[6] == x,
                                     after=changed, most=3 * (args.period + READ_BACK))
                latencies.append(event[0] - changed)
        finally:
            events.close()
        print(f"change on the module -> event at the client ({len(latencies)} changes): median "
              f"{statistics.median(latencies):.2f} s, slowest {max(latencies):.2f} s "
              f"(target {args.period + READ_BACK:.1f} s)")

        # The module switched off and on.
        try:
            cycle = cycled.started + power_cycle
            alarm = alarms.first("State", lambda v: v == tango.DevState.ALARM, after=cycle,
                                 most=power_cycle + 3 * (args.period + READ_BACK))
            print(f"module switched off and on -> ALARM event: {alarm[0] - cycle:.2f} s "
                  f"(target {args.period + READ_BACK:.1f} s)")
        finally:
            alarms.close()

        # Twenty subscribers at once, the device's own writes of one channel.
        two.ReadAll()
        while two.state() == tango.DevState.RUNNING:
            time.sleep(0.05)
        spawn = multiprocessing.get_context("spawn")
        ready, results = spawn.Queue(), spawn.Queue()
        listen = 20 + args.bursts * 3
        processes = [spawn.Process(target=subscriber,
                                   args=("bench/q4729/2", ready, results, listen))
                     for _ in range(20)]
        for p in processes:
            p.start()
        for _ in processes:
            ready.get(timeout=60)
        time.sleep(1)
        sent = []
        thresholds = list(two.CFDThreshold)
        for n in range(args.bursts):
            thresholds[0] = (thresholds[0] + 1) % 256
            two.write_attribute("CFDThreshold", thresholds)
            sent.append((time.time(), thresholds[0]))
            time.sleep(2)
        got = [results.get(timeout=listen + 60) for _ in processes]
        for p in processes:
            p.join()
        delivered, delays = 0, []
        for received in got:
            for when, value in sent:
                arrivals = [t for t, v in received if v and v[0] == value]
                if arrivals:
                    delivered += 1
                    delays.append(arrivals[0] - when)
        print(f"20 subscribers, {args.bursts} writes: {delivered} of {20 * args.bursts} events "
              f"delivered, {statistics.median(delays) * 1000:.1f} ms after the write's call "
              f"returned (median), slowest {max(delays) * 1000:.1f} ms")

        # Reads through the database against a server of a file database.
        file_port = free_port()
        database_file = os.path.join(folder, "file.db")
        with open(database_file, "w") as f:
            f.write('Q4729DS/file/DEVICE/Q4729: "file/q4729/1"\n')
            f.write(f'file/q4729/1->Device: "{watched.device}"\nfile/q4729/1->RefreshPeriod: 0\n')
        log = open(os.path.join(folder, "Q4729DS-file.log"), "ab")
        file_server = subprocess.Popen(
            [program, "file", "-file=" + database_file, "-ORBendPoint",
             f"giop:tcp:127.0.0.1:{file_port}"],
            stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=dict(os.environ, **server_env), cwd=folder)
        no_database = f"tango://127.0.0.1:{file_port}/file/q4729/1#dbase=no"
        try:
            deadline = time.monotonic() + 30
            while True:
                try:
                    tango.DeviceProxy(no_database).ping()
                    break
                except tango.DevFailed:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            tango.DeviceProxy(no_database).ReadAll()
            time.sleep(READ_BACK + 1)
            by_name = reads(tango.DeviceProxy("bench/q4729/2"), args.reads)
            direct = reads(tango.DeviceProxy(no_database), args.reads)
            first_by_name = statistics.median(first_read("bench/q4729/2") for _ in range(5))
            first_direct = statistics.median(first_read(no_database) for _ in range(5))
        finally:
            file_server.send_signal(signal.SIGTERM)
            file_server.wait(30)
            log.close()
        print(f"attribute read through the database {by_name[0]:.3f} ms (99 % within "
              f"{by_name[1]:.3f} ms), without one {direct[0]:.3f} ms (99 % within "
              f"{direct[1]:.3f} ms); a new client's first read {first_by_name:.1f} ms by name, "
              f"{first_direct:.1f} ms without a database")

        share_thread.join()
        result = share.get("result")
        if result is None:
            print("line's share of time on refreshes: fewer than three rounds seen")
        else:
            fraction, durations, period, count = result
            print(f"RefreshPeriod 60: rounds of {count} exchanges taking "
                  f"{', '.join(f'{d:.2f}' for d in durations)} s, {period:.1f} s apart; the "
                  f"line's share of time on refreshes {fraction * 100:.2f} % (target 7 %)")
    finally:
        for server in servers:
            server.stop()
        for simulator in simulators:
            simulator.stop()
        database.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
