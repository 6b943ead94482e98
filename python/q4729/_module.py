"""Lines, modules and channels: what a script drives."""

import datetime
import enum
import operator
import os
import sys

from . import _q4729
from ._errors import MismatchError, UnconfirmedError
from ._records import (CHANNEL_COUNT, MAX_MODULE_ADDRESS, PARAMETERS, ApplyOutcome,
                       ChannelSettings, Difference, Polarity, RefusedLine, Stretcher,
                       _BOARD_CODES, _is_bool)

# Every setting name of either variant, in the table's order.
_ALL_SETTINGS = tuple(dict.fromkeys([*PARAMETERS["A"], *PARAMETERS["B"]]))


class _Known:
    """What this process last learned of one module's settings, for one
    opening of its link: {(channel, setting): (value, when)}."""

    __slots__ = ("opening", "values")

    def __init__(self):
        self.opening = None
        self.values = {}


# By (device, address, board): every Module object of one module shares it.
_KNOWN = {}


def _now():
    return datetime.datetime.now(datetime.timezone.utc)


# Completers look at an object's attributes to list or describe them: jedi
# (IPython, Jupyter, editors) gets each one's value for its type, IPython's
# own evaluates, rlcompleter before 3.10 gets every match. A setting read by
# one of them must not talk to the module.
_COMPLETERS = ("jedi.", "IPython.core.completer", "IPython.core.guarded_eval", "rlcompleter",
               "_pyrepl.", "bpython.")


def _for_completer():
    """Whether a completer is what reads the attribute (anywhere up the stack)."""
    frame = sys._getframe(2)
    while frame is not None:
        if frame.f_globals.get("__name__", "").startswith(_COMPLETERS):
            return True
        frame = frame.f_back
    return False


def _board_letter(board):
    """"A" or "B" for a variant named A, B, Q4729A or Q4729B (any case)."""
    code = _q4729.parse_board(board) if isinstance(board, str) else None
    if code is None:
        raise ValueError(f"board wants A or B (Q4729A, Q4729B), not {board!r}")
    return "A" if code == _q4729.BOARD_A else "B"


def _address(address):
    if address is None:
        return None
    if isinstance(address, bool) or not hasattr(address, "__index__"):
        raise TypeError(f"a module address is an int {_q4729.address_range_text()} or None, "
                        f"not {address!r}")
    address = operator.index(address)
    if not 0 <= address <= MAX_MODULE_ADDRESS:
        raise ValueError(f"module address {address} is no address {_q4729.address_range_text()}")
    return address


def _as_index(value):
    """`value` as an int when it is one (numpy's ints and 0-d arrays too), else None."""
    if _is_bool(value):
        return None
    try:
        return operator.index(value)
    except TypeError:
        return None


def _channel(index):
    """A channel number, counted from the end when negative, as a list's."""
    number = _as_index(index)
    if number is None:
        raise TypeError(f"a channel is an int {_q4729.channel_range_text()}, not {index!r}")
    if -CHANNEL_COUNT <= number < 0:
        number += CHANNEL_COUNT
    if not 0 <= number < CHANNEL_COUNT:
        raise IndexError(f"channel {index} is no channel {_q4729.channel_range_text()}")
    return number


def _channels(named):
    """The channels a read or a write names: None for all, a channel, a slice,
    "0-3,7" (q4729ctl's --channels), Channel and Channels objects, or any
    iterable of these (a list, a tuple, a range, a numpy array)."""
    if named is None:
        return list(range(CHANNEL_COUNT))
    if isinstance(named, Channel):
        return [named.index]
    if isinstance(named, Channels):
        return list(named.indices)
    if isinstance(named, slice):
        return list(range(CHANNEL_COUNT)[named])
    if isinstance(named, str):
        return _q4729.parse_channels(named)
    if _as_index(named) is not None or _is_bool(named) or isinstance(named, (bytes, bytearray)):
        return [_channel(named)]
    try:
        items = iter(named)
    except TypeError:
        raise TypeError(f"channels are named by ints, slices, a text as \"0-3,7\" or a sequence "
                        f"of ints, not {named!r}") from None
    channels = []
    for item in items:
        channels.extend(_channels(item) if isinstance(item, (Channel, Channels)) else
                        [_channel(item)])
    return channels


def _scalar(value):
    """Whether a value given to several channels is one value for all."""
    if isinstance(value, (str, bytes, enum.Enum)):
        return True
    try:
        operator.index(value)
    except TypeError:
        return False
    return True


