#!/usr/bin/python3
"""A screen reader as far as the program can tell: switches the desktop's
accessibility status on as a screen reader does (IsEnabled and, where the
service has it, ScreenReaderEnabled on org.a11y.Status), registers for window activations
and the progress bar's value changes, and reads each activated window's
texts, as a reader does before it speaks. It may spend a fixed time on every
event, as a reader does speaking. Runs in a process of its own on the
desktop named by the environment and prints one line a fact, times in
CLOCK_MONOTONIC seconds:

    ready TIME
    activate TIME APP_PID WINDOW_NAME<TAB>TEXT<TAB>TEXT...
    value TIME APP_PID VALUE

    listener.py [--per-event-ms 25] [--no-status] [--values]

It ends when its standard input closes. Listener, below, runs it for a
test and keeps what it heard.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

from desktop import role_is  # noqa: E402

HERE = os.path.abspath(__file__)


class Listener:
    """The listener above in a process of its own, started now on the
    desktop of env, and what it heard so far."""

    def __init__(self, env, per_event_ms=0, status=True, values=False):
        argv = ["/usr/bin/python3", HERE, "--per-event-ms", str(per_event_ms)]
        argv += [] if status else ["--no-status"]
        argv += ["--values"] if values else []
        env = {name: value for name, value in env.items() if value is not None}
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(30):
            raise AssertionError("the listener did not start")

    def _read(self):
        for line in self.proc.stdout:
            kind, rest = line.rstrip("\n").split(" ", 1)
            if kind == "ready":
                self.ready.set()
                continue
            moment, pid, what = (rest.split(" ", 2) + [""])[:3]
            self.lines.append((kind, float(moment), int(pid), what))

    def activations(self, pid):
        """(moment, window name, texts) of each window of pid heard active."""
        return [(moment, what.split("\t")[0], what.split("\t")[1:])
                for kind, moment, p, what in list(self.lines) if kind == "activate" and p == pid]

    def all_activations(self):
        """The same, of any program."""
        return [(moment, what.split("\t")[0], what.split("\t")[1:])
                for kind, moment, p, what in list(self.lines) if kind == "activate"]

    def heard_alert(self, pid, text):
        """When the alert showing text was first heard active, or None."""
        return next((moment for moment, name, texts in self.activations(pid) if name == "Alert!" and text in texts),
                    None)

    def events(self, pid):
        return [(kind, moment, what) for kind, moment, p, what in list(self.lines) if p == pid]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def as_reader():
    # Only the listener's own process binds to the accessibility bus.
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    import pyatspi
    return Gio, GLib, pyatspi


def switch_status_on(Gio, GLib):
    """What a screen reader tells the desktop when it starts."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # Each flag the service has: at-spi 2.62 keeps IsEnabled alone.
    status = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", ("org.a11y.Status",)), None, Gio.DBusCallFlags.NONE, 5000,
                           None).unpack()[0]
    for flag in [flag for flag in ("IsEnabled", "ScreenReaderEnabled") if flag in status]:
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", flag, GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)


def texts(node, depth=0):
    """The names and texts under an activated window, in order."""
    found = []
    if node is None or depth > 8:
        return found
    try:
        # By the role's number: its printed name changes between at-spi
        # releases ("push button" is "button" in 2.56).
        if any(role_is(node, role) for role in ("LABEL", "PUSH_BUTTON", "TEXT")):
            found.append(node.name)
        for i in range(node.childCount):
            found.extend(texts(node.getChildAtIndex(i), depth + 1))
    except Exception:
        pass
    return found


def main():
    Gio, GLib, pyatspi = as_reader()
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
        switch_status_on(Gio, GLib)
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
