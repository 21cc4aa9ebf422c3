#!/usr/bin/python3
"""Runs inside xvfb-run and dbus-run-session: starts the program, whose page
opens the crash report left by the last run, and saves that report from the
real window the way a user at the keyboard does: Tab to the message field,
the words typed there, Tab on to "Save as file" and Return. Waits until the
saved file holds the words.

usage: report_save_window.py CRASH_FILE SAVED_FILE WORDS PROGRAM [ARGS...]
Exit 0 when SAVED_FILE holds WORDS; 1 otherwise."""

import os
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import xtest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import file_has, main_window, running, wait_until  # noqa: E402

# The dialog's focus starts on its close button.
TABS_TO_MESSAGE = 2  # close → "Show error details" → message
TABS_TO_SAVE = 2  # message → "Don't send" → "Save as file" (a copy that can't send asks for no e-mail)


def press(x, name, shift=False):
    keycode = x.keysym_to_keycode(XK.string_to_keysym(name))
    shift_code = x.keysym_to_keycode(XK.XK_Shift_L)
    if shift:
        xtest.fake_input(x, X.KeyPress, shift_code)
    xtest.fake_input(x, X.KeyPress, keycode)
    xtest.fake_input(x, X.KeyRelease, keycode)
    if shift:
        xtest.fake_input(x, X.KeyRelease, shift_code)
    x.sync()
    time.sleep(0.05)


def type_text(x, text):
    for char in text:
        if char == " ":
            press(x, "space")
        else:
            press(x, char.lower(), shift=char.isupper())


def dimmed(x, window):
    """Whether the window's top right corner is shaded: a dialog's backdrop is over the page."""
    g = window.get_geometry()
    pixel = window.get_image(g.width - 20, 20, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    return max(pixel[:3]) < 0xF0


def main():
    crash_file, saved_file, words, program = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    with running(program):
        x = display.Display()
        window = wait_until(lambda: main_window(x))
        if not window:
            print("the main window was never shown", file=sys.stderr)
            return 1
        # The page takes the crash report once it has started and opens the
        # dialog with it.
        if not wait_until(lambda: not os.path.exists(crash_file)):
            print("the page never took the crash report", file=sys.stderr)
            return 1
        if not wait_until(lambda: dimmed(x, window)):
            print("the crash report's dialog never opened", file=sys.stderr)
            return 1
        geometry = window.get_geometry()
        root = window.translate_coords(x.screen().root, 0, 0)
        xtest.fake_input(x, X.MotionNotify, x=-root.x + geometry.width // 2, y=-root.y + 8)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        x.sync()
        for _ in range(TABS_TO_MESSAGE):
            press(x, "Tab")
        type_text(x, words)
        for _ in range(TABS_TO_SAVE):
            press(x, "Tab")
        press(x, "Return")
        if not wait_until(lambda: file_has(saved_file, words), 30):
            print("no saved report holds the words typed", file=sys.stderr)
            return 1
        return 0


if __name__ == "__main__":
    sys.exit(main())
