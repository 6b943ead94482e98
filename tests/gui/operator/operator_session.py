#!/usr/bin/python3
"""The program as an operator drives it, on a real X server.

The window manager's close button pressed while the program talks to the
module: the program must finish the exchange, then close, and exit with 0.
And a whole session without a click (keys only: the about box, the settings
dialog, a connect with its read-back, a close) must leave no toolkit
warning on standard error.

Runs the built program as an operator does, on the X server in $DISPLAY,
against the module simulator on a pty: a click on the Connect tool starts the
connect and the read-back of all channels; in the middle of it the window
gets WM_DELETE_WINDOW, as a window manager sends it.

And File > Compare with setup by its key, a setup chosen in the file dialog
by keys, in a light and a dark theme: the marks on screen (screenshots kept
in BIN_DIR/../test-artifacts/).

And a download stopped by Ctrl+Q: a long command file chosen in the file
dialog by keys, then Ctrl+Q while it runs; the program must stop at the next
line and exit.

And the delayed sends with no input after the last key: a connect by its
shortcut must be followed by its read-back, and a step of the module
address by the address on the line about 1.5 s later, with the keyboard
and the pointer left alone all the while.

Usage: operator_session.py BIN_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, protocol

TITLE = "VELK Q4729 demo"


def find_window(d, title, timeout):
    """The top-level window of this title once it is on the screen (viewable)."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        stack = [d.screen().root]
        while stack:
            w = stack.pop()
            try:
                if w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable:
                    return w
                stack.extend(w.query_tree().children)
            except Exception:
                pass
        time.sleep(0.1)
    return None


def send_delete(d, window):
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()


def wait_for_line(path, text, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        time.sleep(0.02)
    return False


def start_module_and_program(bin_dir, work, env=None):
    """The simulator on a pty (its log in work/sim.log) and the program
    pointed at it from a home of its own (its output in work/program.out),
    with `env` added to its environment.
    Returns (simulator, program, simulator log, program output)."""
    link = os.path.join(work, "tty")
    sim_log = os.path.join(work, "sim.log")
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".Q4729Demo"), "w") as f:
        f.write("[APPLICATION_SETTINGSCOMMUNICATION]\nDEVICE_ID=%s\n" % link)
    sim = subprocess.Popen([os.path.join(bin_dir, "q4729-sim"), "--link", link, "--log"],
                           stdout=subprocess.DEVNULL, stderr=open(sim_log, "w"))
    out_path = os.path.join(work, "program.out")
    program = subprocess.Popen([os.path.join(bin_dir, "Q4729Demo")],
                               env=dict(os.environ, HOME=home, **(env or {})),
                               stdout=open(out_path, "w"), stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    return sim, program, sim_log, out_path


def close_and_wait(d, window, program, failures):
    """The window manager's close; the program must then exit with 0."""
    send_delete(d, window)
    try:
        code = program.wait(timeout=60)
        if code != 0:
            failures.append("exit status %d" % code)
    except subprocess.TimeoutExpired:
        failures.append("the program did not close")


def stop(sim, program):
    if program.poll() is None:
        program.kill()
        program.wait()
    sim.terminate()
    sim.wait()


def run_once(bin_dir, work, moment, last):
    """One close request once the module has seen `moment`; the exchange
    then running must still end with `last`. Returns a list of failures."""
    sim, program, sim_log, _ = start_module_and_program(bin_dir, work)
    failures = []
    try:
        d = display.Display()
        window = find_window(d, TITLE, 15)
        if window is None:
            return ["the window did not appear"]
        # Room for the whole tool bar, then a click on the Connect tool.
        subprocess.run(["xdotool", "windowsize", "--sync", str(window.id), "1180", "760"])
        time.sleep(1.0)
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "142", "60",
                        "click", "1"])
        if not wait_for_line(sim_log, moment, 30):
            return ["the module never received %r: the connect did not start" % moment]
        send_delete(d, window)
        try:
            code = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            return ["the program did not close within 60 s of the close request"]
        if code != 0:
            failures.append("exit status %d after a close during %r" % (code, moment))
        with open(sim_log, errors="replace") as f:
            if last not in f.read():
                failures.append("the exchange was cut off: the module never got %s" % last)
    finally:
        stop(sim, program)
    return failures


