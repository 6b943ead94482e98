"""Why the extension does not load: which Python it was built for."""

import importlib.machinery
import os
import re
import sys

# _q4729.cpython-311-x86_64-linux-gnu.so, _q4729.cpython-313t-..., _q4729.abi3.so
_TAG = re.compile(r"^_q4729\.cpython-(\d)(\d+)([a-z]*)-")


def built_for(name):
    """The Python an extension's file name says it is for ("CPython 3.11"), or
    None for a name that says nothing of it."""
    found = _TAG.match(name)
    if found is None:
        return None
    major, minor, flags = found.groups()
    return f"CPython {major}.{minor}" + (" (free-threaded)" if "t" in flags else "")


def _this_python():
    version = ".".join(map(str, sys.version_info[:2]))
    free = " (free-threaded)" if "t" in getattr(sys, "abiflags", "") else ""
    return f"{sys.implementation.name.replace('cpython', 'CPython')} {version}{free}"


def not_this_python(folder):
    """The ImportError for a package folder whose extension this interpreter
    cannot load: it names the Python each extension there is for, and this one."""
    names = sorted(n for n in os.listdir(folder)
                   if n.startswith("_q4729.") and n.endswith(tuple(
                       importlib.machinery.EXTENSION_SUFFIXES + [".so", ".pyd"])))
    this = (f"{_this_python()} ({sys.executable}, which loads "
            f"_q4729{importlib.machinery.EXTENSION_SUFFIXES[0]})")
    hint = f"install q4729 for it: {sys.executable} -m pip install SOURCE-TREE"
    if not names:
        return ImportError(f"q4729 in {folder} has no extension _q4729 (it was not built): "
                           f"{hint}", name=__package__ + "._q4729", path=folder)
    found = ", ".join(f"{built_for(n) or 'another Python'} ({n})" for n in names)
    return ImportError(f"q4729 in {folder} was built for {found}; this is {this}: {hint}",
                       name=__package__ + "._q4729", path=folder)
