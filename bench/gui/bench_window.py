#!/usr/bin/python3
"""Start-up, memory and idle cost of Q4729Demo against a plain wx frame
(q4729_reference_frame: a menu, a tool bar of six tools, a notebook and a
rich-text log), measured side by side on the X server in $DISPLAY.

Start-up: from starting the process to its window being mapped (viewable),
and the process's CPU time then; start-up work done: from starting the
process until its CPU time stops growing (what it does after the map, such as
painting and building the rest of the window, counts here), and its CPU time
then; its resident memory once settled. Idle: the
CPU time either process takes over a stretch in which nothing happens, as a
share of that stretch. The programs run turn about (A B A B ...) so that a
drifting machine speed hits both alike; medians are printed, and the ratios
Q4729Demo / reference.

Usage: bench_window.py [--rounds N] [--idle-seconds S] [BIN_DIR]
(BIN_DIR: the folder of the built programs; default: this script's folder)
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

TICKS = os.sysconf("SC_CLK_TCK")
QUIET = 0.3  # seconds without CPU time that end the start-up work


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def mapped_window(d, title):
    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            pass
    return None


def wait_mapped(d, p, title, start, timeout=30):
    """Waits for process p, started at `start` (time.monotonic()), to map its
    window titled `title`: (the window, seconds from the start)."""
    while True:
        w = mapped_window(d, title)
        if w is not None:
            return w, time.monotonic() - start
        if p.poll() is not None or time.monotonic() - start > timeout:
            raise RuntimeError("%s did not map its window" % p.args[-1])
        time.sleep(0.002)


def wait_work_done(pid, start):
    """Work the program does after its window is mapped (first paints,
    whatever it builds once it is shown): busy until its CPU time has not
    grown for QUIET seconds. (seconds from `start` until then, CPU s then)."""
    cpu, busy_until = cpu_seconds(pid), time.monotonic()
    while time.monotonic() - busy_until < QUIET:
        time.sleep(0.005)
        now_cpu = cpu_seconds(pid)
        if now_cpu != cpu:
            cpu, busy_until = now_cpu, time.monotonic()
    return busy_until - start, cpu


def run(d, program, title, home, idle_seconds):
    """One start: (start-up s, CPU at start-up s, work done s, CPU then s,
    RSS KiB, idle CPU %)."""
    env = dict(os.environ, HOME=home)
    start = time.monotonic()
    p = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    try:
        startup = wait_mapped(d, p, title, start)[1]
        cpu_at_map = cpu_seconds(p.pid)
        busy, cpu = wait_work_done(p.pid, start)
        time.sleep(2.0)  # settled: first paints, idle handlers, fonts
        rss = rss_kib(p.pid)
        before = cpu_seconds(p.pid)
        time.sleep(idle_seconds)
        idle = (cpu_seconds(p.pid) - before) / idle_seconds * 100
        return startup, cpu_at_map, busy, cpu, rss, idle
    finally:
        p.kill()
        p.wait()


def main():
    args = sys.argv[1:]
    rounds, idle_seconds = 5, 10.0
    bin_dir = os.path.dirname(os.path.abspath(__file__))
    while args:
        a = args.pop(0)
        if a == "--rounds":
            rounds = int(args.pop(0))
        elif a == "--idle-seconds":
            idle_seconds = float(args.pop(0))
        else:
            bin_dir = os.path.abspath(a)
    programs = [("Q4729Demo", os.path.join(bin_dir, "Q4729Demo"), "VELK Q4729 demo"),
                ("reference", os.path.join(bin_dir, "q4729_reference_frame"),
                 "q4729 reference frame")]
    results = {name: [] for name, _, _ in programs}
    # One connection throughout: an X server with no client left resets
    # itself and refuses connections for a moment.
    d = display.Display()
    with tempfile.TemporaryDirectory(prefix="q4729-bench-") as home:
        for r in range(rounds + 1):  # the first round warms caches, not counted
            for name, program, title in programs:
                figures = run(d, program, title, home, idle_seconds)
                if r > 0:
                    results[name].append(figures)
    labels = ["start-up to mapped window (ms)", "CPU at start-up (ms)",
              "start-up work done (ms)", "CPU when done (ms)", "RSS settled (KiB)",
              "idle CPU (%)"]
    scale = [1000, 1000, 1000, 1000, 1, 1]
    print("%-32s %12s %12s %8s" % ("median of %d runs" % rounds, "Q4729Demo", "reference", "ratio"))
    for i, label in enumerate(labels):
        a = statistics.median(f[i] for f in results["Q4729Demo"]) * scale[i]
        b = statistics.median(f[i] for f in results["reference"]) * scale[i]
        ratio = a / b if b else float("nan")
        print("%-32s %12.2f %12.2f %8.2f" % (label, a, b, ratio))


if __name__ == "__main__":
    main()
