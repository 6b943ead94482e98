# The package without a module: the parameter table, the checks a value
# passes before anything is sent, names, docstrings and stubs.
import ast
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest
import q4729

# A device that is never there: anything that tried to open it would raise
# OpenError, so a ValueError or TypeError here was raised before.
NOWHERE = "/nonexistent/q4729-test"


@pytest.mark.parametrize("board, name, letter, label, minimum, maximum, choices", [
    ("A", "cfd_threshold", "C", "CFth", 0, 255, None),
    ("B", "cfd_width", "W", "CFWdt", 0, 255, None),
    ("B", "pole_zero", "P", "P/Z", 0, 255, None),
    ("A", "fine_gain", "g", "F.G.", 0, 191, None),
    ("B", "fine_gain", "g", "F.G.", 0, 127, None),
    ("B", "shaping_time", "S", "SH", 0, 3, None),
    ("B", "coarse_gain", "G", "C.G.", 0, 3, None),
    ("A", "coarse_gain_timing", "T", "C.G.T.", 0, 3, None),
    ("B", "input_polarity", "I", "In.", 0, 1, ("POSITIVE", "NEGATIVE")),
    ("A", "output_polarity", "O", "Out.", 0, 1, ("POSITIVE", "NEGATIVE")),
    ("B", "stretcher", "E", "STR.", 0, 1, ("DISABLED", "ENABLED")),
])
def test_parameters_come_from_the_table(board, name, letter, label, minimum, maximum, choices):
    p = q4729.PARAMETERS[board][name]
    assert (p.letter, p.label, p.minimum, p.maximum, p.choices) == (
        letter, label, minimum, maximum, choices)
    assert p.range == range(minimum, maximum + 1)


@pytest.mark.parametrize("board, last", [("A", "output_polarity"), ("B", "stretcher")])
def test_settings_in_the_windows_column_order(board, last):
    assert list(q4729.PARAMETERS[board]) == [
        "cfd_threshold", "cfd_width", "pole_zero", "fine_gain", "shaping_time", "coarse_gain",
        "coarse_gain_timing", "input_polarity", last]


def test_enum_members_are_the_tables_choice_items():
    for table in q4729.PARAMETERS.values():
        for p in table.values():
            if p.choices:
                assert tuple(m.name for m in p.enum) == p.choices
                assert p.values == (p.enum(0), p.enum(1))


@pytest.mark.parametrize("board, setting, value, error", [
    ("B", "cfd_threshold", 256, ValueError),
    ("B", "cfd_threshold", -1, ValueError),
    ("B", "fine_gain", 128, ValueError),    # 0-191 on a Q4729A only
    ("A", "fine_gain", 192, ValueError),
    ("B", "coarse_gain", 4, ValueError),
    ("B", "input_polarity", 2, ValueError),
    ("B", "input_polarity", q4729.Stretcher.ENABLED, TypeError),
    ("B", "stretcher", q4729.Polarity.NEGATIVE, TypeError),
    ("B", "cfd_threshold", 1.5, TypeError),
    ("B", "shaping_time", "2", TypeError),
    ("B", "cfd_threshold", True, TypeError),   # would go out as C1
    ("A", "coarse_gain", False, TypeError),
])
def test_a_value_the_module_would_not_take_is_refused_before_anything(board, setting, value,
                                                                        error):
    m = q4729.Module(NOWHERE, board=board)
    with pytest.raises(error):
        setattr(m.channels[4], setting, value)
    with pytest.raises(error):
        m.channels[:].write(**{setting: value})
    assert not m.is_open


def test_a_bulk_write_checks_every_channels_value_first():
    m = q4729.Module(NOWHERE)
    with pytest.raises(ValueError, match="300 is outside 0-255"):
        m.channels[:].cfd_threshold = [10] * 15 + [300]
    with pytest.raises(ValueError, match="3 values for 16 channels"):
        m.channels[:].cfd_threshold = [1, 2, 3]


