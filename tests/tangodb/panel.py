#!/usr/bin/python3
"""The Taurus panel an operator opens on a Q4729 device: the form `taurus
form DEVICE/State DEVICE/CFDThreshold ...` shows, built in this process so
that it can look at its own widgets, under the X server of DISPLAY, its
Tango database TANGO_HOST's.

  panel.py DEVICE ARTIFACTS RESULT

Shows the form; once the State's light is green (ON) notes every row's label,
the limits its attribute has in the panel, and the state's colour, and takes
a screenshot of the screen (ImageMagick's import) into ARTIFACTS; then moves
channel 3's CFD threshold by one behind the panel's back (another client's
write), waits for the light to turn to ALARM's colour through the events the
device pushes, and takes a second screenshot. RESULT gets all of it as JSON.
Exits 0 when it got that far, 1 otherwise (RESULT says where it stopped).
"""
import json
import os
import subprocess
import sys
import time

import tango
from taurus.external.qt import Qt
from taurus.qt.qtgui.application import TaurusApplication
from taurus.qt.qtgui.panel import TaurusForm

ATTRIBUTES = ["State", "CFDThreshold", "FineGain", "CoarseGain", "MuxOut", "Differences"]
RANGED = {"CFDThreshold", "FineGain", "CoarseGain", "MuxOut"}
# How long each step waits for the panel to show what it should.
STEP_WAIT = 30


def main():
    device, artifacts, result_path = sys.argv[1:4]
    app = TaurusApplication(sys.argv[:1], cmd_line_parser=None)
    form = TaurusForm()
    form.setWindowTitle("Q4729 " + device)
    form.setModel([f"{device}/{name}" for name in ATTRIBUTES])
    form.resize(900, 420)
    form.show()
    # Each row that has limits shows them beside its label.
    for item in form.getItems():
        if item.getModelName().rsplit("/", 1)[-1] in RANGED:
            item.setLabelConfig("{attr.label} ({attr.range[0].magnitude}-{attr.range[1].magnitude})")
    result = {"steps": []}

    def rows():
        seen = []
        for item in form.getItems():
            row = {"model": item.getModelName().rsplit("/", 1)[-1]}
            label = item.labelWidget()
            row["label"] = label.text() if label is not None else None
            reader = item.readWidget()
            if hasattr(reader, "ledColor"):
                row["colour"] = reader.ledColor
            attribute = item.getModelObj()
            row["range"] = [None if x is None else str(getattr(x, "magnitude", x))
                            for x in attribute.range]
            writer = item.writeWidget()
            validator = writer.validator() if writer is not None and hasattr(
                writer, "validator") else None
            if validator is not None and hasattr(validator, "bottom"):
                row["write_limits"] = [str(getattr(v, "magnitude", v))
                                       for v in (validator.bottom, validator.top)]
            seen.append(row)
        return seen

    def colour():
        for row in rows():
            if row["model"] == "State":
                return row.get("colour")
        return None

    def screenshot(name):
        # The screen where the panel is (no window manager: no frame).
        path = os.path.join(artifacts, name)
        frame = form.frameGeometry()
        crop = f"{frame.width()}x{frame.height()}+{frame.x()}+{frame.y()}"
        subprocess.run(["import", "-window", "root", "-crop", crop, path], check=True,
                       stdin=subprocess.DEVNULL, timeout=30)
        return path

    def finish(code):
        with open(result_path, "w") as f:
            json.dump(result, f, indent=1)
        app.exit(code)

    steps = []

    def step(name, condition, then):
        steps.append((name, time.monotonic() + STEP_WAIT, condition, then))

    def tick():
        if not steps:
            return
        name, deadline, condition, then = steps[0]
        if condition():
            steps.pop(0)
            result["steps"].append(name)
            then()
        elif time.monotonic() > deadline:
            result["stopped"] = f"{name}: not within {STEP_WAIT} s; rows: {rows()}"
            finish(1)

    def shown_on():
        result["on"] = {"rows": rows(), "screenshot": screenshot("taurus-panel-on.png")}
        # Another client moves channel 3 off the reference setup.
        proxy = tango.DeviceProxy(device)
        thresholds = list(proxy.CFDThreshold)
        thresholds[3] = (thresholds[3] + 1) % 256
        proxy.write_attribute("CFDThreshold", thresholds)
        step("the state's colour is ALARM's", lambda: colour() == "orange", shown_alarm)

    def shown_alarm():
        result["alarm"] = {"rows": rows(), "screenshot": screenshot("taurus-panel-alarm.png")}
        finish(0)

    step("the state's colour is ON's", lambda: colour() == "green", shown_on)
    timer = Qt.QTimer()
    timer.timeout.connect(tick)
    timer.start(100)
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
