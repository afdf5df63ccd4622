#!/usr/bin/python3
"""galejo and screen readers, in three parts.

First what Orca hears of every alert (speech_bench.py): the delay from each
alert's window shown to Orca speaking its text, for galejo and its peers,
healthy and with the registry stopped (SIGSTOP) for 0.3, 1 or 5 s from just
before the start or from alert 1's map.

Then galejo's start beside a stalled accessibility registry: exec to window
mapped and to alert 1 mapped with healthy buses, with the registry stopped
for 300 ms from just before the start, and with an accessibility bus frozen
in the middle of a message (it answers the handshake and Hello, then sends
the header and the first bytes of a 4 KiB message and nothing more); and
when a screen reader can read alert 1 in the stalled run. Interleaved rounds
on one private Xvfb at 120 dpi with a session bus, an accessibility bus and
its registry, no window manager.

Last, on a desktop with openbox, the delay from alert 1 mapped to a pyatspi
listener hearing it that spends 25 ms on every event.

    accessibility_bench.py --build BUILD_DIR [--rounds 4] [--out DIR]

Writes accessibility.md and accessibility.json to the results folder.
"""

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
from fake_bus import FakeBus  # noqa: E402
from listener import Listener  # noqa: E402
from program_texts import ALERTS  # noqa: E402
from bench_steps import Rounds, Samples, command_line, load_average, write_results  # noqa: E402
import speech_bench  # noqa: E402

STALL_S = 0.3
READ_TIMEOUT_S = 10
HEALTHY = "healthy buses"
STALLED = "registry stopped 300 ms from the start"
FROZEN = "accessibility bus frozen mid-message"

# Asks the registry, over and over, for a dialog showing alert 1's text, and
# prints the moment it is found (CLOCK_MONOTONIC, seconds).
READER = r"""
import sys, time, pyatspi
text = sys.argv[1]
def has_text(node, depth=0):
    if node is None or depth > 8:
        return False
    if node.name == text:
        return True
    return any(has_text(node.getChildAtIndex(i), depth + 1) for i in range(node.childCount))
deadline = time.monotonic() + float(sys.argv[2])
while time.monotonic() < deadline:
    try:
        desk = pyatspi.Registry.getDesktop(0)
        for i in range(desk.childCount):
            app = desk.getChildAtIndex(i)
            if app is not None and app.name == "galejo" and has_text(app):
                print(time.monotonic())
                sys.exit(0)
    except Exception:
        pass
    time.sleep(0.02)
sys.exit(1)
"""


class Bench:
    def __init__(self, args, session):
        self.session = session
        self.galejo = os.path.join(os.path.abspath(args.build), "galejo")
        self.watch = os.path.join(os.path.abspath(args.build), "bench", "map_watch")
        self.samples = Samples()

    def one(self, name):
        stalled = name == STALLED
        env = self.session.env
        if name == FROZEN:
            env = dict(env, AT_SPI_BUS_ADDRESS=self.frozen_bus.address)
        registry = self.session.process_of("at-spi2-registryd") if stalled else None
        resumed = threading.Event()
        reader = None
        if stalled:
            os.kill(registry, signal.SIGSTOP)
            threading.Timer(STALL_S, lambda: (os.kill(registry, signal.SIGCONT), resumed.set())).start()
            # The reader starts with the program; it waits for the registry
            # as any screen reader would.
            reader = subprocess.Popen(["/usr/bin/python3", "-c", READER, ALERTS[0], str(READ_TIMEOUT_S)],
                                      env=self.session.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                      text=True)
        started = time.monotonic()
        # Two maps (the window, alert 1); the box stays open for the reader,
        # and map_watch ends the program after its idle period.
        result = subprocess.run([self.watch, "--maps", "2", "--idle", "2" if stalled else "0", "--", self.galejo],
                                env=env, capture_output=True, text=True, timeout=60)
        try:
            if result.returncode != 0:
                self.samples.failed(name, result.stderr.strip())
                return
            for line in result.stdout.splitlines():
                parts = line.split()
                if len(parts) == 2 and parts[0] in ("map1_ms", "map2_ms"):
                    self.samples.record(name, parts[0], float(parts[1]))
            if reader is not None:
                out, _ = reader.communicate(timeout=READ_TIMEOUT_S + 5)
                if reader.returncode == 0 and out.strip():
                    self.samples.record(name, "read_ms", (float(out.strip()) - started) * 1000)
                else:
                    self.samples.failed(name, "alert 1 never read")
        finally:
            resumed.wait(5)
            if reader is not None and reader.poll() is None:
                reader.kill()


