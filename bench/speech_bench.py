"""What Orca hears of every alert, and how soon: for galejo and three peers
(a Qt program of ours that fills the same bar and shows the same alerts, the
same alerts as plain Qt boxes, and zenity, one box a process), the delay from
each alert's window shown on screen to Orca speaking its text, with healthy
buses and with the accessibility registry stopped (SIGSTOP) for 0.3, 1 and
5 s, either from just before the program starts or from the moment alert 1
shows.

The marker on screen, the same for every program: the window manager's
frame round the alert mapped, as the X server reports it to map_log (its
MapNotify on the root window, stamped on arrival with the wall clock). The
speech: the SPEECH OUTPUT lines of Orca's debug file, stamped by Orca when
it hands the text to its speech server.

Each alert is kept on screen until Orca has said its text, or for HEAR_S
(and until AFTER_RESUME_S past the registry's resumption), then dismissed
with Return once it is the active window, as a user who waits to hear it
would; an alert not said by then is "never heard" in that run. Exit is
pressed with the space bar on the main window, which has the focus there.
"""

import datetime
import os
import random
import signal
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop  # noqa: E402
from orca_reader import SPEECH, Orca  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, TITLE  # noqa: E402
from bench_steps import Samples  # noqa: E402

TEXTS = list(ALERTS) + [EXIT_ALERT]
ALERT_NAMES = ("alert 1", "alert 2", "alert 3", "alert 4", "Exit's alert")
SUBJECTS = ("galejo", "Qt program filling the same bar", "plain Qt boxes", "zenity")
STALLS_S = (0.3, 1.0, 5.0)
HEALTHY = "healthy"

# How long an alert stays up for Orca to say it, from its map, and at least
# this long after the registry resumes.
HEAR_S = 3.0
AFTER_RESUME_S = 2.0
# How long a window may take to come or go before the run counts as failed.
SHOW_LIMIT_S = 15.0


def cases():
    """(name, stall seconds, where the stall begins) of every case."""
    found = [(HEALTHY, 0, None)]
    for where in ("start", "alert 1"):
        for seconds in STALLS_S:
            found.append(("registry stopped %g s %s" % (seconds, "from the start" if where == "start" else
                                                         "from alert 1's map"), seconds, where))
    return found


def speech_key(text):
    """A piece of the text that no other alert has, as Orca passes it on:
    the start, without leading dots or blanks."""
    return text.lstrip(". ")[:20]


