#!/usr/bin/python3
"""Q4729DS driven by Tango clients, as a facility's scripts drive it, and as a
careless or hostile client would.

Each test class starts its own server from a file database on a free loopback
port, with simulated modules on loopback ports or ptys, in a folder of its
own; the server's machine-wide serial lock file lives there too
(XDG_RUNTIME_DIR). Every call is made with Tango's default client time-out
(3 s): a call that waits longer fails the test.

In a build with AddressSanitizer the server's own reports fail the test
class that started it; leaks in Tango's and omniORB's own allocations are
not ours to mend and are left out (lsan.supp, beside this file).

Usage: q4729ds_test.py Q4729DS Q4729_SIM [TestClass ...]
"""
import fcntl
import multiprocessing
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import tango

SERVER = SIM = None
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
RUNNING, ON, FAULT, UNKNOWN, ALARM = (tango.DevState.RUNNING, tango.DevState.ON,
                                      tango.DevState.FAULT, tango.DevState.UNKNOWN,
                                      tango.DevState.ALARM)
def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """q4729-sim on TCP (or a pty), every line it receives logged to a file."""

    def __init__(self, folder, name, *options, port=0, pty=False, paced=False):
        self.log_path = os.path.join(folder, name + ".log")
        self.options = options
        self.port = port
        self.pty = pty
        self.paced = paced
        self.device = None
        self.process = None
        self.started = None

    def start(self, *extra):
        log = open(self.log_path, "ab")
        where = [] if self.pty else ["--tcp", str(self.port)]
        pace = [] if self.paced else ["--no-pace"]
        self.process = subprocess.Popen(
            [SIM, *where, *pace, "--log", *self.options, *extra],
            stdout=subprocess.PIPE, stderr=log)
        log.close()
        first = self.process.stdout.readline().decode().strip()
        self.started = time.monotonic()  # it serves once it has said where
        if self.pty:
            self.device = first
        else:
            self.port = int(first.rsplit(":", 1)[1])
            self.device = f"tcp://127.0.0.1:{self.port}"
        return self

    def stop(self, sig=signal.SIGTERM):
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(10)
        if self.process:
            self.process.stdout.close()
        self.process = None

    def received(self):
        """The command lines received so far, in order."""
        with open(self.log_path, "rb") as log:
            return re.findall(r"^<- (.*?)\\r$", log.read().decode("latin-1"), re.M)


