#!/usr/bin/python3
"""Q4729DS as a facility runs it: registered in a real Tango database exactly
as the Tango guide (docs/tango.md) says, reached by its plain name, its events through the
database, its properties changed and taken by Init, and an operator's Taurus
panel of it.

Everything runs on this machine and stops at the end: a private MariaDB
server and DataBaseds of the test's own (tests/tangodb/tangodb.py), on a
unix socket and 127.0.0.1; the server on 127.0.0.1; the simulated modules
on 127.0.0.1, paced as a 9600-baud line; the panel on the X server of
DISPLAY, or on an Xvfb of its own. The panel's screenshots are kept in
ARTIFACTS.

Usage: facility_test.py Q4729DS Q4729_SIM GUIDE ARTIFACTS [TestName ...]
Exits 77 (skipped) when not run as root: mariadbd runs as the system user
mysql, which only root can start it as.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import tango

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tangodb  # noqa: E402

SERVER = SIM = GUIDE = ARTIFACTS = None
ON, ALARM, RUNNING, UNKNOWN = (tango.DevState.ON, tango.DevState.ALARM, tango.DevState.RUNNING,
                               tango.DevState.UNKNOWN)
# One read-back of the sixteen channels at the line's pace, about 4 s, with
# room for a busy machine.
READ_BACK = 6.0
# The setup of module 0 that lab/q4729/1 should hold.
REFERENCE = "# Board: Q4729B\n# Module address: 0\nN3\nC120\nW10\nN5\nG2\n"
REFERENCE_DIFFERENCES = ["module 0 channel 3: CFth file 120 module 0",
                         "module 0 channel 3: CFWdt file 10 module 0",
                         "module 0 channel 5: C.G. file 2 module 0"]


def guide_registration(guide, device, folder):
    """The Tango guide's tango_admin lines, as argument lists, with the serial
    device and the setup folder of this machine in place of the guide's."""
    with open(guide) as f:
        text = f.read()
    lines = re.findall(r"^tango_admin .*$", text, re.M)
    if not any("--add-server" in line for line in lines):
        raise AssertionError("the Tango guide registers no server with tango_admin --add-server")
    commands = []
    for line in lines:
        words = shlex.split(line.split("#", 1)[0])
        commands.append([device if w == "/dev/ttyUSB0" else
                         folder if w == "/var/lib/q4729ds" else w for w in words[1:]])
    return commands


def wait_done(device, most=120):
    deadline = time.monotonic() + most
    while device.state() == RUNNING:
        if time.monotonic() > deadline:
            raise AssertionError("still RUNNING: " + device.status())
        time.sleep(0.05)
    return device.state()


def until(condition, most, what):
    deadline = time.monotonic() + most
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.05)
    return time.monotonic()


class Facility:
    folder = database = server = x_server = None
    simulators = []


def setUpModule():
    Facility.folder = tempfile.mkdtemp(prefix="q4729-tangodb-")
    Facility.setups = os.path.join(Facility.folder, "setups")
    os.mkdir(Facility.setups)
    with open(os.path.join(Facility.setups, "rack4-0.setup"), "w") as f:
        f.write(REFERENCE)
    Facility.database = tangodb.PrivateDatabase(Facility.folder).start()
    # This process's clients find the devices through the database too.
    os.environ["TANGO_HOST"] = Facility.database.env["TANGO_HOST"]
    # Modules 0 (Q4729B) and 3 (Q4729A) on one line, as the guide's rack.
    Facility.rack = tangodb.Simulator(SIM, Facility.folder, "rack4", "--modules", "0,3:A")
    Facility.simulators.append(Facility.rack)
    Facility.registered = guide_registration(GUIDE, Facility.rack.device, Facility.setups)
    for command in Facility.registered:
        Facility.database.admin(*command)
    Facility.server = tangodb.Server(SERVER, "rack4", Facility.database, Facility.folder).start(
        "lab/q4729/1", "lab/q4729/2")


