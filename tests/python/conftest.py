# Fixtures of the Python package's tests: the simulated module served from
# this process (q4729.Simulator), not paced (the library still sends 50 ms a
# byte), and a module opened on it with nothing received yet.
import os
import pathlib

import pytest
import q4729

TOP = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def sim():
    with q4729.Simulator(paced=False) as simulator:
        yield simulator


@pytest.fixture
def module(sim):
    with q4729.Module(sim.device) as m:
        sim.clear_received()
        yield m


@pytest.fixture
def q4729ctl():
    """q4729ctl of this build (CTest names it; by hand: build/bin/)."""
    path = os.environ.get("Q4729CTL", str(TOP / "build" / "bin" / "q4729ctl"))
    if not os.access(path, os.X_OK):
        pytest.skip(f"no q4729ctl at {path}")
    return path
