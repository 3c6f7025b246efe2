#!/usr/bin/python3
# A GTK 3 program that copies TEXT, says "ready" once it holds the clipboard, and when the file
# TRIGGER appears hands its clipboard to the clipboard manager (gtk_clipboard_store, what GTK
# programs do as they exit) and exits.
# Usage: gtk_copy.py TEXT TRIGGER
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

text, trigger = sys.argv[1], sys.argv[2]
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
