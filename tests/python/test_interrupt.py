# Exchanges leave the interpreter to other threads, and Ctrl-C ends a long
# operation at its next line or channel.
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest


def test_a_read_back_leaves_other_threads_running(sim, module):
    ticks, open_seen = [], []
    done = threading.Event()

    def count():
        while not done.is_set():
            open_seen.append(module.is_open)   # told without waiting for the line
            ticks.append(time.monotonic())
            time.sleep(0.002)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        start = time.monotonic()
        module.read([0, 1, 2, 3])
        end = time.monotonic()
    finally:
        done.set()
        counter.join()
    during = [start] + [t for t in ticks if start < t < end] + [end]
    longest = max(b - a for a, b in zip(during, during[1:]))
    # Held for the whole read-back, one gap would span all of it.
    assert len(during) > 20
    assert longest < 0.4 * (end - start)
    assert all(open_seen)


# The child: the simulated module (paced) in its own process, an operation
# of many lines, and what it saw when Ctrl-C ended it.
CHILD = textwrap.dedent("""
    import json, signal, sys, time
    import q4729
    signal.signal(signal.SIGINT, signal.default_int_handler)
    operation = sys.argv[1]
    setup = "".join(f"N{c}\\nC{c + 10}\\nW{c}\\nP{c}\\n" for c in range(16))
    with q4729.Simulator() as sim, q4729.Module(sim.device) as m:
        print("running", flush=True)
        try:
            if operation == "apply":
                m.apply_text(setup)
            elif operation == "read":
                m.read()
            else:
                m.channels[:].cfd_threshold = 99
        except KeyboardInterrupt:
            caught = time.monotonic()
            sent = sim.received_lines()
            time.sleep(0.5)
            later = sim.received_lines()
            m.channels[1].cfd_threshold = 1   # the line is free again
            print(json.dumps({"caught": caught, "sent": sent, "later": later}), flush=True)
            sys.exit(0)
        print("completed", flush=True)
        sys.exit(3)
""")


@pytest.mark.parametrize("operation, total", [("apply", 64), ("read", 17), ("write", 33)])
def test_ctrl_c_ends_a_long_operation_at_its_next_line(tmp_path, operation, total):
    script = tmp_path / "child.py"
    script.write_text(CHILD)
    output = tmp_path / "child.out"
    with open(output, "w") as out:
        child = subprocess.Popen([sys.executable, str(script), operation], stdout=out,
                                 stderr=subprocess.STDOUT, env=os.environ)
    try:
        deadline = time.monotonic() + 60
        while "running" not in output.read_text() and time.monotonic() < deadline:
            assert child.poll() is None, output.read_text()
            time.sleep(0.05)
        time.sleep(1.0)
        interrupted = time.monotonic()
        child.send_signal(signal.SIGINT)
        status = child.wait(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert status == 0, output.read_text()
    seen = json.loads(output.read_text().splitlines()[-1])
    # Ended part of the way: some lines went out, far from all, and none
    # after the interrupt had been taken.
    assert 0 < len(seen["sent"]) < total - 4
    assert seen["later"] == seen["sent"]
    # The one clock of the machine: a paced line and its answer take about a
    # quarter of a second, the rest of the run seconds more.
    assert 0 <= seen["caught"] - interrupted < 1.0
