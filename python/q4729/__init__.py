"""Q4729 spectroscopy amplifier modules from Python.

The Q4729 is a 16-channel programmable spectroscopy amplifier with a
constant-fraction discriminator on every channel, driven over a serial line
(or a network serial server). This package drives it through the same
control core as the Q4729Demo window, q4729ctl and the Tango server: the
same verified writes, setup files, module addresses and reasons for a
failed exchange.

    import q4729

    with q4729.Module("/dev/ttyUSB0", board="B", address=3) as m:
        m.channels[5].cfd_threshold = 120
        m.channels[:].fine_gain = 80
        print(m.read([5]))
        m.save("beam.setup")

    # a scan over thresholds
    for threshold in q4729.PARAMETERS["B"]["cfd_threshold"].range[::16]:
        ...

Module, Line, Channel, Channels -- what a script drives
ChannelSettings, Difference, RefusedLine, UnconfirmedLine, Mismatch,
ApplyOutcome, SetupLine -- records
Polarity, Stretcher -- the choices of the two-state settings
PARAMETERS, Parameter -- every setting of each variant, from the one table
Error and its subclasses -- why an operation failed
Simulator -- the simulated module, for tests and trying scripts
"""

try:
    from ._q4729 import SDK_REVISION, VERSION as __version__
except ModuleNotFoundError as missing:
    if missing.name != __name__ + "._q4729":
        raise
    from ._built import not_this_python
    raise not_this_python(__path__[0]) from None
from ._records import (BOARDS, CHANNEL_COUNT, MAX_MODULE_ADDRESS, PARAMETERS, ApplyOutcome,
                       ChannelSettings, Difference, Mismatch, Parameter, Polarity, RefusedLine,
                       SetupLine, Stretcher, UnconfirmedLine)
from ._errors import (Error, LinkLostError, LockHeldError, MismatchError, NoAnswerError, OpenError,
                      OtherVariantError, RefusedError, SetupError, UnconfirmedError,
                      UnreadableError)
from ._module import Channel, Channels, Line, Module
from ._simulator import Simulator

__all__ = [
    "BOARDS", "CHANNEL_COUNT", "MAX_MODULE_ADDRESS", "PARAMETERS", "SDK_REVISION",
    "ApplyOutcome", "Channel", "ChannelSettings", "Channels", "Difference", "Error", "Line",
    "LinkLostError", "LockHeldError", "Mismatch", "MismatchError", "Module", "NoAnswerError",
    "OpenError", "OtherVariantError", "Parameter", "Polarity", "RefusedError", "RefusedLine",
    "SetupError", "SetupLine", "Simulator", "Stretcher", "UnconfirmedError", "UnconfirmedLine",
    "UnreadableError",
]