class Line:
    """One serial line (or network serial port) that one or more modules
    share, each with its own module address.

    Line(device) takes a serial device name ("/dev/ttyUSB0") or
    "tcp://HOST:PORT" for a module behind a network serial server. Every
    Line and Module of one device name in this process uses the same link:
    their exchanges never interleave, and a module's address is sent again
    whenever another module of the line spoke last.

    As a context manager it opens the link and closes it again; the link is
    closed once no Line or Module that opened it holds it. An operation of a
    module opens the link itself when it is closed (also after a lost link);
    close() closes such a link, or it closes when the last Line and Module of
    the device name are gone.

        with q4729.Line("/dev/ttyUSB0") as line:
            front, back = line.module(3), line.module(5, board="A")
            front.channels[0].fine_gain = 80
            print(back.read([0, 1]))
    """

    __slots__ = ("_state", "_held")

    def __init__(self, device):
        if not isinstance(device, str):
            device = os.fspath(device)
        self._state = _q4729.LineState(device)
        self._held = False

    @property
    def device(self):
        """The device name the line was made with."""
        return self._state.device

    @property
    def is_open(self):
        """Whether the link is open (by this Line or by any module on it)."""
        return self._state.is_open

    def open(self):
        """Opens the link (OpenError when it cannot be opened); returns the line."""
        if not self._held:
            self._state.hold(_q4729.BOARD_B)
            self._held = True
        return self

    def close(self):
        """Gives the link up; it closes when no one else holds it."""
        held, self._held = self._held, False
        self._state.release(held)

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def module(self, address=None, board="B"):
        """The module of this line at `address` (0-16; None: the module that
        answers without one, on a line of one module), a Q4729A or a Q4729B."""
        return Module(self, board=board, address=address)

    def __repr__(self):
        return f"<q4729.Line {self.device!r}, {'open' if self.is_open else 'closed'}>"


