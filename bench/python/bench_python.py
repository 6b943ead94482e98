#!/usr/bin/python3
"""The Python package against the library alone and the protocol's floor.

Prints:
  - a read of all sixteen channels from Python, m.read(), against the
    library's own sixteen selects (bench_read_channels --device PTY) and
    against the library with the multiplexed output put back after them
    (--mux-back 0: the seventeen exchanges m.read() makes today), all three
    against one q4729-sim process paced as a 9600-baud line, rounds taken in
    turn; target <= 1.01 x the sixteen selects;
  - the time `import q4729` adds to a new interpreter: the median of
    `python3 -c "import q4729"` less the median of `python3 -c pass`, each a
    process of its own, taken in turn, with the bytecode as an install
    leaves it, and cold: a fresh copy of the package each time, compiled
    from its source (the first import after a build); target <= 50 ms;
    with --python EXE also for that interpreter's installed q4729 (a venv
    that pip installed it into);
  - a write of one setting on all sixteen channels, m.channels[:].cfd_threshold
    = V, against the protocol's floor for the lines it sent, against the
    package's own simulated module (paced).

Floor of one exchange whose line has n bytes and whose answer has m bytes
after the echo of the line's carriage return (as bench/sdk/bench_read_channels
works it out):
  n x 50 ms + max(0, m x 10/9600 s - 50 ms) + 40 ms

Usage: bench/python/bench_python.py [--build DIR] [--rounds N] [--imports N]
                                    [--python EXE]
  DIR is the build folder (default build): bin/ holds q4729-sim and
  bench_read_channels, python/ the package.
"""
import argparse
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TOP = pathlib.Path(__file__).resolve().parents[2]


def exchange_floor_ms(sent_bytes, answer_after):
    wire = answer_after * 10 * 1000 / 9600
    return sent_bytes * 50 + max(0.0, wire - 50) + 40


