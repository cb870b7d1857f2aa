#!/usr/bin/python3
"""A full-screen GTK window on the Wayland desktop, for the capture tests: one solid colour
("--colour R,G,B"), or with --changing two colours taking turns ten times a second, or with
--patches a small patch of changing colour and place redrawn on its own 30 times a second. Prints
"shown" once its picture fills the monitor: for a still window only after 300 ms without another
draw, so that a test of a still screen starts when it is still."""

import argparse
import sys

import gi

# Both named: with GTK 4's typelibs installed, an unnamed Gdk would load 4.0 and clash with Gtk 3.0.
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--colour", default="200,40,90")
parser.add_argument("--changing", action="store_true")
parser.add_argument("--patches", action="store_true")
options = parser.parse_args()
colours = [tuple(int(c) / 255 for c in options.colour.split(",")), (0.1, 0.7, 0.2)]
state = {"turn": 0, "shown": False, "quiet": None}
PATCH_WIDTH, PATCH_HEIGHT = 61, 33  # odd, so that its edges fall inside the encoder's 2 × 2 blocks


def patch_at(turn):
    """The patch's place and colour at a turn: it walks over the window in odd steps."""
    allocation = area.get_allocation()
    x = (37 + turn * 97) % max(allocation.width - PATCH_WIDTH, 1)
    y = (11 + turn * 53) % max(allocation.height - PATCH_HEIGHT, 1)
    return x, y, ((turn * 40) % 256 / 255, (turn * 90) % 256 / 255, (turn * 15) % 256 / 255)

window = Gtk.Window(title="tarn colour")
area = Gtk.DrawingArea()
window.add(area)


def fills_monitor():
    monitor = Gdk.Display.get_default().get_monitor_at_window(window.get_window())
    geometry = monitor.get_geometry()
    allocation = area.get_allocation()
    return allocation.width == geometry.width and allocation.height == geometry.height


def announce():
    state["quiet"] = None
    if not state["shown"] and fills_monitor():
        state["shown"] = True
        print("shown", flush=True)
    return False


def draw(_widget, cairo):
    cairo.set_source_rgb(*colours[0 if options.patches else state["turn"] % 2])
    cairo.paint()
    if options.patches and state["shown"]:
        x, y, colour = patch_at(state["turn"])
        cairo.set_source_rgb(*colour)
        cairo.rectangle(x, y, PATCH_WIDTH, PATCH_HEIGHT)
        cairo.fill()
    if not state["shown"]:
        # Each draw of a still window starts the quiet time again (the first picture may be of
        # the window before it was made full-screen).
        if state["quiet"] is not None:
            GLib.source_remove(state["quiet"])
        state["quiet"] = GLib.timeout_add(0 if options.changing else 300, announce)
    return False


def change():
    state["turn"] += 1
    area.queue_draw()
    return True


def move_patch():
    """Redraws only where the patch was and where it is now."""
    if not state["shown"]:
        return True
    for turn in (state["turn"], state["turn"] + 1):
        x, y, _ = patch_at(turn)
        area.queue_draw_area(x, y, PATCH_WIDTH, PATCH_HEIGHT)
    state["turn"] += 1
    return True


area.connect("draw", draw)
window.connect("destroy", Gtk.main_quit)
window.fullscreen()
window.show_all()
if options.changing:
    GLib.timeout_add(100, change)
if options.patches:
    GLib.timeout_add(33, move_patch)
Gtk.main()
sys.exit(0)
