#!/usr/bin/python3
"""Runs inside xvfb-run and dbus-run-session: starts python3-dbusmock's
notification daemon, then the program given after the calls log, closes its
main window the way a window manager does (WM_DELETE_WINDOW) and waits until
the daemon was asked to show a notification.

usage: desktop_notice.py CALLS_LOG EXPECTED_TEXT PROGRAM [ARGS...]
Exit 0 when EXPECTED_TEXT reached the daemon; 1 otherwise."""

import os
import signal
import subprocess
import sys
import time

import dbus
from Xlib import X, display, protocol

DEADLINE = 90


def wait_until(check, seconds=DEADLINE):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        found = check()
        if found:
            return found
        time.sleep(0.05)
    return None


def notifications_served():
    bus = dbus.SessionBus()
    return bus.name_has_owner("org.freedesktop.Notifications")


def shown_main_window(x):
    def walk(window):
        try:
            attrs = window.get_attributes()
            name = window.get_wm_name()
            if attrs.map_state == X.IsViewable and name == "Vantoli":
                return window
            for child in window.query_tree().children:
                found = walk(child)
                if found:
                    return found
        except Exception:
            return None
        return None

    return walk(x.screen().root)


def close(x, window):
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    x.flush()


def main():
    calls_log, expected, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    daemon = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "notification_daemon", "-l", calls_log])
    app = None
    try:
        if not wait_until(notifications_served):
            print("the notification daemon did not start", file=sys.stderr)
            return 1
        app = subprocess.Popen(program)
        x = display.Display()
        window = wait_until(lambda: shown_main_window(x))
        if not window:
            print("the main window was never shown", file=sys.stderr)
            return 1
        close(x, window)

        def notified():
            try:
                with open(calls_log, encoding="utf-8", errors="replace") as log:
                    text = log.read()
            except OSError:
                return False
            return "Notify" in text and expected in text

        if not wait_until(notified):
            print("no notification reached the daemon", file=sys.stderr)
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