class Relay:
    """A network serial server that takes several connections at once, as
    ser2net does, and puts all of them on one line: what any client sends
    goes to the module, what the module sends goes to every client."""

    def __init__(self, upstream_port):
        self.upstream = socket.create_connection(("127.0.0.1", upstream_port))
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.clients = []
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._down, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.clients.append(client)
            threading.Thread(target=self._up, args=(client,), daemon=True).start()

    def _up(self, client):
        while True:
            try:
                data = client.recv(4096)
            except OSError:
                data = b""
            if not data:
                with self.lock:
                    if client in self.clients:
                        self.clients.remove(client)
                return
            self.upstream.sendall(data)

    def _down(self):
        while True:
            try:
                data = self.upstream.recv(4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                for client in list(self.clients):
                    try:
                        client.sendall(data)
                    except OSError:
                        pass

    def close(self):
        self.listener.close()
        self.upstream.close()
        with self.lock:
            for client in self.clients:
                client.close()


class Server:
    """Q4729DS from a file database of `devices` ({n: {property: value}}),
    listening on a free loopback port, its working folder and its lock
    folder in `folder`."""

    def __init__(self, folder, devices):
        self.folder = folder
        self.devices = devices
        self.port = free_port()
        self.cwd = os.path.join(folder, "cwd")
        self.lock_folder = os.path.join(folder, "lock")
        os.makedirs(self.cwd, exist_ok=True)
        os.makedirs(self.lock_folder, exist_ok=True)
        self.process = None
        self.proxies = {}

    def start(self):
        database = os.path.join(self.folder, "lab.db")
        names = ", ".join(f'"lab/q4729/{n}"' for n in self.devices)
        with open(database, "w") as f:
            f.write(f"Q4729DS/lab/DEVICE/Q4729: {names}\n")
            for n, properties in self.devices.items():
                for key, value in properties.items():
                    # A list is a property of several values, one a line.
                    values = value if isinstance(value, list) else [value]
                    quoted = ", ".join(f'"{v}"' for v in values)
                    f.write(f"lab/q4729/{n}->{key}: {quoted}\n")
        self.log = open(os.path.join(self.folder, "server.log"), "wb")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.lock_folder,
                   LSAN_OPTIONS="suppressions=" + LSAN_SUPPRESSIONS)
        self.process = subprocess.Popen(
            [SERVER, "lab", "-file=" + database, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
            stdout=self.log, stderr=subprocess.STDOUT, cwd=self.cwd, env=env)
        deadline = time.monotonic() + 30
        for n in self.devices:
            while True:
                try:
                    device = tango.DeviceProxy(
                        f"tango://127.0.0.1:{self.port}/lab/q4729/{n}#dbase=no")
                    device.ping()
                    break
                except tango.DevFailed:
                    if self.process.poll() is not None or time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            self.proxies[n] = device
        return self

    def proxy(self, n):
        """Another client of device n, with a connection of its own."""
        return tango.DeviceProxy(f"tango://127.0.0.1:{self.port}/lab/q4729/{n}#dbase=no")

    def stop(self):
        """SIGTERM; how long the server took to end."""
        if self.process is None:
            return 0
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        took = time.monotonic() - start
        self.log.close()
        if self.process.returncode not in (0, -signal.SIGTERM):
            print(open(self.log.name, errors="replace").read(), file=sys.stderr)
        self.process = None
        return took

    def sanitizer_report(self):
        """What a sanitizer said in the server's log; empty when nothing."""
        with open(os.path.join(self.folder, "server.log"), errors="replace") as log:
            text = log.read()
        at = min((text.find(mark) for mark in SANITIZER_MARKS if mark in text), default=-1)
        return text[at:at + 6000] if at >= 0 else ""


def wait_done(device, most=120):
    """Polls the State until it is no longer RUNNING: the script a facility
    runs after a call that goes on. Returns the State."""
    deadline = time.monotonic() + most
    while True:
        state = device.state()
        if state != RUNNING:
            return state
        if time.monotonic() > deadline:
            raise AssertionError("still RUNNING: " + device.status())
        time.sleep(0.05)


def outcome(device, command, *args):
    """Runs a command and waits for its end, however long it takes:
    (State, the failure in words or None, the call's result)."""
    try:
        result = getattr(device, command)(*args)
    except tango.DevFailed as failed:
        return device.state(), failed.args[0].desc, None
    state = wait_done(device)
    return state, device.status() if state == FAULT else None, result


def timed(call, *args):
    start = time.monotonic()
    result = call(*args)
    return time.monotonic() - start, result


def refused(test, call, *args, reason="Q4729_Refused"):
    """The call is refused at once with a DevFailed of `reason`: its words."""
    start = time.monotonic()
    with test.assertRaises(tango.DevFailed) as failed:
        call(*args)
    test.assertEqual(failed.exception.args[0].reason, reason, failed.exception.args[0].desc)
    test.assertLess(time.monotonic() - start, 2)
    return failed.exception.args[0].desc


class ServerCase(unittest.TestCase):
    """A server of its own for the test class: DEVICES(cls) names them. What
    goes on the wire and the State are the point of most tests: their
    devices read their modules back only when told (RefreshPeriod 0), unless
    their properties say otherwise."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="q4729ds-")
        cls.setups = os.path.join(cls.folder, "setups")
        cls.outside = os.path.join(cls.folder, "outside")
        os.mkdir(cls.setups)
        os.mkdir(cls.outside)
        cls.sims = {}
        cls.start_simulators()
        devices = cls.DEVICES()
        for properties in devices.values():
            if properties.get("Device") is not None:
                properties.setdefault("RefreshPeriod", 0)
        cls.server = Server(cls.folder, devices).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        for simulator in cls.sims.values():
            simulator.stop()
        report = cls.server.sanitizer_report()
        shutil.rmtree(cls.folder)
        if report:
            raise AssertionError("the server's sanitizer report:\n" + report)

    @classmethod
    def simulator(cls, name, *options, **keywords):
        cls.sims[name] = Simulator(cls.folder, name, *options, **keywords).start()
        return cls.sims[name]

    def device(self, n):
        return self.server.proxies[n]


# ---------------------------------------------------------------------------
# What a facility's script does


class ServerTest(ServerCase):
    """lab/q4729/1, 2  modules 0 (Q4729B) and 3 (Q4729A) on one simulated line
       lab/q4729/3     a module of its own, silenced, hung up, restarted
       lab/q4729/4     no Device property
       lab/q4729/5     address 5 on the shared line, where no module has it
       lab/q4729/6     a module that reports each written value one off"""

    @classmethod
    def start_simulators(cls):
        cls.shared = cls.simulator("shared", "--modules", "0,3:A")
        cls.single = cls.simulator("single", "--silent")
        cls.off = cls.simulator("off", "--mismatch", "1")

    @classmethod
    def DEVICES(cls):
        line = cls.shared.device
        return {1: {"Device": line, "Address": 0, "SetupDirectory": cls.setups},
                2: {"Device": line, "Address": 3, "Board": "A", "SetupDirectory": cls.setups},
                3: {"Device": cls.single.device},
                4: {},
                5: {"Device": line, "Address": 5},
                6: {"Device": cls.off.device}}

    def test_two_devices_on_one_line_read_their_own_modules(self):
        one, two = self.device(1), self.device(2)
        # Each device's typed lines go to its own module.
        for device, value in ((one, "77"), (two, "99")):
            device.Send("N2")
            answer = device.Send("C" + value)
            self.assertIn("CFth= " + value, answer)
            self.assertEqual(device.LastAnswer, answer)
        before = len(self.shared.received())
        # Both read back at once: the line serves them one after the other,
        # each module's exchanges whole, its address first, the multiplexer
        # output back on the channel typed last.
        threads = [threading.Thread(target=d.ReadAll) for d in (one, two)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for device in (one, two):
            self.assertEqual(wait_done(device), ON)
        lines = self.shared.received()[before:]
        # Module 3 spoke last: its block needs no address when it goes first.
        blocks = re.findall(r"(?:M(\d+),)?((?:N\d+,)+)", ",".join(lines) + ",")
        self.assertEqual(sorted(b[0] or "3" for b in blocks), ["0", "3"], lines)
        reads = ",".join("N%d" % ch for ch in range(16)) + ",N2,"
        self.assertEqual([b[1] for b in blocks], [reads, reads], lines)

        for device, value in ((one, 77), (two, 99)):
            threshold = device.read_attribute("CFDThreshold")
            self.assertEqual(threshold.value[2], value)
            self.assertEqual(threshold.quality, tango.AttrQuality.ATTR_VALID)
            # The value's time is the read-back's.
            self.assertLess(abs(threshold.time.totime() - time.time()), 30)

    def test_a_write_sends_only_the_changed_channel(self):
        one = self.device(1)
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        gains = list(one.read_attribute("CoarseGain").value)
        gains[5] = (gains[5] + 1) % 4
        before = len(self.shared.received())
        one.write_attribute("CoarseGain", gains)
        self.assertEqual(self.shared.received()[before:], ["N5", "G%d" % gains[5], "N0"])
        self.assertEqual(list(one.read_attribute("CoarseGain").value), gains)

        # Out of range: Tango refuses it, nothing goes out.
        before = len(self.shared.received())
        with self.assertRaises(tango.DevFailed):
            one.write_attribute("CoarseGain", [4] * 16)
        self.assertEqual(self.shared.received()[before:], [])
        self.assertEqual(list(one.read_attribute("CoarseGain").value), gains)

    def test_a_write_the_module_reports_otherwise_fails(self):
        six = self.device(6)
        self.assertEqual(outcome(six, "ReadAll")[0], ON)
        thresholds = list(six.read_attribute("CFDThreshold").value)
        thresholds[1] = 40
        with self.assertRaises(tango.DevFailed) as failed:
            six.write_attribute("CFDThreshold", thresholds)
        self.assertIn("channel 1:", failed.exception.args[0].desc)
        self.assertIn("written: 40 read: 41", failed.exception.args[0].desc)
        self.assertEqual(six.state(), FAULT)
        # The attribute shows what the module answered.
        self.assertEqual(six.read_attribute("CFDThreshold").value[1], 41)

    def test_mux_out_and_export(self):
        one = self.device(1)
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        before = len(self.shared.received())
        one.write_attribute("MuxOut", 7)
        self.assertEqual(one.read_attribute("MuxOut").value, 7)
        thresholds = list(one.read_attribute("CFDThreshold").value)
        thresholds[0] = (thresholds[0] + 1) % 256
        one.write_attribute("CFDThreshold", thresholds)
        # The module's answer to X1 ends with 3 s of silence: the export goes
        # on after the call.
        self.assertEqual(outcome(one, "Export")[:2], (ON, None))
        # The multiplexer output goes back to channel 7 after the write.
        self.assertEqual(self.shared.received()[before:],
                         ["N7", "N0", "C%d" % thresholds[0], "N7", "X1"])
        self.assertEqual(list(one.read_attribute("CFDThreshold").value), [thresholds[0]] * 16)
        # A read-back puts the multiplexer output back on MuxOut's channel.
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        self.assertEqual(self.shared.received()[-1], "N7")
        self.assertEqual(list(one.read_attribute("CFDThreshold").value), [thresholds[0]] * 16)
        one.write_attribute("MuxOut", 0)

    def test_limits_and_names_come_from_each_devices_variant(self):
        one, two = self.device(1), self.device(2)
        cases = [(one, "CFDThreshold", "0", "255"), (one, "FineGain", "0", "127"),
                 (two, "FineGain", "0", "191"), (one, "CoarseGain", "0", "3"),
                 (one, "Stretcher", "0", "1"), (two, "OutputPolarity", "0", "1"),
                 (one, "MuxOut", "0", "15")]
        for device, name, low, high in cases:
            config = device.get_attribute_config(name)
            self.assertEqual((config.min_value, config.max_value), (low, high),
                             device.name() + " " + name)
        self.assertNotIn("OutputPolarity", one.get_attribute_list())
        self.assertNotIn("Stretcher", two.get_attribute_list())

        # The Q4729A takes a fine gain the Q4729B does not.
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        gains = list(two.read_attribute("FineGain").value)
        gains[7] = 150
        two.write_attribute("FineGain", gains)
        self.assertEqual(two.read_attribute("FineGain").value[7], 150)
        with self.assertRaises(tango.DevFailed):
            one.write_attribute("FineGain", gains)

        # Init builds the device again, its own attributes with it; the
        # other device keeps its own.
        two.Init()
        self.assertEqual(two.state(), UNKNOWN)
        self.assertEqual(two.get_attribute_config("FineGain").max_value, "191")
        self.assertIn("OutputPolarity", two.get_attribute_list())
        self.assertNotIn("Stretcher", two.get_attribute_list())
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        self.assertEqual(len(one.read_attribute("Stretcher").value), 16)

    def test_save_apply_and_verify_a_setup(self):
        two = self.device(2)
        self.assertEqual(outcome(two, "SaveSetup", "module3.setup")[:2], (ON, None))
        with open(os.path.join(self.setups, "module3.setup")) as f:
            text = f.read()
        self.assertIn("# Module address: 3\n", text)
        self.assertIn("# Board: Q4729A\n", text)
        self.assertEqual(outcome(two, "VerifySetup", "module3.setup")[:2], (ON, None))
        self.assertEqual(list(two.LastDifferences or []), [])

        kept = two.read_attribute("CFDWidth").value[4]
        changed = (kept + 10) % 256
        two.Send("N4")
        two.Send("W%d" % changed)
        self.assertEqual(outcome(two, "VerifySetup", "module3.setup")[0], ON)
        self.assertEqual(list(two.LastDifferences),
                         ["channel 4: CFWdt file %d module %d" % (kept, changed)])
        # A whole setup goes on after the call; its count comes in
        # LastUnconfirmed.
        state, why, count = outcome(two, "ApplySetup", "module3.setup")
        self.assertEqual((state, why, count), (ON, None, -1))
        self.assertEqual(list(two.LastUnconfirmed or []), [])
        self.assertEqual(outcome(two, "VerifySetup", "module3.setup")[0], ON)
        self.assertEqual(list(two.LastDifferences or []), [])
        self.assertEqual(two.read_attribute("CFDWidth").value[4], kept)

        # Another module's file is refused before anything is sent.
        with open(os.path.join(self.setups, "other.setup"), "w") as f:
            f.write("M0\nN1\nC5\n")
        before = len(self.shared.received())
        self.assertIn("another module", refused(self, two.ApplySetup, "other.setup"))
        self.assertEqual(self.shared.received()[before:], [])

    def test_fault_says_why_and_a_good_read_back_ends_it(self):
        three = self.device(3)
        self.assertEqual(three.state(), UNKNOWN)
        self.assertIsNone(three.read_attribute("PoleZero").value)
        # No selection of the multiplexer output is known before the module
        # answered one.
        invalid = tango.AttrQuality.ATTR_INVALID
        self.assertEqual(three.read_attribute("MuxOut").quality, invalid)

        # A module that does not answer.
        state, why, _ = outcome(three, "ReadAll")
        self.assertEqual(state, FAULT)
        self.assertIn("'N0': no answer from the module", why)
        self.assertIn("'N0': no answer from the module", three.status())
        self.assertIn("last answer: none", three.status())
        # A selection it does not answer is no selection.
        state, why, _ = outcome(three, "write_attribute", "MuxOut", 4)
        self.assertEqual(state, FAULT)
        self.assertIn("'N4': no answer from the module", why)
        self.assertEqual(three.read_attribute("MuxOut").quality, invalid)

        # The line gone.
        self.single.stop()
        state, why, _ = outcome(three, "ReadAll")
        self.assertEqual(state, FAULT)
        self.assertRegex(three.status(), "link to the module is lost|Unable to open")

        # Back, answering: one good read-back and the device is ON.
        self.single.options = ()
        self.single.start()
        self.assertEqual(outcome(three, "ReadAll")[:2], (ON, None))
        self.assertEqual(len(three.read_attribute("PoleZero").value), 16)
        # The read-back put the multiplexer output back on the channel last
        # selected, and the module answered it.
        mux = three.read_attribute("MuxOut")
        self.assertEqual((mux.quality, mux.value), (tango.AttrQuality.ATTR_VALID, 0))

    def test_a_device_without_its_line_says_what_is_missing(self):
        four = self.device(4)
        self.assertEqual(four.state(), FAULT)
        self.assertIn("The property Device is not set", four.status())
        with self.assertRaises(tango.DevFailed):
            four.ReadAll()

    def test_an_address_only_echoed_is_no_module(self):
        five, one = self.device(5), self.device(1)
        before = len(self.shared.received())
        state, why, _ = outcome(five, "ReadAll")
        self.assertEqual(self.shared.received()[before:], ["M5"])
        self.assertEqual(state, FAULT)
        self.assertIn("no answer to the module address 5", five.status())
        # The next device on the line selects its own module again.
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        self.assertEqual(self.shared.received()[before + 1], "M0")


# ---------------------------------------------------------------------------
# 1 and 2: the server's files


class FilesTest(ServerCase):
    """lab/q4729/1  a module, its setups in `setups`
       lab/q4729/2  a module, no SetupDirectory"""

    @classmethod
    def start_simulators(cls):
        cls.sim = cls.simulator("module")
        cls.other = cls.simulator("other")

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.sim.device, "SetupDirectory": cls.setups},
                2: {"Device": cls.other.device}}

    def setUp(self):
        self.secret = os.path.join(self.outside, "secret.txt")
        with open(self.secret, "w") as f:
            f.write("root:x:0:0:SECRET-LINE\nN1\n")
        for name in os.listdir(self.setups):
            path = os.path.join(self.setups, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        os.symlink(self.secret, os.path.join(self.setups, "link-out"))
        # A second name of the outside file, in the folder.
        os.link(self.secret, os.path.join(self.setups, "hard-out"))
        os.symlink(os.path.join(self.outside, "new"), os.path.join(self.setups, "dangling"))
        os.mkfifo(os.path.join(self.setups, "fifo"))
        with open(os.path.join(self.setups, "big"), "w") as f:
            f.write("N1\n" * 400000)
        with open(os.path.join(self.setups, "huge"), "w") as f:
            f.truncate(100 << 20)  # 100 MB, sparse
        os.mkdir(os.path.join(self.setups, "folder"))

    def assert_nothing_told(self, device, text):
        for secret in ("SECRET", "root:x", "PATH=", "XDG_RUNTIME_DIR"):
            self.assertNotIn(secret, text)
            self.assertNotIn(secret, device.status())
            self.assertNotIn(secret, device.LastAnswer)

    def test_1_save_writes_no_file_outside_the_folder(self):
        one = self.device(1)
        home = os.path.join(self.folder, "home")
        os.mkdir(home)
        names = [os.path.join(self.outside, "canary"), os.path.join(home, ".bashrc"),
                 "../outside/canary", "link-out", "hard-out", "dangling", "sub/canary",
                 ".bashrc", "", "fifo", "canary\nx", "x" * 10000]
        before = len(self.sim.received())
        for name in names:
            with self.subTest(name=name[:40]):
                why = refused(self, one.SaveSetup, name)
                self.assertLess(len(why), 400)
        self.assertEqual(sorted(os.listdir(self.outside)), ["secret.txt"])
        self.assertEqual(os.listdir(home), [])
        self.assertEqual(os.listdir(self.server.cwd), [])
        with open(self.secret) as f:
            self.assertIn("SECRET-LINE", f.read())
        self.assertEqual(self.sim.received()[before:], [])

    def test_2_reads_no_file_outside_the_folder_and_tells_nothing_of_one(self):
        one = self.device(1)
        names = ["/etc/passwd", "/proc/self/environ", self.secret, "../outside/secret.txt",
                 "link-out", "hard-out", "dangling", "fifo", "big", "huge", "folder", ".hidden",
                 "missing.setup", "sub/x"]
        before = len(self.sim.received())
        for command in ("VerifySetup", "ApplySetup"):
            for name in names:
                with self.subTest(command=command, name=name):
                    why = refused(self, getattr(one, command), name)
                    self.assert_nothing_told(one, why)
                    self.assertNotIn("SECRET", " ".join(one.LastDifferences or []))
        self.assertIn("it has 2 names (hard links)", refused(self, one.VerifySetup, "hard-out"))
        self.assertEqual(self.sim.received()[before:], [])
        self.assertNotEqual(one.state(), RUNNING)

    def test_a_setup_in_the_folder_is_saved_applied_and_verified(self):
        one = self.device(1)
        self.assertEqual(outcome(one, "SaveSetup", "beam-1_a.setup")[:2], (ON, None))
        path = os.path.join(self.setups, "beam-1_a.setup")
        with open(path) as f:
            self.assertIn("# Board: Q4729B\n", f.read())
        self.assertEqual(outcome(one, "VerifySetup", "beam-1_a.setup")[:2], (ON, None))
        self.assertEqual(list(one.LastDifferences or []), [])
        # Saved again over the old one, its mode kept.
        os.chmod(path, 0o640)
        self.assertEqual(outcome(one, "SaveSetup", "beam-1_a.setup")[:2], (ON, None))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
        self.assertFalse([n for n in os.listdir(self.setups) if n.startswith(".")])

    def test_without_the_property_the_file_commands_are_refused(self):
        two = self.device(2)
        self.assertIn("SetupDirectory", two.status())
        for command in ("SaveSetup", "ApplySetup", "VerifySetup"):
            with self.subTest(command=command):
                self.assertIn("SetupDirectory", refused(self, getattr(two, command), "a.setup"))

    def test_the_setup_as_text(self):
        two = self.device(2)
        setup = two.read_attribute("Setup")
        self.assertEqual(setup.quality, tango.AttrQuality.ATTR_INVALID)
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        text = two.Setup
        self.assertIn("# Board: Q4729B\n", text)
        self.assertIn("N15\n", text)
        self.assertEqual(outcome(two, "VerifySetupText", text)[:2], (ON, None))
        self.assertEqual(list(two.LastDifferences or []), [])

        two.Send("N4")
        two.Send("W33")
        self.assertEqual(outcome(two, "VerifySetupText", text)[0], ON)
        self.assertEqual(list(two.LastDifferences), ["channel 4: CFWdt file 0 module 33"])
        # A short setup answers at once, a whole one goes on.
        self.assertEqual(two.ApplySetupText("N1\nC5\nZ9\n"), 1)
        self.assertEqual(list(two.LastUnconfirmed),
                         ["[2] 'Z9': module answered: Error"])
        self.assertEqual(two.read_attribute("Setup").quality, tango.AttrQuality.ATTR_INVALID)
        self.assertEqual(outcome(two, "ApplySetupText", text)[:2], (ON, None))
        self.assertEqual(list(two.LastUnconfirmed or []), [])
        self.assertEqual(outcome(two, "VerifySetupText", text)[0], ON)
        self.assertEqual(list(two.LastDifferences or []), [])
        # A setup of another variant, or of another module, is refused.
        self.assertIn("a setup of a Q4729A",
                      refused(self, two.ApplySetupText, "# Board: Q4729A\nN1\n"))
        self.assertIn("this device has no Address",
                      refused(self, two.VerifySetupText, "M3\nN1\nC5\n"))


# ---------------------------------------------------------------------------
# 3, 5, 6, 7, 9 and the smaller ones: the line and what the device knows


class LineTest(ServerCase):
    """lab/q4729/1, 2  modules 0 and 3 on one line, their setups in `setups`
       lab/q4729/3     a module of its own, killed and started again
       lab/q4729/4     a peer that answers noise
       lab/q4729/5     Device ""
       lab/q4729/6     a Device of 10 kB
       lab/q4729/7     a tcp:// Device whose port is out of range"""

    @classmethod
    def start_simulators(cls):
        cls.shared = cls.simulator("shared", "--modules", "0,3")
        cls.single = cls.simulator("single")
        cls.noise = cls.simulator("noise", "--noise")

    @classmethod
    def DEVICES(cls):
        line = cls.shared.device
        return {1: {"Device": line, "Address": 0, "SetupDirectory": cls.setups},
                2: {"Device": line, "Address": 3, "SetupDirectory": cls.setups},
                3: {"Device": cls.single.device},
                4: {"Device": cls.noise.device},
                5: {"Device": ""},
                6: {"Device": "/dev/" + "x" * 10000},
                7: {"Device": "tcp://127.0.0.1:99999"}}

    def test_3_a_long_setup_holds_no_client_and_stop_ends_it(self):
        one, two = self.device(1), self.device(2)
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        with open(os.path.join(self.setups, "long.setup"), "w") as f:
            for n in range(159):
                f.write("N%d\nC%d\n" % (n % 16, n))
        before = len(self.shared.received())
        took, count = timed(one.ApplySetup, "long.setup")
        self.assertEqual(count, -1)
        self.assertEqual(one.state(), RUNNING)
        self.assertIn("ApplySetup runs (line", one.status())
        # A second operation of the device is refused at once.
        self.assertIn("ApplySetup runs on the device",
                      refused(self, one.ReadAll, reason="Q4729_Busy"))
        # The other device on the line answers; its own read-back waits for
        # the line without holding its client.
        self.assertEqual(two.state(), ON)
        self.assertEqual(len(two.read_attribute("CFDThreshold").value), 16)
        took, _ = timed(two.ReadAll)
        self.assertEqual(two.state(), RUNNING)
        self.assertIn("waiting for the line", two.status())
        # Stop ends the setup at its next line.
        one.Stop()
        self.assertEqual(one.state(), FAULT)
        self.assertIn("stopped on request", one.status())
        self.assertIn("long.setup applied only up to that line", one.status())
        self.assertEqual(wait_done(two), ON)
        self.assertLess(len(self.shared.received()) - before, 100)

    def test_5_send_takes_one_command_line(self):
        one, two = self.device(1), self.device(2)
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        module3 = list(two.CFDThreshold)
        before = len(self.shared.received())
        for line in ("N0\rM3", "N0\nM3", "N0\r", "\rN0", "N1\r\nC5"):
            with self.subTest(line=line):
                self.assertIn("one command line", refused(self, one.Send, line))
        self.assertEqual(self.shared.received()[before:], [])
        # A write of the device goes to its own module.
        state, why, _ = outcome(one, "write_attribute", "CFDThreshold", [200] * 16)
        self.assertEqual((state, why), (ON, None))
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        self.assertEqual(list(two.CFDThreshold), module3)
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        self.assertEqual(list(one.CFDThreshold), [200] * 16)

    def test_6_a_write_sends_what_the_module_may_no_longer_hold(self):
        cases = [("X1 copied channel 0 to every channel", 1, self.shared,
                  lambda: outcome(self.device(1), "Send", "X1")),
                 ("the module was switched off and on", 3, self.single, self.restart_single)]
        for name, n, sim, change in cases:
            with self.subTest(name):
                device = self.device(n)
                believed = [20] * 16
                believed[5] = 77
                self.assertEqual(outcome(device, "write_attribute", "CFDThreshold", believed)[0],
                                 ON)
                self.assertEqual(outcome(device, "ReadAll")[0], ON)
                self.assertEqual(list(device.CFDThreshold), believed)
                change()
                before = len(sim.received())
                state, why, _ = outcome(device, "write_attribute", "CFDThreshold", believed)
                self.assertEqual((state, why), (ON, None))
                self.assertIn("C77", sim.received()[before:])
                self.assertEqual(outcome(device, "ReadAll")[0], ON)
                self.assertEqual(list(device.CFDThreshold), believed)

    def restart_single(self):
        self.single.stop()
        self.single.start()

    def test_7_an_answer_without_the_echo_is_a_fault(self):
        four = self.device(4)
        state, why, answer = outcome(four, "Send", "N1")
        self.assertEqual(state, FAULT)
        self.assertIn("echo", why)

    def test_7_noise_leaves_nothing_known(self):
        four = self.device(4)
        outcome(four, "Send", "N1")
        self.assertEqual(four.read_attribute("CFDThreshold").quality,
                         tango.AttrQuality.ATTR_INVALID)
        self.assertEqual(four.read_attribute("Setup").quality, tango.AttrQuality.ATTR_INVALID)

    def test_9_readers_do_not_wait_behind_the_devices_operation(self):
        one = self.device(1)
        self.assertEqual(outcome(one, "ReadAll")[0], ON)
        reader = self.server.proxy(1)
        slowest, seen_running = 0.0, False
        caller = threading.Thread(target=one.ReadAll)
        caller.start()
        end = time.monotonic() + 3.5
        while time.monotonic() < end:
            took, state = timed(reader.state)
            slowest = max(slowest, took)
            seen_running = seen_running or state == RUNNING
            took, _ = timed(reader.read_attribute, "CFDThreshold")
            slowest = max(slowest, took)
            took, _ = timed(reader.status)
            slowest = max(slowest, took)
        caller.join()
        self.assertTrue(seen_running)
        # Well below the read-back (3.5 s) and the client's time-out.
        self.assertLess(slowest, 0.5)
        self.assertEqual(wait_done(one), ON)

    def test_a_module_gone_mid_read_back_is_a_lost_link_and_the_next_read_back_reconnects(self):
        three = self.device(3)
        self.assertEqual(outcome(three, "ReadAll")[0], ON)
        three.ReadAll()
        self.single.stop(signal.SIGKILL)
        self.assertEqual(wait_done(three), FAULT)
        self.assertIn("the link to the module is lost", three.status())
        self.assertEqual(three.read_attribute("CFDThreshold").quality,
                         tango.AttrQuality.ATTR_INVALID)
        self.single.start()
        # The first operation after the module came back reconnects.
        self.assertEqual(outcome(three, "ReadAll")[:2], (ON, None))
        # So does the first after it was started again unseen.
        self.restart_single()
        self.assertEqual(outcome(three, "Send", "N3")[:2], (ON, None))

    def test_properties_say_in_words_what_is_wrong(self):
        five, six = self.device(5), self.device(6)
        self.assertEqual(five.state(), FAULT)
        self.assertIn("The property Device is empty", five.status())
        self.assertEqual(six.state(), FAULT)
        self.assertIn("The property Device is 10005 bytes long", six.status())
        self.assertLess(len(six.status()), 400)
        with self.assertRaises(tango.DevFailed):
            five.ReadAll()
        # A name the library would refuse at every operation: at once.
        seven = self.device(7)
        self.assertEqual(seven.state(), FAULT)
        self.assertIn("The property Device is 'tcp://127.0.0.1:99999': a network name is "
                      "tcp://HOST:PORT", seven.status())


# ---------------------------------------------------------------------------
# 8: one line spelt two ways


class SharedNameTest(ServerCase):
    """lab/q4729/1, 2  modules 0 and 3 behind a ser2net-like server, one as
                       tcp://127.0.0.1:PORT, the other as tcp://localhost:PORT
       lab/q4729/3, 4  modules 0 and 3 on a pty, one through a link to it"""

    @classmethod
    def start_simulators(cls):
        cls.networked = cls.simulator("networked", "--modules", "0,3")
        cls.relay = Relay(cls.networked.port)
        cls.link = os.path.join(cls.folder, "usb-Q4729_module-if00")
        cls.serial = cls.simulator("serial", "--modules", "0,3", "--link", cls.link, pty=True)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.relay.close()

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": f"tcp://127.0.0.1:{cls.relay.port}", "Address": 0},
                2: {"Device": f"tcp://localhost:{cls.relay.port}", "Address": 3},
                3: {"Device": cls.link, "Address": 0},
                4: {"Device": os.path.realpath(cls.link), "Address": 3}}

    def test_8_devices_whose_names_lead_to_one_line_share_it(self):
        for pair, sim in (((1, 2), self.networked), ((3, 4), self.serial)):
            with self.subTest(pair=pair):
                devices = [self.device(n) for n in pair]
                for _ in range(2):
                    before = len(sim.received())
                    for device in devices:
                        device.ReadAll()
                    for device in devices:
                        self.assertEqual(wait_done(device), ON, device.status())
                    lines = sim.received()[before:]
                    self.assertTrue(all(re.fullmatch(r"[MN]\d+", line) for line in lines), lines)
                    self.assertEqual(len([line for line in lines if line[0] == "N"]), 34, lines)


