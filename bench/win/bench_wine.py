#!/usr/bin/python3
r"""Q4729Demo built for Windows, under Wine, on the X server in $DISPLAY.

Run, from the top of the clone (about seven minutes):

  xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bench/win/bench_wine.py build-win-bench/bin

or, with an X server of your own in DISPLAY: bench/win/bench_wine.py build-win-bench/bin.
It needs the native build in build/ (its q4729-sim) and a build for Windows
with the benchmarks in the folder given, made once with
  cmake -S . -B build-win-bench -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DQ4729_WX_CONFIG="$(scripts/build-wx-mingw.sh)/bin/wx-config" \
        -DQ4729_BUILD_BENCH=ON -DQ4729_BUILD_TESTS=OFF
  cmake --build build-win-bench -j2
Every Wine prefix it uses is its own, made in a temporary folder and
removed at the end.

1. Start-up: from starting Q4729Demo.exe to its main window being mapped
   (viewable) on the X server, against q4729_reference_frame.exe, a plain
   frame built and linked the same way (bench/gui/reference_frame.cpp). Also
   the time until the start-up work is done (the process's CPU time stops
   growing, bench_window.py) and its CPU time then. Three cases:
     cold            the first start in a fresh prefix (made with wineboot,
                     then left until Wine has shut down): the start an
                     operator meets first, Wine's own first-time work in it
                     (the system's file cache is warm all the same);
     Wine not running  a later start in the same prefix once Wine has shut
                     down again (an operator's next start of the day);
     Wine running    a start while the prefix's Wine stays up (a restart).
   Every case runs the two programs turn about (A B A B ...), each start in
   the cold case in a prefix of its own; the other two cases begin with a
   round that is not counted. Each program is closed with Alt+F4, as an
   operator would, so that Q4729Demo keeps its window state as it does.
2. Read-back: q4729demo_bench_readback.exe (bench/gui/bench_readback.cpp):
   the sixteen channels read through the window against the library alone,
   both under Wine, from q4729-sim (the native build's) behind COM42 of the
   prefix, paced as a 9600-baud line, the module's settings changed in every
   round.

3. The first read-back of a freshly started window (as bench_window.py
   --first-readback times it on Linux): Q4729Demo.exe started fresh under
   Wine, connected by Ctrl+C, a module of the native
   q4729demo_bench_readback --serve behind COM42 holding values other than
   zero in every setting, timed on the module's side; against that module
   read by the library alone twice: natively (the stricter floor), and under
   Wine (q4729demo_bench_readback.exe --library-read, the same library and
   Wine's serial layer as the window's, with no window).

Medians are printed, and the ratios Q4729Demo / plain frame and window /
library. Nothing is asserted: the figures are for reading.

Usage: bench_wine.py [--rounds N] [--cold-rounds N] [--read-rounds N]
                     [--sim PATH] [--keep-prefixes] [--first-readback-only] WIN_BIN_DIR
  --rounds N        counted rounds of each warm case (default 5)
  --cold-rounds N   cold starts of each program (default 2)
  --read-rounds N   rounds of the read-back (default 5)
  --sim PATH        the simulator (default: build/bin/q4729-sim of the clone)
  --keep-prefixes   keep the prefixes and Wine's output (the folder is printed)
  --first-readback-only  only case 3, --read-rounds rounds of it
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "gui"))
from bench_window import (ServedModule, cpu_seconds, key, wait_mapped,  # noqa: E402
                          wait_work_done)
from Xlib import display  # noqa: E402

TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
PROGRAMS = [("Q4729Demo", "Q4729Demo.exe", "VELK Q4729 demo"),
            ("plain frame", "q4729_reference_frame.exe", "q4729 reference frame")]
START_TARGET, READ_TARGET = 1.5, 1.05


class Prefix:
    """A private Wine prefix; Wine's output goes to `log`."""

    def __init__(self, path, log):
        self.path = path
        self.log = log
        self.env = dict(os.environ, WINEPREFIX=path, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def run(self, args, check=True):
        subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=self.log, check=check)

    def boot(self):
        """Makes the prefix, then waits until its Wine has shut down."""
        os.makedirs(self.path)
        self.run([WINE, "wineboot", "-i"])
        self.wait_down()

    def wait_down(self):
        """Waits until the prefix's Wine has shut down by itself."""
        self.run([WINESERVER, "-w"])

    def keep_up(self):
        """Starts a wineserver that stays (with Wine's own processes, once
        started) until stop()."""
        self.wait_down()
        self.run([WINESERVER, "-p"])

    def stop(self):
        self.run([WINESERVER, "-k"], check=False)
        self.wait_down()