class ListenerBench:
    """galejo under map_watch, which stamps alert 1's map, on a desktop with
    a listener that spends 25 ms on every event it gets."""

    def __init__(self, args, session):
        build = os.path.abspath(args.build)
        self.session = session
        self.watch = os.path.join(build, "bench", "map_watch")
        self.galejo = os.path.join(build, "galejo")
        self.samples = Samples()

    def launch(self, case):
        """Runs galejo until alert 1 is up and idle for a while after;
        returns the CLOCK_MONOTONIC moment of alert 1's map, or None."""
        name = "galejo, %s" % case
        env = dict(self.session.env)
        # As on a user's desktop: only the screen reader asks for accessibility.
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        if case != LISTENER_CASES[0]:
            registry = self.session.process_of("at-spi2-registryd")
            os.kill(registry, signal.SIGSTOP)
            threading.Timer(STALL_S, lambda: os.kill(registry, signal.SIGCONT)).start()
        ticking = time.monotonic()
        result = subprocess.run([self.watch, "--maps", "2", "--idle", "2", "--", self.galejo], env=env,
                                capture_output=True, text=True, timeout=60)
        time.sleep(STALL_S)
        for line in result.stdout.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "map2_ms" and result.returncode == 0:
                return ticking + float(parts[1]) / 1000
        self.samples.failed(name, result.stderr.strip() or "the alert never mapped")
        return None

    def heard(self, listener, case):
        """galejo's alert 1, from its map to a listener hearing it."""
        name = "galejo, %s" % case
        mapped = self.launch(case)
        if mapped is None:
            return
        heard = [moment for moment, window, texts in listener.all_activations()
                 if window == "Alert!" and ALERTS[0] in texts and moment >= mapped - 1]
        if not heard:
            self.samples.failed(name, "the listener never heard alert 1")
            return
        self.samples.record(name, "heard_ms", (heard[0] - mapped) * 1000)


LISTENER_CASES = ("healthy buses", "registry stopped 300 ms from the start")


def listener_report(samples, rounds):
    lines = ["| A listener spending 25 ms on every event (window:activate and the bar's values): alert 1 on screen "
             "to heard | median | range | runs |", "|---|---|---|---|"]
    for case in LISTENER_CASES:
        name = "galejo, %s" % case
        values = samples.get(name, "heard_ms")
        if values:
            lines.append("| %s | %.0f ms | %.0f .. %.0f | %d |" % (
                name, statistics.median(values), min(values), max(values), len(values)))
    for name, errors in samples.failures.items():
        lines.append("")
        lines.append("%s failed %d of %d runs: %s" % (name, len(errors), rounds, errors[0]))
    return "\n".join(lines)


def run_listener_bench(args):
    with desktop.Desktop(dpi=120, access_control=True) as session:
        session.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        # A listener that spends 25 ms on every event it gets, the bar's
        # values among them, as a screen reader speaking does.
        listener = Listener(session.env, per_event_ms=25, values=True)
        bench = ListenerBench(args, session)
        try:
            for _ in range(args.rounds):
                for case in random.sample(LISTENER_CASES, len(LISTENER_CASES)):
                    bench.heard(listener, case)
        finally:
            listener.stop()
    return bench


def report(samples, rounds):
    lines = ["| figure | subject | median | range | runs |", "|---|---|---|---|---|"]
    figures = (("map1_ms", "exec to window mapped"), ("map2_ms", "exec to alert 1 mapped"),
               ("read_ms", "exec to alert 1 read by a screen reader"))
    for key, figure in figures:
        for name in (HEALTHY, STALLED, FROZEN):
            values = samples.get(name, key)
            if not values:
                continue
            lines.append("| %s | %s | %.1f ms | %.1f .. %.1f | %d |" % (
                figure, name, statistics.median(values), min(values), max(values), len(values)))
    for name, errors in samples.failures.items():
        lines.append("")
        lines.append("%s failed %d of %d runs: %s" % (name, len(errors), rounds, errors[0]))
    return "\n".join(lines)


