"""The project's simulated module, served from a thread of this process."""

from . import _q4729
from ._module import _address, _board_letter, _channel
from ._records import _BOARD_CODES, PARAMETERS, ChannelSettings


class Simulator:
    """A simulated Q4729 module (the model q4729-sim serves) on a
    pseudo-terminal, or with tcp=True on a free port of 127.0.0.1: for a
    lab's own tests and for trying a script without a module.

        with q4729.Simulator(board="B") as sim, q4729.Module(sim.device) as m:
            m.channels[3].cfd_threshold = 120
            assert sim.received_lines() == ["N3", "C120", "N0"]

    board -- the variant of its module ("A" or "B")
    modules -- None for one module that answers every address; else the
               module addresses on the line, each an int or (address, board),
               or a text as q4729-sim --modules takes it ("0,3:A,5")
    tcp -- serve 127.0.0.1 on a free port instead of a pseudo-terminal
    paced -- answer at the pace of a 9600-baud line (as a module does)
    faults -- fault switches, as q4729-sim's options name them (see
              set_faults)

    Everything the simulator receives is kept (received_lines,
    received_text), so a test can check what went out on the wire.
    """

    __slots__ = ("_sim", "_board", "_boards")

    def __init__(self, board="B", modules=None, *, tcp=False, paced=True, **faults):
        self._board = _board_letter(board)
        self._boards = {}
        line = []
        for address, variant in _modules(modules, self._board):
            self._boards[address] = variant
            line.append((address, _BOARD_CODES[variant]))
        self._sim = _q4729.Simulator(_BOARD_CODES[self._board], line, bool(tcp), bool(paced),
                                     faults)

    @property
    def device(self):
        """The device name a Module opens: the pseudo-terminal's, or
        "tcp://127.0.0.1:PORT"."""
        return self._sim.device

    @property
    def port(self):
        """The TCP port served, or None on a pseudo-terminal."""
        return self._sim.port or None

    @property
    def board(self):
        """The variant of the simulator's (first) module."""
        return self._board

    def close(self):
        """Stops serving (a module still open on it sees its line hang up)."""
        if self._sim.running:
            self._sim.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # ---------------------------------------------------------- faults --

    @property
    def faults(self):
        """The fault switches that are on, by name."""
        return self._sim.faults()

    def set_faults(self, **faults):
        """Sets the fault switches, all others off (set_faults() turns every
        one off); they take effect at once, also while a module talks to it.

        silent -- answer nothing, echo nothing
        error_answers -- answer "Error" to every line, change nothing
        no_echo, no_line_feed -- leave the echo, or the line feed after it, out
        garbage -- answer channel commands with text that is no status line
        status_line -- a text answered in place of every status line
        mismatch -- report every written value this much off (an int)
        nul_bytes -- scatter NUL bytes through every answer
        noise -- answer every line with 20 to 200 pseudo-random bytes only
        pause_ms, pause_after_echo_ms, trickle_ms -- pauses inside answers
        fail_channel_select -- answer "N<this>" with "Error" (a channel)
        hang_up_after_command -- close the line after the next command, once
        power_cycle_after -- seconds after the start: every module back to
                             its power-on state, once
        """
        self._sim.set_faults(faults)

    def hang_up(self):
        """Closes the line as if the module were unplugged."""
        self._sim.hang_up()

    # -------------------------------------------------------- the wire --

    def received_lines(self):
        """Every complete command line received, in order, without its CR."""
        return self._sim.received_lines()

    def received_text(self):
        """Everything received, byte for byte (each byte one character)."""
        return self._sim.received_text()

    def clear_received(self):
        """Forgets what was received so far."""
        self._sim.clear_received()

    # ------------------------------------------------------ the model --

    def channel(self, index, address=None):
        """A channel as the simulated module holds it (a ChannelSettings); with
        several modules, `address` names the module (None: the selected one)."""
        raw = self._sim.channel(-1 if address is None else _address(address), _channel(index))
        return ChannelSettings(_channel(index), self._boards.get(address, self._board), raw)

    def set_channel(self, index, address=None, **settings):
        """Sets settings of a channel of the simulated module directly, as if
        the module held them (others stay)."""
        board = self._boards.get(address, self._board)
        values = list(self._sim.channel(-1 if address is None else _address(address),
                                        _channel(index)))
        table = PARAMETERS[board]
        for name, value in settings.items():
            if name not in table:
                raise TypeError(f"a Q4729{board} channel has no setting {name!r}")
            values[table[name]._index] = table[name].check(value)
        self._sim.set_channel(-1 if address is None else _address(address), _channel(index),
                              values)

    def __repr__(self):
        return f"<q4729.Simulator Q4729{self._board} on {self.device!r}>"


def _modules(modules, board):
    """(address, board) of each module of a line."""
    if modules is None:
        return []
    if isinstance(modules, str):
        items = []
        for part in modules.split(","):
            address, _, variant = part.strip().partition(":")
            if not address.isdigit():
                raise ValueError(f"modules: {part!r} is no module address")
            items.append((int(address), variant or board))
        modules = items
    line = []
    for item in modules:
        if isinstance(item, tuple):
            address, variant = item
        else:
            address, variant = item, board
        line.append((_address(address), _board_letter(variant)))
    if len({address for address, _ in line}) != len(line):
        raise ValueError("modules: an address is given twice")
    return line