# ---------------------------------------------------------------------------
# 4 and 10: what another program, or the network, may hold up


class HeldUpTest(ServerCase):
    """lab/q4729/1  a module, the machine-wide serial lock held by another program
       lab/q4729/2  a TCP port whose listen queue is full (an unreachable host)"""

    @classmethod
    def start_simulators(cls):
        cls.sim = cls.simulator("module")
        cls.full = socket.socket()
        cls.full.bind(("127.0.0.1", 0))
        cls.full.listen(0)
        cls.filler = socket.create_connection(cls.full.getsockname())

    @classmethod
    def tearDownClass(cls):
        # Room in the listen queue: the connect completes at its next try
        # (the system's schedule, seconds), to a peer that never answers.
        accepted = []

        def accept():
            while True:
                try:
                    accepted.append(cls.full.accept()[0])
                except OSError:
                    return

        threading.Thread(target=accept, daemon=True).start()
        super().tearDownClass()
        cls.full.close()
        cls.filler.close()
        for peer in accepted:
            peer.close()

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.sim.device},
                2: {"Device": "tcp://127.0.0.1:%d" % cls.full.getsockname()[1]}}

    def hold_lock(self):
        lock = os.open(os.path.join(self.server.lock_folder, "DOD_MUTEX.lock"),
                       os.O_RDWR | os.O_CREAT, 0o644)
        fcntl.flock(lock, fcntl.LOCK_EX)
        return lock

    def release(self, lock, device):
        fcntl.flock(lock, fcntl.LOCK_UN)
        os.close(lock)
        wait_done(device)

    def test_4_a_held_serial_lock_holds_no_client(self):
        one = self.device(1)
        lock = self.hold_lock()
        try:
            took, _ = timed(one.ReadAll)
            self.assertEqual(one.state(), RUNNING)
            took, _ = timed(one.read_attribute, "CFDThreshold")
            self.assertLess(took, 0.5)
        finally:
            self.release(lock, one)

    def test_4_a_held_serial_lock_fails_the_exchange_after_a_few_seconds(self):
        one = self.device(1)
        lock = self.hold_lock()
        try:
            one.ReadAll()
            time.sleep(6)
            self.assertEqual(one.state(), FAULT)
            self.assertIn("another program holds the serial lock", one.status())
        finally:
            self.release(lock, one)

    def test_10_a_connect_that_never_completes_holds_no_client(self):
        two = self.device(2)
        if two.state() != RUNNING:
            timed(two.ReadAll)
        self.assertEqual(two.state(), RUNNING)
        took, _ = timed(two.status)
        self.assertLess(took, 0.5)

    def test_10_a_connect_that_never_completes_gives_up_after_a_few_seconds(self):
        two = self.device(2)
        if two.state() != RUNNING:
            two.ReadAll()
        time.sleep(6)
        self.assertEqual(two.state(), FAULT)


