#!/usr/bin/python3
"""Q4729DS under Tango's access control, as a facility grants writes by user
and host: a real Tango database of the test's own with TangoAccessControl
(tests/tangodb/tangodb.py), every user given read access only, the user
daemon write access to the Q4729 devices from any host, the user bin write
access only from a network this machine is not on.
Clients run as those users (and as nobody) in processes of their own
(access_client.py); this process is the administrator (SUPER_TANGO).

A read-only client reads every attribute, runs State, Status and the
commands the class declares as only reporting, and fails every write and
every other command before anything reaches the module; a writer does all
of it.

Usage: access_test.py Q4729DS Q4729_SIM [TestName ...]
Exits 77 (skipped) when not run as root: mariadbd runs as the system user
mysql, and the clients as other users, which only root can start them as.
"""
import fcntl
import json
import os
import pwd
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import tango

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tangodb  # noqa: E402

SERVER = SIM = None
DEVICE = "lab/q4729/1"
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "access_client.py")
# What the server declares a read-only client may run.
READ_ONLY_COMMANDS = ["State", "Status", "ReadAll", "VerifySetup", "VerifySetupText"]


class Control:
    folder = database = access = server = sim = None


def own_addresses():
    """This machine's IPv4 addresses, from its interfaces (no name lookup)."""
    addresses = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _, name in socket.if_nameindex():
            request = struct.pack("256s", name.encode()[:15])
            try:
                answer = fcntl.ioctl(probe.fileno(), 0x8915, request)  # SIOCGIFADDR
            except OSError:
                continue  # no IPv4 address
            addresses.append(socket.inet_ntoa(answer[20:24]))
    return addresses


def elsewhere():
    """A network of documentation addresses no interface of this machine is
    on, as the access control writes one: "A.B.C.*"."""
    own = own_addresses()
    for network in ("203.0.113", "198.51.100", "192.0.2"):
        if not any(address.startswith(network + ".") for address in own):
            return network + ".*"
    raise AssertionError(f"this machine is on every documentation network: {own}")


def setUpModule():
    try:
        start_control_system()
    except BaseException:
        # unittest leaves tearDownModule out when this fails.
        tearDownModule()
        raise


def start_control_system():
    Control.folder = tempfile.mkdtemp(prefix="q4729-access-")
    Control.setups = os.path.join(Control.folder, "setups")
    os.mkdir(Control.setups)
    with open(os.path.join(Control.setups, "beam.setup"), "w") as f:
        f.write("# Board: Q4729B\nN1\nC0\n")
    # TangoAccessControl 9.3 adds a right without the row's time ('updated'),
    # which MariaDB's strict mode refuses.
    Control.database = tangodb.PrivateDatabase(
        Control.folder, sql_mode="NO_ENGINE_SUBSTITUTION").start()
    os.environ["TANGO_HOST"] = Control.database.env["TANGO_HOST"]
    # This process administers the rights: Tango's checks are not for it.
    os.environ["SUPER_TANGO"] = "true"
    Control.access = tangodb.AccessControl(Control.database).start()
    Control.sim = tangodb.Simulator(SIM, Control.folder, "module", "--no-pace", "--log")
    Control.database.admin("--add-server", "Q4729DS/access", "Q4729", DEVICE)
    for name, value in (("Device", Control.sim.device), ("SetupDirectory", Control.setups),
                        ("RefreshPeriod", "0")):
        Control.database.admin("--add-property", DEVICE, name, value)
    # Then the rights: everybody reads, only the facility's writers write.
    access = Control.access
    access.command("RemoveDeviceForUser", "*", "*/*/*", "write")
    access.command("AddDeviceForUser", "*", "*/*/*", "read")
    # A user's own hosts bind it only where every user's do not reach every
    # host: a host a user has no rule for falls back to every user's rule.
    access.command("RemoveAddressForUser", "*", "*.*.*.*")
    access.command("AddAddressForUser", "daemon", "*.*.*.*")
    access.command("AddDeviceForUser", "daemon", "lab/q4729/*", "write")
    access.command("AddAddressForUser", "bin", elsewhere())
    access.command("AddDeviceForUser", "bin", "lab/q4729/*", "write")
    # The user that runs the server (root here) exports its devices and
    # declares its class: write access to the database's device, and only
    # that.
    access.command("AddAddressForUser", "root", "*.*.*.*")
    access.command("AddDeviceForUser", "root", "sys/database/*", "write")
    environment = {"SUPER_TANGO": "false", "XDG_RUNTIME_DIR": Control.folder}
    Control.server = tangodb.Server(SERVER, "access", Control.database, Control.folder,
                                    **environment).start(DEVICE)


