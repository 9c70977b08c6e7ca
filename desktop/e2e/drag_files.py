#!/usr/bin/python3
"""Drags files onto a point of the X screen and drops them there, as a file manager does.

    drag_files.py [--pass-over] X Y PATH...

A small GTK window offers the paths as text/uri-list; the pointer is pressed on it, moved
to (X, Y) and released through the X server's test extension, so the drop reaches the
window under (X, Y) through the ordinary drag-and-drop protocol. With --pass-over the
pointer lingers at (X, Y), travels back and is released on the source, where nothing takes
the drop. Exits 0 once a target has accepted the drop, 2 when the drag ended without a
drop, 1 when nothing happened within ten seconds.
"""
import ctypes
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SOURCE_SIZE = 60
STEPS = 25

x11 = ctypes.CDLL("libX11.so.6")
xtest = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]


def main():
    args = sys.argv[1:]
    pass_over = args[:1] == ["--pass-over"]
    if pass_over:
        args = args[1:]
    target_x, target_y = int(args[0]), int(args[1])
    uris = [GLib.filename_to_uri(path, None) for path in args[2:]]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("drag_files: no X display")

    # The source sits in the screen's bottom right corner, clear of the window it drops on.
    area = Gdk.Display.get_default().get_monitor(0).get_geometry()
    source_x = area.x + area.width - SOURCE_SIZE - 10
    source_y = area.y + area.height - SOURCE_SIZE - 10
    window = Gtk.Window(type=Gtk.WindowType.POPUP)
    window.set_default_size(SOURCE_SIZE, SOURCE_SIZE)
    window.move(source_x, source_y)
    source = Gtk.EventBox()
    window.add(source)
    source.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)], Gdk.DragAction.COPY)
    source.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    outcome = {"ended": False, "refused": False}

    def failed(_widget, _context, _result):
        outcome["refused"] = True
        return False

    def ended(_widget, _context):
        outcome["ended"] = True
        GLib.timeout_add(200, Gtk.main_quit)

    source.connect("drag-failed", failed)
    source.connect("drag-end", ended)

    def pointer(x, y):
        xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
        x11.XFlush(display)

    def button(down):
        xtest.XTestFakeButtonEvent(display, 1, down, 0)
        x11.XFlush(display)

    start_x, start_y = source_x + SOURCE_SIZE // 2, source_y + SOURCE_SIZE // 2
    # Press on the source, travel to the target in steps (the target reads each motion),
    # linger there until it has answered, then release (there, or back on the source).
    def travel(from_x, from_y, to_x, to_y):
        return [lambda i=i: pointer(from_x + (to_x - from_x) * i // STEPS, from_y + (to_y - from_y) * i // STEPS)
                for i in range(1, STEPS + 1)]

    plan = [lambda: pointer(start_x, start_y), lambda: button(True)]
    plan += travel(start_x, start_y, target_x, target_y)
    plan += [lambda: pointer(target_x + 1, target_y), lambda: pointer(target_x, target_y)] * 5
    if pass_over:
        plan += travel(target_x, target_y, start_x, start_y)
    plan.append(lambda: button(False))

    def step():
        plan.pop(0)()
        return bool(plan)

    def start(*_):
        GLib.timeout_add(40, step)
        return False

    window.connect("map-event", lambda *_: GLib.timeout_add(300, start))
    GLib.timeout_add_seconds(10, Gtk.main_quit)
    window.show_all()
    Gtk.main()
    # A refused drop ends too, after "drag-failed".
    if not outcome["ended"]:
        sys.exit(1)
    sys.exit(2 if outcome["refused"] else 0)


if __name__ == "__main__":
    main()
