"""The values a script gets back: the choice enums, the parameter table and
the small records of read-backs, writes, applies and verifies."""

import enum
import types

from . import _q4729

CHANNEL_COUNT = _q4729.CHANNEL_COUNT
MAX_MODULE_ADDRESS = _q4729.MAX_MODULE_ADDRESS
BOARDS = ("A", "B")
_BOARD_CODES = {"A": _q4729.BOARD_A, "B": _q4729.BOARD_B}


class _Choice(enum.IntEnum):
    """A two-state setting's value: an int (0 or 1) whose text is its name, so
    that a table, a log line or a pandas column shows "NEGATIVE", not 1."""

    def __str__(self):
        return self.name

    def __format__(self, spec):
        try:
            return format(self.name, spec)
        except ValueError:  # a number's format ("d", "02")
            return format(int(self), spec)


class Polarity(_Choice):
    """A channel's input polarity (input_polarity) and, on a Q4729A, its
    output polarity (output_polarity)."""

    POSITIVE = 0
    NEGATIVE = 1


class Stretcher(_Choice):
    """A Q4729B channel's stretcher (stretcher)."""

    DISABLED = 0
    ENABLED = 1


# The enum of each two-state setting; the member names are the parameter
# table's choice items.
_ENUMS = {"input_polarity": Polarity, "output_polarity": Polarity, "stretcher": Stretcher}


class Parameter:
    """One setting of a channel as the parameter table has it for a variant.

    name -- its Python name, as the channel attributes have it ("fine_gain")
    letter -- the command letter on the line ("g")
    label -- its caption in the window and in q4729ctl's table ("F.G.")
    minimum, maximum -- the values the module takes, both included
    choices -- the names of the two values of a two-state setting
               (("POSITIVE", "NEGATIVE")), or None for a number
    enum -- the enum of a two-state setting (Polarity, Stretcher), or None
    board -- the variant, "A" or "B"
    """

    __slots__ = ("name", "letter", "label", "minimum", "maximum", "choices", "enum", "board",
                 "_index")

    def __init__(self, board, row):
        self.board = board
        self.name = row["name"]
        self.letter = row["letter"]
        self.label = row["label"]
        self.minimum = row["minimum"]
        self.maximum = row["maximum"]
        self.choices = row["choices"]
        self.enum = _ENUMS.get(self.name) if self.choices else None
        self._index = row["index"]

    @property
    def range(self):
        """Every value the module takes, as a range (a scan's natural start)."""
        return range(self.minimum, self.maximum + 1)

    @property
    def values(self):
        """Every value the module takes: the enum's members for a two-state
        setting, else the range."""
        return tuple(self.enum) if self.enum is not None else self.range

    def value(self, number):
        """`number` as a read-back shows it: an enum member for a two-state
        setting, else the int."""
        return self.enum(number) if self.enum is not None else number

    def check(self, value):
        """`value` as it is sent (an int), or TypeError or ValueError when the
        module would not take it. An enum member must be this setting's."""
        if isinstance(value, enum.Enum) and not isinstance(value, self.enum or ()):
            raise TypeError(f"{self.name} takes {self._takes()}, not {value!r}")
        if self.enum is None and _is_bool(value):
            # True would go out as 1: a slip far more often than a value.
            raise TypeError(f"{self.name} takes {self._takes()}, not {value!r}")
        if isinstance(value, str) and self.enum is not None:
            try:
                value = self.enum[value.upper()]
            except KeyError:
                raise ValueError(f"{self.name} takes {self._takes()}, not {value!r}") from None
        try:
            number = value.__index__()
        except (AttributeError, TypeError):
            raise TypeError(f"{self.name} takes {self._takes()}, not {value!r}") from None
        if not self.minimum <= number <= self.maximum:
            raise ValueError(f"{self.name}: {number} is outside {self.minimum}-{self.maximum} "
                             f"on a Q4729{self.board}; nothing was sent")
        return number

    def _takes(self):
        if self.enum is not None:
            return " or ".join(f"{self.enum.__name__}.{m.name}" for m in self.enum)
        return f"an int {self.minimum}-{self.maximum}"

    def __repr__(self):
        extra = f", choices={self.choices!r}" if self.choices else ""
        return (f"Parameter(board={self.board!r}, name={self.name!r}, letter={self.letter!r}, "
                f"label={self.label!r}, minimum={self.minimum}, maximum={self.maximum}{extra})")


def _table(board):
    rows = _q4729.parameter_table(_BOARD_CODES[board])
    return types.MappingProxyType({row["name"]: Parameter(board, row) for row in rows})