# ---------------------------------------------------------------------------
# Values kept fresh and pushed; a module that leaves its setup


# One read-back of the sixteen channels at the line's pace, about 4 s, with
# room for a busy machine.
READ_BACK = 6.0


def until(condition, deadline):
    """Polls `condition` until it holds: the moment it did. Fails at
    `deadline` (time.monotonic())."""
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("not by the deadline")
        time.sleep(0.05)
    return time.monotonic()


def valid(device, name, most=30):
    """Waits until the device knows the attribute's value; the value."""
    deadline = time.monotonic() + most
    while True:
        value = device.read_attribute(name)
        if value.quality == tango.AttrQuality.ATTR_VALID:
            return value.value
        if time.monotonic() > deadline:
            raise AssertionError(f"{name} still invalid: {device.status()}")
        time.sleep(0.1)


class PowerCycleTest(ServerCase):
    """lab/q4729/1  a module on a paced line, read back every PERIOD s, which
                    should hold ref.setup; power-cycled POWER_CYCLE s after
                    its simulator started"""

    PERIOD = 6
    POWER_CYCLE = 25

    @classmethod
    def start_simulators(cls):
        with open(os.path.join(cls.setups, "ref.setup"), "w") as f:
            f.write("# Board: Q4729B\nN3\nC120\nW10\nN5\nG2\n")
        cls.cycled = cls.simulator("cycled", "--power-cycle-after", str(cls.POWER_CYCLE),
                                   paced=True)

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.cycled.device, "SetupDirectory": cls.setups,
                    "ReferenceSetup": "ref.setup", "RefreshPeriod": cls.PERIOD}}

    def test_a_power_cycled_module_is_alarm_within_a_refresh_and_applyreference_ends_it(self):
        # The events of all this reach clients through a Tango database
        # (tests/tangodb); a client of a file database watches the State.
        one = self.device(1)
        # Switched on before the server started: every setting 0.
        self.assertEqual(outcome(one, "ApplyReference")[:2], (ON, None))
        self.assertIn("holds the reference setup ref.setup", one.status())
        self.assertEqual(list(one.Differences or []), [])
        cycled = self.cycled.started + self.POWER_CYCLE
        self.assertLess(time.monotonic(), cycled - 2,
                        "the setup took too long to be put back before the power cycle")
        alarm = until(lambda: one.state() == ALARM, cycled + self.PERIOD + 2 * READ_BACK)
        # Within one refresh period and the read-back that finds it.
        self.assertLess(alarm - cycled, self.PERIOD + READ_BACK)
        self.assertEqual(list(one.Differences), ["channel 3: CFth file 120 module 0",
                                                 "channel 3: CFWdt file 10 module 0",
                                                 "channel 5: C.G. file 2 module 0"])
        status = one.status()
        self.assertIn("does not hold the reference setup ref.setup: the module looks switched "
                      "off and on (every setting is at its power-on default); 3 settings differ: "
                      "channel 3: CFth file 120 module 0; ", status)
        self.assertIn("ApplyReference puts the setup back.", status)
        self.assertEqual(outcome(one, "ApplyReference")[:2], (ON, None))
        self.assertEqual(list(one.Differences or []), [])


