"""The build backend of the q4729 Python package (PEP 517), kept in the tree.

pip runs it for `pip install PATH` and `pip wheel PATH`. It needs nothing
from a package index and nothing beyond the standard library: it runs the
project's own CMake build for the interpreter that runs it (the package
alone, Q4729_PYTHON_WHEEL: the library, the control core and the
simulator's model linked into the extension), installs CMake's "python"
component into a staging folder and zips that into a wheel with the
metadata pip reads. What goes into the package is what python/CMakeLists.txt
installs; nothing here lists its files.

Needs, beside the interpreter's headers: cmake 3.20 or later, a C++17
compiler and pybind11 2.6 or later (Debian: cmake g++ pybind11-dev; or the
pybind11 Python package, where the interpreter has it).

Settings (pip's --config-settings KEY=VALUE; in the environment the names
in parentheses):
  build-dir (Q4729_BUILD_DIR) -- the CMake build folder (default:
      build-python/TAG-ID in the source tree, kept for the next build of the
      same interpreter; a temporary folder when the tree cannot be written)
  cmake-args (CMAKE_ARGS) -- further arguments to CMake's configure, split as
      a shell would
  (CMAKE_BUILD_PARALLEL_LEVEL) -- jobs of the build (default: up to 4)
"""

import base64
import hashlib
import io
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile

NAME = "q4729"
SUMMARY = "Q4729 spectroscopy amplifier modules from Python scripts and notebooks"
REQUIRES_PYTHON = ">=3.9"
CLASSIFIERS = (
    "License :: OSI Approved :: MIT License",
    "Operating System :: POSIX :: Linux",
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: Implementation :: CPython",
    "Topic :: Scientific/Engineering :: Physics",
)
DESCRIPTION = """\
# q4729

Drives Q4729 16-channel spectroscopy amplifiers (a constant-fraction
discriminator on every channel) over a serial line or a network serial
server, through the same control core as the Q4729Demo window, q4729ctl and
the Tango server: verified writes, setup files, module addresses, and an
exception for every reason an exchange fails. `q4729.Simulator` serves a
simulated module for trying scripts and for a lab's own tests.

    import q4729

    with q4729.Module("/dev/ttyUSB0", board="B", address=3) as m:
        m.channels[5].cfd_threshold = 120
        print(m.read([5]))

`help(q4729)` tells the rest.
"""

# The source tree: pip runs a backend with the tree as its working folder.
SOURCE = pathlib.Path.cwd()
# A fixed time for every file of a wheel or an sdist, so that the same tree
# gives the same archive (SOURCE_DATE_EPOCH when set).
EPOCH = max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def _log(text):
    print(f"q4729_build: {text}", file=sys.stderr, flush=True)


class BuildError(Exception):
    """A build that cannot be made; pip shows the message."""


# ------------------------------------------------------------ metadata --

def _version():
    """The version of `project(Q4729 VERSION X.Y.Z)`, the project's one place for it."""
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^\s*project\(\s*Q4729\s+VERSION\s+([0-9][0-9.]*)", text, re.M)
    if found is None:
        raise BuildError("CMakeLists.txt names no project(Q4729 VERSION ...)")
    return found.group(1)


def _metadata(version):
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {NAME}",
        f"Version: {version}",
        f"Summary: {SUMMARY}",
        "License: MIT",
        f"Requires-Python: {REQUIRES_PYTHON}",
        *(f"Classifier: {c}" for c in CLASSIFIERS),
        "Description-Content-Type: text/markdown",
    ]
    return "\n".join(lines) + "\n\n" + DESCRIPTION


def _dist_info(version):
    return f"{NAME}-{version}.dist-info"


def _tag():
    """The wheel's tag for this interpreter and platform: cp312-cp312-linux_x86_64."""
    if sys.implementation.name != "cpython":
        raise BuildError(f"q4729's extension is built for CPython, not {sys.implementation.name}")
    if sys.version_info < (3, 9):
        raise BuildError(f"q4729 needs Python 3.9 or later, not {sys.version.split()[0]}")
    python = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = python + getattr(sys, "abiflags", "")
    platform = re.sub(r"[^A-Za-z0-9_]", "_", sysconfig.get_platform())
    return f"{python}-{abi}-{platform}"


def _wheel_file(tag):
    return (f"Wheel-Version: 1.0\nGenerator: q4729_build ({_version()})\n"
            f"Root-Is-Purelib: false\nTag: {tag}\n")


# ---------------------------------------------------------------- build --

def _interpreter():
    """The interpreter the extension is for, past a venv's link: a build
    folder serves every venv made from it."""
    base = getattr(sys, "_base_executable", None) or sys.executable
    return os.path.realpath(base)


def _build_dir(settings, tag):
    given = settings.get("build-dir") or os.environ.get("Q4729_BUILD_DIR")
    if given:
        return pathlib.Path(given).resolve(), None
    identity = hashlib.sha256(_interpreter().encode()).hexdigest()[:8]
    folder = SOURCE / "build-python" / f"{tag}-{identity}"
    try:
        folder.mkdir(parents=True, exist_ok=True)
        probe = folder / ".writable"
        probe.write_text("")
        probe.unlink()
        return folder, None
    except OSError:
        scratch = tempfile.TemporaryDirectory(prefix="q4729-build-")
        return pathlib.Path(scratch.name), scratch


def _run(command, **kwargs):
    _log(" ".join(shlex.quote(str(part)) for part in command))
    try:
        subprocess.run([str(part) for part in command], check=True, **kwargs)
    except FileNotFoundError:
        raise BuildError(f"{command[0]} is not installed") from None
    except subprocess.CalledProcessError as failed:
        raise BuildError(f"{pathlib.Path(str(command[0])).name} failed (exit status "
                         f"{failed.returncode}); its output is above") from None


