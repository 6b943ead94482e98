#!/usr/bin/python3
"""The Python package as pip installs it, for every CPython 3.9+ of the machine.

For Debian's /usr/bin/python3 and each other CPython 3.9 or later found (on
PATH, in /usr/local/bin, /opt/python*/bin, ~/.pyenv/versions/*/bin):
  1. a fresh venv, and `pip install --no-index COPY` of a copy of the source
     tree (its files as git lists them), so that nothing can come from a
     package index; for Debian's python3 also `pip wheel`, whose wheel is
     checked (its tag, its files, an extension that needs no libQ4729SDK);
  2. the copy is deleted (the clone moved away), and from / a script of the
     venv reads, writes, saves and verifies a simulated module;
  3. the package's pytest suite (tests/python/test_*.py, one process per
     file, all at once) runs against the installed package.
pytest comes from the venv when it has one, else from Debian's python3-pytest
(pure Python) on PYTHONPATH; other packages the tests use (numpy, IPython,
jedi) are the venv's, so their tests skip in a fresh venv.

Usage: tests/python/wheel_test.py [--list] [--python EXE ...] [--q4729ctl PATH]
  --list      only print the interpreters found
  --python    test these interpreters instead of looking for them
  --q4729ctl  the q4729ctl the setup tests read files back with
Exits non-zero when anything fails.
"""
import argparse
import concurrent.futures
import glob
import importlib.util
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

TOP = pathlib.Path(__file__).resolve().parents[2]
TESTS = pathlib.Path(__file__).resolve().parent
DEBIAN_PYTHON = "/usr/bin/python3"
PLACES = ["/usr/local/bin", "/opt/python*/bin", "~/.pyenv/versions/*/bin",
          "$PYENV_ROOT/versions/*/bin", "~/.local/bin"]
PYTEST_PARTS = ["pytest", "_pytest", "pluggy", "iniconfig", "packaging", "attr", "attrs", "py",
                "exceptiongroup", "tomli"]

PROBE = """
import json, os, sys, sysconfig
headers = os.path.join(sysconfig.get_paths()["include"], "Python.h")
try:
    import ensurepip, venv
    has_venv = True
except ImportError:
    has_venv = False
print(json.dumps({"implementation": sys.implementation.name, "version": list(sys.version_info[:3]),
                  "executable": os.path.realpath(sys.executable), "headers": os.path.isfile(headers),
                  "venv": has_venv}))
"""

# What a lab's script does first, from / with the clone gone.
SMOKE = """
import os, sys, tempfile
import q4729
venv = sys.argv[1]
assert q4729.__file__.startswith(venv), q4729.__file__
with q4729.Simulator(board="B", paced=False) as sim, q4729.Module(sim.device) as m:
    m.channels[3].write(cfd_threshold=120, fine_gain=80)
    assert m.channels[3].cfd_threshold == 120
    assert [s.fine_gain for s in m.read([3, 4])] == [80, 0]
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "run.setup")
    m.save(path)
    assert m.verify(path) == []
    sim.set_channel(3, cfd_threshold=118)
    assert [d.text for d in m.verify(path)] == ["channel 3: CFth file 120 module 118"]
print("read, wrote, saved and verified with", q4729.__file__)
"""


def log(text):
    print(text, flush=True)


def probe(executable):
    try:
        done = subprocess.run([executable, "-c", PROBE], capture_output=True, text=True,
                              timeout=30, env=clean_env())
    except (OSError, subprocess.TimeoutExpired):
        return None
    if done.returncode != 0:
        return None
    try:
        return json.loads(done.stdout)
    except ValueError:
        return None


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PYTHON") and k not in ("VIRTUAL_ENV", "PIP_REQUIRE_VIRTUALENV")}
    env.update(extra)
    return env


def candidates():
    yield DEBIAN_PYTHON
    names = ["python3"] + [f"python3.{minor}" for minor in range(9, 40)]
    folders = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin"]
    for place in PLACES:
        expanded = os.path.expandvars(os.path.expanduser(place))
        if "$" not in expanded:
            folders += sorted(glob.glob(expanded))
    for folder in folders:
        for name in names:
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK) and os.path.isfile(path):
                yield path


