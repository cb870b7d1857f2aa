#!/usr/bin/python3
"""Opens a ScreenCast session of the headless Mutter's monitor, the way any screen-casting client
does, prints "node N" once its PipeWire stream is there, and keeps the session until it is
stopped. The comparison hands the node to GStreamer's pipewiresrc."""

import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.Mutter.ScreenCast"
bus = Gio.bus_get_sync(Gio.BusType.SESSION)


def call(path, interface, method, parameters, reply):
    return bus.call_sync(NAME, path, interface, method, parameters, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


session = call("/org/gnome/Mutter/ScreenCast", NAME, "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)")[0]
# Cursor mode 1: the pointer drawn into the picture, as a cast for a viewer wants it.
stream = call(session, NAME + ".Session", "RecordMonitor",
              GLib.Variant("(sa{sv})", (sys.argv[1] if len(sys.argv) > 1 else "", {"cursor-mode": GLib.Variant("u", 1)})),
              "(o)")[0]
loop = GLib.MainLoop()


def added(connection, sender, path, interface, signal_name, parameters):
    print(f"node {parameters.unpack()[0]}", flush=True)


bus.signal_subscribe(NAME, NAME + ".Stream", "PipeWireStreamAdded", stream, None, Gio.DBusSignalFlags.NONE, added)
call(session, NAME + ".Session", "Start", None, None)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
loop.run()
call(session, NAME + ".Session", "Stop", None, None)