def tearDownModule():
    if Control.server:
        Control.server.stop()
    if Control.sim:
        Control.sim.stop()
    if Control.access:
        Control.access.stop()
    if Control.database:
        Control.database.stop()
    if Control.folder:
        server_log = os.path.join(Control.folder, "Q4729DS-access.log")
        if os.path.exists(server_log):
            with open(server_log, errors="replace") as log:
                print(log.read()[-3000:], file=sys.stderr)
        shutil.rmtree(Control.folder, ignore_errors=True)


def received():
    """The command lines the module received so far."""
    with open(os.path.join(Control.folder, "module.log"), "rb") as log:
        return re.findall(r"^<- (.*?)\\r$", log.read().decode("latin-1"), re.M)


def as_user(user, save_as):
    """access_client.py run as `user` (no SUPER_TANGO), saving as `save_as`
    and applying beam.setup: what it got."""
    account = pwd.getpwnam(user)
    environment = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent",
                   "TANGO_HOST": Control.database.env["TANGO_HOST"]}
    # Its text, not its path: the clone may be in a folder the user cannot read.
    with open(CLIENT) as f:
        source = f.read()
    done = subprocess.run(["/usr/bin/python3", "-c", source, DEVICE, save_as, "beam.setup"],
                          env=environment,
                          cwd="/", user=account.pw_uid, group=account.pw_gid, extra_groups=[],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"the client of {user} failed:\n"
                             f"{done.stderr.decode(errors='replace')[-3000:]}")
    return json.loads(done.stdout)


class AccessTest(unittest.TestCase):
    """In the order of their names."""

    def test_a_the_class_declares_what_a_read_only_client_may_run(self):
        declared = tango.Database().get_class_property("Q4729", "AllowedAccessCmd")
        self.assertEqual(list(declared["AllowedAccessCmd"]), READ_ONLY_COMMANDS)

    def test_b_a_writer_reads_writes_and_runs_every_command(self):
        got = as_user("daemon", "granted.setup")
        self.assertEqual(set(got["reads"].values()), {"ok"}, got["reads"])
        # Every setting attribute and MuxOut.
        self.assertEqual(len(got["writes"]), 10, got["writes"])
        self.assertEqual(set(got["writes"].values()), {"ok"}, got["writes"])
        self.assertEqual(set(got["commands"].values()), {"ok"}, got["commands"])
        self.assertTrue(os.path.exists(os.path.join(Control.setups, "granted.setup")))

    def test_c_a_read_only_client_reads_and_reports_and_changes_nothing(self):
        for user, why in (("nobody", "no rights of its own: those of every user"),
                          ("bin", "write access, but only from hosts that are not this one")):
            with self.subTest(user=user, why=why):
                before = len(received())
                saved = os.listdir(Control.setups)
                got = as_user(user, user + ".setup")
                self.assertEqual(set(got["reads"].values()), {"ok"}, got["reads"])
                self.assertEqual(len(got["writes"]), 10, got["writes"])
                self.assertEqual(set(got["writes"].values()), {"API_ReadOnlyMode"},
                                 got["writes"])
                allowed = {command: "ok" if command in READ_ONLY_COMMANDS else
                           "API_ReadOnlyMode" for command in got["commands"]}
                self.assertEqual(got["commands"], allowed)
                # Only the reads of what it may run reached the module: channel
                # selects, no setting, no copy to every channel.
                lines = received()[before:]
                self.assertTrue(lines, "ReadAll and the verifies read the module")
                self.assertTrue(all(re.fullmatch(r"N\d+", line) for line in lines), lines)
                self.assertEqual(os.listdir(Control.setups), saved)
        # The device is as the writer left it, and answers.
        device = tango.DeviceProxy(DEVICE)
        while device.state() == tango.DevState.RUNNING:
            time.sleep(0.05)
        self.assertEqual(device.state(), tango.DevState.ON, device.status())


if __name__ == "__main__":
    tangodb.root_and_tools_or_exit(
        "access test", "MariaDB's server as the system user mysql, Tango's DataBaseds and "
        "TangoAccessControl of its own, and its clients as other users")
    SERVER, SIM = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]])