def interpreters():
    """(Debian's first) each CPython 3.9+ once, by its real executable; and
    what was left out, and why."""
    found, left_out, paths, executables = [], [], set(), set()
    for path in candidates():
        real = os.path.realpath(path)
        if real in paths:
            continue
        paths.add(real)
        info = probe(path)  # a pyenv shim runs another file than its own
        if info is None or info["executable"] in executables:
            continue
        executables.add(info["executable"])
        version = ".".join(map(str, info["version"]))
        if info["implementation"] != "cpython" or tuple(info["version"][:2]) < (3, 9):
            continue
        if not info["headers"]:
            left_out.append(f"{info['executable']} (CPython {version}): no Python.h to build with")
        elif not info["venv"]:
            left_out.append(f"{info['executable']} (CPython {version}): no venv/ensurepip")
        else:
            found.append(dict(info, version_text=version))
    debian = [i for i in found if i["executable"] == os.path.realpath(DEBIAN_PYTHON)]
    others = sorted((i for i in found if i not in debian), key=lambda i: i["version"])
    return debian + others, left_out


def pytest_tools(folder):
    """A folder of Debian's pytest and what it imports, for a venv that has none."""
    for name in PYTEST_PARTS:
        spec = importlib.util.find_spec(name)
        if spec is None or spec.origin is None:
            continue
        source = (pathlib.Path(spec.origin).parent if spec.submodule_search_locations
                  else pathlib.Path(spec.origin))
        (folder / source.name).symlink_to(source)
    return folder


def copy_tree(target):
    """The tree's files (tracked and new, less what git ignores), as a clone has them."""
    listed = subprocess.run(["git", "-C", str(TOP), "ls-files", "-z", "-c", "-o",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in listed.decode().split("\0"):
        source = TOP / name
        if name and source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)


class Run:
    """One interpreter's venv and what happened to it."""

    def __init__(self, info, work):
        self.info = info
        self.executable = info["executable"]
        self.name = f"CPython {info['version_text']} ({self.executable})"
        tag = f"cp{info['version'][0]}{info['version'][1]}"
        self.folder = work / f"{tag}-{len(list(work.iterdir()))}"
        self.folder.mkdir()
        self.venv = self.folder / "venv"
        self.python = self.venv / "bin" / "python"
        self.log = self.folder / "log.txt"
        self.failures = []
        self.notes = []

    def run(self, command, what, **kwargs):
        with open(self.log, "a") as out:
            out.write(f"$ {' '.join(map(str, command))}\n")
            out.flush()
            done = subprocess.run([str(c) for c in command], stdout=out,
                                  stderr=subprocess.STDOUT, **kwargs)
        if done.returncode != 0:
            self.failures.append(f"{what} failed (exit status {done.returncode})")
        return done.returncode == 0

    def install(self, copy):
        started = time.monotonic()
        env = clean_env(CMAKE_BUILD_PARALLEL_LEVEL=os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL",
                                                                  "2"))
        if "CCACHE_DIR" in env:
            env["CCACHE_BASEDIR"] = str(copy)  # the copy's paths hashed as the clone's
        if not self.run([self.executable, "-m", "venv", self.venv], "python -m venv", env=env):
            return
        pip = [self.python, "-m", "pip", "--disable-pip-version-check", "--no-input"]
        if not self.run(pip + ["install", "--no-index", "--no-cache-dir", copy],
                        "pip install --no-index SOURCE", env=env, cwd=self.folder):
            return
        if self.executable == os.path.realpath(DEBIAN_PYTHON):
            out = self.folder / "wheel"
            if self.run(pip + ["wheel", "--no-index", "--no-cache-dir", "--no-deps", "-w", out,
                               copy], "pip wheel --no-index SOURCE", env=env, cwd=self.folder):
                self.check_wheel(sorted(out.glob("*.whl")))
        self.notes.append(f"installed in {time.monotonic() - started:.1f} s")

    def check_wheel(self, wheels):
        tag = "cp{0}{1}-cp{0}{1}-linux_x86_64".format(*self.info["version"])
        if len(wheels) != 1 or not wheels[0].name.endswith(f"-{tag}.whl"):
            self.failures.append(f"pip wheel made {[w.name for w in wheels]}, not one {tag} wheel")
            return
        with zipfile.ZipFile(wheels[0]) as wheel:
            names = wheel.namelist()
            info = next(n for n in names if n.endswith(".dist-info/WHEEL"))
            if f"Tag: {tag}" not in wheel.read(info).decode():
                self.failures.append(f"{info} does not say Tag: {tag}")
        for needed in ("q4729/__init__.py", "q4729/__init__.pyi", "q4729/py.typed"):
            if needed not in names:
                self.failures.append(f"the wheel lacks {needed}")
        self.notes.append(f"pip wheel: {wheels[0].name}, {len(names)} files")

    def extension_check(self):
        extensions = sorted((self.venv / "lib").glob("python3.*/site-packages/q4729/_q4729*.so"))
        if len(extensions) != 1:
            self.failures.append(f"the venv holds {len(extensions)} extensions, not one")
            return
        dynamic = subprocess.run(["readelf", "-d", str(extensions[0])], capture_output=True,
                                 text=True).stdout
        for word in ("libQ4729SDK", "RPATH", "RUNPATH"):
            if word in dynamic:
                self.failures.append(f"{extensions[0].name} names {word}: not self-contained")

    def smoke(self):
        if self.run([self.python, "-I", "-c", SMOKE, self.venv], "the script from /", cwd="/",
                    env=clean_env(XDG_RUNTIME_DIR=str(private_runtime(self.folder, "smoke")))):
            self.notes.append("the script from / read, wrote, saved and verified")

    def has_pytest(self):
        return subprocess.run([self.python, "-c", "import pytest"], capture_output=True,
                              env=clean_env()).returncode == 0