class Module:
    """A Q4729 module: sixteen channels on a serial line or a network port.

    Module(device, board="B", address=None) takes a serial device name or
    "tcp://HOST:PORT" (or a Line, as line.module does), the board variant
    (A or B) and the module address sent before its exchanges (0-16; None
    sends none: a line of one module). As a context manager it opens the
    link and closes it again.

        with q4729.Module("/dev/ttyUSB0", board="B", address=3) as m:
            m.channels[5].cfd_threshold = 120       # a verified write
            m.channels[5].write(fine_gain=80, coarse_gain=2)
            m.channels[:].input_polarity = q4729.Polarity.NEGATIVE
            for ch in m.read():
                print(ch.channel, ch.cfd_threshold, ch.fine_gain)

    Every write goes through the control core's verified write: each setting
    is sent and its read-back checked; MismatchError tells of a value the
    module reported otherwise. A value outside the setting's range raises
    ValueError before anything is sent. A failed exchange raises a
    q4729.Error subclass (NoAnswerError, RefusedError, UnreadableError,
    OtherVariantError, LinkLostError). Exchanges release the interpreter's
    lock; Ctrl-C ends a read-back, a write over several channels, a save,
    an apply or a verify at its next line or channel (KeyboardInterrupt).

    The channel on the multiplexed output (mux_out) is selected again after
    every read, write and setup, as the window does after a read-back.
    """

    __slots__ = ("_line", "_board", "_code", "_address", "_mux_out", "_held")

    def __init__(self, device, board="B", address=None):
        self._line = device if isinstance(device, Line) else Line(device)
        self._board = _board_letter(board)
        self._code = _BOARD_CODES[self._board]
        self._address = _address(address)
        self._mux_out = 0
        self._held = False

    # -------------------------------------------------------- identity --

    @property
    def device(self):
        """The device name of the module's line."""
        return self._line.device

    @property
    def line(self):
        """The Line the module is on."""
        return self._line

    @property
    def board(self):
        """The board variant, "A" (Q4729A) or "B" (Q4729B)."""
        return self._board

    @property
    def address(self):
        """The module address sent before the module's exchanges, or None."""
        return self._address

    @property
    def parameters(self):
        """The parameter table of the module's variant (q4729.PARAMETERS[board])."""
        return PARAMETERS[self._board]

    @property
    def is_open(self):
        """Whether the module's link is open."""
        return self._line.is_open

    @property
    def channels(self):
        """All sixteen channels: channels[5] is one, channels[2:6] and
        channels[:] several (Channel, Channels)."""
        return Channels(self, range(CHANNEL_COUNT))

    # ------------------------------------------------------------ link --

    def open(self):
        """Opens the link (OpenError when it cannot be opened); returns the module."""
        if not self._held:
            self._line._state.hold(self._code)
            self._held = True
        return self

    def close(self):
        """Gives the link up; it closes when no other module or line holds it
        (also a link that an operation opened)."""
        held, self._held = self._held, False
        self._line._state.release(held)

    def __enter__(self):
        return self.open()

    def __exit__(self, *exc):
        self.close()

    def _call(self, operation, *args):
        address = -1 if self._address is None else self._address
        return getattr(self._line._state, operation)(self._code, address, self._mux_out, *args)

    # ------------------------------------------------- what is known --

    def _known(self):
        """What this process learned of the module since its link last
        opened (before that it may be out of date: switched off and on,
        changed by another program, another module on the name)."""
        key = (self.device, self._address, self._board)
        known = _KNOWN.get(key)
        if known is None:
            known = _KNOWN[key] = _Known()
        opening = self._line._state.opening
        if known.opening != opening:
            known.values.clear()
            known.opening = opening
        return known

    def _learn(self, items):
        """Keeps (channel, setting, value) as learned now."""
        values, when = self._known().values, _now()
        for channel, name, value in items:
            values[(channel, name)] = (value, when)

    def _learn_read(self, read):
        settings = [ChannelSettings(channel, self._board, values) for channel, values in read]
        self._learn((s.channel, name, value) for s in settings
                    for name, value in s.as_dict().items())
        return settings

    def _forget(self, channels=None, pairs=()):
        """Forgets what an operation may have changed: everything, the
        channels named, or (channel, setting) pairs."""
        values = self._known().values
        if channels is None and not pairs:
            values.clear()
            return
        for key in list(values):
            if (channels is not None and key[0] in channels) or key in pairs:
                values.pop(key, None)  # another thread may have forgotten it first

    def _cached(self, channel):
        values = self._known().values
        return ChannelSettings(channel, self._board,
                               [values.get((channel, name), (None, None))[0]
                                for name in PARAMETERS[self._board]])

    def _stand_in(self, channel, name):
        """What a completer gets for a setting: the value last learned, else a
        value of the setting's type; never an exchange."""
        value = self._known().values.get((channel, name), (None, None))[0]
        if value is None:
            parameter = PARAMETERS[self._board][name]
            value = parameter.value(parameter.minimum)
        return value

    def snapshot(self):
        """Everything this object knows of the module, without an exchange,
        as a dict that json.dumps takes (a run's metadata):

            package, version, sdk_revision, program -- what wrote it
            taken -- when (ISO 8601, UTC)
            device, board ("A", "B"), address (None: none sent), is_open, mux_out
            channels -- sixteen {"channel": N, "settings": {NAME: {"value": V,
                        "learned": TIME}}}, V an int or a choice's name
                        ("NEGATIVE"), TIME when the module reported it (read
                        back, or confirmed a write); both None for a setting
                        not learned since the link opened

        A value is forgotten when something could have changed it since: a
        line sent with send() (but a channel select), export(), apply(), a
        write that failed midway, the link reopened.
        """
        values = self._known().values
        channels = []
        for channel in range(CHANNEL_COUNT):
            settings = {}
            for name in PARAMETERS[self._board]:
                value, when = values.get((channel, name), (None, None))
                settings[name] = {
                    "value": value.name if isinstance(value, enum.Enum) else value,
                    "learned": when.isoformat() if when is not None else None,
                }
            channels.append({"channel": channel, "settings": settings})
        return {
            "package": __package__,
            "version": _q4729.VERSION,
            "sdk_revision": _q4729.SDK_REVISION,
            "program": _q4729.PROGRAM,
            "taken": _now().isoformat(),
            "device": self.device,
            "board": self._board,
            "address": self._address,
            "is_open": self.is_open,
            "mux_out": self._mux_out,
            "channels": channels,
        }

    # ------------------------------------------------------ operations --

    def read(self, channels=None):
        """Reads channels back and returns their settings, one ChannelSettings
        per channel in the order asked.

        channels: None for all sixteen, a channel, an iterable of channels,
        a slice, or a text as q4729ctl's --channels takes it ("0-3,7,12-15").
        """
        numbers = _channels(channels)
        if not numbers:
            return []
        return self._learn_read(self._call("read", numbers))

    def _write(self, writes):
        """Writes {channel: {setting: value}}, every value checked first."""
        table = PARAMETERS[self._board]
        plan, written = [], {}
        for channel, settings in writes.items():
            steps = []
            for name, value in settings.items():
                parameter = table.get(name)
                if parameter is None:
                    raise TypeError(f"a Q4729{self._board} channel has no setting {name!r} "
                                    f"(it has {', '.join(table)})")
                number = parameter.check(value)
                steps.append((parameter._index, number))
                written[(channel, name)] = parameter.value(number)
            steps.sort()
            if steps:
                plan.append((channel, steps))
        if not plan:
            return
        try:
            self._call("write", plan)
        except MismatchError as mismatch:
            # Every channel was written: the module holds what it reported.
            written.update({(m.channel, m.setting): m.read for m in mismatch.mismatches})
            self._learn((c, n, v) for (c, n), v in written.items())
            raise
        except BaseException:
            self._forget(pairs=set(written))  # how far it came is not known
            raise
        self._learn((c, n, v) for (c, n), v in written.items())

    @property
    def mux_out(self):
        """The channel on the multiplexed output. Setting it selects that
        channel ("N<channel>"); reads, writes and setups select it again at
        their end. A sent "N" line (send) moves it too."""
        return self._mux_out

    @mux_out.setter
    def mux_out(self, channel):
        if isinstance(channel, bool) or not hasattr(channel, "__index__"):
            raise TypeError(f"mux_out is a channel {_q4729.channel_range_text()}, not {channel!r}")
        channel = operator.index(channel)
        if not 0 <= channel < CHANNEL_COUNT:
            raise ValueError(f"mux_out: {channel} is no channel {_q4729.channel_range_text()}")
        self._call("select_channel", channel)
        self._mux_out = channel

    def export(self):
        """Copies channel 0's settings to every channel ("X1")."""
        try:
            self._call("export")
        finally:
            self._forget(channels=set(range(1, CHANNEL_COUNT)))

    def send(self, line):
        """Sends one command line as typed ("C120", "N3") and returns the
        module's answer as it came, echo included ("N3\\r\\nCH 3 ...\\r\\n").

        RefusedError when the module answers "Error", NoAnswerError when it
        stays silent; ValueError (nothing sent) for a line the module cannot
        take as written (over 255 characters, characters beyond U+00FF).
        """
        try:
            answer, channel = self._call("send", line)
        except BaseException:
            self._forget()
            raise
        if channel is not None:
            self._mux_out = channel
        elif answer:
            self._forget()  # a typed line may change any setting
        return answer

    def setup_text(self):
        """Reads every channel back and returns the setup, as save writes it."""
        text, read = self._call("setup_text")
        self._learn_read(read)
        return text

    def save(self, path):
        """Reads every channel back and writes a setup file, whole or not at
        all (the old file stays as it was when anything fails). q4729ctl,
        the window's Download and apply read it."""
        self._learn_read(self._call("save", os.fsencode(path)))

    def apply(self, path, check=True):
        """Sends a setup or command file line by line, each answer checked,
        and returns how it went (an ApplyOutcome: the lines confirmed,
        unconfirmed, refused and not sent).

        When the module refused a line ("Error"), did not confirm one or a
        line was held back, it raises UnconfirmedError (its `outcome` tells
        which), unless check is False: then the outcome is returned as it is.
        A file whose header names the other variant, or that holds another
        module's M lines, raises SetupError before anything is sent. A lost
        link or a silent module ends it at that line with the exception of
        the cause (its `outcome` tells how far it came, `unconfirmed` the
        lines not confirmed before).
        """
        return self._apply(False, "", os.fsencode(path), check, os.fsdecode(path))

    def apply_text(self, text, name="<text>", check=True):
        """apply() for a setup given as text (or bytes); `name` names it in
        messages."""
        return self._apply(True, name, _setup_bytes(text), check, name)

    def _apply(self, is_text, name, source, check, shown):
        try:
            fields = self._call("apply", is_text, name, source)
        finally:
            self._forget()  # a setup may set anything
        outcome = ApplyOutcome._from(fields)
        if check and not outcome.complete:
            raise self._unconfirmed_error(outcome, shown, len(fields["lines"]))
        return outcome

    def _unconfirmed_error(self, outcome, shown, total):
        where = f"{self.device}: " + (f"module {self._address}: " if self._address is not None
                                      else "")
        parts = [line.text for line in outcome.unconfirmed]
        if outcome.not_sent:
            parts.append("not sent: line " + ", ".join(str(line.line_number)
                                                      for line in outcome.not_sent))
        bad = len(outcome.unconfirmed) + len(outcome.not_sent)
        first = (outcome.unconfirmed or outcome.not_sent)[0]
        return UnconfirmedError(
            f"{where}{shown}: {bad} of {total} lines not confirmed: " + "; ".join(parts),
            device=self.device, module=self._address, line=first.line,
            unconfirmed=outcome.unconfirmed, outcome=outcome)

    def verify(self, path):
        """Compares the module with what a setup or command file would leave
        in it, reading only the channels the file touches; writes nothing.

        Returns the lines the module would refuse (RefusedLine) and then
        every setting that differs (Difference); an empty list when the
        module holds the setup.
        """
        return self._verify(False, "", os.fsencode(path))

    def verify_text(self, text, name="<text>"):
        """verify() for a setup given as text (or bytes)."""
        return self._verify(True, name, _setup_bytes(text))

    def _verify(self, is_text, name, source):
        found = []
        for item in self._call("verify", is_text, name, source):
            if item["refused_line"]:
                found.append(RefusedLine._from(item))
            else:
                found.append(Difference._from(item, self._board))
        return found

    def __repr__(self):
        address = "" if self._address is None else f" address {self._address}"
        state = "open" if self.is_open else "closed"
        return f"<q4729.Module Q4729{self._board} on {self.device!r}{address}, {state}>"