@pytest.mark.parametrize("board, missing", [("A", "stretcher"), ("B", "output_polarity")])
def test_the_other_variants_setting_is_no_attribute(board, missing):
    m = q4729.Module(NOWHERE, board=board)
    with pytest.raises(AttributeError):
        getattr(m.channels[0], missing)
    with pytest.raises(AttributeError):
        setattr(m.channels[0], missing, 1)
    with pytest.raises(TypeError):
        m.channels[0].write(**{missing: 1})
    settings = q4729.ChannelSettings(0, board, [0] * 9)
    with pytest.raises(AttributeError):
        getattr(settings, missing)
    assert missing not in dir(m.channels[0])


def test_channels_index_as_sequences_do():
    channels = q4729.Module(NOWHERE).channels
    assert len(channels) == 16
    assert channels[-1].index == 15
    assert channels[2:5].indices == (2, 3, 4)
    assert channels[::4][1:].indices == (4, 8, 12)
    assert channels[0, 3, 5].indices == (0, 3, 5)
    assert [c.index for c in channels[14:]] == [14, 15]
    with pytest.raises(IndexError):
        channels[16]
    with pytest.raises(TypeError):
        channels["3"]


@pytest.mark.parametrize("board, address, error", [
    ("C", None, ValueError), ("Q4729C", None, ValueError), ("B", 17, ValueError),
    ("B", -1, ValueError), ("B", "3", TypeError), ("B", True, TypeError),
])
def test_module_arguments_are_checked(board, address, error):
    with pytest.raises(error):
        q4729.Module(NOWHERE, board=board, address=address)


@pytest.mark.parametrize("given, board", [("a", "A"), ("Q4729A", "A"), ("q4729b", "B")])
def test_boards_are_named_as_q4729ctl_takes_them(given, board):
    assert q4729.Module(NOWHERE, board=given).board == board


def test_a_device_that_cannot_be_opened():
    with pytest.raises(q4729.OpenError) as raised:
        q4729.Module(NOWHERE).open()
    assert raised.value.device == NOWHERE
    assert NOWHERE in str(raised.value)


def test_every_public_name_says_what_it_is():
    for name in q4729.__all__:
        item = getattr(q4729, name)
        if isinstance(item, type):
            assert item.__doc__ and item.__doc__.strip(), name
            for attribute, value in vars(item).items():
                if not attribute.startswith("_") and (callable(value) or
                                                      isinstance(value, property)):
                    assert value.__doc__, f"{name}.{attribute}"
    assert "0-191 on a Q4729A, 0-127 on a Q4729B" in q4729.Channel.fine_gain.__doc__


