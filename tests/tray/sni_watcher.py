"""A StatusNotifierWatcher of its own on the session bus, standing in for a
desktop's top bar: it starts the program given after its first argument,
waits for the program's indicator to register, reads the indicator's title
and menu (com.canonical.dbusmenu GetLayout), clicks the menu's "pause" item
and reads both again once the menu was rebuilt, middle-clicks the icon, and
writes what it saw as JSON to the file named by its first argument. Then it
stops the program and exits with the program's exit code.

Usage: sni_watcher.py OUT.json PROGRAM [ARGS...]
"""

import json
import os
import signal
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
DEADLINE_SECONDS = 60


def plain(value):
    """dbus-python values as plain JSON values."""
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def layout_of(node):
    """(id, properties, children) as {"id", "label", "enabled", "type", "children"}."""
    item_id, props, children = node
    props = plain(props)
    return {
        "id": int(item_id),
        "label": props.get("label", ""),
        "enabled": props.get("enabled", True),
        "type": props.get("type", "standard"),
        "children": [layout_of(child) for child in children],
    }


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = service if service.startswith("/") else "/StatusNotifierItem"
        self.items.append((str(sender), str(path)))
        self.StatusNotifierItemRegistered(sender + path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array([s + p for s, p in self.items], signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }


def panel_window():
    """The geometry of a shown window 380 pixels wide, with the screen's size; or None."""
    from Xlib import X, display

    screen = display.Display().screen()
    for window in screen.root.query_tree().children:
        try:
            geometry = window.get_geometry()
            if window.get_attributes().map_state == X.IsViewable and geometry.width == 380:
                return {
                    "x": geometry.x,
                    "y": geometry.y,
                    "width": geometry.width,
                    "screen_width": screen.width_in_pixels,
                }
        except Exception:
            continue
    return None


def wait_until(loop_context, done, seconds=DEADLINE_SECONDS):
    end = time.monotonic() + seconds
    while not done():
        if time.monotonic() > end:
            return False
        loop_context.iteration(True)
    return True


def main():
    out_file = sys.argv[1]
    command = sys.argv[2:]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, bus)
    watcher = Watcher(bus)
    context = GLib.MainContext.default()
    # Wakes the loop now and then, so that every wait sees its deadline.
    GLib.timeout_add(50, lambda: True)
    seen = {"registered": False}
    program = subprocess.Popen(command)

    def finish(code):
        with open(out_file + ".part", "w", encoding="utf-8") as out:
            json.dump(seen, out, ensure_ascii=False, indent=1)
        os.replace(out_file + ".part", out_file)
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            program.kill()
            return 3
        return program.returncode if code == 0 else code

    if not wait_until(context, lambda: watcher.items or program.poll() is not None):
        seen["error"] = "no indicator registered"
        return finish(2)
    if not watcher.items:
        seen["error"] = "the program ended before its indicator registered"
        return finish(2)
    seen["registered"] = True
    sender, path = watcher.items[0]
    item = bus.get_object(sender, path)
    props = dbus.Interface(item, dbus.PROPERTIES_IFACE)

    def read_state():
        menu_path = props.Get(ITEM, "Menu")
        menu = dbus.Interface(bus.get_object(sender, menu_path), MENU)
        _revision, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
        return {"title": str(props.Get(ITEM, "Title")), "menu": layout_of(layout)}, menu

    def find(node, label):
        if node["label"] == label:
            return node
        for child in node["children"]:
            found = find(child, label)
            if found:
                return found
        return None

    # The first menu arrives a moment after the icon: wait for the built one.
    state = {}

    def built():
        state["now"], state["menu"] = read_state()
        return find(state["now"]["menu"], "Pause organizing") is not None

    if not wait_until(context, built):
        seen["before"] = state.get("now")
        seen["error"] = "the built menu never arrived"
        return finish(2)
    seen["before"] = state["now"]

    pause = find(state["now"]["menu"], "Pause organizing")
    state["menu"].Event(dbus.Int32(pause["id"]), "clicked", dbus.String("", variant_level=1), dbus.UInt32(0))

    def resumed():
        state["now"], state["menu"] = read_state()
        return find(state["now"]["menu"], "Resume organizing") is not None

    if not wait_until(context, resumed):
        seen["error"] = "the click on pause did not rebuild the menu"
        return finish(2)
    seen["after_pause"] = state["now"]

    # The middle click opens the panel: a window 380 pixels wide appears at the
    # top right of the screen (no top bar here: the work area is all of it).
    dbus.Interface(item, ITEM).SecondaryActivate(dbus.Int32(0), dbus.Int32(0))
    panel = {}

    def shown():
        panel["window"] = panel_window()
        return panel["window"] is not None

    seen["panel_shown"] = wait_until(context, shown)
    seen["panel"] = panel.get("window")
    seen["running_after_middle_click"] = program.poll() is None
    return finish(0)


if __name__ == "__main__":
    sys.exit(main())