def _setup_bytes(text):
    if isinstance(text, str):
        return text.encode("utf-8")
    return bytes(text)


class Channel:
    """One channel of a module (module.channels[5]).

    Each setting is an attribute: reading it reads the channel back from the
    module, assigning it writes it with the verified write.

        ch = m.channels[5]
        ch.cfd_threshold = 120
        ch.write(fine_gain=80, coarse_gain=2)   # several, in the table's order
        print(ch.read())                        # every setting, one read-back

    output_polarity is a Q4729A's, stretcher a Q4729B's; the other
    variant's raises AttributeError.
    """

    __slots__ = ("_module", "_index")

    def __init__(self, module, index):
        self._module = module
        self._index = _channel(index)

    @property
    def module(self):
        """The module the channel is on."""
        return self._module

    @property
    def index(self):
        """The channel's number, 0-15."""
        return self._index

    def read(self):
        """Reads the channel back: a ChannelSettings."""
        return self._module.read([self._index])[0]

    @property
    def cached(self):
        """The channel's settings as last learned (read back, or written and
        confirmed), without asking the module: a ChannelSettings, None for
        a setting not learned since the link opened (Module.snapshot tells
        when each was learned)."""
        return self._module._cached(self._index)

    def write(self, **settings):
        """Writes several settings (by name) in one go, in the table's order,
        each one's read-back checked."""
        self._module._write({self._index: settings})

    def _setting(self, name):
        if name not in PARAMETERS[self._module.board]:
            raise AttributeError(f"a Q4729{self._module.board} channel has no setting {name!r}")

    def __dir__(self):
        names = set(object.__dir__(self)) - set(_ALL_SETTINGS)
        return sorted(names | set(PARAMETERS[self._module.board]))

    def __eq__(self, other):
        if not isinstance(other, Channel):
            return NotImplemented
        return self._module is other._module and self._index == other._index

    def __hash__(self):
        return hash((id(self._module), self._index))

    def __repr__(self):
        return f"<q4729.Channel {self._index} of {self._module!r}>"


