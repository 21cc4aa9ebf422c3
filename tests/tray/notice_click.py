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
import signal
import subprocess
import sys
import time

import dbus
from Xlib import X, display

DEADLINE = 90
BUS_NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def wait_until(check, seconds=DEADLINE):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = check()
        if found:
            return found
        time.sleep(0.05)
    return None


def notifications_served():
    return dbus.SessionBus().name_has_owner(BUS_NAME)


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


def main_window_viewable(x):
    def walk(window):
        try:
            if window.get_attributes().map_state == X.IsViewable and window.get_wm_name() == "Vantoli":
                return True
            return any(walk(child) for child in window.query_tree().children)
        except Exception:
            return False

    return walk(x.screen().root)


def log_has(log_file, line):
    try:
        with open(log_file, encoding="utf-8", errors="replace") as log:
            return line in log.read()
    except OSError:
        return False


def main():
    shown_file, title, log_file, log_line, window, program = (
        sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:])
    daemon = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "notification_daemon",
                               "-p", '{"capabilities": "body actions"}'])
    app = None
    try:
        if not wait_until(notifications_served):
            print("the notification daemon did not start", file=sys.stderr)
            return 1
        app = subprocess.Popen(program)
        found = wait_until(lambda: find_notice(title))
        if not found:
            print("no notification titled", title, "reached the daemon", file=sys.stderr)
            return 1
        notice_id, args = found
        with open(shown_file, "w", encoding="utf-8") as out:
            json.dump({"title": str(args[3]), "body": str(args[4]), "actions": [str(a) for a in args[5]]}, out,
                      ensure_ascii=False)
        x = display.Display()
        if window == "window" and main_window_viewable(x):
            print("the main window was on screen before the click", file=sys.stderr)
            return 1
        mock().EmitSignal(BUS_NAME, "ActionInvoked", "us", [dbus.UInt32(notice_id), "default"])
        if not wait_until(lambda: log_has(log_file, log_line)):
            print("the click never reached the program:", log_line, file=sys.stderr)
            return 1
        if window == "window" and not wait_until(lambda: main_window_viewable(x)):
            print("the click did not bring the main window", file=sys.stderr)
            return 1
        return 0
    finally:
        if app:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(timeout=30)
            except subprocess.TimeoutExpired:
                app.kill()
        daemon.terminate()
        daemon.wait()


if __name__ == "__main__":
    sys.exit(main())
