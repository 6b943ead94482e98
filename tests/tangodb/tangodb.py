"""A Tango control system of a test's own on this machine: a private MariaDB
server (mariadbd on a unix socket, no network, in a data folder of its own)
holding a database made from Debian's tango-db schema, and Tango's
DataBaseds on 127.0.0.1 on a free port, serving it. The machine's own
MariaDB and Tango database are never touched.

The database login is a password made for the run, kept only in the
DataBaseds' option file (mode 0600, in the run's folder) and sent to the
MariaDB client on its standard input, never on a command line. Tango's
access control (TangoAccessControl, AccessControl below) reads the same
option file.

Used by tests/tangodb/facility_test.py, tests/tangodb/access_test.py and
bench/tango/bench_facility.py. Runs as root only: mariadbd is started as the
system user mysql.
"""
import os
import pwd
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

import tango

MARIADBD = "/usr/sbin/mariadbd"
INSTALL_DB = "/usr/bin/mariadb-install-db"
MARIADB = "/usr/bin/mariadb"
DATABASEDS = "/usr/lib/tango/DataBaseds"
ACCESS_CONTROL = "/usr/lib/tango/TangoAccessControl"
TANGO_ADMIN = "/usr/bin/tango_admin"
SCHEMA = "/usr/share/dbconfig-common/data/tango-db/install/mysql"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def missing_tools():
    """What this machine lacks for a private Tango database; empty when
    nothing."""
    return [path for path in (MARIADBD, INSTALL_DB, MARIADB, DATABASEDS, TANGO_ADMIN, SCHEMA,
                              ACCESS_CONTROL)
            if not os.path.exists(path)]


def root_and_tools_or_exit(test, runs):
    """Exits 77 (skipped) unless root, saying that `runs` (what the test
    starts, which only root can) is why; exits 1 when a tool is missing."""
    if os.geteuid() != 0:
        print(f"{test} SKIPPED: it runs {runs}, which only root can start (run it as root, as "
              "the test command does on CI)")
        sys.exit(77)
    missing = missing_tools()
    if missing:
        print(f"{test} FAILED: missing " + ", ".join(missing) +
              " (scripts/deps.sh installs mariadb-server, tango-db, libtango-tools and "
              "tango-accesscontrol)")
        sys.exit(1)


def wait_for(condition, most, what):
    deadline = time.monotonic() + most
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(what)
        time.sleep(0.1)