class Channels:
    """Several channels of a module (module.channels, module.channels[2:6],
    module.channels[0, 3, 5]).

    Reading a setting reads them back and gives a list, one value per
    channel; assigning one value writes it to every channel, a sequence of
    as many values as channels writes one to each.

        m.channels[:].fine_gain = 80
        m.channels[0:4].cfd_threshold = [100, 110, 120, 130]
        m.channels[:8].write(coarse_gain=2, shaping_time=1)
        thresholds = m.channels[:].cfd_threshold

    Indexing gives a Channel (an int) or Channels (a slice, a tuple or list
    of ints); iterating gives each Channel.
    """

    __slots__ = ("_module", "_indices")

    def __init__(self, module, indices):
        self._module = module
        self._indices = tuple(_channels(list(indices)))

    @property
    def module(self):
        """The module the channels are on."""
        return self._module

    @property
    def indices(self):
        """The channels' numbers, in order."""
        return self._indices

    def __len__(self):
        return len(self._indices)

    def __iter__(self):
        return (Channel(self._module, i) for i in self._indices)

    def __getitem__(self, key):
        if isinstance(key, slice):
            return Channels(self._module, self._indices[key])
        if _as_index(key) is None and not isinstance(key, (str, bytes)) and \
                hasattr(key, "__iter__") and not _is_bool(key):
            return Channels(self._module, [self._indices[_position(k, len(self))] for k in key])
        return Channel(self._module, self._indices[_position(key, len(self))])

    def read(self):
        """Reads the channels back: one ChannelSettings each, in order."""
        return self._module.read(self._indices)

    @property
    def cached(self):
        """The channels' settings as last learned, without asking the module:
        one ChannelSettings each (None for a setting not learned)."""
        return [self._module._cached(i) for i in self._indices]

    def write(self, **settings):
        """Writes settings (by name) to every channel, channel after channel:
        a value for all, or a sequence of one value per channel."""
        per_channel = {i: {} for i in self._indices}
        for name, value in settings.items():
            for index, item in zip(self._indices, self._spread(name, value)):
                per_channel[index][name] = item
        self._module._write(per_channel)

    def _spread(self, name, value):
        if _scalar(value):
            return [value] * len(self._indices)
        values = list(value)
        if len(values) != len(self._indices):
            raise ValueError(f"{name}: {len(values)} values for {len(self._indices)} channels")
        return values

    def _setting(self, name):
        if name not in PARAMETERS[self._module.board]:
            raise AttributeError(f"a Q4729{self._module.board} channel has no setting {name!r}")

    def __dir__(self):
        names = set(object.__dir__(self)) - set(_ALL_SETTINGS)
        return sorted(names | set(PARAMETERS[self._module.board]))

    def __repr__(self):
        return f"<q4729.Channels {list(self._indices)} of {self._module!r}>"


