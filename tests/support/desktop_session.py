"""What the desktop test scripts share: they run inside xvfb-run and
dbus-run-session, start python3-dbusmock's notification daemon, run the
program and wait for what it does on the bus and on screen."""

import contextlib
import signal
import subprocess
import sys
import time

import dbus
from Xlib import X

DEADLINE = 90
BUS_NAME = "org.freedesktop.Notifications"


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


def main_window(x):
    """The viewable top window titled "Vantoli", or None."""

    def walk(window):
        try:
            if window.get_attributes().map_state == X.IsViewable and window.get_wm_name() == "Vantoli":
                return window
            for child in window.query_tree().children:
                found = walk(child)
                if found:
                    return found
        except Exception:
            return None
        return None

    return walk(x.screen().root)


def file_has(path, text):
    try:
        with open(path, encoding="utf-8", errors="replace") as log:
            return text in log.read()
    except OSError:
        return False


@contextlib.contextmanager
def notification_daemon(*options):
    """Serves notifications for the block; yields False when the daemon never came up."""
    daemon = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", "notification_daemon", *options])
    try:
        served = wait_until(notifications_served)
        if not served:
            print("the notification daemon did not start", file=sys.stderr)
        yield bool(served)
    finally:
        daemon.terminate()
        daemon.wait()


@contextlib.contextmanager
def running(program):
    """The program for the block, asked to stop (and killed if it won't) after it."""
    app = subprocess.Popen(program)
    try:
        yield app
    finally:
        app.send_signal(signal.SIGTERM)
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            app.kill()
