#!/usr/bin/python3
"""The Python package against the library alone and the protocol's floor.

Prints:
  - a read of all sixteen channels (then the multiplexed output put back)
    from Python, m.read(), against the library alone in the same run
    (bench_read_channels --device PTY --mux-back 0), both against one
    q4729-sim process paced as a 9600-baud line, rounds taken in turn;
    target <= 1.01 x;
  - the time `import q4729` adds to a new interpreter: the median of
    `python3 -c "import q4729"` less the median of `python3 -c pass`, each a
    process of its own, taken in turn; target <= 50 ms;
  - a write of one setting on all sixteen channels, m.channels[:].cfd_threshold
    = V, against the protocol's floor for the lines it sent, against the
    package's own simulated module (paced).

Floor of one exchange whose line has n bytes and whose answer has m bytes
after the echo of the line's carriage return (as bench/sdk/bench_read_channels
works it out):
  n x 50 ms + max(0, m x 10/9600 s - 50 ms) + 40 ms

Usage: bench/python/bench_python.py [--build DIR] [--rounds N] [--imports N]
  DIR is the build folder (default build): bin/ holds q4729-sim and
  bench_read_channels, python/ the package.
"""
import argparse
import os
import pathlib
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


def library_rounds(bench, device, rounds):
    out = subprocess.run([str(bench), "--device", device, "--rounds", str(rounds),
                          "--mux-back", "0"], capture_output=True, text=True, check=True).stdout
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
    try:
        library = python = floor = 0.0
        for _ in range(rounds):
            wall, round_floor = library_rounds(build / "bin" / "bench_read_channels", device, 1)
            library += wall
            floor += round_floor
            python += python_rounds(q4729, device, 1)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(20)
        folder.cleanup()
    print(f"Read of 16 channels, then channel 0 selected, Q4729B, q4729-sim process (paced), "
          f"{rounds} round(s) each, in turn")
    print(f"  library alone  {1000 * library / rounds:8.1f} ms a round   "
          f"(floor {1000 * floor / rounds:.1f} ms, ratio {library / floor:.3f})")
    print(f"  Python m.read  {1000 * python / rounds:8.1f} ms a round   "
          f"(ratio to the floor {python / floor:.3f})")
    print(f"  Python / library alone  {python / library:.3f}   (target <= 1.01)")


def imports(build, runs):
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(build / "python")

    def timed(code):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-c", code], env=env, check=True)
        return time.perf_counter() - start

    timed("import q4729")  # its bytecode written once, as an installed package has it
    bare, loaded = [], []
    for _ in range(runs):
        bare.append(timed("pass"))
        loaded.append(timed("import q4729"))
    extra = statistics.median(loaded) - statistics.median(bare)
    print(f"import q4729 in a new {sys.executable} ({runs} runs each, medians)")
    print(f"  python3 -c pass           {1000 * statistics.median(bare):6.1f} ms")
    print(f"  python3 -c 'import q4729' {1000 * statistics.median(loaded):6.1f} ms")
    print(f"  import q4729 adds         {1000 * extra:6.1f} ms   (target <= 50 ms)")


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
    args = parser.parse_args()
    build = pathlib.Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import q4729

    imports(build, args.imports)
    reads(q4729, build, args.rounds)
    write(q4729, args.rounds)


if __name__ == "__main__":
    main()
