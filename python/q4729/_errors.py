"""The exceptions of the q4729 package: one class per reason an exchange
with a module fails, all under q4729.Error."""

from ._records import ApplyOutcome, Mismatch, UnconfirmedLine


class Error(Exception):
    """A Q4729 operation failed.

    The message says it in one line: the device, the module address when one
    is sent, the command line and what went wrong, with the module's answer.
    The same comes apart in the attributes:

    device -- the device name (a serial device or "tcp://HOST:PORT"), or None
    module -- the module address the operation was for, or None
    line -- the command line it failed at (without its carriage return), or None
    answer -- what the module answered to it, as it came (echo included), or
              None when nothing came
    unconfirmed -- for an apply that ended early: the lines the module did not
                   confirm before it ended (UnconfirmedLine records)
    outcome -- for an apply that ended early: how far it went (an ApplyOutcome:
               the lines confirmed, unconfirmed and not sent), else None
    """

    def __init__(self, message, *, device=None, module=None, line=None, answer=None,
                 unconfirmed=(), outcome=None):
        super().__init__(message)
        self.device = device
        self.module = module
        self.line = line
        self.answer = answer
        self.unconfirmed = list(unconfirmed)
        self.outcome = outcome


class OpenError(Error):
    """The device cannot be opened: no such device, held by another program,
    no permission (the group dialout), or a "tcp://" name that cannot be
    reached."""


class NoAnswerError(Error):
    """A line went out and the module stayed silent (also: no module answers
    the module address)."""


class RefusedError(Error):
    """The module answered "Error": it refused the line (also a module
    address it does not take)."""


class UnreadableError(Error):
    """An answer came that holds no status line of the module's variant (or
    the status line of another channel than the one selected)."""


class OtherVariantError(UnreadableError):
    """The answer is the status line of the other board variant: the module
    is a Q4729A where a Q4729B was named, or the other way round.

    variant -- "A" or "B": the variant the answer is of
    """

    def __init__(self, message, *, variant=None, **fields):
        super().__init__(message, **fields)
        self.variant = variant


class LinkLostError(Error):
    """The link went away: the device hung up (a USB adapter unplugged) or
    the network serial server closed the connection. The next operation
    opens the link again."""


class LockHeldError(Error):
    """Another program kept the machine-wide serial lock DOD_MUTEX (which
    every Q4729 program holds while its output drains) longer than a few
    seconds: nothing was sent."""


class MismatchError(Error):
    """The module reported another value than the one written.

    Every channel of the write was written; the module holds what it
    reported.

    mismatches -- one Mismatch record per setting whose read-back differs
    """

    def __init__(self, message, *, mismatches=(), **fields):
        super().__init__(message, **fields)
        self.mismatches = list(mismatches)


class UnconfirmedError(Error):
    """An apply went through its setup, and the module refused lines ("Error")
    or did not confirm them (another value reported, no status line), or
    lines were held back. `outcome` (an ApplyOutcome) tells which lines were
    confirmed, refused, unconfirmed and not sent; `unconfirmed` lists the
    lines that were not confirmed. apply(..., check=False) returns the
    outcome instead."""


class SetupError(Error):
    """A setup file that cannot be used: it cannot be read or written, its
    header names the other variant, it holds another module's lines, or it
    leaves nothing to verify. Nothing was sent."""


_CLASSES = {
    "open": OpenError,
    "no_answer": NoAnswerError,
    "refused": RefusedError,
    "unreadable": UnreadableError,
    "other_variant": OtherVariantError,
    "link_lost": LinkLostError,
    "lock_held": LockHeldError,
    "mismatch": MismatchError,
    "setup": SetupError,
    "exchange": Error,
}


def _make(cause, message, fields):
    """The exception of a failure the extension reports (internal)."""
    if cause == "value":
        return ValueError(message)
    if cause == "stopped":
        return KeyboardInterrupt(message)
    cls = _CLASSES[cause]
    mismatches = [Mismatch._from(item) for item in fields.pop("mismatches", ())]
    fields["unconfirmed"] = [UnconfirmedLine._from(item) for item in fields.pop("unconfirmed", ())]
    variant = fields.pop("variant", None)
    apply = fields.pop("apply", None)
    if apply is not None:
        fields["outcome"] = ApplyOutcome._from(apply)
    if cls is MismatchError:
        fields["mismatches"] = mismatches
    if cls is OtherVariantError:
        fields["variant"] = variant
    return cls(message, **fields)
