#!/usr/bin/python3
"""Runs inside xvfb-run and dbus-run-session: starts python3-dbusmock's
notification daemon, then the program given after the calls log, closes its
main window the way a window manager does (WM_DELETE_WINDOW) and waits until
the daemon was asked to show a notification.

usage: desktop_notice.py CALLS_LOG EXPECTED_TEXT PROGRAM [ARGS...]
Exit 0 when EXPECTED_TEXT reached the daemon; 1 otherwise."""

import os
import sys

from Xlib import X, display, protocol

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from desktop_session import file_has, main_window, notification_daemon, running, wait_until  # noqa: E402


def close(x, window):
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    x.flush()


def main():
    calls_log, expected, program = sys.argv[1], sys.argv[2], sys.argv[3:]
    with notification_daemon("-l", calls_log) as served:
        if not served:
            return 1
        with running(program):
            x = display.Display()
            window = wait_until(lambda: main_window(x))
            if not window:
                print("the main window was never shown", file=sys.stderr)
                return 1
            close(x, window)
            if not wait_until(lambda: file_has(calls_log, "Notify") and file_has(calls_log, expected)):
                print("no notification reached the daemon", file=sys.stderr)
                return 1
            return 0


if __name__ == "__main__":
    sys.exit(main())