def private_runtime(folder, name):
    runtime = folder / f"runtime-{name}"
    runtime.mkdir(mode=0o700)
    return runtime


def pytest_file(run, test, tools, q4729ctl):
    env = clean_env(PYTHONDONTWRITEBYTECODE="1",
                    XDG_RUNTIME_DIR=str(private_runtime(run.folder, test.stem)))
    if q4729ctl:
        env["Q4729CTL"] = q4729ctl
    if tools is not None:
        env["PYTHONPATH"] = str(tools)
    started = time.monotonic()
    done = subprocess.run([str(run.python), "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           "-W", "ignore::DeprecationWarning:_pytest.assertion.rewrite",
                           test.name],
                          cwd=TESTS, env=env, capture_output=True, text=True)
    summary = (done.stdout.strip().splitlines() or ["(no output)"])[-1]
    return run, test, done, summary, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--python", action="append", default=[])
    parser.add_argument("--q4729ctl", default=os.environ.get("Q4729CTL", ""))
    args = parser.parse_args()

    if args.python:
        found, left_out = [], []
        for path in args.python:
            info = probe(path)
            if info is None:
                sys.exit(f"{path}: not a Python that runs")
            found.append(dict(info, version_text=".".join(map(str, info["version"]))))
    else:
        found, left_out = interpreters()
    debian = os.path.realpath(DEBIAN_PYTHON)
    others = [i for i in found if i["executable"] != debian]
    log("Pythons for the pip-installed package:")
    for info in found:
        log(f"  CPython {info['version_text']}  {info['executable']}")
    for text in left_out:
        log(f"  left out: {text}")
    if not others and not args.python:
        log("  no other CPython 3.9 or later found (looked on PATH and in "
            f"{', '.join(PLACES)}): Debian's python3 alone")
    if args.list:
        return 0
    if not found:
        sys.exit("no CPython 3.9 or later to test with")

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="q4729-wheels-") as work_name:
        work = pathlib.Path(work_name)
        (work / "runs").mkdir()
        runs = [Run(info, work / "runs") for info in found]
        copy = work / "q4729-source"
        copy_tree(copy)
        jobs = max(1, min(3, (os.cpu_count() or 2) // 2))
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            list(pool.map(lambda run: run.install(copy), runs))
        shutil.rmtree(copy)  # the clone moved away: the venvs keep what they need
        installed = [run for run in runs if not run.failures]
        for run in installed:
            run.extension_check()
        log(f"installs: {time.monotonic() - started:.1f} s")

        tools = None
        if any(not run.has_pytest() for run in installed):
            tools = pytest_tools(pathlib.Path(tempfile.mkdtemp(prefix="pytest-", dir=work)))
        q4729ctl = os.path.abspath(args.q4729ctl) if args.q4729ctl else ""
        tests = sorted(TESTS.glob("test_*.py"))
        tasks = [(run, test) for run in installed for test in tests]
        # Mostly waiting for the line: every file of every Python at once,
        # each Python's script beside them.
        with concurrent.futures.ThreadPoolExecutor(max(1, min(len(tasks), 32))) as pool:
            smokes = [pool.submit(run.smoke) for run in installed]
            results = list(pool.map(lambda task: pytest_file(
                task[0], task[1], None if task[0].has_pytest() else tools, q4729ctl), tasks))
            for smoke in smokes:
                smoke.result()

        failed = 0
        for run in runs:
            log(f"\n{run.name}")
            for note in run.notes:
                log(f"  {note}")
            for result_run, test, done, summary, seconds in results:
                if result_run is run:
                    log(f"  {test.name}: {summary}")
                    if done.returncode != 0:
                        run.failures.append(f"{test.name}: pytest exit status {done.returncode}")
                        log(done.stdout[-20000:] + done.stderr[-5000:])
            for failure in run.failures:
                log(f"  FAILED: {failure}")
            if run.failures:
                failed += 1
                log(run.log.read_text()[-20000:])
    log(f"\n{len(runs) - failed} of {len(runs)} Pythons passed "
        f"({time.monotonic() - started:.1f} s)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
