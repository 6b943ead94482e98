# Setups through the core's use cases: save, verify and apply, their text
# forms, and q4729ctl reading what the package writes (and the other way).
import os
import subprocess

import pytest
import q4729
from q4729 import Polarity, Stretcher


def ctl(q4729ctl, home, device, *args):
    """q4729ctl's exit status and output, with no settings store of its own."""
    run = subprocess.run([q4729ctl, "--device", device, "--board", "B", *args],
                         env={**os.environ, "HOME": str(home)}, capture_output=True, text=True,
                         timeout=240)
    return run.returncode, run.stdout


def test_save_verify_apply_round_trip_with_q4729ctl(tmp_path, q4729ctl):
    setup = tmp_path / "beam.setup"
    with q4729.Simulator(paced=False) as source, q4729.Simulator(paced=False) as target:
        source.set_channel(3, cfd_threshold=120, fine_gain=80, input_polarity=1)
        source.set_channel(11, pole_zero=17, stretcher=1, coarse_gain=2)
        with q4729.Module(source.device) as m:
            m.save(setup)
        lines = setup.read_text().splitlines()
        assert lines[:3] == ["# Q4729 module setup", "# Board: Q4729B", "# Module address: not set"]
        assert lines[4] == f"# Program: q4729 (Python) {q4729.__version__}"
        assert lines[5 + 3 * 10:5 + 4 * 10] == ["N3", "C120", "W0", "P0", "g80", "G0", "S0", "T0",
                                                "I1", "E0"]

        status, printed = ctl(q4729ctl, tmp_path, target.device, "verify", str(setup))
        assert status == 1
        with q4729.Module(target.device) as m:
            differences = m.verify(setup)
            # The same differences, in the same words, as q4729ctl's.
            assert [str(d) for d in differences] == printed.splitlines()
            assert q4729.Difference(None, 3, "cfd_threshold", 120, 0, 5 + 3 * 10 + 2, "C120",
                                    "channel 3: CFth file 120 module 0") in differences
            assert [d for d in differences if d.setting == "stretcher"][0].file_value \
                is Stretcher.ENABLED
            outcome = m.apply(setup)
            assert outcome.complete and len(outcome.confirmed) == 16 * 10
            assert m.verify(setup) == []
        assert ctl(q4729ctl, tmp_path, target.device, "verify", str(setup)) == (0, "")
        assert target.channel(11) == source.channel(11)

        # And what q4729ctl saves, the package verifies.
        saved = tmp_path / "ctl.setup"
        assert ctl(q4729ctl, tmp_path, source.device, "save", str(saved))[0] == 0
        with q4729.Module(source.device) as m:
            assert m.verify(saved) == []


def test_setup_text_is_what_save_writes(tmp_path, sim, module):
    sim.set_channel(7, shaping_time=3)
    path = tmp_path / "module.setup"
    module.save(path)
    written = [line for line in module.setup_text().splitlines() if not line.startswith("# Written")]
    assert written == [line for line in path.read_text().splitlines()
                       if not line.startswith("# Written")]
    assert "N7\nC0\nW0\nP0\ng0\nG0\nS3\n" in path.read_text()


def test_a_module_address_is_in_the_header_alone(tmp_path):
    with q4729.Simulator(modules=[5], paced=False) as sim, \
            q4729.Module(sim.device, address=5) as m:
        text = m.setup_text()
        assert "# Module address: 5\n" in text
        assert "\nM" not in text
        assert m.verify_text(text) == []


def test_verify_lists_refused_lines_then_differences(sim, module):
    found = module.verify_text("N2\nC300\nC5\nI1\n", name="scan.setup")
    assert found == [
        q4729.RefusedLine(None, 2, "C300", found[0].what, "scan.setup:2: 'C300': " + found[0].what),
        q4729.Difference(None, 2, "cfd_threshold", 5, 0, 3, "C5", "channel 2: CFth file 5 module 0"),
        q4729.Difference(None, 2, "input_polarity", Polarity.NEGATIVE, Polarity.POSITIVE, 4, "I1",
                         "channel 2: In. file 1 module 0"),
    ]
    # Only the channels the file touches are read; the output put back.
    assert sim.received_lines() == ["N2", "N0"]


def _lines(outcome):
    return ([line.line for line in outcome.confirmed], [line.line for line in outcome.refused],
            [line.line for line in outcome.unconfirmed], [line.line for line in outcome.not_sent])


