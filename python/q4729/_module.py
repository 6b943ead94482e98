"""Lines, modules and channels: what a script drives."""

import enum
import operator
import os

from . import _q4729
from ._records import (CHANNEL_COUNT, MAX_MODULE_ADDRESS, PARAMETERS, ChannelSettings,
                       Difference, RefusedLine, UnconfirmedLine, _BOARD_CODES)

# Every setting name of either variant, in the table's order.
_ALL_SETTINGS = tuple(dict.fromkeys([*PARAMETERS["A"], *PARAMETERS["B"]]))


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


def _channel(index):
    """A channel number, counted from the end when negative, as a list's."""
    if isinstance(index, bool) or not hasattr(index, "__index__"):
        raise TypeError(f"a channel is an int {_q4729.channel_range_text()}, not {index!r}")
    number = operator.index(index)
    if -CHANNEL_COUNT <= number < 0:
        number += CHANNEL_COUNT
    if not 0 <= number < CHANNEL_COUNT:
        raise IndexError(f"channel {index} is no channel {_q4729.channel_range_text()}")
    return number


def _channels(named):
    """The channels a read or a write names: None for all, a channel, a slice,
    "0-3,7" (q4729ctl's --channels), Channel and Channels objects, or any
    iterable of these."""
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
    if hasattr(named, "__index__"):
        return [_channel(named)]
    channels = []
    for item in named:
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
        return f"<q4729.Line {self.device!r}{' open' if self.is_open else ''}>"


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
        return [ChannelSettings(channel, self._board, values)
                for channel, values in self._call("read", numbers)]

    def _write(self, writes):
        """Writes {channel: {setting: value}}, every value checked first."""
        table = PARAMETERS[self._board]
        plan = []
        for channel, settings in writes.items():
            steps = []
            for name, value in settings.items():
                parameter = table.get(name)
                if parameter is None:
                    raise TypeError(f"a Q4729{self._board} channel has no setting {name!r} "
                                    f"(it has {', '.join(table)})")
                steps.append((parameter._index, parameter.check(value)))
            steps.sort()
            if steps:
                plan.append((channel, steps))
        if plan:
            self._call("write", plan)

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
        self._call("export")

    def send(self, line):
        """Sends one command line as typed ("C120", "N3") and returns the
        module's answer as it came, echo included ("N3\\r\\nCH 3 ...\\r\\n").

        RefusedError when the module answers "Error", NoAnswerError when it
        stays silent; ValueError (nothing sent) for a line the module cannot
        take as written (over 255 characters, characters beyond U+00FF).
        """
        answer, channel = self._call("send", line)
        if channel is not None:
            self._mux_out = channel
        return answer

    def setup_text(self):
        """Reads every channel back and returns the setup, as save writes it."""
        return self._call("setup_text")

    def save(self, path):
        """Reads every channel back and writes a setup file, whole or not at
        all (the old file stays as it was when anything fails). q4729ctl,
        the window's Download and apply read it."""
        self._call("save", os.fsencode(path))

    def apply(self, path):
        """Sends a setup or command file line by line, each answer checked,
        and returns the lines the module did not confirm (UnconfirmedLine).

        A file whose header names the other variant, or that holds another
        module's M lines, raises SetupError before anything is sent. A lost
        link or a silent module ends it at that line with the exception of
        the cause (its `unconfirmed` holds the lines before).
        """
        return self._apply(False, "", os.fsencode(path))

    def apply_text(self, text, name="<text>"):
        """apply() for a setup given as text (or bytes); `name` names it in
        messages."""
        return self._apply(True, name, _setup_bytes(text))

    def _apply(self, is_text, name, source):
        return [UnconfirmedLine._from(item)
                for item in self._call("apply", is_text, name, source)]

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
        return f"<q4729.Module Q4729{self._board} on {self.device!r}{address}>"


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
        if isinstance(key, (tuple, list)):
            return Channels(self._module, [self._indices[_position(k, len(self))] for k in key])
        return Channel(self._module, self._indices[_position(key, len(self))])

    def read(self):
        """Reads the channels back: one ChannelSettings each, in order."""
        return self._module.read(self._indices)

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
    if isinstance(key, bool) or not hasattr(key, "__index__"):
        raise TypeError(f"channels are indexed by ints and slices, not {key!r}")
    position = operator.index(key)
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


def _channel_property(name):
    def get(self):
        self._setting(name)
        return getattr(self.read(), name)

    def set(self, value):
        self._setting(name)
        self.write(**{name: value})

    return property(get, set, doc=_doc(name) + " Read back from the module; assigning writes it.")


def _channels_property(name):
    def get(self):
        self._setting(name)
        return [getattr(settings, name) for settings in self.read()]

    def set(self, value):
        self._setting(name)
        self.write(**{name: value})

    return property(get, set, doc=_doc(name) + " One value per channel, read back; assigning "
                                               "writes one value to all or one to each.")


for _name in _ALL_SETTINGS:
    setattr(Channel, _name, _channel_property(_name))
    setattr(Channels, _name, _channels_property(_name))
del _name