# PARAMETERS["B"]["fine_gain"]: every setting of each variant, in the order
# of the window's columns (which is also the order a channel's write sends
# them in).
PARAMETERS = types.MappingProxyType({board: _table(board) for board in BOARDS})
_SETTING_NAMES = {board: tuple(PARAMETERS[board]) for board in BOARDS}
_SETTING_INDEX = {board: {name: i for i, name in enumerate(PARAMETERS[board])}
                  for board in BOARDS}


def _value(board, setting, number):
    parameter = PARAMETERS[board].get(setting)
    return parameter.value(number) if parameter is not None and number is not None else number


def _is_bool(value):
    """A bool, also numpy's."""
    return isinstance(value, bool) or type(value).__name__ in ("bool_", "bool") and \
        type(value).__module__ == "numpy"


class ChannelSettings:
    """One channel's settings as the module reported them in a read-back (or,
    as a channel's `cached` gives them, as they were last learned: None for a
    setting not learned since the link opened).

    channel -- the channel, 0-15
    board -- the variant, "A" or "B"
    cfd_threshold, cfd_width, pole_zero, fine_gain, shaping_time,
    coarse_gain, coarse_gain_timing -- ints
    input_polarity -- a Polarity
    output_polarity -- a Polarity (Q4729A only)
    stretcher -- a Stretcher (Q4729B only)

    as_dict() gives the settings by name, in the table's order (with
    choice_names=True the choices by name, as a table or a JSON file wants).
    """

    __slots__ = ("channel", "board", "_values")

    def __init__(self, channel, board, values):
        names = _SETTING_NAMES[board]
        if len(values) != len(names):
            raise ValueError(f"a channel has {len(names)} settings, not {len(values)}")
        self.channel = channel
        self.board = board
        self._values = tuple(_value(board, name, v) for name, v in zip(names, values))

    def __getattr__(self, name):
        if name.startswith("_") or name in ("channel", "board"):
            raise AttributeError(name)
        index = _SETTING_INDEX[self.board].get(name)
        if index is None:
            raise AttributeError(f"a Q4729{self.board} channel has no setting {name!r}")
        return self._values[index]

    def __dir__(self):
        return sorted(set(object.__dir__(self)) | set(_SETTING_NAMES[self.board]))

    def as_dict(self, choice_names=False):
        """The settings by name, in the table's order. With choice_names the
        two-state settings are their choices' names ("NEGATIVE"): pandas
        makes a column of ints of enum members, as of any int, and keeps
        names as they are."""
        values = self._values
        if choice_names:
            values = [v.name if isinstance(v, enum.Enum) else v for v in values]
        return dict(zip(_SETTING_NAMES[self.board], values))

    def __eq__(self, other):
        if not isinstance(other, ChannelSettings):
            return NotImplemented
        return (self.channel, self.board, self._values) == (other.channel, other.board,
                                                             other._values)

    def __hash__(self):
        return hash((self.channel, self.board, self._values))

    def __repr__(self):
        settings = ", ".join(f"{name}={_shown(value)}" for name, value in self.as_dict().items())
        return f"ChannelSettings(channel={self.channel}, {settings})"


def _shown(value):
    """An enum member as its name says it (Polarity.NEGATIVE), anything else as repr."""
    if isinstance(value, enum.Enum):
        return f"{type(value).__name__}.{value.name}"
    return repr(value)


class _Record:
    """A small record: fields by name, compared by value, shown by its text."""

    __slots__ = ()
    _fields = ()

    def __init__(self, *args, **kwargs):
        values = dict(zip(self._fields, args))
        values.update(kwargs)
        for field in self._fields:
            setattr(self, field, values.get(field))

    @classmethod
    def _from(cls, item):
        return cls(**{field: item.get(field) for field in cls._fields})

    def _astuple(self):
        return tuple(getattr(self, field) for field in self._fields)

    def __eq__(self, other):
        if type(other) is not type(self):
            return NotImplemented
        return self._astuple() == other._astuple()

    def __hash__(self):
        return hash(self._astuple())

    def __repr__(self):
        fields = ", ".join(f"{f}={_shown(getattr(self, f))}" for f in self._fields if f != "text")
        return f"{type(self).__name__}({fields})"

    def __str__(self):
        return self.text or repr(self)


class Difference(_Record):
    """A setting the module holds otherwise than a setup would leave it.

    module -- the module address, or None for a module without one
    channel -- the channel, 0-15
    setting -- the setting's name ("cfd_threshold")
    file_value -- what the file would set (an enum member for a two-state setting)
    module_value -- what the module holds
    line_number -- the file's line that sets it, counted from 1
    line -- that line's text
    text -- as q4729ctl verify prints it: "channel 3: CFth file 120 module 118"
    """

    __slots__ = ("module", "channel", "setting", "file_value", "module_value", "line_number",
                 "line", "text")
    _fields = __slots__

    @classmethod
    def _from(cls, item, board="B"):
        record = super()._from(item)
        record.file_value = _value(board, record.setting, record.file_value)
        record.module_value = _value(board, record.setting, record.module_value)
        return record


