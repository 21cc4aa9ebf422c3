#!/usr/bin/python3
"""Runs inside xvfb-run and dbus-run-session: starts python3-dbusmock's
notification daemon (able to show actions), then the program, waits until the
daemon was asked to show the notification titled EXPECTED_TITLE, writes what
it was asked (title, body, actions) to SHOWN_FILE, clicks it the way a
notification service does (ActionInvoked with "default") and waits until the
program's log holds LOG_LINE and, when WINDOW is "window", until the main
window is on screen.

usage: notice_click.py SHOWN_FILE EXPECTED_TITLE LOG_FILE LOG_LINE WINDOW PROGRAM [ARGS...]
Exit 0 when all of that happened; 1 otherwise."""

import json
import os
import sys

import dbus
from Xlib import display

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import BUS_NAME, file_has, main_window, notification_daemon, running, wait_until  # noqa: E402

PATH = "/org/freedesktop/Notifications"


def mock():
    return dbus.Interface(dbus.SessionBus().get_object(BUS_NAME, PATH), "org.freedesktop.DBus.Mock")


def find_notice(title):
    """The daemon's id for the notice titled `title` and its arguments, or None.
    The template hands out ids 1, 2, ... to notices that replace none."""
    next_id = 1
    for _, method, args in mock().GetCalls():
        if method != "Notify":
            continue
        replaces = int(args[1])
        given = replaces if replaces else next_id
        if not replaces:
            next_id += 1
        if str(args[3]) == title:
            return given, args
    return None


def main():
    shown_file, title, log_file, log_line, window, program = (
        sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
    with notification_daemon("-p", '{"capabilities": "body actions"}') as served:
        if not served:
            return 1
        with running(program):
            found = wait_until(lambda: find_notice(title))
            if not found:
                print("no notification titled", title, "reached the daemon", file=sys.stderr)
                return 1
            notice_id, args = found
            with open(shown_file, "w", encoding="utf-8") as out:
                json.dump({"title": str(args[3]), "body": str(args[4]), "actions": [str(a) for a in args[5]]}, out,
                          ensure_ascii=False)
            x = display.Display()
            if window == "window" and main_window(x):
                print("the main window was on screen before the click", file=sys.stderr)
                return 1
            mock().EmitSignal(BUS_NAME, "ActionInvoked", "us", [dbus.UInt32(notice_id), "default"])
            if not wait_until(lambda: file_has(log_file, log_line)):
                print("the click never reached the program:", log_line, file=sys.stderr)
                return 1
            if window == "window" and not wait_until(lambda: main_window(x)):
                print("the click did not bring the main window", file=sys.stderr)
                return 1
            return 0


if __name__ == "__main__":
    sys.exit(main())
