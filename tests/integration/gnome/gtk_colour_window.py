#!/usr/bin/python3
"""A full-screen GTK window on the Wayland desktop, for the capture tests: one solid colour
("--colour R,G,B"), or with --changing two colours taking turns ten times a second. Prints
"shown" once its first picture is drawn."""

import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--colour", default="200,40,90")
parser.add_argument("--changing", action="store_true")
options = parser.parse_args()
colours = [tuple(int(c) / 255 for c in options.colour.split(",")), (0.1, 0.7, 0.2)]
state = {"turn": 0, "shown": False}

window = Gtk.Window(title="tarn colour")
area = Gtk.DrawingArea()
window.add(area)


def draw(_widget, cairo):
    cairo.set_source_rgb(*colours[state["turn"] % 2])
    cairo.paint()
    if not state["shown"]:
        state["shown"] = True
        GLib.idle_add(lambda: print("shown", flush=True) and False)
    return False


def change():
    state["turn"] += 1
    area.queue_draw()
    return True


area.connect("draw", draw)
window.connect("destroy", Gtk.main_quit)
window.fullscreen()
window.show_all()
if options.changing:
    GLib.timeout_add(100, change)
Gtk.main()
sys.exit(0)