class PrivateDatabase:
    """MariaDB and DataBaseds in `folder` (made, and left to the caller to
    remove); `env` is the environment every Tango program of the test runs
    with (TANGO_HOST=127.0.0.1:PORT). `sql_mode` in place of MariaDB's own
    (strict) one, where a program needs it."""

    def __init__(self, folder, sql_mode=None):
        self.folder = folder
        self.sql_mode = sql_mode
        self.data = os.path.join(folder, "mysql-data")
        self.run = os.path.join(folder, "mysql-run")
        self.socket = os.path.join(self.run, "mysqld.sock")
        self.home = os.path.join(folder, "databaseds-home")
        self.port = free_port()
        self.env = dict(os.environ, TANGO_HOST=f"127.0.0.1:{self.port}")
        self.mariadbd = self.databaseds = None
        self.logs = []

    def log(self, name):
        path = os.path.join(self.folder, name)
        self.logs.append(path)
        return open(path, "ab")

    def start(self):
        mysql = pwd.getpwnam("mysql")
        # The server's user reaches its folders; nobody else reads them.
        os.chmod(self.folder, 0o711)
        for path in (self.data, self.run):
            os.mkdir(path, 0o700)
            os.chown(path, mysql.pw_uid, mysql.pw_gid)
        with self.log("mariadb-install-db.log") as out:
            subprocess.run([INSTALL_DB, "--no-defaults", "--user=mysql", "--datadir=" + self.data,
                            "--auth-root-authentication-method=socket", "--skip-test-db"],
                           stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                           check=True, timeout=120)
        with self.log("mariadbd.log") as out:
            self.mariadbd = subprocess.Popen(
                [MARIADBD, "--no-defaults", "--user=mysql", "--datadir=" + self.data,
                 "--socket=" + self.socket, "--skip-networking",
                 "--pid-file=" + os.path.join(self.run, "mysqld.pid"),
                 *([] if self.sql_mode is None else ["--sql-mode=" + self.sql_mode])],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(self.socket) or self.mariadbd.poll() is not None, 60,
                 "mariadbd made no socket")
        if self.mariadbd.poll() is not None:
            raise RuntimeError("mariadbd ended: see " + self.logs[-1])

        password = secrets.token_hex(16)
        self.sql(f"CREATE DATABASE tango; "
                 f"CREATE USER 'tango'@'localhost' IDENTIFIED BY '{password}'; "
                 f"GRANT ALL ON tango.* TO 'tango'@'localhost';")
        with open(SCHEMA, "rb") as schema:
            self.sql(schema.read().decode(), database="tango")
        os.mkdir(self.home, 0o700)
        option_file = os.path.join(self.home, ".my.cnf")
        descriptor = os.open(option_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(descriptor, "w") as f:
            f.write(f"[client]\nuser=tango\npassword={password}\nsocket={self.socket}\n")

        with self.log("databaseds.log") as out:
            self.databaseds = subprocess.Popen(
                [DATABASEDS, "2", "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                env=dict(self.env, HOME=self.home), cwd=self.home)
        status = self.admin("--ping-database", "30", check=False)
        if status.returncode != 0 or self.databaseds.poll() is not None:
            raise RuntimeError("DataBaseds does not answer: see " + self.logs[-1])
        return self

    def sql(self, text, database=None):
        """Runs SQL as MariaDB's root (its socket's login), from standard input."""
        command = [MARIADB, "--no-defaults", "--socket=" + self.socket, "-u", "root"]
        if database:
            command.append(database)
        subprocess.run(command, input=text.encode(), stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, check=True, timeout=120)

    def admin(self, *arguments, check=True):
        """tango_admin against this database; its completed process."""
        done = subprocess.run([TANGO_ADMIN, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        if check and done.returncode != 0:
            raise RuntimeError(f"tango_admin {' '.join(arguments)}: exit {done.returncode}: "
                               f"{done.stdout.decode(errors='replace')}")
        return done

    def stop(self):
        for process in (self.databaseds, self.mariadbd):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(60)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.databaseds = self.mariadbd = None


class AccessControl:
    """Tango's access control of `database`: TangoAccessControl 1 (the
    schema registers its device sys/access_control/1) on 127.0.0.1, and the
    control system told to use it (the free property CtrlSystem->Services).
    Until rights are given, every user may write from everywhere, as the
    schema leaves it."""

    DEVICE = "sys/access_control/1"

    def __init__(self, database):
        self.database = database
        self.process = None

    def start(self):
        port = free_port()
        with self.database.log("TangoAccessControl.log") as out:
            self.process = subprocess.Popen(
                [ACCESS_CONTROL, "1", "-ORBendPoint", f"giop:tcp:127.0.0.1:{port}"],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                env=dict(self.database.env, HOME=self.database.home), cwd=self.database.home)
        deadline = time.monotonic() + 30
        while True:
            try:
                tango.DeviceProxy(self.DEVICE).ping()
                break
            except tango.DevFailed:
                if self.process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("TangoAccessControl does not answer: see " +
                                       self.database.logs[-1])
                time.sleep(0.2)
        tango.Database().put_property("CtrlSystem",
                                      {"Services": [f"AccessControl/tango:{self.DEVICE}"]})
        return self

    def command(self, name, *arguments):
        """A command of the access control device, as its administrator
        runs it (SUPER_TANGO: the checks do not apply to this process)."""
        device = tango.DeviceProxy(self.DEVICE)
        return device.command_inout(name, list(arguments)) if arguments else \
            device.command_inout(name)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


class Server:
    """Q4729DS INSTANCE registered in `database`, on 127.0.0.1 only."""

    def __init__(self, program, instance, database, folder, **environment):
        self.program = program
        self.instance = instance
        self.database = database
        self.folder = folder
        self.environment = environment
        self.process = None

    def start(self, *devices):
        self.log = open(os.path.join(self.folder, f"Q4729DS-{self.instance}.log"), "ab")
        self.process = subprocess.Popen(
            [self.program, self.instance, "-ORBendPoint", "giop:tcp:127.0.0.1:0"],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=dict(self.database.env, **self.environment), cwd=self.folder)
        deadline = time.monotonic() + 30
        for name in devices:
            while True:
                try:
                    tango.DeviceProxy(name).ping()
                    break
                except tango.DevFailed:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.log.close()
        self.process = None


class Simulator:
    """q4729-sim on a TCP port of 127.0.0.1 (paced as a 9600-baud line unless
    told otherwise); `started` is when it began serving."""

    def __init__(self, program, folder, name, *options):
        log = open(os.path.join(folder, name + ".log"), "ab")
        self.process = subprocess.Popen([program, "--tcp", "0", *options],
                                        stdout=subprocess.PIPE, stderr=log,
                                        stdin=subprocess.DEVNULL)
        log.close()
        # It prints where it serves, then nothing more on standard output.
        first = self.process.stdout.readline().decode().strip()
        self.started = time.monotonic()
        self.process.stdout.close()
        self.device = "tcp://127.0.0.1:" + first.rsplit(":", 1)[1]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(20)


class Events:
    """The events of some attributes of a device as a subscriber gets them:
    (arrival, attribute, value or None when invalid, the value's time); an
    empty spectrum is [] (PyTango gives it as None)."""

    def __init__(self, device, names, kind=tango.EventType.CHANGE_EVENT):
        self.device = device
        self.lock = threading.Lock()
        self.got = []
        self.ids = [device.subscribe_event(name, kind, self._push) for name in names]

    def _push(self, event):
        name = event.attr_name.rsplit("/", 1)[-1].lower()
        if event.err:
            value, when = "error: " + event.errors[0].desc, None
        elif event.attr_value.quality == tango.AttrQuality.ATTR_INVALID:
            value, when = None, event.attr_value.time.totime()
        else:
            value = event.attr_value.value
            if hasattr(value, "tolist"):
                value = value.tolist()
            elif isinstance(value, tuple):
                value = list(value)
            elif value is None:
                value = []  # an empty spectrum
            when = event.attr_value.time.totime()
        with self.lock:
            self.got.append((time.monotonic(), name, value, when))

    def of(self, name):
        with self.lock:
            return [e for e in self.got if e[1] == name.lower()]

    def first(self, name, holds, after=0.0, most=60):
        """The first event of `name` that came at or after `after` and whose
        value `holds`, waited for at most `most` seconds."""
        deadline = time.monotonic() + most
        while time.monotonic() < deadline:
            for event in self.of(name):
                if event[0] >= after and holds(event[2]):
                    return event
            time.sleep(0.02)
        raise AssertionError(f"no such event of {name}: {self.of(name)[-5:]}")

    def close(self):
        for i in self.ids:
            self.device.unsubscribe_event(i)
        self.ids = []


def private_x_server(folder):
    """An X server of the test's own (Xvfb, no TCP) when DISPLAY names none
    that answers: (its process or None, the DISPLAY to use)."""
    display = os.environ.get("DISPLAY")
    if display and shutil.which("xdpyinfo") and subprocess.run(
            ["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        return None, display
    for n in range(150, 200):
        if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
            continue
        log = open(os.path.join(folder, "Xvfb.log"), "ab")
        process = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24",
                                    "-nolisten", "tcp", "-noreset"],
                                   stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        try:
            wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}") or process.poll() is not None,
                     10, "Xvfb made no socket")
        except RuntimeError:
            process.kill()
            process.wait()
            continue
        if process.poll() is None:
            return process, f":{n}"
    raise RuntimeError("could not start Xvfb")
