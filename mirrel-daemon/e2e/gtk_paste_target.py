#!/usr/bin/python3
# A GTK 3 window with one text field, named NAME (its WM_CLASS is "NAME", "Name"). Says "focused"
# once the field has the keyboard focus, then "text: ..." each time the field's text changes.
# Usage: gtk_paste_target.py NAME
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

GLib.set_prgname(sys.argv[1])
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1])
entry = Gtk.Entry()
window.add(entry)


def focused(*_):
    print("focused", flush=True)
    return False


def changed(field):
    print("text: " + field.get_text(), flush=True)


window.connect("focus-in-event", focused)
entry.connect("changed", changed)
window.connect("destroy", Gtk.main_quit)
window.show_all()
entry.grab_focus()
Gtk.main()
