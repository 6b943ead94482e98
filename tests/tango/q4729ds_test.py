#!/usr/bin/python3
"""Q4729DS driven by a Tango client, as a facility's script drives it.

One server process from a file database on a free loopback port serves:
  lab/q4729/1, lab/q4729/2  modules 0 (Q4729B) and 3 (Q4729A) on one simulated line (TCP)
  lab/q4729/3               a module of its own (TCP), silenced, hung up, restarted
  lab/q4729/4               no Device property
  lab/q4729/5               address 5 on the shared line, where no module has it
  lab/q4729/6               a module that reports each written value one off

Usage: q4729ds_test.py Q4729DS Q4729_SIM
"""
import os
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
# The library paces what it sends (50 ms a byte): a read-back takes about
# 4 s, a whole setup file about 45 s. Tango's default time-out is 3 s.
TIMEOUT_MS = 120000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """q4729-sim on TCP, every line it receives logged to a file."""

    def __init__(self, folder, name, *options, port=0):
        self.log_path = os.path.join(folder, name + ".log")
        self.options = options
        self.port = port
        self.process = None

    def start(self, *extra):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [SIM, "--tcp", str(self.port), "--no-pace", "--log", *self.options, *extra],
            stdout=subprocess.PIPE, stderr=log)
        log.close()
        first = self.process.stdout.readline().decode().strip()
        self.port = int(first.rsplit(":", 1)[1])
        return self

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            self.process.wait(10)
        if self.process:
            self.process.stdout.close()
        self.process = None

    def received(self):
        """The command lines received so far, in order."""
        with open(self.log_path, "rb") as log:
            return re.findall(r"^<- (.*?)\\r$", log.read().decode("latin-1"), re.M)


