# What a notebook meets against the simulated module: completion that sends
# nothing, what is known without the line (cached, snapshot) and when it is
# forgotten, channels named by numpy arrays, repr.
import datetime
import json
import rlcompleter

import pytest
import q4729


@pytest.fixture(scope="module")
def ipython(tmp_path_factory):
    """An IPython shell of its own (its folder in a temporary one, no history)."""
    IPython = pytest.importorskip("IPython")
    from traitlets.config import Config
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("IPYTHONDIR", str(tmp_path_factory.mktemp("ipython")))
        config = Config()
        config.HistoryManager.enabled = False
        shell = IPython.core.interactiveshell.InteractiveShell.instance(config=config)
        yield shell


def ipython_completer(use_jedi):
    def complete(namespace, text, shell):
        from IPython.core.completer import provisionalcompleter
        shell.user_ns.update(namespace)
        shell.Completer.use_jedi = use_jedi
        with provisionalcompleter():
            # As the terminal and Jupyter ask: every completion with its type.
            return [(c.text, c.type) for c in shell.Completer.completions(text, len(text))]
    return complete


def jedi_completer(namespace, text, shell):
    jedi = pytest.importorskip("jedi")
    completions = jedi.Interpreter(text, [namespace]).complete()
    return [(c.name, c.type, c.description) for c in completions]


def rl_completer(namespace, text, shell):
    completer, found = rlcompleter.Completer(namespace), []
    while (match := completer.complete(text, len(found))) is not None:
        found.append(match)
    return found


@pytest.mark.parametrize("complete", [
    pytest.param(ipython_completer(True), id="ipython-jedi"),
    pytest.param(ipython_completer(False), id="ipython"),
    pytest.param(jedi_completer, id="jedi"),
    pytest.param(rl_completer, id="rlcompleter"),
])
@pytest.mark.parametrize("text", ["c.", "cs.", "c.cfd_", "cs.fine_gain", "m.channels[5]."])
def test_completion_sends_nothing(request, sim, module, complete, text):
    shell = request.getfixturevalue("ipython") if "ipython" in request.node.callspec.id else None
    namespace = {"m": module, "c": module.channels[5], "cs": module.channels[:]}
    found = complete(namespace, text, shell)
    assert sim.received_lines() == []
    if text in ("c.", "cs.", "c.cfd_"):
        assert any("cfd_threshold" in str(item) for item in found), found


def test_after_completion_a_read_still_asks_the_module(sim, module, ipython):
    c = module.channels[5]
    ipython_completer(True)({"c": c}, "c.", ipython)
    sim.set_channel(5, cfd_threshold=42)
    assert c.cfd_threshold == 42
    assert sim.received_lines() == ["N5", "N0"]


def learned(snapshot, channel, setting):
    return snapshot["channels"][channel]["settings"][setting]


def test_what_was_read_and_written_is_known_without_the_line(sim, module):
    before = datetime.datetime.now(datetime.timezone.utc)
    module.read([2])
    module.channels[5].write(cfd_threshold=120, input_polarity="NEGATIVE")
    sim.clear_received()

    assert module.channels[5].cached.cfd_threshold == 120
    assert module.channels[5].cached.input_polarity is q4729.Polarity.NEGATIVE
    assert module.channels[5].cached.fine_gain is None       # not written, not read
    assert [s.stretcher for s in module.channels[1:3].cached] == [None, q4729.Stretcher.DISABLED]
    snapshot = json.loads(json.dumps(module.snapshot()))
    assert sim.received_lines() == []
    assert learned(snapshot, 5, "input_polarity")["value"] == "NEGATIVE"
    assert learned(snapshot, 2, "cfd_width")["value"] == 0
    assert learned(snapshot, 7, "cfd_width") == {"value": None, "learned": None}
    when = datetime.datetime.fromisoformat(learned(snapshot, 5, "cfd_threshold")["learned"])
    assert before <= when <= datetime.datetime.fromisoformat(snapshot["taken"])
    assert (snapshot["device"], snapshot["board"], snapshot["address"], snapshot["is_open"]) == (
        sim.device, "B", None, True)
    assert snapshot["program"] == f"q4729 (Python) {q4729.__version__}"


def test_a_save_leaves_every_channel_known(sim, module, tmp_path):
    sim.set_channel(9, fine_gain=77)
    module.save(tmp_path / "run.setup")
    assert module.channels[9].cached.fine_gain == 77
    assert all(None not in s.as_dict().values() for s in module.channels[:].cached)


def test_a_mismatch_leaves_what_the_module_reported(sim, module):
    sim.set_faults(mismatch=1)
    with pytest.raises(q4729.MismatchError):
        module.channels[1].write(cfd_threshold=10, cfd_width=20)
    assert (module.channels[1].cached.cfd_threshold, module.channels[1].cached.cfd_width) == (
        11, 21)


def known(module, channel=5):
    return module.channels[channel].cached.cfd_threshold


@pytest.mark.parametrize("change, still_known", [
    (lambda m, sim: m.send("N3"), True),                       # a select changes nothing
    (lambda m, sim: m.send("C7"), False),                      # a typed line may change it
    (lambda m, sim: m.export(), False),
    (lambda m, sim: m.apply_text("N1\nC1\n"), False),
    (lambda m, sim: (m.close(), m.open()), False),             # the link opened again
    (lambda m, sim: m.channels[0].read(), True),
])
def test_what_may_have_changed_is_forgotten(sim, module, change, still_known):
    module.channels[5].cfd_threshold = 120
    change(module, sim)
    assert (known(module) == 120) == still_known


def test_a_write_that_fails_midway_forgets_what_it_wrote(sim, module):
    module.channels[4:6].cfd_threshold = 50
    sim.set_faults(silent=True)
    with pytest.raises(q4729.NoAnswerError):
        module.channels[4:6].cfd_threshold = 60
    assert (known(module, 4), known(module, 5)) == (None, None)


def test_two_objects_of_one_module_share_what_is_known(sim, module):
    other = q4729.Module(sim.device)
    other.channels[3].fine_gain = 90
    assert module.channels[3].cached.fine_gain == 90


def test_a_new_module_on_a_reused_name_starts_unknown(module, sim):
    module.channels[5].cfd_threshold = 120
    device = sim.device
    module.close()
    sim.close()
    with q4729.Simulator(paced=False) as again:
        if again.device != device:
            pytest.skip("the pseudo-terminal's name was not reused")
        with q4729.Module(again.device) as m:
            m.read([0])
            assert known(m) is None


def test_channels_named_by_numpy_arrays(sim, module):
    numpy = pytest.importorskip("numpy")
    assert [s.channel for s in module.read(numpy.arange(2))] == [0, 1]
    module.channels[numpy.array([3, 4])].fine_gain = numpy.array([10, 11])
    assert [sim.channel(c).fine_gain for c in (3, 4)] == [10, 11]


def test_a_bool_for_a_number_sends_nothing(sim, module):
    with pytest.raises(TypeError):
        module.channels[1].cfd_threshold = True
    assert sim.received_lines() == []


def test_repr_says_open(sim, module):
    assert repr(module) == f"<q4729.Module Q4729B on {sim.device!r}, open>"
    assert repr(module.line) == f"<q4729.Line {sim.device!r}, open>"
    module.close()
    assert repr(module).endswith(", closed>")