def _pybind11_dir():
    """The CMake folder of a pybind11 the interpreter has as a package, if any."""
    try:
        import pybind11
    except ImportError:
        return None
    return pybind11.get_cmake_dir()


def _cmake():
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("the build needs cmake 3.20 or later (Debian: apt-get install cmake "
                         "g++ pybind11-dev)")
    return cmake


def _build(settings, stage, tag):
    """Configures, builds and installs the package into `stage`/q4729."""
    cmake = _cmake()
    build, scratch = _build_dir(settings, tag)
    try:
        configure = [cmake, "-S", SOURCE, "-B", build,
                     "-DQ4729_PYTHON_WHEEL=ON",
                     "-DCMAKE_BUILD_TYPE=Release",
                     f"-DPython3_EXECUTABLE={_interpreter()}",
                     "-DQ4729_PYTHON_INSTALL_DIR=."]
        pybind11_dir = _pybind11_dir()
        if pybind11_dir:
            configure.append(f"-Dpybind11_DIR={pybind11_dir}")
        configure += shlex.split(settings.get("cmake-args", "") or os.environ.get("CMAKE_ARGS", ""))
        _run(configure, stdout=sys.stderr)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        _run([cmake, "--build", build, "--target", "_q4729", "--parallel", jobs],
             stdout=sys.stderr)
        _run([cmake, "--install", build, "--component", "python", "--prefix", stage, "--strip"],
             stdout=sys.stderr)
    finally:
        if scratch is not None:
            scratch.cleanup()
    package = pathlib.Path(stage) / NAME
    if not any(package.glob("_q4729*" + sysconfig.get_config_var("EXT_SUFFIX"))):
        raise BuildError(f"the build installed no extension for this Python into {package}")
    return package


# ---------------------------------------------------------------- wheel --

def _record_hash(data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"sha256={digest}"


def _zip_info(name, executable=False):
    info = zipfile.ZipInfo(name, date_time=_zip_time())
    info.external_attr = (0o755 if executable else 0o644) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def _zip_time():
    import time
    return time.gmtime(EPOCH)[:6]


def _write_wheel(path, files):
    """Writes a wheel of {archive name: bytes} with its RECORD last."""
    record_name = next(name for name in files if name.endswith(".dist-info/METADATA"))
    record_name = record_name.rsplit("/", 1)[0] + "/RECORD"
    record = io.StringIO()
    with zipfile.ZipFile(path, "w") as wheel:
        for name in sorted(files):
            data = files[name]
            wheel.writestr(_zip_info(name, executable=name.endswith(".so")), data)
            record.write(f"{name},{_record_hash(data)},{len(data)}\n")
        record.write(f"{record_name},,\n")
        wheel.writestr(_zip_info(record_name), record.getvalue())


def _metadata_files(version, tag):
    info = _dist_info(version)
    files = {
        f"{info}/METADATA": _metadata(version).encode("utf-8"),
        f"{info}/WHEEL": _wheel_file(tag).encode("utf-8"),
        f"{info}/top_level.txt": f"{NAME}\n".encode(),
    }
    licence = SOURCE / "LICENSE"
    if licence.is_file():
        files[f"{info}/LICENSE"] = licence.read_bytes()
    return files


# ------------------------------------------------------ the PEP 517 hooks --

def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    version, tag = _version(), _tag()
    for name, data in _metadata_files(version, tag).items():
        target = pathlib.Path(metadata_directory) / name
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
    return _dist_info(version)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    settings = dict(config_settings or {})
    version, tag = _version(), _tag()
    with tempfile.TemporaryDirectory(prefix="q4729-stage-") as stage:
        package = _build(settings, stage, tag)
        files = {f"{NAME}/{item.relative_to(package).as_posix()}": item.read_bytes()
                 for item in sorted(package.rglob("*"))
                 if item.is_file() and "__pycache__" not in item.parts}
    files.update(_metadata_files(version, tag))
    name = f"{NAME}-{version}-{tag}.whl"
    _write_wheel(pathlib.Path(wheel_directory) / name, files)
    _log(f"wrote {name}")
    return name


def _sdist_files():
    """The tree's files, as git knows them (tracked and new, less what it
    ignores); without git every file but build folders and caches."""
    try:
        listed = subprocess.run(["git", "-C", str(SOURCE), "ls-files", "-z", "-c", "-o",
                                 "--exclude-standard"], check=True, capture_output=True).stdout
        names = [name for name in listed.decode("utf-8", "surrogateescape").split("\0") if name]
        return sorted(name for name in names if (SOURCE / name).is_file())
    except (OSError, subprocess.CalledProcessError):
        pass
    names = []
    for folder, subfolders, files in os.walk(SOURCE):
        relative = pathlib.Path(folder).relative_to(SOURCE)
        subfolders[:] = [d for d in subfolders if not (d.startswith(("build", ".git", "obj-"))
                                                       or d == "__pycache__")]
        names += [(relative / f).as_posix() for f in files]
    return sorted(names)


def build_sdist(sdist_directory, config_settings=None):
    version = _version()
    root = f"{NAME}-{version}"
    name = f"{root}.tar.gz"

    def add(archive, arcname, data, mode=0o644):
        info = tarfile.TarInfo(f"{root}/{arcname}")
        info.size, info.mtime, info.mode = len(data), EPOCH, mode
        archive.addfile(info, io.BytesIO(data))

    with tarfile.open(pathlib.Path(sdist_directory) / name, "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for file in _sdist_files():
            path = SOURCE / file
            add(archive, file, path.read_bytes(), 0o755 if os.access(path, os.X_OK) else 0o644)
        add(archive, "PKG-INFO", _metadata(version).encode("utf-8"))
    return name
