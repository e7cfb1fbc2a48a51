"""The run of a stand-in service on a private session bus: it owns its names, says "ready" on
standard output once it does, serves until its standard input closes, then ends with status 0."""

import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(bus_address, names, make_objects):
    """Owns `names` on the bus at `bus_address`, makes the service's objects with
    `make_objects(bus)` and serves them."""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(bus_address)
    owned = [dbus.service.BusName(name, bus) for name in names]
    objects = make_objects(bus)
    loop = GLib.MainLoop()

    def wait_for_close():
        sys.stdin.read()
        GLib.idle_add(loop.quit)

    threading.Thread(target=wait_for_close, daemon=True).start()
    print("ready", flush=True)
    loop.run()
    del objects, owned