def close_window(p, window, env, log):
    """Alt+F4 to the window; True when the program then ended by itself."""
    try:
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], env=env,
                       stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=10)
        subprocess.run(["xdotool", "key", "alt+F4"], env=env, stdin=subprocess.DEVNULL,
                       stdout=log, stderr=log, timeout=10)
        p.wait(timeout=20)
        return True
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return False


class Starts:
    """One program's starts in one case."""

    def __init__(self):
        self.figures = []  # (start-up s, CPU at start-up s, work done s, CPU then s)
        self.not_closed = 0

    def measure(self, d, prefix, bin_dir, program, counted=True):
        name, exe, title = program
        start = time.monotonic()
        p = subprocess.Popen([WINE, "./" + exe], cwd=bin_dir, env=prefix.env,
                             stdin=subprocess.DEVNULL, stdout=prefix.log, stderr=prefix.log)
        try:
            window, startup = wait_mapped(d, p, title, start, timeout=120)
            cpu_at_map = cpu_seconds(p.pid)
            busy, cpu = wait_work_done(p.pid, start)
        except BaseException:
            p.kill()
            p.wait()
            raise
        closed = close_window(p, window, prefix.env, prefix.log)
        if counted:
            self.figures.append((startup, cpu_at_map, busy, cpu))
            self.not_closed += not closed
            print("  %-11s %6.0f ms to the mapped window, work done %6.0f ms%s"
                  % (name, startup * 1000, busy * 1000,
                     "" if closed else " (Alt+F4 did not end it: killed)"), flush=True)

    def median(self, i):
        return statistics.median(f[i] for f in self.figures) * 1000


def turn_about(d, prefix, bin_dir, rounds, cases, before_each=None):
    """Rounds of starts, the two programs turn about; the first round is not
    counted."""
    for r in range(rounds + 1):
        for program in PROGRAMS:
            if before_each:
                before_each()
            cases[program[0]].measure(d, prefix, bin_dir, program, counted=r > 0)


def print_startup(title, cases):
    a, b = cases["Q4729Demo"], cases["plain frame"]
    print("%s, median of %d start(s)" % (title, len(a.figures)))
    labels = ["start-up to mapped window (ms)", "CPU at start-up (ms)",
              "start-up work done (ms)", "CPU when done (ms)"]
    for i, label in enumerate(labels):
        x, y = a.median(i), b.median(i)
        note = "   (target <= %.1f)" % START_TARGET if i == 0 else ""
        print("  %-32s %10.0f %11.0f %7.2f%s" % (label, x, y, x / y if y else float("nan"), note))
    for name, case in cases.items():
        if case.not_closed:
            print("  %s: %d start(s) did not end on Alt+F4" % (name, case.not_closed))


