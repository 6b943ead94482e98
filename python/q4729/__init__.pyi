# Type stubs of the q4729 package, for editors and type checkers.
import enum
import os
from types import TracebackType
from typing import (Any, Iterable, Iterator, Literal, Mapping, Optional, Sequence, SupportsIndex,
                    Union, overload)

__version__: str
SDK_REVISION: str
BOARDS: tuple[str, ...]
CHANNEL_COUNT: int
MAX_MODULE_ADDRESS: int

Board = Literal["A", "B", "a", "b", "Q4729A", "Q4729B", "q4729a", "q4729b"]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
ChannelChoice = Union[None, SupportsIndex, slice, str, "Channel", "Channels",
                      Iterable[Union[SupportsIndex, "Channel"]]]


class Polarity(enum.IntEnum):
    POSITIVE = 0
    NEGATIVE = 1
    def __str__(self) -> str: ...


class Stretcher(enum.IntEnum):
    DISABLED = 0
    ENABLED = 1
    def __str__(self) -> str: ...


Value = Union[int, Polarity, Stretcher, str]
Values = Union[Value, Sequence[Value], Iterable[Value]]


class Parameter:
    name: str
    letter: str
    label: str
    minimum: int
    maximum: int
    choices: Optional[tuple[str, str]]
    enum: Optional[type[enum.IntEnum]]
    board: str
    @property
    def range(self) -> range: ...
    @property
    def values(self) -> Union[range, tuple[enum.IntEnum, ...]]: ...
    def value(self, number: int) -> Union[int, enum.IntEnum]: ...
    def check(self, value: Value) -> int: ...


PARAMETERS: Mapping[str, Mapping[str, Parameter]]


class ChannelSettings:
    # None only in a channel's `cached` settings, for one not learned.
    channel: int
    board: str
    cfd_threshold: int
    cfd_width: int
    pole_zero: int
    fine_gain: int
    shaping_time: int
    coarse_gain: int
    coarse_gain_timing: int
    input_polarity: Polarity
    output_polarity: Polarity  # Q4729A only
    stretcher: Stretcher       # Q4729B only
    def __init__(self, channel: int, board: str, values: Sequence[Optional[int]]) -> None: ...
    def as_dict(self, choice_names: bool = ...) -> dict[str, Union[int, str, Polarity, Stretcher, None]]: ...


class Difference:
    module: Optional[int]
    channel: int
    setting: str
    file_value: Union[int, Polarity, Stretcher]
    module_value: Union[int, Polarity, Stretcher]
    line_number: int
    line: str
    text: str


class RefusedLine:
    module: Optional[int]
    line_number: int
    line: str
    what: str
    text: str


class UnconfirmedLine:
    module: Optional[int]
    line_number: int
    line: str
    channel: Optional[int]
    what: str
    refused: bool
    text: str
    sent: bool


class SetupLine:
    line_number: int
    line: str


class ApplyOutcome:
    confirmed: list[SetupLine]
    unconfirmed: list[UnconfirmedLine]
    not_sent: list[SetupLine]
    @property
    def refused(self) -> list[UnconfirmedLine]: ...
    @property
    def complete(self) -> bool: ...


class Mismatch:
    channel: int
    setting: str
    written: Union[int, Polarity, Stretcher]
    read: Union[int, Polarity, Stretcher]
    line: str
    answer: str
    text: str


class Error(Exception):
    device: Optional[str]
    module: Optional[int]
    line: Optional[str]
    answer: Optional[str]
    unconfirmed: list[UnconfirmedLine]
    outcome: Optional[ApplyOutcome]
    def __init__(self, message: str, *, device: Optional[str] = ..., module: Optional[int] = ...,
                 line: Optional[str] = ..., answer: Optional[str] = ...,
                 unconfirmed: Iterable[UnconfirmedLine] = ...,
                 outcome: Optional[ApplyOutcome] = ...) -> None: ...


class OpenError(Error): ...
class NoAnswerError(Error): ...
class RefusedError(Error): ...
class UnreadableError(Error): ...


class OtherVariantError(UnreadableError):
    variant: Optional[str]


class LinkLostError(Error): ...
class LockHeldError(Error): ...


class MismatchError(Error):
    mismatches: list[Mismatch]


class SetupError(Error): ...
class UnconfirmedError(Error): ...