class RefreshTest(ServerCase):
    """lab/q4729/1, 2  one module on a paced line seen by two devices: 1 is
                    read back every PERIOD s, 2 (never read back of its
                    own accord) changes the module behind 1's back
       lab/q4729/3  a module whose setup is given as text, a line a value
       lab/q4729/4, 5, 6  ReferenceSetup a path, a link out of the folder and a
                    second name of a file outside it"""

    PERIOD = 6

    @classmethod
    def start_simulators(cls):
        with open(os.path.join(cls.outside, "secret.txt"), "w") as f:
            f.write("SECRET-LINE\nN1\nC5\n")
        os.symlink(os.path.join(cls.outside, "secret.txt"), os.path.join(cls.setups, "link-out"))
        os.link(os.path.join(cls.outside, "secret.txt"), os.path.join(cls.setups, "hard-out"))
        cls.watched = cls.simulator("watched", paced=True)
        cls.texted = cls.simulator("texted")

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.watched.device, "RefreshPeriod": cls.PERIOD},
                2: {"Device": cls.watched.device},
                3: {"Device": cls.texted.device, "ReferenceSetup": ["N1", "C5"],
                    "RefreshPeriod": 1},
                4: {"Device": cls.texted.device, "SetupDirectory": cls.setups,
                    "ReferenceSetup": "/etc/passwd"},
                5: {"Device": cls.texted.device, "SetupDirectory": cls.setups,
                    "ReferenceSetup": "link-out"},
                6: {"Device": cls.texted.device, "SetupDirectory": cls.setups,
                    "ReferenceSetup": "hard-out"}}

    def test_a_change_behind_the_devices_back_shows_within_a_refresh_never_running(self):
        one, two = self.device(1), self.device(2)
        value = 78 if valid(one, "CFDThreshold")[6] == 77 else 77
        self.assertEqual(outcome(two, "Send", "N6")[:2], (ON, None))
        self.assertEqual(outcome(two, "Send", "C%d" % value)[:2], (ON, None))
        changed = time.monotonic()
        states = set()

        def shown():
            states.add(one.state())
            return one.CFDThreshold[6] == value

        seen = until(shown, changed + self.PERIOD + 2 * READ_BACK)
        self.assertLess(seen - changed, self.PERIOD + READ_BACK)
        # A refresh is no operation of a client's: the device stays ON.
        self.assertEqual(states, {ON})
        # The value's time is the read-back's.
        self.assertLess(abs(one.read_attribute("CFDThreshold").time.totime() - time.time()),
                        READ_BACK)
        # A refresh under way gives way to the other device's write: one
        # more channel, the multiplexer output put back, then the write.
        self.assertEqual(outcome(two, "ReadAll")[0], ON)
        gains = [(g + 1) % 4 for g in two.CoarseGain]
        mark = len(self.watched.received())
        until(lambda: len(self.watched.received()) >= mark + 3, time.monotonic() + 2 * self.PERIOD)
        before = len(self.watched.received())
        two.write_attribute("CoarseGain", gains)  # sixteen channels: goes on after the call
        self.assertNotIn("waiting for the line", two.status())
        self.assertEqual(wait_done(two), ON)
        lines = self.watched.received()[before:]
        self.assertIn("G%d" % gains[0], lines[:4], lines)
        self.assertEqual(list(two.CoarseGain), gains)

    def test_a_setup_given_as_text_and_references_that_would_leave_their_folder(self):
        three, four, five, six = self.device(3), self.device(4), self.device(5), self.device(6)
        until(lambda: three.state() == ALARM, time.monotonic() + 20)
        self.assertEqual(list(three.Differences), ["channel 1: CFth file 5 module 0"])
        self.assertIn("given in the property ReferenceSetup", three.status())
        for device, says in ((four, "The property ReferenceSetup is '/etc/passwd': give it the "
                                    "plain name of a setup file"),
                             (five, "The property ReferenceSetup: cannot read 'link-out'"),
                             (six, "The property ReferenceSetup: cannot read 'hard-out': it has "
                                   "2 names (hard links)")):
            self.assertEqual(device.state(), FAULT)
            self.assertIn(says, device.status())
            self.assertNotIn("SECRET", device.status())
            self.assertIsNone(device.read_attribute("Differences").value)
        self.assertEqual(outcome(three, "ApplyReference")[:2], (ON, None))
        self.assertEqual(list(three.Differences or []), [])
        self.assertIn("ApplyReference is refused: the device property ReferenceSetup",
                      refused(self, self.device(1).ApplyReference))