def tearDownModule():
    if Facility.server:
        Facility.server.stop()
    for simulator in Facility.simulators:
        simulator.stop()
    if Facility.database:
        Facility.database.stop()
    if Facility.x_server:
        Facility.x_server.terminate()
        Facility.x_server.wait()
    # The logs of a run, beside the screenshots, then nothing left behind.
    kept = os.path.join(ARTIFACTS, "tangodb-logs")
    shutil.rmtree(kept, ignore_errors=True)
    os.makedirs(kept)
    for name in os.listdir(Facility.folder):
        if name.endswith(".log"):
            shutil.copy(os.path.join(Facility.folder, name), kept)
    shutil.rmtree(Facility.folder, ignore_errors=True)


class FacilityTest(unittest.TestCase):
    """One server for all, the tests in the order of their names: what the
    Tango guide registers, then properties changed and events, then a panel."""

    def test_a_registered_as_the_guide_says_and_reached_by_its_plain_name(self):
        one, two = tango.DeviceProxy("lab/q4729/1"), tango.DeviceProxy("lab/q4729/2")
        self.assertEqual(list(two.get_property("Board")["Board"]), ["A"])
        self.assertEqual(list(one.get_property("ReferenceSetup")["ReferenceSetup"]),
                         ["rack4-0.setup"])
        self.assertIn("OutputPolarity", two.get_attribute_list())
        self.assertEqual(list(tango.DeviceProxy("dserver/Q4729DS/rack4").QueryDevice()),
                         ["Q4729::lab/q4729/1", "Q4729::lab/q4729/2"])
        # Both read back at start, one after the other on their line, with
        # no client asking: module 0 holds every setting at 0, not its setup.
        until(lambda: one.state() == ALARM, 3 * READ_BACK, "lab/q4729/1: " + one.status())
        self.assertIn("the module looks switched off and on", one.status())
        self.assertEqual(list(one.Differences), REFERENCE_DIFFERENCES)
        until(lambda: two.state() == ON, 3 * READ_BACK, "lab/q4729/2: " + two.status())
        self.assertEqual(two.read_attribute("FineGain").quality, tango.AttrQuality.ATTR_VALID)

    def test_b_properties_changed_init_taking_them_and_events_through_the_database(self):
        one = tango.DeviceProxy("lab/q4729/1")
        period = 4
        power_cycle = 25
        # Module 0 on a line of its own, switched off and on a while later.
        cycled = tangodb.Simulator(SIM, Facility.folder, "cycled",
                                   "--power-cycle-after", str(power_cycle))
        Facility.simulators.append(cycled)
        Facility.database.admin("--add-property", "lab/q4729/1", "Device", cycled.device)
        Facility.database.admin("--add-property", "lab/q4729/1", "RefreshPeriod", str(period))
        one.Init()
        self.assertEqual(one.state(), UNKNOWN)
        changes = tangodb.Events(one, ["State", "Status", "Differences", "CFDThreshold"])
        archive = tangodb.Events(tango.DeviceProxy("lab/q4729/1"), ["State", "CFDThreshold"],
                                 tango.EventType.ARCHIVE_EVENT)
        try:
            self.assertEqual(one.ApplyReference(), -1)  # the setup, then a read-back
            self.assertEqual(wait_done(one), ON, one.status())
            applied = changes.first("State", lambda v: v == ON)
            self.assertEqual(changes.first("Differences", lambda v: v == [])[2], [])
            self.assertIn("holds the reference setup rack4-0.setup",
                          changes.first("Status", lambda v: "holds" in v)[2])
            cycle = cycled.started + power_cycle
            self.assertLess(time.monotonic(), cycle - 2, "the setup was put back too late")

            # Switched off and on: ALARM and the differences within one
            # refresh period and the read-back that finds it.
            alarm = changes.first("State", lambda v: v == ALARM, after=cycle)
            self.assertLess(alarm[0] - cycle, period + READ_BACK)
            self.assertEqual(changes.first("Differences", lambda v: v, after=cycle)[2],
                             REFERENCE_DIFFERENCES)
            status = changes.first("Status", lambda v: "does not hold" in v, after=cycle)[2]
            self.assertIn("the module looks switched off and on", status)
            threshold = changes.first("CFDThreshold", lambda v: v and v[3] == 0, after=cycle)
            # The value's time is the read-back's.
            self.assertLess(abs(threshold[3] - time.time()), period + READ_BACK)
            archive.first("State", lambda v: v == ALARM, after=cycle)
            archive.first("CFDThreshold", lambda v: v and v[3] == 0, after=cycle)

            self.assertEqual(one.ApplyReference(), -1)
            on = changes.first("State", lambda v: v == ON, after=alarm[0])
            self.assertEqual(changes.first("Differences", lambda v: v == [], after=alarm[0])[2],
                             [])
            changes.first("CFDThreshold", lambda v: v and v[3] == 120, after=alarm[0])
            # Nothing pushed while nothing changes: two more refreshes.
            wait_done(one)
            time.sleep(1)
            counted = len(changes.got) + len(archive.got)
            time.sleep(2 * period + READ_BACK)
            self.assertEqual(len(changes.got) + len(archive.got), counted,
                             changes.got[-3:] + archive.got[-3:])
            self.assertLess(applied[0], on[0])
        finally:
            changes.close()
            archive.close()

    def test_c_a_taurus_panel_shows_labels_limits_and_the_states_colour(self):
        one = tango.DeviceProxy("lab/q4729/1")
        if wait_done(one) != ON:
            self.assertEqual(one.ApplyReference(), -1)
            self.assertEqual(wait_done(one), ON, one.status())
        if Facility.x_server is None:
            Facility.x_server, display = tangodb.private_x_server(Facility.folder)
        else:
            display = Facility.display
        Facility.display = display
        os.makedirs(ARTIFACTS, exist_ok=True)
        result_path = os.path.join(Facility.folder, "panel.json")
        with open(os.path.join(Facility.folder, "panel.log"), "wb") as log:
            done = subprocess.run(
                ["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "panel.py"),
                 "lab/q4729/1", ARTIFACTS, result_path],
                env=dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=Facility.folder),
                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=180)
        with open(result_path) as f:
            result = json.load(f)
        self.assertEqual(done.returncode, 0, result)
        rows = {row["model"]: row for row in result["on"]["rows"]}
        for name, label, low, high in (("CFDThreshold", "CFth", "0", "255"),
                                       ("FineGain", "F.G.", "0", "127"),
                                       ("CoarseGain", "C.G.", "0", "3"),
                                       ("MuxOut", "Mux Out", "0", "15")):
            self.assertEqual(rows[name]["label"], f"{label} ({low}-{high})")
            self.assertEqual(rows[name]["range"], [low, high])
        self.assertEqual(rows["MuxOut"]["write_limits"], ["0", "15"])
        self.assertEqual(rows["State"]["colour"], "green")
        alarm = {row["model"]: row for row in result["alarm"]["rows"]}
        self.assertEqual(alarm["State"]["colour"], "orange")
        for shot in (result["on"]["screenshot"], result["alarm"]["screenshot"]):
            self.assertGreater(os.path.getsize(shot), 10000, shot)
        # The setup back for whoever looks next.
        self.assertEqual(one.ApplyReference(), -1)
        self.assertEqual(wait_done(one), ON)


if __name__ == "__main__":
    tangodb.root_and_tools_or_exit(
        "tangodb test", "MariaDB's server as the system user mysql and Tango's DataBaseds of its "
        "own")
    SERVER, SIM, GUIDE, ARTIFACTS = sys.argv[1:5]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[5:]])
