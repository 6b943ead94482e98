# A module against the simulated one: what a read returns, and what every
# write, select and line puts on the wire (the simulator keeps each line it
# received).
import threading

import pytest
import q4729
from q4729 import Polarity, Stretcher


def test_a_read_returns_what_the_module_holds(sim, module):
    sim.set_channel(3, cfd_threshold=120, cfd_width=7, fine_gain=80, coarse_gain_timing=2,
                    input_polarity=1, stretcher=1)
    [settings] = module.read([3])
    assert settings.channel == 3
    assert settings.as_dict() == {
        "cfd_threshold": 120, "cfd_width": 7, "pole_zero": 0, "fine_gain": 80,
        "shaping_time": 0, "coarse_gain": 0, "coarse_gain_timing": 2,
        "input_polarity": Polarity.NEGATIVE, "stretcher": Stretcher.ENABLED}
    assert settings.input_polarity is Polarity.NEGATIVE
    # The multiplexed output goes back to its channel after a read-back.
    assert sim.received_lines() == ["N3", "N0"]


def test_a_q4729a_reads_its_output_polarity():
    with q4729.Simulator(board="A", paced=False) as sim, \
            q4729.Module(sim.device, board="A") as m:
        sim.set_channel(9, fine_gain=190, output_polarity=1)
        assert m.channels[9].output_polarity is Polarity.NEGATIVE
        assert m.channels[9].fine_gain == 190


@pytest.mark.parametrize("named, channels", [
    (None, list(range(16))), (5, [5]), ("0-2,9", [0, 1, 2, 9]), (slice(14, None), [14, 15]),
    ([7, 1], [7, 1]),
])
def test_reads_name_their_channels_as_q4729ctl_and_python_do(sim, module, named, channels):
    assert [s.channel for s in module.read(named)] == channels
    assert sim.received_lines() == [f"N{c}" for c in channels] + ["N0"]


def test_an_assignment_is_one_verified_write(sim, module):
    module.channels[3].cfd_threshold = 120
    assert sim.received_lines() == ["N3", "C120", "N0"]
    assert sim.channel(3).cfd_threshold == 120


def test_several_settings_go_in_the_tables_order(sim, module):
    module.channels[5].write(input_polarity=Polarity.NEGATIVE, fine_gain=80, cfd_threshold=7,
                             stretcher="enabled")
    assert sim.received_lines() == ["N5", "C7", "g80", "I1", "E1", "N0"]
    assert sim.channel(5) == q4729.ChannelSettings(5, "B", [7, 0, 0, 80, 0, 0, 0, 1, 1])


def test_a_write_on_the_mux_out_channel_needs_no_select_after_it(sim, module):
    module.channels[0].fine_gain = 9
    assert sim.received_lines() == ["N0", "g9"]


@pytest.mark.parametrize("value, written", [
    (50, [50, 50, 50]),
    ([10, 20, 30], [10, 20, 30]),
    (range(3), [0, 1, 2]),
])
def test_a_slice_writes_channel_after_channel(sim, module, value, written):
    module.channels[0:3].fine_gain = value
    assert sim.received_lines() == [
        "N0", f"g{written[0]}", "N1", f"g{written[1]}", "N2", f"g{written[2]}", "N0"]
    assert [sim.channel(c).fine_gain for c in range(3)] == written
    assert module.channels[0:3].fine_gain == written


@pytest.mark.parametrize("setting, value", [
    ("cfd_threshold", 256), ("fine_gain", 128), ("coarse_gain", 4), ("input_polarity", 2),
    ("pole_zero", -1),
])
def test_a_value_out_of_range_sends_nothing(sim, module, setting, value):
    with pytest.raises(ValueError, match="nothing was sent"):
        setattr(module.channels[2], setting, value)
    with pytest.raises(ValueError):
        module.channels[:].write(**{setting: [0] * 15 + [value]})
    assert sim.received_lines() == []


def test_mux_out_selects_and_is_selected_again(sim, module):
    module.mux_out = 7
    module.read([2])
    module.channels[4].cfd_threshold = 1
    assert module.mux_out == 7
    assert sim.received_lines() == ["N7", "N2", "N7", "N4", "C1", "N7"]
    with pytest.raises(ValueError):
        module.mux_out = 16


