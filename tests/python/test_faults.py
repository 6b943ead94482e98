# Each fault switch of the simulated module against the exception a script
# gets: the class names the cause, the message and the attributes name the
# device, the line and the module's answer.
import fcntl

import pytest
import q4729

# A Q4729A's status line of channel 4, answered by the simulated Q4729B.
A_STATUS = "CH 4 CFth=  0 CFWdt=  0 P/Z=  0 FG=  0 SH=0 CG=0 CGT=0 PIn OutP"


# The switches, the exception, the answer it holds (... where it varies),
# and whether the message quotes the whole answer (an unreadable one shows
# its text after the echo instead).
@pytest.mark.parametrize("faults, error, answered, quoted", [
    (dict(silent=True), q4729.NoAnswerError, None, False),
    (dict(error_answers=True), q4729.RefusedError, "N4\r\nError\r\n", True),
    (dict(fail_channel_select=4), q4729.RefusedError, "N4\r\nError\r\n", True),
    (dict(garbage=True), q4729.UnreadableError, "N4\r\n?#~@&%!* garbage *!%&@~#?\r\n", False),
    (dict(noise=True), q4729.UnreadableError, ..., False),
    (dict(pause_ms=200), q4729.UnreadableError, ..., False),
    (dict(pause_after_echo_ms=200), q4729.UnreadableError, "N4\r", False),
    (dict(status_line=A_STATUS), q4729.OtherVariantError, f"N4\r\n{A_STATUS}\r\n", True),
    (dict(hang_up_after_command=True), q4729.LinkLostError, ..., False),
    (dict(no_echo=True), q4729.UnreadableError, ..., False),
], ids=lambda v: next(iter(v)) if isinstance(v, dict) else None)
def test_a_fault_raises_the_exception_of_its_cause(sim, module, faults, error, answered, quoted):
    sim.set_faults(**faults)
    with pytest.raises(q4729.Error) as raised:
        module.read([4])
    e = raised.value
    assert type(e) is error
    assert (e.device, e.module, e.line) == (sim.device, None, "N4")
    if answered is not ...:
        assert e.answer == answered
    assert str(e).startswith(f"{sim.device}: 'N4': ")
    assert ("; the module answered 'N4\\r\\n" in str(e)) == quoted
    if isinstance(e, q4729.OtherVariantError):
        assert e.variant == "A"
        assert "status line of a Q4729A, not of a Q4729B" in str(e)


@pytest.mark.parametrize("faults", [
    dict(no_line_feed=True), dict(nul_bytes=True), dict(trickle_ms=1),
], ids=lambda v: next(iter(v)))
def test_answers_the_library_reads_all_the_same(sim, module, faults):
    sim.set_channel(4, pole_zero=44)
    sim.set_faults(**faults)
    assert module.channels[4].pole_zero == 44


def test_a_module_that_reports_other_values_than_written(sim, module):
    sim.set_faults(mismatch=1)
    with pytest.raises(q4729.MismatchError) as raised:
        module.channels[0:2].write(fine_gain=80, cfd_threshold=5)
    e = raised.value
    assert [(m.channel, m.setting, m.written, m.read) for m in e.mismatches] == [
        (0, "cfd_threshold", 5, 6), (0, "fine_gain", 80, 81),
        (1, "cfd_threshold", 5, 6), (1, "fine_gain", 80, 81)]
    assert e.mismatches[1].line == "g80"
    assert e.mismatches[1].answer.startswith("g80\r\nCH 0 CFth=  5 ")
    assert (e.line, e.answer) == (e.mismatches[0].line, e.mismatches[0].answer)
    assert "channel 1: 'g80': Fine gain readout mismatch: written: 80 read: 81" in str(e)
    # Every channel was written all the same, and the output put back.
    assert sim.received_lines() == ["N0", "C5", "g80", "N1", "C5", "g80", "N0"]


def test_a_two_state_mismatch_reads_as_the_enum(sim, module):
    sim.set_faults(mismatch=1)
    with pytest.raises(q4729.MismatchError) as raised:
        module.channels[3].stretcher = q4729.Stretcher.ENABLED
    [m] = raised.value.mismatches
    assert (m.written, m.read) == (q4729.Stretcher.ENABLED, q4729.Stretcher.DISABLED)


def test_another_program_keeping_the_serial_lock_raises_lock_held(tmp_path, monkeypatch):
    # A lock of the test's own: the machine's is every Q4729 program's. (On
    # a TCP port: a pty's name may be an earlier test's line, and that
    # line's lock.)
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(tmp_path))
    with q4729.Simulator(paced=False, tcp=True) as sim, q4729.Module(sim.device) as module:
        sim.clear_received()
        with open(tmp_path / "DOD_MUTEX.lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            with pytest.raises(q4729.LockHeldError) as raised:
                module.read([4])
            fcntl.flock(lock, fcntl.LOCK_UN)
        assert "another program holds the serial lock DOD_MUTEX" in str(raised.value)
        assert sim.received_lines() == []
        assert module.channels[4].pole_zero == 0  # the lock given up, the line is there again
