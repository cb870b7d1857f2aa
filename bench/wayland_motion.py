#!/usr/bin/python3
"""A full-screen GTK 3 window on the Wayland desktop whose picture moves on every frame the
compositor asks for (a band of stripes sweeping across a gradient), for the Wayland comparison.
Prints "shown" once it is on the screen. Run it with GDK_BACKEND=wayland."""

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

window = Gtk.Window(title="motion")
area = Gtk.DrawingArea()
window.add(area)
state = {"frame": 0, "shown": False}


def draw(widget, cr):
    width = widget.get_allocated_width()
    height = widget.get_allocated_height()
    frame = state["frame"]
    cr.set_source_rgb(0.1, 0.2 + 0.3 * ((frame % 120) / 120), 0.4)
    cr.paint()
    # Stripes moving right by 8 pixels a frame, as text scrolling or a video would change the screen.
    offset = (frame * 8) % 64
    cr.set_source_rgb(0.9, 0.9, 0.8)
    for x in range(-64 + offset, width, 64):
        cr.rectangle(x, 0, 24, height)
    cr.fill()
    if not state["shown"]:
        state["shown"] = True
        GLib.idle_add(lambda: print("shown", flush=True) and False)
    return False


def tick(widget, clock):
    state["frame"] += 1
    widget.queue_draw()
    return True


area.connect("draw", draw)
area.add_tick_callback(tick)
window.connect("destroy", Gtk.main_quit)
window.fullscreen()
window.show_all()
Gtk.main()