# ---------------------------------------------------------------------------
# Init beside other clients' calls


class InitTest(ServerCase):
    """lab/q4729/1  a module on a slow line (600 baud: about 1.3 s an
                    exchange), so that a call is under way when Init comes"""

    @classmethod
    def start_simulators(cls):
        cls.slow = cls.simulator("slow", "--baud", "600", paced=True)

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.slow.device}}

    def test_init_while_a_write_waits_ends_the_wait_and_the_server_lives(self):
        writer, initer = self.server.proxy(1), self.server.proxy(1)
        for value in (10, 11, 12):
            with self.subTest(value=value):
                failed = {}

                def write():
                    # One channel: its select, then its value, the last line
                    # of the write under way when Init comes.
                    try:
                        writer.write_attribute("CFDThreshold", [value])
                    except tango.DevFailed as e:
                        failed["error"] = e.args[0]

                thread = threading.Thread(target=write)
                thread.start()
                time.sleep(1.6)
                took, _ = timed(initer.Init)
                thread.join()
                # Init waits neither for the write nor for its line.
                self.assertLess(took, 1.0)
                self.assertEqual(failed["error"].reason, "Q4729_Starting")
                self.assertIn("Init started the device again while the write of CFDThreshold ran",
                              failed["error"].desc)
                self.assertIsNone(self.server.process.poll())
                self.assertEqual(initer.state(), UNKNOWN)
                self.assertEqual(initer.read_attribute("CFDThreshold").quality,
                                 tango.AttrQuality.ATTR_INVALID)
                # The old module's last lines end on the line meanwhile.
                time.sleep(3)
        # The module of the last Init is the one that answers now; the line
        # is its own again once the old module's last line ended.
        self.assertEqual(outcome(initer, "Send", "N3")[:2], (ON, None))

    def test_during_init_calls_say_that_the_device_is_starting(self):
        device = self.server.proxy(1)
        errors, running = [], [True]

        def ask():
            asker = self.server.proxy(1)
            while running[0]:
                for call in (lambda: asker.read_attributes(["CFDThreshold", "MuxOut", "Setup",
                                                            "LastAnswer"]),
                             lambda: asker.Stop()):
                    try:
                        values = call()
                    except tango.DevFailed as e:
                        errors.append((e.args[0].reason, e.args[0].desc))
                        continue
                    for value in values or []:
                        if value.has_failed:
                            errors.append((value.get_err_stack()[0].reason,
                                           value.get_err_stack()[0].desc))

        askers = [threading.Thread(target=ask) for _ in range(4)]
        for asker in askers:
            asker.start()
        try:
            for _ in range(40):
                device.Init()
        finally:
            running[0] = False
            for asker in askers:
                asker.join()
        # Whatever a call met during an Init: the device starting, in words.
        for reason, desc in set(errors):
            self.assertEqual(reason, "Q4729_Starting", desc)
            self.assertIn("the device is starting", desc)
        self.assertNotEqual(device.state(), tango.DevState.INIT)


