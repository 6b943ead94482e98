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

Usage: bench_window.py [--rounds N] [--idle-seconds S] [--load N] [BIN_DIR]
       bench_window.py --first-readback [--rounds N] [--load N] [BIN_DIR]
(BIN_DIR: the folder of the built programs; default: this script's folder)
--load N: N processes that keep a core busy each run meanwhile, a loaded
machine; on the operators' two cores, for instance:
  taskset -c 0,1 bench_window.py --first-readback --load 2 build/bin

--first-readback: the read-back an operator meets first, in place of the
above. In every round a fresh module (q4729demo_bench_readback --serve, a
Q4729B on a pty at a 9600-baud line's pace) holds values other than zero in
every setting, and other ones from round to round (BenchValues). The library
alone reads it (as the window's read-back does: N0..N15 with a status
record, then the mux-out channel selected), then Q4729Demo is started
fresh, left until its start-up work is done, and connected by its key
(Ctrl+C, xdotool): its first read-back changes every field of every row
from the window's zeros to the module's values. Then the library reads once
more, and the window is disconnected and connected again (two clicks on the Connect tool): the
same read-back with unchanged values. Each time on the module's side: from
the first byte of N0 to the first byte of the line after N15, and from each
of those lines' carriage return to the next line's first byte (the per-row
gap). Beside them, the window's CPU time from the key or click until its work
is done (the read-back, its paints and the wait's pump). The first round warms
caches and is not counted; medians are printed, of the per-round ratios
window / library.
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


class ServedModule:
    """q4729demo_bench_readback --serve: a module on a pty, and the library
    alone reading it."""

    def __init__(self, bin_dir, log):
        self.p = subprocess.Popen([os.path.join(bin_dir, "q4729demo_bench_readback"), "--serve"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                  text=True, bufsize=1)
        self.device = self.p.stdout.readline().strip()
        if not self.device.startswith("/dev/"):
            raise RuntimeError("the module did not start: %r" % self.device)

    def ask(self, request, retry_seconds=0):
        """The answer to `request`: None for "ok", (ms, gaps) for a read-back.
        retry_seconds: how long to try again while the line is still held
        by the window."""
        deadline = time.monotonic() + retry_seconds
        while True:
            self.p.stdin.write(request + "\n")
            self.p.stdin.flush()
            answer = self.p.stdout.readline().split()
            if answer[:2] != ["cannot", "open"] or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        if not answer or answer[0] == "timeout":
            raise RuntimeError("%s: no whole read-back seen (%r)" % (request, answer))
        if answer[0] == "readback":
            return float(answer[1]), [float(g) for g in answer[2:]]
        if answer != ["ok"]:
            raise RuntimeError("%s: %r" % (request, answer))
        return None

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.close()
            self.p.wait(timeout=5)
        except Exception:
            self.p.kill()
            self.p.wait()


def key(window, keys):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)],
                   stderr=subprocess.DEVNULL)
    for k in keys:
        subprocess.run(["xdotool", "key", k])


def click_connect(window):
    # From elsewhere onto the tool: a pointer left over it by an earlier
    # round would bring the tool no enter event.
    subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "400", "20",
                    "sleep", "0.2", "mousemove", "--window", str(window.id), "142", "60",
                    "sleep", "0.2", "click", "1"])


def first_readback_round(d, bin_dir, work, r):
    """One round: {case: (window read, library read)}, each read
    (ms, [per-row gaps in ms])."""
    home = os.path.join(work, "home%d" % r)
    os.makedirs(home)
    figures = {}
    with open(os.path.join(work, "module.log"), "a") as log:
        module = ServedModule(bin_dir, log)
        program = None
        try:
            module.ask("values %d" % r)
            library = module.ask("library")
            with open(os.path.join(home, ".Q4729Demo"), "w") as f:
                f.write("[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=%s\n" % module.device)
            start = time.monotonic()
            program = subprocess.Popen([os.path.join(bin_dir, "Q4729Demo")],
                                       env=dict(os.environ, HOME=home),
                                       stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL)
            window = wait_mapped(d, program, "VELK Q4729 demo", start)[0]
            wait_work_done(program.pid, start)
            module.ask("clear")
            cpu = cpu_seconds(program.pid)
            key(window, ["ctrl+c"])
            read = module.ask("wait 30")
            # Done with the read-back (a click in the middle of it is dropped).
            cpu = wait_work_done(program.pid, start)[1] - cpu
            figures["changed"] = (read, library, cpu)
            # The window lets the line go, the library reads, the window
            # connects again.
            # (By a click on the Connect tool: the read-back leaves the focus
            # in a field, which keeps Ctrl+C.)
            click_connect(window)
            library = module.ask("library", retry_seconds=5)
            module.ask("clear")
            cpu = cpu_seconds(program.pid)
            click_connect(window)
            read = module.ask("wait 30")
            cpu = wait_work_done(program.pid, start)[1] - cpu
            figures["unchanged"] = (read, library, cpu)
        finally:
            if program is not None:
                program.kill()
                program.wait()
            module.close()
    return figures


def first_readback(bin_dir, rounds):
    d = display.Display()
    results = {"changed": [], "unchanged": []}
    with tempfile.TemporaryDirectory(prefix="q4729-bench-") as work:
        for r in range(rounds + 1):  # the first round warms caches, not counted
            for case, (w, l, cpu) in first_readback_round(d, bin_dir, work, r).items():
                print("round %d, %-9s: window %.1f ms, library %.1f ms, ratio %.3f, "
                      "window's CPU %.0f ms%s" % (r, case, w[0], l[0], w[0] / l[0], cpu * 1000,
                                                 " (not counted)" if r == 0 else ""))
                sys.stdout.flush()
                if r > 0:
                    results[case].append((w, l, cpu))
    print("first read-back of a freshly started window, medians of %d rounds:" % rounds)
    for case, triples in results.items():
        window = statistics.median(w[0] for w, _, _ in triples)
        library = statistics.median(l[0] for _, l, _ in triples)
        ratio = statistics.median(w[0] / l[0] for w, l, _ in triples)
        wgap = statistics.median(g for w, _, _ in triples for g in w[1])
        lgap = statistics.median(g for _, l, _ in triples for g in l[1])
        cpu = statistics.median(c for _, _, c in triples) * 1000
        print("%-9s values: window %.1f ms, library %.1f ms, ratio %.3f; command end to next "
              "command: window %.1f ms, library %.1f ms (+%.1f ms a row); the window's CPU "
              "time for it %.0f ms (%.1f %% of the read-back's length)" %
              (case, window, library, ratio, wgap, lgap, wgap - lgap, cpu, cpu / window * 100))


def start_load(n):
    """n processes that keep a core busy each until they are killed."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                             stdin=subprocess.DEVNULL) for _ in range(n)]


def main():
    args = sys.argv[1:]
    load = []
    try:
        bench(args, load)
    finally:
        for p in load:
            p.kill()
            p.wait()


def bench(args, load):
    rounds, idle_seconds = 5, 10.0
    bin_dir = os.path.dirname(os.path.abspath(__file__))
    readback = False
    while args:
        a = args.pop(0)
        if a == "--rounds":
            rounds = int(args.pop(0))
        elif a == "--idle-seconds":
            idle_seconds = float(args.pop(0))
        elif a == "--first-readback":
            readback = True
        elif a == "--load":
            load.extend(start_load(int(args.pop(0))))
        else:
            bin_dir = os.path.abspath(a)
    if readback:
        first_readback(bin_dir, rounds)
        return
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