def read_back(prefix, bin_dir, sim, rounds, work):
    """Runs q4729demo_bench_readback.exe against q4729-sim on COM42 of the
    prefix; returns its output."""
    link = os.path.join(prefix.path, "dosdevices", "com42")
    sim_out = os.path.join(work, "sim.out")
    with open(sim_out, "w") as out:
        module = subprocess.Popen([sim, "--link", link], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out)
    try:
        deadline = time.monotonic() + 10
        while not os.path.islink(link) or os.path.getsize(sim_out) == 0:
            if module.poll() is not None or time.monotonic() > deadline:
                with open(sim_out) as f:
                    raise RuntimeError("q4729-sim did not start: " + f.read())
            time.sleep(0.05)
        bench_out = os.path.join(work, "readback.out")
        with open(bench_out, "w") as out:
            status = subprocess.run(
                [WINE, "./q4729demo_bench_readback.exe", "--device", "COM42",
                 "--rounds", str(rounds)],
                cwd=bin_dir, env=prefix.env, stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT, timeout=120 + 60 * rounds).returncode
        with open(bench_out, errors="replace") as f:
            text = f.read()
        if status != 0:
            text += "(q4729demo_bench_readback.exe ended with status %d)\n" % status
        return text
    finally:
        module.terminate()
        module.wait()


def first_readback(d, prefix, bin_dir, rounds, work):
    """Case 3: rounds (and one more first, not counted) of a fresh
    Q4729Demo.exe's first read-back; returns the lines to print."""
    native = os.path.join(TOP, "build", "bin")
    link = os.path.join(prefix.path, "dosdevices", "com42")
    prefix.run([WINE, "reg", "add", r"HKCU\Software\Q4729Demo\APPLICATION_SETTINGSCOMMUNICATION",
                "/v", "DEVICE_ID", "/d", "COM42", "/f"])
    triples = []
    lines = []
    with open(os.path.join(work, "module.log"), "a") as log:
        for r in range(rounds + 1):
            module = ServedModule(native, log)
            program = None
            try:
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink(module.device, link)
                module.ask("values %d" % r)
                library = module.ask("library")
                module.ask("clear")
                subprocess.run([WINE, "./q4729demo_bench_readback.exe", "--library-read",
                                "--device", "COM42"], cwd=bin_dir, env=prefix.env,
                               stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=60,
                               check=True)
                wine_library = module.ask("wait 10")
                start = time.monotonic()
                program = subprocess.Popen([WINE, "./Q4729Demo.exe"], cwd=bin_dir, env=prefix.env,
                                           stdin=subprocess.DEVNULL, stdout=log, stderr=log)
                window = wait_mapped(d, program, PROGRAMS[0][2], start, timeout=120)[0]
                wait_work_done(program.pid, start)
                module.ask("clear")
                key(window, ["ctrl+c"])
                read = module.ask("wait 60")
                close_window(program, window, prefix.env, log)
                program = None
            finally:
                if program is not None:
                    program.kill()
                    program.wait()
                module.close()
            line = ("round %d: window %.1f ms, library natively %.1f ms (ratio %.3f), "
                    "library under Wine %.1f ms (ratio %.3f)%s") % (
                r, read[0], library[0], read[0] / library[0], wine_library[0],
                read[0] / wine_library[0], " (not counted)" if r == 0 else "")
            print("  " + line, flush=True)
            if r > 0:
                triples.append((read, library, wine_library))
    window = statistics.median(t[0][0] for t in triples)
    wgap = statistics.median(g for t in triples for g in t[0][1])
    lines.append("first read-back of a fresh window, changed values, median of %d rounds: "
                 "window %.1f ms, command end to next command %.1f ms" % (len(triples), window, wgap))
    for i, floor in ((1, "the library natively"), (2, "the library under Wine")):
        library = statistics.median(t[i][0] for t in triples)
        ratio = statistics.median(t[0][0] / t[i][0] for t in triples)
        lgap = statistics.median(g for t in triples for g in t[i][1])
        lines.append("  against %s: %.1f ms, ratio %.3f (target <= %.2f); its gap %.1f ms "
                     "(window +%.1f ms a row)" % (floor, library, ratio, READ_TARGET, lgap,
                                                  wgap - lgap))
    return lines