def test_an_apply_the_module_did_not_confirm_raises_with_the_outcome(sim, module):
    sim.set_faults(mismatch=1)
    with pytest.raises(q4729.UnconfirmedError) as raised:
        module.apply_text("N1\nC10\nQ5\nW3\n", name="cmds")
    error = raised.value
    assert isinstance(error, q4729.Error)
    assert _lines(error.outcome) == (["N1"], ["Q5"], ["C10", "Q5", "W3"], [])
    assert [(u.line_number, u.line, u.channel, u.refused) for u in error.unconfirmed] == [
        (2, "C10", 1, False), (3, "Q5", None, True), (4, "W3", 1, False)]
    assert error.unconfirmed[0].what == "channel 1: CFth set 10, module reported 11"
    assert str(error) == (
        f"{sim.device}: cmds: 3 of 4 lines not confirmed: "
        "cmds:2: 'C10': channel 1: CFth set 10, module reported 11; "
        "cmds:3: 'Q5': module answered: Error; cmds:4: 'W3': channel 1: CFWdt set 3, module "
        "reported 4")
    assert "\n" not in str(error) and error.line == "C10"
    assert sim.received_lines() == ["N1", "C10", "Q5", "W3", "N0"]


def test_check_false_returns_the_outcome(sim, module):
    sim.set_faults(error_answers=True)
    outcome = module.apply_text("N1\nC10\n", name="cmds", check=False)
    assert not outcome.complete
    # C10 is held back: the channel it sets was not selected.
    assert _lines(outcome) == ([], ["N1"], ["N1"], ["C10"])
    with pytest.raises(q4729.UnconfirmedError, match="2 of 2 lines not confirmed: .*; "
                                                     "not sent: line 2$"):
        module.apply_text("N1\nC10\n", name="cmds")
    sim.set_faults()
    assert module.apply_text("N1\nC10\n", check=False).complete


def test_an_apply_that_loses_the_module_says_how_far_it_came(sim, module):
    sim.set_faults(hang_up_after_command=True)
    with pytest.raises(q4729.LinkLostError) as raised:
        module.apply_text("N1\nC10\nW3\n", name="cmds")
    assert "cmds applied only up to that line" in str(raised.value)
    assert raised.value.line == "N1"
    # N1 went out and was not confirmed; C10 and W3 never went.
    assert _lines(raised.value.outcome) == ([], [], ["N1"], ["C10", "W3"])


OTHER_BOARD = "# Q4729 module setup\n# Board: Q4729A\nN0\nC1\n"


@pytest.mark.parametrize("operation, text, message", [
    ("apply_text", OTHER_BOARD, "is a setup of a Q4729A, the module is a Q4729B"),
    ("verify_text", OTHER_BOARD, "is a setup of a Q4729A, the module is a Q4729B"),
    ("apply_text", "M5\nN0\nC1\n", "another module than this one \\(address 3\\)"),
    ("verify_text", "M5\nN0\nC1\n", "another module than this one \\(address 3\\)"),
    ("verify_text", "# nothing but a comment\n", "nothing to verify"),
    ("verify_text", "C1\nN0\n", "a setting before any N line"),
])
def test_a_setup_that_cannot_be_used_sends_nothing(operation, text, message):
    with q4729.Simulator(modules=[3], paced=False) as sim, \
            q4729.Module(sim.device, address=3) as m:
        with pytest.raises(q4729.SetupError, match=message):
            getattr(m, operation)(text)
        assert sim.received_lines() == []


@pytest.mark.parametrize("make, message", [
    (lambda d: d / "missing", "cannot read"),
    (lambda d: d, "cannot read"),
    (lambda d: (os.mkfifo(d / "fifo"), d / "fifo")[1], "FIFO"),
])
def test_a_file_that_cannot_be_read(tmp_path, sim, module, make, message):
    with pytest.raises(q4729.SetupError, match=message):
        module.apply(make(tmp_path))
    assert sim.received_lines() == []


def test_a_failed_save_keeps_the_old_file(tmp_path, sim, module):
    path = tmp_path / "beam.setup"
    path.write_text("the old setup\n")
    sim.set_faults(error_answers=True)
    with pytest.raises(q4729.RefusedError):
        module.save(path)
    assert path.read_text() == "the old setup\n"
    assert os.listdir(tmp_path) == ["beam.setup"]
    with pytest.raises(q4729.SetupError, match="cannot save to"):
        module.save(tmp_path / "no folder" / "x.setup")