class Line:
    def __init__(self, device: Union[str, os.PathLike[str]]) -> None: ...
    @property
    def device(self) -> str: ...
    @property
    def is_open(self) -> bool: ...
    def open(self) -> Line: ...
    def close(self) -> None: ...
    def __enter__(self) -> Line: ...
    def __exit__(self, t: Optional[type[BaseException]], v: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None: ...
    def module(self, address: Optional[int] = ..., board: Board = ...) -> Module: ...


class Module:
    def __init__(self, device: Union[str, os.PathLike[str], Line], board: Board = ...,
                 address: Optional[int] = ...) -> None: ...
    @property
    def device(self) -> str: ...
    @property
    def line(self) -> Line: ...
    @property
    def board(self) -> str: ...
    @property
    def address(self) -> Optional[int]: ...
    @property
    def parameters(self) -> Mapping[str, Parameter]: ...
    @property
    def is_open(self) -> bool: ...
    @property
    def channels(self) -> Channels: ...
    @property
    def mux_out(self) -> int: ...
    @mux_out.setter
    def mux_out(self, channel: int) -> None: ...
    def open(self) -> Module: ...
    def close(self) -> None: ...
    def __enter__(self) -> Module: ...
    def __exit__(self, t: Optional[type[BaseException]], v: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None: ...
    def read(self, channels: ChannelChoice = ...) -> list[ChannelSettings]: ...
    def export(self) -> None: ...
    def send(self, line: str) -> str: ...
    def setup_text(self) -> str: ...
    def save(self, path: Path) -> None: ...
    def apply(self, path: Path, check: bool = ...) -> ApplyOutcome: ...
    def apply_text(self, text: Union[str, bytes], name: str = ...,
                   check: bool = ...) -> ApplyOutcome: ...
    def snapshot(self) -> dict[str, Any]: ...
    def verify(self, path: Path) -> list[Union[RefusedLine, Difference]]: ...
    def verify_text(self, text: Union[str, bytes],
                    name: str = ...) -> list[Union[RefusedLine, Difference]]: ...


class Channel:
    def __init__(self, module: Module, index: int) -> None: ...
    @property
    def module(self) -> Module: ...
    @property
    def index(self) -> int: ...
    cfd_threshold: int
    cfd_width: int
    pole_zero: int
    fine_gain: int
    shaping_time: int
    coarse_gain: int
    coarse_gain_timing: int
    input_polarity: Polarity
    output_polarity: Polarity  # Q4729A only
    stretcher: Stretcher       # Q4729B only
    def read(self) -> ChannelSettings: ...
    @property
    def cached(self) -> ChannelSettings: ...
    def write(self, *, cfd_threshold: int = ..., cfd_width: int = ..., pole_zero: int = ...,
              fine_gain: int = ..., shaping_time: int = ..., coarse_gain: int = ...,
              coarse_gain_timing: int = ..., input_polarity: Union[Polarity, int, str] = ...,
              output_polarity: Union[Polarity, int, str] = ...,
              stretcher: Union[Stretcher, int, str] = ...) -> None: ...


class Channels:
    def __init__(self, module: Module, indices: Iterable[int]) -> None: ...
    @property
    def module(self) -> Module: ...
    @property
    def indices(self) -> tuple[int, ...]: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Channel]: ...
    @overload
    def __getitem__(self, key: int) -> Channel: ...
    @overload
    def __getitem__(self, key: Union[slice, Iterable[SupportsIndex]]) -> Channels: ...
    # Reading gives one value per channel; assigning takes one value for all
    # or a sequence of one per channel.
    cfd_threshold: Any
    cfd_width: Any
    pole_zero: Any
    fine_gain: Any
    shaping_time: Any
    coarse_gain: Any
    coarse_gain_timing: Any
    input_polarity: Any
    output_polarity: Any
    stretcher: Any
    def read(self) -> list[ChannelSettings]: ...
    @property
    def cached(self) -> list[ChannelSettings]: ...
    def write(self, *, cfd_threshold: Values = ..., cfd_width: Values = ...,
              pole_zero: Values = ..., fine_gain: Values = ..., shaping_time: Values = ...,
              coarse_gain: Values = ..., coarse_gain_timing: Values = ...,
              input_polarity: Values = ..., output_polarity: Values = ...,
              stretcher: Values = ...) -> None: ...


class Simulator:
    def __init__(self, board: Board = ..., modules: Union[None, str,
                 Iterable[Union[int, tuple[int, Board]]]] = ..., *, tcp: bool = ...,
                 paced: bool = ..., **faults: Any) -> None: ...
    @property
    def device(self) -> str: ...
    @property
    def port(self) -> Optional[int]: ...
    @property
    def board(self) -> str: ...
    @property
    def faults(self) -> dict[str, Any]: ...
    def close(self) -> None: ...
    def __enter__(self) -> Simulator: ...
    def __exit__(self, t: Optional[type[BaseException]], v: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None: ...
    def set_faults(self, **faults: Any) -> None: ...
    def hang_up(self) -> None: ...
    def received_lines(self) -> list[str]: ...
    def received_text(self) -> str: ...
    def clear_received(self) -> None: ...
    def channel(self, index: int, address: Optional[int] = ...) -> ChannelSettings: ...
    def set_channel(self, index: int, address: Optional[int] = ..., **settings: Value) -> None: ...