# ---------------------------------------------------------------------------
# Many clients at once: nothing they do together takes the server down

# Every setting attribute of a Q4729B.
SETTINGS = ["CFDThreshold", "CFDWidth", "PoleZero", "FineGain", "ShapingTime", "CoarseGain",
            "CoarseGainTiming", "InputPolarity", "Stretcher"]
# What a client may be told while others run their calls and Init comes in
# between; anything else (an attribute not found, an empty description, a
# call that does not return) fails the test.
STRESS_REASONS = {"Q4729_Busy", "Q4729_Starting", "Q4729_Failed"}


def stress_client(address, role, rounds, results):
    """One client process: `rounds` calls of its role, a pause after each;
    what it was told goes to `results` as (role, reason, description)."""
    told = []
    try:
        device = tango.DeviceProxy(address)
        device.set_timeout_millis(10000)
        highest = {name: int(device.get_attribute_config(name).max_value) for name in SETTINGS}
    except tango.DevFailed as e:
        results.put([(role, e.args[0].reason, e.args[0].desc)])
        return
    for n in range(rounds):
        try:
            if role == "apply":
                device.ApplySetupText("N0\nC1\nN1\nC2\n" * 20)
            elif role == "init":
                device.Init()
            elif role == "write":
                name = SETTINGS[n % len(SETTINGS)]
                device.write_attribute(name, [(n * 7) % (highest[name] + 1)] * 16)
                device.write_attribute("MuxOut", n % 16)
            elif role == "read":
                for value in device.read_attributes(SETTINGS + [
                        "MuxOut", "LastAnswer", "Setup", "LastDifferences", "LastUnconfirmed",
                        "Differences", "State", "Status"]):
                    if value.has_failed:
                        error = value.get_err_stack()[0]
                        told.append((role, error.reason, error.desc))
                device.status()
            elif role == "stop":
                device.Stop()
        except tango.DevFailed as e:
            # Of a write, the first error is why it failed.
            told.append((role, e.args[0].reason, e.args[0].desc))
        except Exception as e:  # the client's own refusal of what the server said
            told.append((role, type(e).__name__, str(e)))
        time.sleep(0.2 if role in ("init", "apply") else 0.05)
    results.put(told)