class Q4729DSTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="q4729ds-")
        cls.shared = Simulator(cls.folder, "shared", "--modules", "0,3:A").start()
        cls.single = Simulator(cls.folder, "single").start("--silent")
        cls.off = Simulator(cls.folder, "off", "--mismatch", "1").start()
        cls.port = free_port()
        database = os.path.join(cls.folder, "lab.db")
        with open(database, "w") as f:
            f.write('Q4729DS/lab/DEVICE/Q4729: "lab/q4729/1", "lab/q4729/2", '
                    '"lab/q4729/3", "lab/q4729/4", "lab/q4729/5", "lab/q4729/6"\n'
                    f'lab/q4729/1->Device: "tcp://127.0.0.1:{cls.shared.port}"\n'
                    'lab/q4729/1->Address: 0\n'
                    f'lab/q4729/2->Device: "tcp://127.0.0.1:{cls.shared.port}"\n'
                    'lab/q4729/2->Address: 3\n'
                    'lab/q4729/2->Board: A\n'
                    f'lab/q4729/3->Device: "tcp://127.0.0.1:{cls.single.port}"\n'
                    f'lab/q4729/5->Device: "tcp://127.0.0.1:{cls.shared.port}"\n'
                    'lab/q4729/5->Address: 5\n'
                    f'lab/q4729/6->Device: "tcp://127.0.0.1:{cls.off.port}"\n')
        cls.server_log = open(os.path.join(cls.folder, "server.log"), "wb")
        cls.server = subprocess.Popen(
            [SERVER, "lab", "-file=" + database,
             "-ORBendPoint", f"giop:tcp:127.0.0.1:{cls.port}"],
            stdout=cls.server_log, stderr=subprocess.STDOUT)
        cls.devices = {}
        deadline = time.monotonic() + 30
        for n in (1, 2, 3, 4, 5, 6):
            while True:
                try:
                    device = tango.DeviceProxy(
                        f"tango://127.0.0.1:{cls.port}/lab/q4729/{n}#dbase=no")
                    device.ping()
                    break
                except tango.DevFailed:
                    if cls.server.poll() is not None or time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            device.set_timeout_millis(TIMEOUT_MS)
            cls.devices[n] = device

    @classmethod
    def tearDownClass(cls):
        cls.server.send_signal(signal.SIGTERM)
        try:
            cls.server.wait(20)
        except subprocess.TimeoutExpired:
            cls.server.kill()
        cls.server_log.close()
        for simulator in (cls.shared, cls.single, cls.off):
            simulator.stop()
        if cls.server.returncode not in (0, -signal.SIGTERM):
            print(open(cls.server_log.name).read(), file=sys.stderr)
        shutil.rmtree(cls.folder)

    def device(self, n):
        return self.devices[n]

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
        lines = self.shared.received()[before:]
        # Module 3 spoke last: its block needs no address when it goes first.
        blocks = re.findall(r"(?:M(\d+),)?((?:N\d+,)+)", ",".join(lines) + ",")
        self.assertEqual(sorted(b[0] or "3" for b in blocks), ["0", "3"], lines)
        reads = ",".join("N%d" % ch for ch in range(16)) + ",N2,"
        self.assertEqual([b[1] for b in blocks], [reads, reads], lines)

        for device, value in ((one, 77), (two, 99)):
            self.assertEqual(device.state(), tango.DevState.ON)
            threshold = device.read_attribute("CFDThreshold")
            self.assertEqual(threshold.value[2], value)
            self.assertEqual(threshold.quality, tango.AttrQuality.ATTR_VALID)
            # The value's time is the read-back's.
            self.assertLess(abs(threshold.time.totime() - time.time()), 30)

    def test_a_write_sends_only_the_changed_channel(self):
        one = self.device(1)
        one.ReadAll()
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
        six.ReadAll()
        thresholds = list(six.read_attribute("CFDThreshold").value)
        thresholds[1] = 40
        with self.assertRaises(tango.DevFailed) as failed:
            six.write_attribute("CFDThreshold", thresholds)
        self.assertIn("channel 1:", failed.exception.args[0].desc)
        self.assertIn("written: 40 read: 41", failed.exception.args[0].desc)
        self.assertEqual(six.state(), tango.DevState.FAULT)
        # The attribute shows what the module answered.
        self.assertEqual(six.read_attribute("CFDThreshold").value[1], 41)

    def test_mux_out_and_export(self):
        one = self.device(1)
        one.ReadAll()
        before = len(self.shared.received())
        one.write_attribute("MuxOut", 7)
        self.assertEqual(one.read_attribute("MuxOut").value, 7)
        thresholds = list(one.read_attribute("CFDThreshold").value)
        thresholds[0] = (thresholds[0] + 1) % 256
        one.write_attribute("CFDThreshold", thresholds)
        one.Export()
        # The multiplexer output goes back to channel 7 after the write.
        self.assertEqual(self.shared.received()[before:],
                         ["N7", "N0", "C%d" % thresholds[0], "N7", "X1"])
        self.assertEqual(list(one.read_attribute("CFDThreshold").value), [thresholds[0]] * 16)
        # A read-back puts the multiplexer output back on MuxOut's channel.
        one.ReadAll()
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
        two.ReadAll()
        gains = list(two.read_attribute("FineGain").value)
        gains[7] = 150
        two.write_attribute("FineGain", gains)
        self.assertEqual(two.read_attribute("FineGain").value[7], 150)
        with self.assertRaises(tango.DevFailed):
            one.write_attribute("FineGain", gains)

        # Init builds the device again, its own attributes with it; the
        # other device keeps its own.
        two.Init()
        self.assertEqual(two.state(), tango.DevState.UNKNOWN)
        self.assertEqual(two.get_attribute_config("FineGain").max_value, "191")
        self.assertIn("OutputPolarity", two.get_attribute_list())
        self.assertNotIn("Stretcher", two.get_attribute_list())
        one.ReadAll()
        self.assertEqual(len(one.read_attribute("Stretcher").value), 16)

    def test_save_apply_and_verify_a_setup(self):
        two = self.device(2)
        path = os.path.join(self.folder, "module3.setup")
        two.SaveSetup(path)
        with open(path) as f:
            text = f.read()
        self.assertIn("# Module address: 3\n", text)
        self.assertIn("# Board: Q4729A\n", text)
        self.assertEqual(list(two.VerifySetup(path) or []), [])

        kept = two.read_attribute("CFDWidth").value[4]
        changed = (kept + 10) % 256
        two.Send("N4")
        two.Send("W%d" % changed)
        self.assertEqual(list(two.VerifySetup(path)),
                         ["channel 4: CFWdt file %d module %d" % (kept, changed)])
        self.assertEqual(two.ApplySetup(path), 0)
        self.assertEqual(list(two.VerifySetup(path) or []), [])
        two.ReadAll()
        self.assertEqual(two.read_attribute("CFDWidth").value[4], kept)

        # Another module's file is refused before anything is sent.
        other = os.path.join(self.folder, "other.setup")
        with open(other, "w") as f:
            f.write("M0\nN1\nC5\n")
        before = len(self.shared.received())
        with self.assertRaises(tango.DevFailed) as refused:
            two.ApplySetup(other)
        self.assertIn("another module", refused.exception.args[0].desc)
        self.assertEqual(self.shared.received()[before:], [])

    def test_fault_says_why_and_a_good_read_back_ends_it(self):
        three = self.device(3)
        self.assertEqual(three.state(), tango.DevState.UNKNOWN)
        self.assertIsNone(three.read_attribute("PoleZero").value)

        # A module that does not answer.
        with self.assertRaises(tango.DevFailed):
            three.ReadAll()
        self.assertEqual(three.state(), tango.DevState.FAULT)
        self.assertIn("'N0': no answer from the module", three.status())
        self.assertIn("last answer: none", three.status())

        # The line gone.
        self.single.stop()
        with self.assertRaises(tango.DevFailed):
            three.ReadAll()
        self.assertEqual(three.state(), tango.DevState.FAULT)
        self.assertRegex(three.status(), "link to the module is lost|Unable to open")

        # Back, answering: one good read-back and the device is ON.
        self.single.start()
        three.ReadAll()
        self.assertEqual(three.state(), tango.DevState.ON)
        self.assertEqual(len(three.read_attribute("PoleZero").value), 16)

    def test_a_device_without_its_line_says_what_is_missing(self):
        four = self.device(4)
        self.assertEqual(four.state(), tango.DevState.FAULT)
        self.assertIn("The property Device is not set", four.status())
        with self.assertRaises(tango.DevFailed):
            four.ReadAll()

    def test_an_address_only_echoed_is_no_module(self):
        five, one = self.device(5), self.device(1)
        before = len(self.shared.received())
        with self.assertRaises(tango.DevFailed):
            five.ReadAll()
        self.assertEqual(self.shared.received()[before:], ["M5"])
        self.assertEqual(five.state(), tango.DevState.FAULT)
        self.assertIn("no answer to the module address 5", five.status())
        # The next device on the line selects its own module again.
        one.ReadAll()
        self.assertEqual(self.shared.received()[before + 1], "M0")


if __name__ == "__main__":
    SERVER, SIM = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