def test_the_stubs_name_what_the_package_has():
    stubs = ast.parse((pathlib.Path(q4729.__file__).parent / "__init__.pyi").read_text())
    named = {node.name for node in stubs.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    named |= {target.id for node in stubs.body if isinstance(node, ast.AnnAssign)
              for target in [node.target]}
    assert named >= set(q4729.__all__)
    for node in stubs.body:
        if isinstance(node, ast.ClassDef) and node.name in ("Module", "Channel", "Channels"):
            members = {item.name for item in node.body if isinstance(item, ast.FunctionDef)}
            members |= {item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}
            public = {n for n in dir(getattr(q4729, node.name)) if not n.startswith("_")}
            assert members >= public, node.name


def _import_copy(tmp_path, rename):
    """Imports a copy of the package whose extension is renamed (or removed)."""
    copy = tmp_path / "q4729"
    shutil.copytree(pathlib.Path(q4729.__file__).parent, copy,
                    ignore=shutil.ignore_patterns("__pycache__"))
    for extension in copy.glob("_q4729.*"):
        if rename:
            extension.rename(copy / rename)
        else:
            extension.unlink()
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(tmp_path)
    return subprocess.run([sys.executable, "-c", "import q4729"], cwd=tmp_path, env=env,
                          capture_output=True, text=True)


def test_an_extension_built_for_another_python_says_which(tmp_path):
    this = "{}.{}".format(*sys.version_info[:2])
    other = (3, 8) if sys.version_info[:2] != (3, 8) else (3, 7)
    name = f"_q4729.cpython-{other[0]}{other[1]}-x86_64-linux-gnu.so"
    done = _import_copy(tmp_path, name)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ")
    assert f"built for CPython {other[0]}.{other[1]} ({name})" in last
    assert f"this is CPython {this} ({sys.executable}" in last
    assert "pip install" in last


def test_a_package_without_its_extension_says_so(tmp_path):
    done = _import_copy(tmp_path, None)
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: ") and "has no extension _q4729" in last


def test_the_choices_read_as_their_names_and_count_as_their_ints():
    negative = q4729.Polarity.NEGATIVE
    assert (str(negative), f"{negative}", f"{negative:>9}") == ("NEGATIVE", "NEGATIVE", " NEGATIVE")
    assert (f"{negative:d}", negative + 0, negative == 1) == ("1", 1, True)
    assert str(q4729.Stretcher.ENABLED) == "ENABLED"
    settings = q4729.ChannelSettings(0, "B", [1, 2, 3, 4, 0, 1, 2, 1, 0])
    assert settings.as_dict(choice_names=True)["input_polarity"] == "NEGATIVE"
    assert settings.as_dict()["stretcher"] is q4729.Stretcher.DISABLED


def test_a_table_of_channels_in_pandas_shows_the_choices_by_name():
    pandas = pytest.importorskip("pandas")
    rows = [q4729.ChannelSettings(c, "B", [c, 0, 0, 0, 0, 0, 0, c % 2, 0]).as_dict(
        choice_names=True) for c in range(4)]
    frame = pandas.DataFrame(rows)
    assert list(frame["input_polarity"]) == ["POSITIVE", "NEGATIVE", "POSITIVE", "NEGATIVE"]
    assert frame["cfd_threshold"].dtype.kind == "i"


@pytest.mark.parametrize("key, indices", [
    (range(2, 5), (2, 3, 4)), ((0, 3), (0, 3)), ([15, -1], (15, 15)), (iter([7]), (7,)),
])
def test_any_sequence_of_ints_names_channels(key, indices):
    assert q4729.Module(NOWHERE).channels[key].indices == indices


def test_numpy_ints_and_arrays_name_channels():
    numpy = pytest.importorskip("numpy")
    channels = q4729.Module(NOWHERE).channels
    assert channels[numpy.arange(3)].indices == (0, 1, 2)
    assert channels[numpy.array([4, 9])].indices == (4, 9)
    assert channels[numpy.int64(5)].index == 5
    assert channels[numpy.array(6)].index == 6
    with pytest.raises(TypeError):
        channels[numpy.array([True, False])]
    with pytest.raises(TypeError):
        setattr(channels[0], "cfd_threshold", numpy.bool_(True))


@pytest.mark.parametrize("make", [lambda: q4729.Module(NOWHERE, address=3),
                                  lambda: q4729.Line(NOWHERE)])
def test_repr_says_open_or_closed(make):
    assert repr(make()).endswith(", closed>")


def test_a_snapshot_of_a_module_never_reached_is_json_and_knows_nothing():
    m = q4729.Module(NOWHERE, board="A", address=3)
    snapshot = json.loads(json.dumps(m.snapshot()))
    assert not m.is_open
    assert {k: snapshot[k] for k in ("package", "version", "device", "board", "address",
                                     "is_open", "mux_out")} == {
        "package": "q4729", "version": q4729.__version__, "device": NOWHERE, "board": "A",
        "address": 3, "is_open": False, "mux_out": 0}
    assert [c["channel"] for c in snapshot["channels"]] == list(range(16))
    assert list(snapshot["channels"][0]["settings"]) == list(q4729.PARAMETERS["A"])
    assert all(s == {"value": None, "learned": None}
               for c in snapshot["channels"] for s in c["settings"].values())
    assert m.channels[2].cached.cfd_threshold is None
