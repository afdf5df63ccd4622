"""Orca, the screen reader, on a private desktop: its speech goes through a
speech-dispatcher and espeak-ng of its own configuration, whose sound goes
to ALSA's null device, and what it says is read back from its debug file's
SPEECH OUTPUT lines, each stamped with the moment Orca spoke it.

Orca refuses to start while another Orca of the same user runs anywhere on
the machine, so each one runs in a process namespace of its own: it sees
only itself and its speech server, which end with it.
"""

import datetime
import os
import re
import signal
import subprocess
import time

from desktop import Failure, wait_for

# Orca opens its debug file with Python's default block buffering; this
# opens it line by line instead, so that a test can wait for a sentence.
LAUNCH = r"""
import builtins, runpy, sys
debug_file = sys.argv[1]
opened = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == debug_file and "w" in mode:
        kwargs["buffering"] = 1
    return opened(file, mode, *args, **kwargs)
builtins.open = line_buffered
sys.argv = ["orca", "--debug", "--debug-file=" + debug_file]
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""

# "SPEECH OUTPUT: 'text'", then the voice it was said in, if any. A voice
# of a language of its own (the page's, say) runs on over the next lines,
# which are not speech.
SPEECH = re.compile(r"^(\d\d:\d\d:\d\d\.\d+) - SPEECH OUTPUT: '(.*?)' ?(?:\{.*)?(?: voice=\S+)?\s*$")


# What Orca's scripts listen for, the focus and the last of their windows'
# events among them. Window activations alone do not tell that Orca listens:
# from at-spi 2.56 on, Orca's key watcher registers for them on its own, and
# Orca 47 registers its scripts' listeners only after it has read the window
# that is active at its start; an alert activated, or a focus given, before
# then is never heard by Orca, whatever the program sends.
SCRIPT_EVENTS = ("window:activate", "object:state-changed:focused", "window:destroy")


def registered_events(env, bus_address):
    out = subprocess.run(["dbus-send", "--bus=" + bus_address, "--print-reply", "--dest=org.a11y.atspi.Registry",
                          "/org/a11y/atspi/registry", "org.a11y.atspi.Registry.GetRegisteredEvents"],
                         env=env, capture_output=True, text=True, timeout=10).stdout
    # The registry may list an event as it was asked for or in its own
    # spelling ("Object:StateChanged:Focused"): compared without case or dashes.
    return out.lower().replace("-", "")


def listens_as_scripts_do(env, bus_address):
    registered = registered_events(env, bus_address)
    return all(event.replace("-", "") in registered for event in SCRIPT_EVENTS)


# What Orca's debug file says of windows' activations and of what it drops:
# events queued, found obsolete, or a window it judged could not be active.
WINDOW_WORDS = ("window:activate", "window:deactivate", "obsoleted", "active window", "lacks active state",
                "lacks showing state")


class Orca:
    def __init__(self, desktop, env=None):
        self.desktop = desktop
        self.env = dict(env or desktop.env)
        self.log = os.path.join(desktop.tmp, "orca-%d.log" % time.monotonic_ns())
        config = os.path.join(self.env["HOME"], ".config", "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "speechd.conf"), "w") as f:
            f.write('AudioOutputMethod "alsa"\nAudioALSADevice "null"\n'
                    'AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"\nDefaultModule espeak-ng\n'
                    'LogDir "%s"\n' % desktop.tmp)
        self.proc = None

    def start(self):
        """Starts Orca and returns once it listens for what its scripts
        handle: window activations, focus changes and the rest."""
        self.out_path = os.path.join(self.desktop.tmp, "orca.out")
        out = open(self.out_path, "a")
        self.proc = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", "--kill-child=SIGTERM",
                                      "/usr/bin/python3", "-c", LAUNCH, self.log],
                                     env=self.env, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                     start_new_session=True)
        address = self.desktop.accessibility_bus_address()
        wait_for("Orca to listen as its scripts do",
                 lambda: self.alive_or_fail() and listens_as_scripts_do(self.env, address),
                 timeout=30)
        wait_for("Orca to say it is on", lambda: any("Screen reader on" in text for _, text in self.speech()),
                 timeout=30)
        return self

    def alive_or_fail(self):
        if self.proc.poll() is not None:
            with open(self.out_path, errors="replace") as f:
                said = f.read().strip()[-2000:]
            raise Failure("Orca ended early with status %s: %s" % (self.proc.returncode, said))
        return True

    def speech(self):
        """What Orca said so far: (CLOCK_REALTIME seconds, text) pairs."""
        said = []
        try:
            with open(self.log, errors="replace") as f:
                lines = f.readlines()
        except FileNotFoundError:
            return said
        today = datetime.date.today()
        for line in lines:
            m = SPEECH.match(line)
            if m:
                moment = datetime.datetime.combine(today, datetime.datetime.strptime(m.group(1), "%H:%M:%S.%f").time())
                said.append((moment.timestamp(), m.group(2)))
        return said

    def window_events(self, last=40):
        """The debug file's last lines about windows' (de)activations and
        events Orca dropped: what to show when an alert went unspoken."""
        try:
            with open(self.log, errors="replace") as f:
                lines = [line.rstrip("\n")[:300] for line in f
                         if any(word in line for word in WINDOW_WORDS)]
        except FileNotFoundError:
            return []
        return lines[-last:]

    def said_since(self, moment):
        return [text for when, text in self.speech() if when >= moment]

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        os.killpg(self.proc.pid, signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