def toolkit_warnings(path):
    with open(path, errors="replace") as f:
        return [line.rstrip() for line in f if "Gtk-WARNING" in line or "Gtk-CRITICAL" in line]


def run_keys_only(bin_dir, work):
    """Start, F1 and the about box, Ctrl+S and the settings dialog, Ctrl+C
    and the read-back, close; returns a list of failures."""
    sim, program, sim_log, out_path = start_module_and_program(bin_dir, work)
    failures = []
    try:
        d = display.Display()
        window = find_window(d, TITLE, 15)
        if window is None:
            return ["the window did not appear"]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)],
                       stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        for key, title in (("F1", TITLE + " "), ("ctrl+s", "Application settings ...")):
            subprocess.run(["xdotool", "key", key])
            dialog = find_window(d, title, 10)
            if dialog is None:
                failures.append("%s did not open %r" % (key, title))
                continue
            time.sleep(0.5)
            send_delete(d, dialog)
            time.sleep(0.5)
            subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)],
                           stderr=subprocess.DEVNULL)
        # No click: the shortcut connects, and the read-back follows.
        subprocess.run(["xdotool", "key", "ctrl+c"])
        if not wait_for_line(sim_log, "<- N15", 30):
            failures.append("Ctrl+C did not connect and read back")
        time.sleep(1.0)
        close_and_wait(d, window, program, failures)
    finally:
        stop(sim, program)
    warnings = toolkit_warnings(out_path)
    if warnings:
        failures.append("%d toolkit warnings, e.g. %s" % (len(warnings), warnings[0]))
    return failures


def received_since(path, offset, text):
    """Whether the simulator's log holds `text` after its first `offset`
    characters, and how long the log is."""
    with open(path, errors="replace") as f:
        log = f.read()
    return text in log[offset:], len(log)


def wait_for_line_since(path, offset, text, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if received_since(path, offset, text)[0]:
            return True
        time.sleep(0.02)
    return False


def run_delayed_sends(bin_dir, work):
    """Ctrl+C as the first input, then nothing until the read-back has come;
    then the "Misc" page, the module address, one step up, and nothing at
    all: the module must get "M1" by itself. Returns a list of failures."""
    sim, program, sim_log, out_path = start_module_and_program(bin_dir, work)
    failures = []
    try:
        d = display.Display()
        # The pointer away from the window: nothing may move over it, show
        # a tool tip or otherwise give the program an event.
        screen = d.screen()
        subprocess.run(["xdotool", "mousemove", str(screen.width_in_pixels - 1),
                        str(screen.height_in_pixels - 1)])
        window = find_window(d, TITLE, 15)
        if window is None:
            return ["the window did not appear"]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)],
                       stderr=subprocess.DEVNULL)
        time.sleep(1.0)

        # The connect's read-back comes without further input.
        subprocess.run(["xdotool", "key", "ctrl+c"])
        if not wait_for_line(sim_log, "<- N15", 30):
            return ["Ctrl+C with no input after it: no read-back within 30 s"]
        time.sleep(1.0)

        # The keyboard focus is on the page tabs: the next page ("Misc"), its
        # first control (the module address, 0), one step up.
        offset = received_since(sim_log, 0, "")[1]
        subprocess.run(["xdotool", "key", "Right", "Tab"])
        time.sleep(0.5)
        stepped = time.time()
        subprocess.run(["xdotool", "key", "Up"])
        # A correctness check, not a timing target: about 1.5 s, with room
        # for a loaded machine.
        if wait_for_line_since(sim_log, offset, "<- M1\\r", 5):
            took = time.time() - stepped
            if took < 1.0:
                failures.append("the module address went out %.2f s after the step, "
                                "not after the delay" % took)
        else:
            # Input now: does the address go out then?
            subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "400", "300",
                            "mousemove", "--window", str(window.id), "420", "320"])
            if wait_for_line_since(sim_log, offset, "<- M1\\r", 5):
                failures.append("the stepped module address waited for input: it went out "
                                "only when the pointer moved")
            else:
                failures.append("the stepped module address never went out (did the keys "
                                "reach its control?)")
        time.sleep(0.5)
        close_and_wait(d, window, program, failures)
    finally:
        stop(sim, program)
    warnings = toolkit_warnings(out_path)
    if warnings:
        failures.append("%d toolkit warnings, e.g. %s" % (len(warnings), warnings[0]))
    return failures


