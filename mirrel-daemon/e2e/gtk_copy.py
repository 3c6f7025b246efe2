#!/usr/bin/python3
# A GTK 3 program that copies TEXT, says "ready" once it holds the clipboard, and when the file
# TRIGGER appears hands its clipboard to the clipboard manager (gtk_clipboard_store, what GTK
# programs do as they exit) and exits. With NAME, that is its program name, set before the display
# is opened: GTK makes its WM_CLASS "NAME", "Name" (the first letter in upper case).
# Usage: gtk_copy.py TEXT TRIGGER [NAME]
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

text, trigger = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3:
    GLib.set_prgname(sys.argv[3])
# Importing Gdk opens the display.
from gi.repository import Gdk, Gtk  # noqa: E402

clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_text(text, -1)
print("ready", flush=True)


def poll():
    if not os.path.exists(trigger):
        return True
    clipboard.store()
    Gtk.main_quit()
    return False


GLib.timeout_add(10, poll)
Gtk.main()
