#!/usr/bin/python3
"""One client of a Q4729 device under Tango's access control, as whichever
user runs it: reads every attribute, then tries every write and every
command a facility's script would, and prints what each gave as JSON:
{"reads": {name: "ok" or reason}, "writes": {name: "ok" or reason},
 "commands": {name: "ok" or reason}}. A call that went on after it returned
is waited for before the next.

Usage: access_client.py DEVICE SAVE_AS SETUP   (TANGO_HOST names the database)
  SAVE_AS: the name SaveSetup saves as; SETUP: a setup file of the device's
  folder that VerifySetup and ApplySetup take.
"""
import json
import sys
import time

import tango


def outcome(call):
    try:
        call()
        return "ok"
    except tango.DevFailed as failed:
        return failed.args[0].reason


def main():
    name, save_as, setup = sys.argv[1:4]
    device = tango.DeviceProxy(name)
    device.set_timeout_millis(10000)

    def settled():
        while device.read_attribute("State").value == tango.DevState.RUNNING:
            time.sleep(0.05)

    attributes = list(device.get_attribute_list())
    reads = {attribute: outcome(lambda a=attribute: device.read_attribute(a))
             for attribute in attributes}
    writes = {}
    for attribute in attributes:
        config = device.get_attribute_config(attribute)
        if config.writable != tango.AttrWriteType.READ_WRITE:
            continue
        # Channel 0 alone: each channel a write sends costs its exchanges.
        value = int(config.min_value)
        argument = value if config.data_format == tango.AttrDataFormat.SCALAR else [value]
        writes[attribute] = outcome(lambda: device.write_attribute(attribute, argument))
        settled()
    calls = {
        "State": lambda: device.command_inout("State"),
        "Status": lambda: device.command_inout("Status"),
        "ReadAll": lambda: device.command_inout("ReadAll"),
        "VerifySetupText": lambda: device.command_inout("VerifySetupText", "N1\nC0\n"),
        "Send": lambda: device.command_inout("Send", "N3"),
        "SaveSetup": lambda: device.command_inout("SaveSetup", save_as),
        "VerifySetup": lambda: device.command_inout("VerifySetup", setup),
        "ApplySetup": lambda: device.command_inout("ApplySetup", setup),
        "ApplySetupText": lambda: device.command_inout("ApplySetupText", "N1\nC0\n"),
        "Export": lambda: device.command_inout("Export"),
        "Stop": lambda: device.command_inout("Stop"),
    }
    commands = {}
    for command, call in calls.items():
        commands[command] = outcome(call)
        settled()
    print(json.dumps({"reads": reads, "writes": writes, "commands": commands}))


if __name__ == "__main__":
    main()