def speech_header(samples, rounds, seconds, load_before):
    lag = speech_bench.stop_lag(samples)
    lag = "at most %.1f ms after its stamp" % lag if lag is not None else "never in these runs"
    lost = sum(samples.get("Orca", "speech_connection_lost"))
    return (
        "What Orca %s says of every alert, from the alert's window shown on screen to its text spoken: galejo %s "
        "beside a Qt program of ours that fills the same bar and shows the same alerts (bench/peers/qt_bar.cpp), "
        "the same five alerts as plain Qt boxes (bench/peers/qt_box.cpp) and zenity %s (one `zenity --info` a "
        "box); %d interleaved rounds in %.0f s after one untimed healthy run of each, on one Xvfb at 120 dpi with "
        "openbox, Orca running before each program starts and asking for accessibility alone, %d CPUs, load "
        "average before: %s.\n\n"
        "Shown: openbox's frame round the alert mapped, as the X server tells a client watching the root "
        "window (its MapNotify, stamped on arrival: bench/map_log.c), the same marker for every program. "
        "Spoken: the moment Orca's debug file stamps the SPEECH OUTPUT line holding the alert's text (speech "
        "through speech-dispatcher and espeak-ng to ALSA's null device). Each alert stays up until Orca has "
        "said it, or for %.0f s and %.0f s past the registry's resumption; one not said by then is never heard "
        "in that run. Then Return dismisses it; Exit is pressed with the space bar. The registry "
        "(at-spi2-registryd) is stopped with SIGSTOP just before the program starts, or as soon as alert 1's "
        "map is seen (%s), and resumed after 0.3, 1 or 5 s. Each cell: the median over the runs that heard it, "
        "its range in parentheses, and how many runs heard it where some did not. A SPEECH OUTPUT line counts once "
        "Orca has handed its text to speech-dispatcher; in the timed rounds %d texts were not, Orca finding the "
        "connection gone (it connects again for the next)."
        % (orca_version(), source_commit(), package_version("zenity"), rounds, seconds, os.cpu_count(), load_before,
           speech_bench.HEAR_S, speech_bench.AFTER_RESUME_S, lag, lost))


def main():
    parser = command_line(__doc__)
    parser.set_defaults(rounds=4)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    load_before = load_average()
    speech, speech_seconds = speech_bench.run(build, args.rounds, os.path.join(build, "bench", "map_log"))
    speech_text = speech_header(speech, args.rounds, speech_seconds, load_before) + "\n\n" + speech_bench.report(speech)
    print(speech_text)

    rounds = Rounds(args.rounds)
    # A cookie of its own, so that no other program on the machine can map
    # a window there.
    with desktop.Desktop(dpi=120, window_manager=False, access_control=True) as session:
        bench = Bench(args, session)
        bench.frozen_bus = FakeBus(session.tmp, "mid_message")
        rounds.run({name: (lambda name=name: bench.one(name)) for name in (HEALTHY, STALLED, FROZEN)}, bench.samples)
    header = rounds.header("galejo's start beside a stalled accessibility registry and a bus frozen mid-message",
                           "on one Xvfb at 120 dpi, no window manager")
    table = report(bench.samples, args.rounds)
    print(header)
    print(table)

    started = time.time()
    slow = run_listener_bench(args)
    listener_header = ("A pyatspi listener (no Orca), %d rounds in %.0f s on one Xvfb at 120 dpi with openbox, "
                       "accessibility asked for by the listener alone" % (args.rounds, time.time() - started))
    listener_table = listener_report(slow.samples, args.rounds)
    print(listener_header)
    print(listener_table)
    samples = dict(bench.samples.figures, orca_every_alert=speech.figures, slow_listener=slow.samples.figures)
    write_results(args.out, "accessibility",
                  speech_text + "\n\n" + header + "\n\n" + table + "\n\n" + listener_header + "\n\n" +
                  listener_table + "\n", samples, indent=1, sort_keys=True)


def source_commit():
    """The commit galejo was built from, and whether the program's sources
    differed from it."""
    def git(*args):
        return subprocess.run(["git", "-C", os.path.join(HERE, "..")] + list(args), capture_output=True,
                              text=True).stdout.strip()
    head = git("rev-parse", "--short", "HEAD") or "?"
    program = git("log", "-1", "--format=%h", "--", ".", ":!bench") or "?"
    changed = git("status", "--porcelain", "--", ".", ":!bench")
    return "as built from commit %s (its code outside bench/ as of %s%s)" % (
        head, program, ", with local changes" if changed else "")


def package_version(name):
    out = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name], capture_output=True, text=True).stdout
    return out.strip() or "?"


def orca_version():
    out = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout.split()
    return out[-1] if out else "?"


if __name__ == "__main__":
    main()
