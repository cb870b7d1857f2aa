#!/usr/bin/python3
# A Wayland client for the remote input tests: one full-screen GTK 3 window with a text field and,
# under it, a button.
# It reports on standard output, one line each:
#   ready                      the window is on the screen and fills its monitor
#   focused                    the window has the keyboard focus (a headless compositor has a
#                              keyboard only once a remote desktop session runs)
#   press X Y / release X Y    a left button on the window, in its pixels (its origin is the monitor's)
#   pointer X Y                the pointer entered the window or moved, to there
#   scroll DX DY               a touchpad's scroll over the window, in logical pixels (GDK 3 gives
#                              a tenth of the compositor's values, which are logical pixels)
#   text JSON                  the field's text, after every change
#   clicked                    the button was clicked (it takes the focus)
#   clipboard JSON             the clipboard's text, asked with "clipboard?"
#   clipboard-set              after "set-clipboard JSON" on standard input, once the
#                              compositor has made it the clipboard
#   clipboard-changed JSON     someone else put this text on the clipboard
# With --last-monitor the window is full screen on the desktop's last monitor instead of the first.
# Run it with GDK_BACKEND=wayland.
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def say(line):
    print(line, flush=True)


window = Gtk.Window(title="text field")
entry = Gtk.Entry()
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
button = Gtk.Button(label="button")
box.pack_start(entry, False, False, 0)
box.pack_start(button, False, False, 0)
window.add(box)
window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK | Gdk.EventMask.POINTER_MOTION_MASK
                  | Gdk.EventMask.ENTER_NOTIFY_MASK | Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.SMOOTH_SCROLL_MASK)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def on_button(widget, event):
    if event.button == 1:
        kind = "press" if event.type == Gdk.EventType.BUTTON_PRESS else "release"
        say(f"{kind} {event.x_root:.0f} {event.y_root:.0f}")
    return False


def on_motion(widget, event):
    say(f"pointer {event.x_root:.0f} {event.y_root:.0f}")
    return False


def on_scroll(widget, event):
    smooth, dx, dy = event.get_scroll_deltas()
    if smooth and (dx != 0 or dy != 0):
        say(f"scroll {dx * 10:.2f} {dy * 10:.2f}")
    return False


def on_focus(widget, event):
    say("focused")
    return False


def on_command(source, condition):
    line = sys.stdin.readline()
    if not line:
        return False  # no more commands; the window stays until it is stopped
    command, _, argument = line.strip().partition(" ")
    if command == "clipboard?":
        say("clipboard " + json.dumps(clipboard.wait_for_text()))
    elif command == "set-clipboard":
        setting["text"] = json.loads(argument)
        clipboard.set_text(setting["text"], -1)
    return True


# The text being set: the compositor's own owners (its clipboard manager, a remote desktop session
# enabling its clipboard) may change the owner meanwhile, so only a clipboard holding it is ours.
setting = {"text": None}


def on_owner_change(clipboard, event):
    def read(c, text):
        if setting["text"] is not None and text == setting["text"]:
            setting["text"] = None
            say("clipboard-set")
        else:
            say("clipboard-changed " + json.dumps(text))

    clipboard.request_text(read)


window.connect("button-press-event", on_button)
window.connect("button-release-event", on_button)
window.connect("motion-notify-event", on_motion)
window.connect("enter-notify-event", on_motion)
window.connect("scroll-event", on_scroll)
entry.connect("button-press-event", on_button)
entry.connect("button-release-event", on_button)
button.connect("clicked", lambda b: say("clicked"))
entry.connect("changed", lambda e: say("text " + json.dumps(e.get_text())))
window.connect("focus-in-event", on_focus)
# The window fills its monitor only some frames after it is mapped, later on a busy machine; until
# then a point of the monitor is elsewhere in the window.
shown = {"ready": False}


def on_configure(widget, event):
    display = Gdk.Display.get_default()
    monitor = display.get_monitor(display.get_n_monitors() - 1 if "--last-monitor" in sys.argv else 0)
    area = monitor.get_geometry()
    if not shown["ready"] and event.width == area.width and event.height == area.height:
        shown["ready"] = True
        say("ready")
    return False


window.connect("configure-event", on_configure)
window.connect("destroy", Gtk.main_quit)
clipboard.connect("owner-change", on_owner_change)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
if "--last-monitor" in sys.argv:
    display = Gdk.Display.get_default()
    window.fullscreen_on_monitor(window.get_screen(), display.get_n_monitors() - 1)
else:
    window.fullscreen()
window.show_all()
entry.grab_focus()
Gtk.main()