class MapLog:
    """map_log on the desktop for the whole bench: every top level shown and
    gone, with wall-clock stamps. A hook may run on every map, on the
    reader's thread, as soon as the line arrives."""

    def __init__(self, session, program):
        self.proc = session._spawn([program], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.maps = []      # (stamp, frame, client, title)
        self.unmapped = {}  # frame -> stamp of its last unmap
        self.lock = threading.Condition()
        self.hook = None
        ready = self.proc.stdout.readline()
        if not ready.startswith("ready"):
            raise desktop.Failure("map_log did not start")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.rstrip("\n").split(" ", 4)
            with self.lock:
                if parts[0] == "map" and len(parts) >= 4:
                    event = (float(parts[1]), int(parts[2]), int(parts[3]), parts[4] if len(parts) > 4 else "")
                    self.maps.append(event)
                    self.unmapped.pop(event[1], None)
                    if self.hook:
                        self.hook(event)
                elif parts[0] == "unmap":
                    self.unmapped[int(parts[2])] = float(parts[1])
                self.lock.notify_all()

    def wait_map(self, title, since, timeout):
        """The first map of a window of that title at or after since, or None."""
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for event in self.maps:
                    if event[0] >= since and event[3] == title:
                        return event
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(min(left, 0.1))

    def wait_gone(self, frame, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while frame not in self.unmapped:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(min(left, 0.1))
            return True


class SpeechLog:
    """What Orca said: its SPEECH OUTPUT lines, each with its moment as a
    wall-clock time, read on from where the last read ended (the debug file
    grows large). A line counts once Orca has handed the text to its speech
    server (the "SPEECH DISPATCHER: Speaking" line after it): Orca writes the
    line first, and a text whose hand-over found the connection gone was
    never said."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.said = []
        self.pending = None
        # Texts Orca could not hand over: it found its speech server's
        # connection gone (it connects again for the next one).
        self.lost = 0

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return self.said
        end = data.rfind(b"\n") + 1
        self.offset += end
        now = time.time()
        for line in data[:end].decode(errors="replace").split("\n"):
            if " - SPEECH DISPATCHER: Speaking " in line and self.pending:
                self.said.append(self.pending)
                self.pending = None
                continue
            if " - SPEECH DISPATCHER: Connection lost" in line:
                self.lost += 1
                self.pending = None
                continue
            found = SPEECH.match(line)
            if not found:
                continue
            clock = datetime.datetime.strptime(found.group(1), "%H:%M:%S.%f").time()
            moment = datetime.datetime.combine(datetime.date.today(), clock).timestamp()
            # A line of just before midnight read just after it.
            if moment - now > 12 * 3600:
                moment -= 24 * 3600
            self.pending = (moment, found.group(2))
        return self.said

    def first(self, key, since):
        return next((when for when, text in self.read() if when >= since and key in text), None)


class Registry:
    """The accessibility registry of the desktop, stopped and resumed."""

    def __init__(self, session):
        self.pid = session.process_of("at-spi2-registryd")
        self.resumes_at = 0.0
        self.timer = None
        self.lock = threading.Lock()

    def stop_for(self, seconds):
        with self.lock:
            os.kill(self.pid, signal.SIGSTOP)
            self.resumes_at = time.time() + seconds
            self.timer = threading.Timer(seconds, self.resume)
            self.timer.start()

    def resume(self):
        with self.lock:
            os.kill(self.pid, signal.SIGCONT)
            self.timer = None

    def wait_resumed(self):
        timer = self.timer
        if timer is not None:
            timer.join(10)
        if self.timer is not None:
            self.timer.cancel()
            self.resume()


class Failed(Exception):
    pass


class SpeechBench:
    def __init__(self, build, session, orca, maps):
        bench = os.path.join(build, "bench")
        self.session = session
        self.speech = SpeechLog(orca.log)
        self.orca = orca
        self.maps = maps
        self.registry = Registry(session)
        self.env = dict(session.env)
        # As on a user's desktop: only the screen reader asks for accessibility.
        self.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        # argv of the one process, or None for one zenity a box; whether Exit
        # is pressed on a main window for the last alert.
        self.programs = {
            "galejo": ([os.path.join(build, "galejo")], True),
            "Qt program filling the same bar": ([os.path.join(bench, "qt_bar")], True),
            "plain Qt boxes": ([os.path.join(bench, "qt_box")], False),
            "zenity": (None, False),
        }
        self.samples = Samples()

    def launch(self, argv):
        return subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def zenity(self, number):
        return self.launch(["zenity", "--info", "--title=Alert!", "--text=" + TEXTS[number]])

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=20).stdout.strip()

    def wait_active(self, client, limit=5.0):
        deadline = time.monotonic() + limit
        while self.xdotool("getactivewindow") != str(client):
            if time.monotonic() > deadline:
                raise Failed("window %d never became active" % client)
            time.sleep(0.01)

    def one(self, subject, case):
        name, stall, where = case
        argv, has_exit = self.programs[subject]
        key = "%s, %s" % (subject, name)
        procs = []
        self.maps.hook = None
        started = time.time()
        try:
            if where == "start":
                self.registry.stop_for(stall)
            elif where == "alert 1":
                def stop_at_alert_1(event):
                    if event[3] == "Alert!" and event[0] >= started:
                        self.maps.hook = None
                        self.registry.stop_for(stall)
                        # How long after the map the registry stopped, for the record.
                        self.samples.record(key, "stop_lag_ms", (time.time() - event[0]) * 1000)
                self.maps.hook = stop_at_alert_1
            procs.append(self.launch(argv) if argv else self.zenity(0))
            since = started
            for number, text in enumerate(TEXTS):
                if number == len(ALERTS) and has_exit:
                    main = self.maps.wait_map(TITLE, started, 0)
                    if main is None:
                        raise Failed("no main window")
                    self.xdotool("windowactivate", "--sync", str(main[2]))
                    since = time.time()
                    self.xdotool("key", "--clearmodifiers", "space")
                elif number > 0 and argv is None:
                    procs[-1].wait(10)
                    since = time.time()
                    procs.append(self.zenity(number))
                shown = self.maps.wait_map("Alert!", since, SHOW_LIMIT_S + stall)
                if shown is None:
                    raise Failed("%s never shown" % ALERT_NAMES[number])
                mapped, frame, client = shown[0], shown[1], shown[2]
                if number == 0:
                    self.samples.record(key, "alert1_shown_ms", (mapped - started) * 1000)
                spoken = self.wait_spoken(speech_key(text), since, mapped)
                if spoken is None:
                    self.samples.record(key, ALERT_NAMES[number], None)
                    # What Orca said instead, kept with the samples so that a
                    # "never heard" can be looked into.
                    said = [text for when, text in self.speech.read() if when >= since]
                    self.samples.record(key, "unheard", {"alert": ALERT_NAMES[number], "said": said[-12:]})
                else:
                    self.samples.record(key, ALERT_NAMES[number], (spoken - mapped) * 1000)
                self.wait_active(client)
                since = time.time()
                self.xdotool("key", "--clearmodifiers", "Return")
                if not self.maps.wait_gone(frame, 5):
                    raise Failed("%s stayed after Return" % ALERT_NAMES[number])
            for proc in procs:
                proc.wait(10)
        except (Failed, subprocess.TimeoutExpired) as failure:
            self.samples.failed(key, str(failure))
            # What this run left: its windows must not be taken for the next run's.
            for proc in procs:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
        finally:
            self.maps.hook = None
            self.registry.wait_resumed()
        # The registry's backlog answered, and the screen empty, before the next run.
        if stall:
            time.sleep(0.5)

    def wait_spoken(self, key, since, mapped):
        """Orca's moment for that text since then, or None once the alert has
        been up long enough for a screen reader to have said it."""
        deadline = max(mapped + HEAR_S, self.registry.resumes_at + AFTER_RESUME_S)
        while True:
            spoken = self.speech.first(key, since)
            if spoken is not None:
                return spoken
            if time.time() > deadline:
                return None
            time.sleep(0.01)


def cell(values):
    """Median and range of the runs heard; "never heard" when none was; the
    count heard when some were not."""
    heard = [v for v in values if v is not None]
    if not values:
        return ""
    if not heard:
        return "never heard (%d runs)" % len(values)
    text = "%.0f ms (%.0f .. %.0f)" % (statistics.median(heard), min(heard), max(heard))
    if len(heard) < len(values):
        text += ", heard in %d of %d" % (len(heard), len(values))
    return text


def report(samples):
    lines = ["| case | alert | " + " | ".join(SUBJECTS) + " |", "|---|---|" + "---|" * len(SUBJECTS)]
    for name, _, _ in cases():
        def row(label, metric, fmt):
            lines.append("| %s | %s | %s |" % (name, label, " | ".join(
                fmt(samples.get("%s, %s" % (subject, name), metric)) for subject in SUBJECTS)))
        row("exec to alert 1 shown", "alert1_shown_ms",
            lambda v: "%.0f ms (%.0f .. %.0f)" % (statistics.median(v), min(v), max(v)) if v else "")
        for alert in ALERT_NAMES:
            row(alert + ": shown to spoken", alert, cell)
    for key, errors in samples.failures.items():
        lines.append("")
        lines.append("%s: %d runs failed: %s" % (key, len(errors), errors[0]))
    return "\n".join(lines)


def stop_lag(samples):
    """The longest time from alert 1's map being told to the registry
    stopped, over the runs stopped there, in ms."""
    lags = [lag for subject in samples.figures.values() for lag in subject.get("stop_lag_ms", [])]
    return max(lags) if lags else None


def run(build, rounds, map_log):
    """Every subject in every case, once untimed (healthy) and then in
    rounds, each in a fresh random order; returns the samples, the seconds
    taken and the Orca version."""
    with desktop.Desktop(dpi=120, access_control=True) as session:
        session.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        maps = MapLog(session, map_log)
        with Orca(session) as orca:
            bench = SpeechBench(build, session, orca, maps)
            began = time.monotonic()
            for subject in SUBJECTS:
                bench.one(subject, cases()[0])
            bench.samples.clear()
            bench.speech.read()
            lost_before = bench.speech.lost
            runs = [(subject, case) for subject in SUBJECTS for case in cases()]
            for number in range(rounds):
                random.shuffle(runs)
                for subject, case in runs:
                    bench.one(subject, case)
                print("speech round %d of %d done" % (number + 1, rounds), file=sys.stderr, flush=True)
            bench.speech.read()
            bench.samples.record("Orca", "speech_connection_lost", bench.speech.lost - lost_before)
            return bench.samples, time.monotonic() - began