class StressTest(ServerCase):
    """lab/q4729/1  a module on a paced line, and six client processes at
                    once: a long setup again and again, Init in a loop, two
                    writers of every setting attribute and MuxOut, a reader
                    of every attribute, Stop"""

    ROUNDS = {"apply": 60, "init": 60, "write": 120, "read": 200, "stop": 200}

    @classmethod
    def start_simulators(cls):
        cls.sim = cls.simulator("module", paced=True)

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.sim.device}}

    def test_clients_of_every_kind_at_once_leave_the_server_alive_and_answering(self):
        address = f"tango://127.0.0.1:{self.server.port}/lab/q4729/1#dbase=no"
        # Started afresh, not forked: a fork of a process with a Tango
        # client in it cannot be a client of its own.
        spawn = multiprocessing.get_context("spawn")
        results = spawn.Queue()
        roles = ["apply", "init", "write", "write", "read", "stop"]
        clients = [spawn.Process(target=stress_client,
                                 args=(address, role, self.ROUNDS[role], results))
                   for role in roles]
        for client in clients:
            client.start()
        told, pending = [], len(clients)
        deadline = time.monotonic() + 600
        while pending:
            try:
                told += results.get(timeout=1)
                pending -= 1
            except queue.Empty:
                self.assertEqual([c.exitcode for c in clients if c.exitcode not in (None, 0)], [])
                self.assertLess(time.monotonic(), deadline, "the clients did not end")
        for client in clients:
            client.join(60)
            self.assertEqual(client.exitcode, 0)
        self.assertIsNone(self.server.process.poll(), "the server died")
        seen = {}
        for role, reason, desc in told:
            seen[(role, reason)] = seen.get((role, reason), 0) + 1
            self.assertIn(reason, STRESS_REASONS, f"{role}: {desc}")
            self.assertTrue(desc.strip(), f"{role}: {reason} with no description")
        print("what the clients were told:", sorted(seen.items()), file=sys.stderr)
        # Inits came while calls waited: some were told so.
        self.assertTrue(any(reason == "Q4729_Starting" for _, reason, _ in told), seen)
        # Alive, and answering as before.
        device = self.server.proxy(1)
        wait_done(device)
        self.assertEqual(outcome(device, "ReadAll")[:2], (ON, None))
        self.assertEqual(device.read_attribute("CFDThreshold").quality,
                         tango.AttrQuality.ATTR_VALID)
        self.assertEqual(device.read_attribute("MuxOut").quality, tango.AttrQuality.ATTR_VALID)


# ---------------------------------------------------------------------------
# 3: the server ends when it is told to


class ShutdownTest(ServerCase):
    """lab/q4729/1  a module, in the middle of a long setup at SIGTERM
       lab/q4729/2  a module whose read-back a client waits for at SIGTERM"""

    @classmethod
    def start_simulators(cls):
        cls.sim = cls.simulator("module")
        cls.other = cls.simulator("other")

    @classmethod
    def DEVICES(cls):
        return {1: {"Device": cls.sim.device, "SetupDirectory": cls.setups},
                2: {"Device": cls.other.device}}

    def test_3_sigterm_ends_the_server_within_a_line(self):
        one = self.device(1)
        with open(os.path.join(self.setups, "long.setup"), "w") as f:
            f.write("N0\nC1\n" * 150)
        self.assertEqual(one.ApplySetup("long.setup"), -1)
        # Another client's call is waiting for its operation meanwhile.
        waiter = self.server.proxy(2)
        calling = threading.Thread(target=lambda: outcome(waiter, "ReadAll"))
        calling.start()
        time.sleep(1)
        took = self.server.stop()
        calling.join()
        # Tango takes a second or two to end an idle server.
        self.assertLess(took, 10)
        lines = self.sim.received()
        self.assertLess(len(lines), 100)


if __name__ == "__main__":
    SERVER, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