class RefusedLine(_Record):
    """A line of a setup that the module would refuse (a verify lists them
    before the differences; an apply sends them and gets "Error").

    module -- the module address, or None
    line_number -- counted from 1
    line -- the line's text
    what -- why the module would refuse it
    text -- "FILE:LINE: 'LINE': WHAT"
    """

    __slots__ = ("module", "line_number", "line", "what", "text")
    _fields = __slots__


class UnconfirmedLine(_Record):
    """A line of an apply whose answer does not confirm it.

    module -- the module address, or None
    line_number -- counted from 1, as editors and q4729ctl count
    line -- the line as sent
    channel -- the channel the module reported, or None
    what -- what the module reported ("module answered: Error",
            "channel 3: CFth set 120, module reported 121")
    refused -- the module answered "Error"
    text -- "FILE:LINE: 'LINE': WHAT", as q4729ctl apply reports it
    sent -- False for a line held back (the channel it sets could not be selected)
    """

    __slots__ = ("module", "line_number", "line", "channel", "what", "refused", "text", "sent")
    _fields = __slots__


class SetupLine(_Record):
    """A line of a setup.

    line_number -- counted from 1
    line -- its text
    """

    __slots__ = ("line_number", "line")
    _fields = __slots__

    def __str__(self):
        return f"{self.line_number}: {self.line}"


class ApplyOutcome:
    """How an apply went, line by line.

    confirmed -- the lines the module confirmed (SetupLine)
    unconfirmed -- the lines sent whose answer did not confirm them
                   (UnconfirmedLine; a refused one has refused True)
    refused -- those of them the module answered "Error" to
    not_sent -- the lines that did not go out: held back, or after the line
                an apply ended at (SetupLine)
    complete -- every line confirmed
    """

    __slots__ = ("confirmed", "unconfirmed", "not_sent")

    def __init__(self, confirmed=(), unconfirmed=(), not_sent=()):
        self.confirmed = list(confirmed)
        self.unconfirmed = list(unconfirmed)
        self.not_sent = list(not_sent)

    @property
    def refused(self):
        """The unconfirmed lines the module answered "Error" to."""
        return [line for line in self.unconfirmed if line.refused]

    @property
    def complete(self):
        """Whether the module confirmed every line."""
        return not self.unconfirmed and not self.not_sent

    @classmethod
    def _from(cls, fields):
        unconfirmed = [UnconfirmedLine._from(item) for item in fields["unconfirmed"]]
        sent = [line for line in unconfirmed if line.sent is not False]
        held = {line.line_number for line in unconfirmed if line.sent is False}
        failed = {line.line_number for line in sent}
        end = fields["end_line_number"] if fields["ended"] else None
        confirmed, not_sent = [], []
        for number, text in fields["lines"]:
            line = SetupLine(number, text)
            if number in held or (end is not None and (end == 0 or number > end or (
                    number == end and not fields["end_line_sent"]))):
                not_sent.append(line)
            elif number not in failed and number != end:
                confirmed.append(line)
        if end and fields["end_line_sent"] and end not in failed:
            # The line it ended at went out and got no answer that confirms it.
            text = dict(fields["lines"]).get(end, "")
            sent.append(UnconfirmedLine(line_number=end, line=text, what="the apply ended at it",
                                        refused=False, sent=True,
                                        text=f"line {end}: {text!r}: the apply ended at it"))
        return cls(confirmed, sent, not_sent)

    def __repr__(self):
        return (f"ApplyOutcome(confirmed={len(self.confirmed)}, unconfirmed="
                f"{len(self.unconfirmed)}, refused={len(self.refused)}, "
                f"not_sent={len(self.not_sent)})")


class Mismatch(_Record):
    """A setting whose read-back differs from what was written.

    channel -- the channel, 0-15
    setting -- the setting's name
    written -- the value written (an enum member for a two-state setting)
    read -- the value the module reported
    line -- the command line sent ("g80")
    answer -- the module's answer to it
    text -- "channel 5: 'g80': Fine gain readout mismatch: written: 80 read: 81"
    """

    __slots__ = ("channel", "setting", "written", "read", "line", "answer", "text")
    _fields = __slots__

    @classmethod
    def _from(cls, item):
        record = super()._from(item)
        board = item.get("board", "B")
        record.written = _value(board, record.setting, record.written)
        record.read = _value(board, record.setting, record.read)
        return record