def focus(window):
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window.id)], stderr=subprocess.DEVNULL)
    time.sleep(0.3)


def choose_file(d, title, path, sim_log=None, sent=None):
    """Types `path` into the file dialog titled `title` (its location field
    takes what is typed) and presses Return, as an operator does; once more
    if the dialog is still there (the first Return may only take the
    field's completion). With `sim_log`, done once the module got `sent`.
    Returns False when the dialog never came."""
    dialog = find_window(d, title, 15)
    if dialog is None:
        return False
    focus(dialog)
    time.sleep(0.7)  # the dialog reads its folder first
    subprocess.run(["xdotool", "type", "--delay", "20", path])
    time.sleep(1.0)
    subprocess.run(["xdotool", "key", "Return"])
    for _ in range(3):
        time.sleep(1.0)
        if sim_log is not None and sent is not None and received_since(sim_log, 0, sent)[0]:
            return True
        if find_window(d, title, 0.2) is None:
            return True
        focus(dialog)
        subprocess.run(["xdotool", "key", "Return"])
    return True


def run_download_quit(bin_dir, work):
    """Ctrl+C, Ctrl+D and a long command file chosen by keys; Ctrl+Q in the
    middle of it: the download stops at its next line and the program
    exits with 0. Returns a list of failures."""
    sim, program, sim_log, out_path = start_module_and_program(bin_dir, work)
    failures = []
    path = os.path.join(work, "long.cmd")
    with open(path, "w") as f:
        for i in range(200):
            f.write("N%d\n" % (i % 16) if i % 2 == 0 else "C%d\n" % (10 + i % 200))
    try:
        d = display.Display()
        window, offset = connected_by_key(d, sim_log)
        if window is None:
            return [offset]
        subprocess.run(["xdotool", "key", "ctrl+d"])
        if not choose_file(d, "Choose a command file to download to the board ...", path):
            return ["Ctrl+D did not open the file dialog"]
        if not wait_for_line_since(sim_log, offset, "<- C15\\r", 30):
            return ["the download did not start"]
        focus(window)
        subprocess.run(["xdotool", "key", "ctrl+q"])
        try:
            code = program.wait(timeout=15)
            if code != 0:
                failures.append("exit status %d after Ctrl+Q in a download" % code)
        except subprocess.TimeoutExpired:
            failures.append("Ctrl+Q during a download: the program was still there after 15 s")
        with open(sim_log, errors="replace") as f:
            log = f.read()[offset:]
        if "<- C51\\r" in log:
            failures.append("the download went on after Ctrl+Q")
    finally:
        stop(sim, program)
    warnings = toolkit_warnings(out_path)
    if warnings:
        failures.append("%d toolkit warnings, e.g. %s" % (len(warnings), warnings[0]))
    return failures


def connected_by_key(d, sim_log, size=None):
    """The program's window (sized so first, if `size`), connected by Ctrl+C
    and read back, and focused again: (window, where the module's log stood
    then), or (None, what failed)."""
    window = find_window(d, TITLE, 15)
    if window is None:
        return None, "the window did not appear"
    if size:
        subprocess.run(["xdotool", "windowsize", "--sync", str(window.id), str(size[0]),
                        str(size[1])])
    focus(window)
    time.sleep(0.5)
    subprocess.run(["xdotool", "key", "ctrl+c"])
    if not wait_for_line(sim_log, "<- N15", 30):
        return None, "Ctrl+C did not connect and read back"
    time.sleep(1.0)
    offset = received_since(sim_log, 0, "")[1]
    focus(window)
    return window, offset


MARK = "#EB6400"  # the compare's outline of a field that differs