def test_send_returns_the_answer_as_it_came(sim, module):
    answer = module.send("N4")
    assert answer.startswith("N4\r\nCH 4 CFth=")
    assert answer.endswith("\r\n")
    assert module.mux_out == 4          # a typed select moves the multiplexed output
    with pytest.raises(q4729.RefusedError) as refused:
        module.send("C300")
    assert refused.value.line == "C300"
    assert "Error" in refused.value.answer
    with pytest.raises(ValueError, match="at most 255"):
        module.send("C" + "1" * 300)
    assert sim.received_lines() == ["N4", "C300"]


def test_export_copies_channel_0(sim, module):
    sim.set_channel(0, cfd_threshold=33, stretcher=1)
    module.export()
    assert sim.received_lines() == ["X1"]
    assert sim.channel(15) == q4729.ChannelSettings(15, "B", [33, 0, 0, 0, 0, 0, 0, 0, 1])


def test_two_modules_on_one_line_each_selected_when_it_speaks():
    with q4729.Simulator(modules=[3, (5, "A")], paced=False) as sim, \
            q4729.Line(sim.device) as line:
        front, back = line.module(3), line.module(5, board="A")
        front.channels[1].cfd_threshold = 11
        back.channels[1].write(cfd_threshold=22, output_polarity=Polarity.NEGATIVE)
        assert front.channels[1].cfd_threshold == 11
        assert sim.channel(1, address=3).cfd_threshold == 11
        assert sim.channel(1, address=5).output_polarity is Polarity.NEGATIVE
        assert sim.received_lines() == ["M3", "N1", "C11", "N0",
                                        "M5", "N1", "C22", "O1", "N0",
                                        "M3", "N1", "N0"]


def test_modules_of_one_device_name_share_its_line():
    with q4729.Simulator(modules=[3, 5], paced=False) as sim, \
            q4729.Module(sim.device, address=3) as front, \
            q4729.Module(sim.device, address=5) as back:
        front.channels[0].cfd_threshold = 1
        back.channels[0].cfd_threshold = 2
        assert sim.received_lines() == ["M3", "N0", "C1", "M5", "N0", "C2"]
        assert front.line is not back.line and front.is_open and back.is_open


def test_threads_on_one_line_never_interleave():
    with q4729.Simulator(modules=[3, 5], paced=False) as sim, \
            q4729.Line(sim.device) as line:
        modules = {3: line.module(3), 5: line.module(5)}

        def writes(address):
            for channel in range(3):
                modules[address].channels[channel].cfd_threshold = address * 10 + channel

        threads = [threading.Thread(target=writes, args=(a,)) for a in modules]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # Every C line went to the module selected last.
        selected = None
        for line_sent in sim.received_lines():
            if line_sent.startswith("M"):
                selected = int(line_sent[1:])
            elif line_sent.startswith("C"):
                assert int(line_sent[1:]) // 10 == selected
        for address in modules:
            assert [sim.channel(c, address=address).cfd_threshold for c in range(3)] == [
                address * 10 + c for c in range(3)]


def test_a_module_address_no_module_answers():
    with q4729.Simulator(modules=[3], paced=False) as sim, \
            q4729.Module(sim.device, address=4) as m:
        with pytest.raises(q4729.NoAnswerError, match="no answer to the module address 4"):
            m.read([0])
        assert sim.received_lines() == ["M4"]


def test_a_lost_link_is_opened_again_by_the_next_operation():
    with q4729.Simulator(tcp=True, paced=False) as sim, q4729.Module(sim.device) as m:
        assert sim.device == f"tcp://127.0.0.1:{sim.port}"
        m.read([0])
        sim.hang_up()
        with pytest.raises(q4729.LinkLostError) as lost:
            m.read([1])
        assert lost.value.line == "N1" and sim.device in str(lost.value)
        assert not m.is_open
        sim.set_channel(2, pole_zero=42)
        assert m.channels[2].pole_zero == 42


def test_the_link_is_closed_when_its_last_holder_lets_go(sim):
    with q4729.Line(sim.device) as line:
        with line.module() as m:
            assert m.is_open
        assert line.is_open
    assert not line.is_open
    # A second open of a held device fails: the first is closed by now.
    with q4729.Module(sim.device) as again:
        assert again.is_open
    # An operation opens the link it needs; close() closes it.
    lazy = q4729.Module(sim.device)
    lazy.read([0])
    assert lazy.is_open
    lazy.close()
    assert not lazy.is_open