def _position(key, length):
    position = _as_index(key)
    if position is None:
        raise TypeError(f"channels are indexed by ints, slices and sequences of ints, "
                        f"not {key!r}")
    if not -length <= position < length:
        raise IndexError(f"channel index {key} out of range")
    return position


def _doc(name):
    """A setting's attribute text, from the parameter table."""
    variants = [PARAMETERS[b][name] for b in ("A", "B") if name in PARAMETERS[b]]
    first = variants[0]
    if first.enum is not None:
        values = f"a {first.enum.__name__} ({', '.join(first.choices)})"
    elif len(variants) == 2 and variants[0].maximum != variants[1].maximum:
        values = (f"an int, {variants[0].minimum}-{variants[0].maximum} on a Q4729A, "
                  f"{variants[1].minimum}-{variants[1].maximum} on a Q4729B")
    else:
        values = f"an int, {first.minimum}-{first.maximum}"
    only = f" Q4729{variants[0].board} only." if len(variants) == 1 else ""
    return f"{first.label} (command {first.letter}): {values}.{only}"


def _setting_type(name):
    return {"input_polarity": Polarity, "output_polarity": Polarity,
            "stretcher": Stretcher}.get(name, int)


def _channel_property(name):
    def get(self):
        self._setting(name)
        if _for_completer():
            return self._module._stand_in(self._index, name)
        return getattr(self.read(), name)

    def set(self, value):
        self._setting(name)
        self.write(**{name: value})

    # The type a completer shows without calling get (jedi 0.19 and later).
    get.__annotations__ = {"return": _setting_type(name)}
    return property(get, set, doc=_doc(name) + " Read back from the module; assigning writes it.")


def _channels_property(name):
    def get(self):
        self._setting(name)
        if _for_completer():
            return [self._module._stand_in(i, name) for i in self._indices]
        return [getattr(settings, name) for settings in self.read()]

    def set(self, value):
        self._setting(name)
        self.write(**{name: value})

    get.__annotations__ = {"return": list}
    return property(get, set, doc=_doc(name) + " One value per channel, read back; assigning "
                                               "writes one value to all or one to each.")


for _name in _ALL_SETTINGS:
    setattr(Channel, _name, _channel_property(_name))
    setattr(Channels, _name, _channels_property(_name))
del _name
