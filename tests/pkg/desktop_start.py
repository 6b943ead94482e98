#!/usr/bin/python3
"""The installed Q4729Demo started as a desktop starts it.

Reads the Exec line of the installed desktop entry, runs it (from the root
folder, with a home of its own, its output to a file) on the X server in
$DISPLAY, waits for the main window, takes a screenshot of the screen and
looks for the program's pictures in it: each must be on the screen pixel for
pixel, so a program that did not find its images/ folder fails. Then closes
the window as a window manager's close button does: the program must exit
with 0 and its output must hold no toolkit warning.

Usage: desktop_start.py DESKTOP_FILE IMAGES_DIR SCREENSHOT WORK_DIR
"""
import os
import shlex
import shutil
import subprocess
import sys
import time

from Xlib import display

# The window helpers of the operator's test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui", "operator"))
from operator_session import find_window, send_delete  # noqa: E402

TITLE = "VELK Q4729 demo"
# Pictures an idle window shows unchanged: the enabled tools (Export and
# Download are greyed out until a connect), and the logo.
PICTURES = ["exit.png", "cache.png", "advancedsettings.png", "info.png", "velk.png"]


def exec_argv(desktop_file):
    """The Exec line of [Desktop Entry] as an argument list, field codes
    (%f, %U, ...) dropped."""
    section = None
    with open(desktop_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and line.startswith("Exec="):
                words = shlex.split(line[len("Exec="):])
                return [w.replace("%%", "%") for w in words
                        if not (len(w) == 2 and w[0] == "%" and w[1] != "%")]
    raise SystemExit(f"{desktop_file}: no Exec line")


def raw_pixels(path, channels):
    """(width, height, bytes) of a picture, 8 bits a channel, RGB or RGBA."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True,
                          capture_output=True, text=True).stdout.split()
    data = subprocess.run(["convert", path, "-depth", "8", channels + ":-"], check=True,
                          capture_output=True).stdout
    return int(size[0]), int(size[1]), data


def opaque_runs(width, height, rgba):
    """Per row the longest run of fully opaque pixels: (row, x, length, rgb)."""
    runs = []
    for y in range(height):
        best = (0, 0)
        x = 0
        while x < width:
            if rgba[(y * width + x) * 4 + 3] == 255:
                start = x
                while x < width and rgba[(y * width + x) * 4 + 3] == 255:
                    x += 1
                if x - start > best[1]:
                    best = (start, x - start)
            else:
                x += 1
        if best[1] > 0:
            row = rgba[(y * width + best[0]) * 4:(y * width + best[0] + best[1]) * 4]
            rgb = bytes(b for i, b in enumerate(row) if i % 4 != 3)
            runs.append((y, best[0], best[1], rgb))
    return runs


def on_screen(picture, shot):
    """Whether the picture's two longest opaque rows lie on the screen in
    their place relative to each other."""
    width, height, rgba = raw_pixels(picture, "rgba")
    runs = sorted(opaque_runs(width, height, rgba), key=lambda r: -r[2])
    if len(runs) < 2 or runs[1][2] < 6:
        raise SystemExit(f"{picture}: too few opaque pixels to look for")
    (y1, x1, _, probe1), (y2, x2, _, probe2) = runs[0], runs[1]
    sw, sh, screen = shot
    stride = sw * 3
    at = screen.find(probe1)
    while at >= 0:
        if at % 3 == 0 and at % stride + len(probe1) <= stride:
            ox, oy = (at % stride) // 3 - x1, at // stride - y1
            sy, sx = oy + y2, ox + x2
            if 0 <= sy < sh and 0 <= sx and sx * 3 + len(probe2) <= stride:
                start = sy * stride + sx * 3
                if screen[start:start + len(probe2)] == probe2:
                    return True
        at = screen.find(probe1, at + 1)
    return False


def main():
    desktop_file, images, screenshot, work = sys.argv[1:5]
    argv = exec_argv(desktop_file)
    where = shutil.which(argv[0])
    print(f"Exec line: {' '.join(argv)} ({where})")
    if where is None:
        print(f"FAIL: {argv[0]} is not on PATH")
        return 1

    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home)
    for name in ("XDG_STATE_HOME", "XDG_CONFIG_HOME", "Q4729_TRACE"):
        env.pop(name, None)
    output = os.path.join(work, "q4729demo.out")
    failures = []
    with open(output, "w") as out:
        program = subprocess.Popen(argv, cwd="/", env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT)
    d = display.Display()
    try:
        window = find_window(d, TITLE, 30)
        if window is None:
            failures.append("no window titled '%s' within 30 s" % TITLE)
        else:
            # The first paint may come a while after the window shows on a
            # busy machine: look again until every picture is there, or 20 s.
            deadline = time.time() + 20
            while True:
                time.sleep(1)
                subprocess.run(["import", "-window", "root", screenshot], check=True)
                shot = raw_pixels(screenshot, "rgb")
                missing = [name for name in PICTURES
                           if not on_screen(os.path.join(images, name), shot)]
                if not missing or time.time() > deadline:
                    break
            print(f"Screenshot: {screenshot}")
            for name in PICTURES:
                if name in missing:
                    failures.append(f"picture {name} is not on the screen")
                else:
                    print(f"  on the screen: {name}")
            send_delete(d, window)
        try:
            code = program.wait(timeout=20)
            if code != 0:
                failures.append(f"the program exited with {code}")
        except subprocess.TimeoutExpired:
            failures.append("the program did not exit within 20 s of the close")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        d.close()

    with open(output, errors="replace") as f:
        text = f.read()
    warnings = [line for line in text.splitlines()
                if "Gtk-WARNING" in line or "Gtk-CRITICAL" in line]
    if warnings:
        failures.append("toolkit warnings:\n  " + "\n  ".join(warnings))
    for failure in failures:
        print(f"FAIL: {failure}")
    if failures and text:
        print("The program's output:\n" + text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
