#!/usr/bin/python3
"""A screen reader as far as the program can tell: switches the desktop's
accessibility status on as a screen reader does (IsEnabled and
ScreenReaderEnabled on org.a11y.Status), registers for window activations
and the progress bar's value changes, and reads each activated window's
texts, as a reader does before it speaks. It may spend a fixed time on every
event, as a reader does speaking. Runs in a process of its own on the
desktop named by the environment and prints one line a fact, times in
CLOCK_MONOTONIC seconds:

    ready TIME
    activate TIME APP_PID WINDOW_NAME<TAB>TEXT<TAB>TEXT...
    value TIME APP_PID VALUE

    listener.py [--per-event-ms 25] [--no-status] [--values]

It ends when its standard input closes.
"""

import argparse
import os
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402


def switch_status_on():
    """What a screen reader tells the desktop when it starts."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    for flag in ("IsEnabled", "ScreenReaderEnabled"):
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", flag, GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)


def texts(node, depth=0):
    """The names and texts under an activated window, in order."""
    found = []
    if node is None or depth > 8:
        return found
    try:
        if node.getRoleName() in ("label", "push button", "text"):
            found.append(node.name)
        for i in range(node.childCount):
            found.extend(texts(node.getChildAtIndex(i), depth + 1))
    except Exception:
        pass
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--per-event-ms", type=float, default=0)
    parser.add_argument("--no-status", action="store_true")
    parser.add_argument("--values", action="store_true", help="listen to the bar's value changes too")
    args = parser.parse_args()
    lock = threading.Lock()

    def say(line):
        with lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def pid_of(source):
        try:
            return source.getApplication().get_process_id()
        except Exception:
            return 0

    def on_activate(event):
        heard = time.monotonic()
        source = event.source
        say("activate %.6f %d %s" % (heard, pid_of(source), "\t".join([source.name or ""] + texts(source))))
        if args.per_event_ms:
            time.sleep(args.per_event_ms / 1000)

    def on_value(event):
        heard = time.monotonic()
        try:
            value = event.source.queryValue().currentValue
        except Exception:
            value = float("nan")
        say("value %.6f %d %s" % (heard, pid_of(event.source), value))
        if args.per_event_ms:
            time.sleep(args.per_event_ms / 1000)

    if not args.no_status:
        switch_status_on()
    pyatspi.Registry.registerEventListener(on_activate, "window:activate")
    if args.values:
        pyatspi.Registry.registerEventListener(on_value, "object:property-change:accessible-value")
    say("ready %.6f" % time.monotonic())

    def end_with_input():
        sys.stdin.read()
        GLib.idle_add(pyatspi.Registry.stop)
    threading.Thread(target=end_with_input, daemon=True).start()
    pyatspi.Registry.start()
    os._exit(0)


if __name__ == "__main__":
    main()