def colour_count(shot, colour):
    """How many pixels of the screenshot have exactly this colour."""
    out = subprocess.run(["convert", shot, "-format", "%c", "histogram:info:-"],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if colour.upper() in line.upper():
            return int(line.split(":")[0].strip())
    return 0


def run_compare(bin_dir, work, theme, artifacts):
    """Ctrl+C, then Ctrl+M and a setup chosen in the file dialog by keys:
    the module gets the channels the setup sets and the mux-out channel,
    one box says how many settings differ, the fields that differ are
    outlined (screenshot in ARTIFACTS/compare-THEME.png). Returns a list of
    failures."""
    sim, program, sim_log, out_path = start_module_and_program(bin_dir, work,
                                                               {"GTK_THEME": theme})
    failures = []
    path = os.path.join(work, "beam.setup")
    with open(path, "w") as f:
        f.write("# Q4729 module setup\n# Board: Q4729B\nN0\nC100\nI1\nN3\nW0\ng80\n")
    name = theme.replace(":", "-")
    try:
        d = display.Display()
        window, offset = connected_by_key(d, sim_log, size=(1180, 760))
        if window is None:
            return [offset]
        subprocess.run(["xdotool", "key", "ctrl+m"])
        if not choose_file(d, "Choose a setup or command file to compare the module with ...",
                           path):
            return ["Ctrl+M did not open the file dialog"]
        box = find_window(d, "Compare with setup", 20)
        if box is None:
            return ["no box after the compare"]
        time.sleep(1.0)
        with open(sim_log, errors="replace") as f:
            got = [l.split("<- ", 1)[1].strip() for l in f.read()[offset:].splitlines()
                   if "<- " in l]
        if got != ["N0\\r", "N3\\r", "N0\\r"]:
            failures.append("the compare sent %s" % got)
        shot = os.path.join(artifacts, "compare-box-%s.png" % name)
        subprocess.run(["import", "-window", "root", shot])
        focus(box)
        subprocess.run(["xdotool", "key", "Return"])
        time.sleep(1.0)
        if find_window(d, "Compare with setup", 0.2) is not None:
            failures.append("Return did not close the box")
        # The pointer away from the rows: no tool tip over the marks.
        subprocess.run(["xdotool", "mousemove", "--window", str(window.id), "600", "700"])
        time.sleep(1.0)
        shot = os.path.join(artifacts, "compare-%s.png" % name)
        subprocess.run(["import", "-window", "root", shot])
        # Two numbers and a choice differ: three outlines of some 150
        # pixels each.
        marks = colour_count(shot, MARK)
        if marks < 300:
            failures.append("%d pixels of marks in %s" % (marks, shot))
        close_and_wait(d, window, program, failures)
    finally:
        stop(sim, program)
    warnings = toolkit_warnings(out_path)
    if warnings:
        failures.append("%d toolkit warnings, e.g. %s" % (len(warnings), warnings[0]))
    return failures


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    failures = []
    # In the connect itself (its module address line), and in the middle of
    # the read-back that follows it.
    for moment, last in (("M0", "M0"), ("N4", "N15")):
        with tempfile.TemporaryDirectory(prefix="q4729-close-") as work:
            found = run_once(bin_dir, work, moment, last)
            failures += found
            print("close during %s: %s" % (moment, "ok" if not found else "; ".join(found)))
            sys.stdout.flush()
    with tempfile.TemporaryDirectory(prefix="q4729-keys-") as work:
        found = run_keys_only(bin_dir, work)
        failures += found
        print("keys only, no toolkit warnings: %s" % ("ok" if not found else "; ".join(found)))
    with tempfile.TemporaryDirectory(prefix="q4729-delayed-") as work:
        found = run_delayed_sends(bin_dir, work)
        failures += found
        print("delayed sends with no input: %s" % ("ok" if not found else "; ".join(found)))
    artifacts = os.path.join(os.path.dirname(bin_dir), "test-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    for theme in ("Adwaita", "Adwaita:dark"):
        with tempfile.TemporaryDirectory(prefix="q4729-compare-") as work:
            found = run_compare(bin_dir, work, theme, artifacts)
            failures += found
            print("compare with a setup (%s): %s" % (theme, "ok" if not found else "; ".join(found)))
    with tempfile.TemporaryDirectory(prefix="q4729-download-quit-") as work:
        found = run_download_quit(bin_dir, work)
        failures += found
        print("Ctrl+Q during a download: %s" % ("ok" if not found else "; ".join(found)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
