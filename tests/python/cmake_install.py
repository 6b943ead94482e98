# `cmake --install` of the build tree: the package goes where its interpreter
# looks under the prefix, and works from there with the build tree out of
# its way (the extension finds the library installed beside it). Run by
# CTest with the build folder, the install folder it was configured with
# and the interpreter; not part of the pip-installed package's tests.
import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

BUILD = pathlib.Path(os.environ.get("Q4729_BUILD", "build"))
INSTALL_DIR = os.environ.get("Q4729_PYTHON_INSTALL_DIR", "")
DEFAULT_DIR = os.environ.get("Q4729_PYTHON_DEFAULT_INSTALL_DIR", "")


def test_the_default_install_folder_is_where_the_interpreter_looks():
    platlib = pathlib.Path(sysconfig.get_path("platlib"))
    # Debian's python3 looks under /usr/local for what is installed by hand.
    prefix = pathlib.Path("/usr/local" if str(platlib).startswith("/usr/local/") else sys.prefix)
    assert platlib.relative_to(prefix).as_posix() == DEFAULT_DIR


def test_an_installed_package_works_without_the_build_tree(tmp_path):
    if not INSTALL_DIR:
        pytest.skip("no install folder given")
    prefix = tmp_path / "prefix"
    for component in ("sdk", "python"):
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix),
                        "--component", component], check=True, capture_output=True)
    site = prefix / INSTALL_DIR
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_"))}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run([sys.executable, "-c", "import q4729, q4729._q4729\n"
                           "print(q4729.__file__)\n"
                           "print(*[l.split()[-1] for l in open('/proc/self/maps') "
                           "if 'libQ4729SDK' in l][:1])"],
                          cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    package, library = done.stdout.split()
    assert pathlib.Path(package).is_relative_to(site)
    assert pathlib.Path(library).is_relative_to(prefix), library