def main():
    args = sys.argv[1:]
    rounds, cold_rounds, read_rounds = 5, 2, 5
    sim = os.path.join(TOP, "build", "bin", "q4729-sim")
    keep = False
    only_first = False
    bin_dir = None
    while args:
        a = args.pop(0)
        if a == "--rounds":
            rounds = int(args.pop(0))
        elif a == "--cold-rounds":
            cold_rounds = int(args.pop(0))
        elif a == "--read-rounds":
            read_rounds = int(args.pop(0))
        elif a == "--sim":
            sim = os.path.abspath(args.pop(0))
        elif a == "--keep-prefixes":
            keep = True
        elif a == "--first-readback-only":
            only_first = True
        elif not a.startswith("-") and bin_dir is None:
            bin_dir = os.path.abspath(a)
        else:
            sys.exit(__doc__)
    if bin_dir is None:
        sys.exit(__doc__)
    needed = [os.path.join(bin_dir, exe) for _, exe, _ in PROGRAMS]
    needed += [os.path.join(bin_dir, "q4729demo_bench_readback.exe"), sim, WINE, WINESERVER]
    missing = [path for path in needed if not os.path.exists(path)]
    if missing:
        sys.exit("missing: " + ", ".join(missing))
    if not os.environ.get("DISPLAY"):
        sys.exit("no X server: set DISPLAY, or run under xvfb-run -a -s '-noreset'")

    # One connection throughout: an X server with no client left may reset
    # itself and refuse connections for a moment.
    d = display.Display()
    work = tempfile.mkdtemp(prefix="q4729-wine-bench-")
    log = open(os.path.join(work, "wine.log"), "w")
    prefix = None
    try:
        if only_first:
            prefix = Prefix(os.path.join(work, "prefix"), log)
            prefix.boot()
            prefix.keep_up()
            print("First read-back of a freshly started Q4729Demo.exe", flush=True)
            for line in first_readback(d, prefix, bin_dir, read_rounds, work):
                print(line)
            return
        print("Cold: the first start in a fresh prefix", flush=True)
        cold = {name: Starts() for name, _, _ in PROGRAMS}
        for r in range(cold_rounds):
            for program in PROGRAMS:
                fresh = Prefix(os.path.join(work, "prefix-%d-%s" % (r, program[1][:-4])), log)
                fresh.boot()
                cold[program[0]].measure(d, fresh, bin_dir, program)
                fresh.wait_down()
                if prefix is None:
                    prefix = fresh  # the warm cases' prefix
                elif not keep:
                    shutil.rmtree(fresh.path)

        print("Wine not running: later starts in the prefix (%s)" % prefix.path, flush=True)
        down = {name: Starts() for name, _, _ in PROGRAMS}
        turn_about(d, prefix, bin_dir, rounds, down, before_each=prefix.wait_down)

        print("Wine running", flush=True)
        prefix.keep_up()
        up = {name: Starts() for name, _, _ in PROGRAMS}
        turn_about(d, prefix, bin_dir, rounds, up)

        print("Read-back through the window against the library alone, under Wine",
              flush=True)
        text = read_back(prefix, bin_dir, sim, read_rounds, work)
        print(text, end="", flush=True)

        print("First read-back of a freshly started Q4729Demo.exe", flush=True)
        first = first_readback(d, prefix, bin_dir, read_rounds, work)
    finally:
        if prefix is not None:
            prefix.stop()
        log.close()
        if keep:
            print("prefixes and logs kept in %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    print()
    print("Start-up under Wine (ms)             %10s %11s %7s" % ("Q4729Demo", "plain frame", "ratio"))
    print_startup("cold: first start in a fresh prefix", cold)
    print_startup("Wine not running: a later start", down)
    print_startup("Wine running: a restart", up)
    ratios = [line for line in text.splitlines() if line.startswith(("changed", "unchanged"))]
    print("16-channel read-back under Wine, window / library alone (target <= %.2f):"
          % READ_TARGET)
    for line in ratios or ["  (no figures: see the output above)"]:
        print("  " + line)
    for line in first:
        print(line)


if __name__ == "__main__":
    main()