def start_sim(sim, folder):
    """q4729-sim on a pty; the first line it prints is the device."""
    out = pathlib.Path(folder) / "sim.out"
    with open(out, "w") as stdout:
        process = subprocess.Popen([str(sim), "--variant", "B"], stdout=stdout,
                                   stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not out.read_text().endswith("\n") and time.monotonic() < deadline:
        time.sleep(0.02)
    return process, out.read_text().splitlines()[0]


def library_rounds(bench, device, rounds, mux_back):
    extra = ["--mux-back", "0"] if mux_back else []
    out = subprocess.run([str(bench), "--device", device, "--rounds", str(rounds)] + extra,
                         capture_output=True, text=True, check=True).stdout
    figures = {line.split()[0]: float(line.split()[1])
               for line in out.splitlines() if line.split()[:1] in (["wall"], ["floor"])}
    return figures["wall"] / 1000, figures["floor"] / 1000


def python_rounds(q4729, device, rounds):
    with q4729.Module(device, board="B") as m:
        start = time.perf_counter()
        for _ in range(rounds):
            settings = m.read()
        wall = time.perf_counter() - start
    assert [s.channel for s in settings] == list(range(16))
    return wall


def reads(q4729, build, rounds):
    folder = tempfile.TemporaryDirectory(prefix="bench-python-")
    sim, device = start_sim(build / "bin" / "q4729-sim", folder.name)
    bench = build / "bin" / "bench_read_channels"
    try:
        selects = selects_floor = library = floor = python = 0.0
        for _ in range(rounds):
            wall, round_floor = library_rounds(bench, device, 1, mux_back=False)
            selects += wall
            selects_floor += round_floor
            wall, round_floor = library_rounds(bench, device, 1, mux_back=True)
            library += wall
            floor += round_floor
            python += python_rounds(q4729, device, 1)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(20)
        folder.cleanup()
    print(f"Read of 16 channels, Q4729B, q4729-sim process (paced), {rounds} round(s) each, "
          f"in turn")
    print(f"  library, its 16 selects         {1000 * selects / rounds:8.1f} ms a round   "
          f"(floor {1000 * selects_floor / rounds:.1f} ms, ratio {selects / selects_floor:.3f})")
    print(f"  library, 16 selects and N0      {1000 * library / rounds:8.1f} ms a round   "
          f"(floor {1000 * floor / rounds:.1f} ms, ratio {library / floor:.3f})")
    print(f"  Python m.read (16 selects, N0)  {1000 * python / rounds:8.1f} ms a round   "
          f"(ratio to its floor {python / floor:.3f})")
    print(f"  Python / the library's 16 selects  {python / selects:.3f}   (target <= 1.01; "
          f"m.read puts the multiplexed output back with a 17th exchange)")
    print(f"  Python / the library's same 17     {python / library:.3f}")


def timed(python, code, env):
    start = time.perf_counter()
    subprocess.run([python, "-c", code], env=env, check=True)
    return time.perf_counter() - start


def import_times(python, env, runs, fresh_copy=None):
    """Medians of `pass` and `import q4729`, each a new process, in turn;
    with fresh_copy, a new copy of the package (no bytecode) for each import."""
    bare, loaded = [], []
    for _ in range(runs):
        bare.append(timed(python, "pass", env))
        if fresh_copy is not None:
            with tempfile.TemporaryDirectory(prefix="bench-import-") as folder:
                shutil.copytree(fresh_copy, pathlib.Path(folder) / "q4729",
                                ignore=shutil.ignore_patterns("__pycache__"))
                loaded.append(timed(python, "import q4729", dict(env, PYTHONPATH=folder)))
        else:
            loaded.append(timed(python, "import q4729", env))
    return statistics.median(bare), statistics.median(loaded)


def print_imports(title, bare, loaded):
    print(f"  {title}")
    print(f"    python3 -c pass           {1000 * bare:6.1f} ms")
    print(f"    python3 -c 'import q4729' {1000 * loaded:6.1f} ms")
    print(f"    import q4729 adds         {1000 * (loaded - bare):6.1f} ms   (target <= 50 ms)")


def imports(build, runs, pythons):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    package = build / "python" / "q4729"
    print(f"import q4729 in a new process ({runs} runs each, medians)")
    cold_env = dict(env, PYTHONDONTWRITEBYTECODE="1")
    print_imports(f"{sys.executable}, cold: a fresh copy of {package} each time, no bytecode",
                  *import_times(sys.executable, cold_env, runs, fresh_copy=package))
    with tempfile.TemporaryDirectory(prefix="bench-import-") as folder:
        shutil.copytree(package, pathlib.Path(folder) / "q4729",
                        ignore=shutil.ignore_patterns("__pycache__"))
        warm_env = dict(env, PYTHONPATH=folder)
        timed(sys.executable, "import q4729", warm_env)  # its bytecode, as an install writes it
        print_imports(f"{sys.executable}, its bytecode written (as after an install)",
                      *import_times(sys.executable, warm_env, runs))
    for python in pythons:
        where = subprocess.run([python, "-c", "import q4729; print(q4729.__file__)"], env=env,
                               capture_output=True, text=True, check=True).stdout.strip()
        print_imports(f"{python}, the q4729 installed for it ({where})",
                      *import_times(python, env, runs))


def write(q4729, rounds):
    with q4729.Simulator(board="B") as sim, q4729.Module(sim.device) as m:
        probe = m.send("N0")
        answer_after = len(probe) - (len("N0\r") - 1)
        walls, floors = [], []
        for r in range(rounds):
            sim.clear_received()
            value = 100 + r
            start = time.perf_counter()
            m.channels[:].cfd_threshold = value
            walls.append(time.perf_counter() - start)
            lines = sim.received_lines()
            assert len(lines) == 33 and all(sim.channel(c).cfd_threshold == value
                                            for c in range(16))
            floors.append(sum(exchange_floor_ms(len(line) + 1, answer_after)
                              for line in lines) / 1000)
    wall, floor = sum(walls) / rounds, sum(floors) / rounds
    print(f"Write of cfd_threshold on all 16 channels (N, C per channel, then N0), Q4729B, "
          f"q4729.Simulator (paced), {rounds} round(s)")
    print(f"  m.channels[:].cfd_threshold = V  {1000 * wall:8.1f} ms   floor {1000 * floor:.1f} ms"
          f"   ratio {wall / floor:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=str(TOP / "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--imports", type=int, default=15)
    parser.add_argument("--python", action="append", default=[],
                        help="also time the import of this interpreter's installed q4729")
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import q4729

    imports(build, args.imports, args.python)
    reads(q4729, build, args.rounds)
    write(q4729, args.rounds)


if __name__ == "__main__":
    main()
