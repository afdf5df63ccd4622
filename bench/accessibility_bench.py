#!/usr/bin/python3
"""galejo beside a stalled accessibility registry: exec to window mapped and
to alert 1 mapped with healthy buses, with the registry stopped (SIGSTOP)
for 300 ms from just before the start, and with an accessibility bus frozen
in the middle of a message (it answers the handshake and Hello, then sends
the header and the first bytes of a 4 KiB message and nothing more); and
when a screen reader can read alert 1 in the stalled run. Interleaved rounds
on one private Xvfb at 120 dpi
with a session bus, an accessibility bus and its registry, no window manager.

Then what Orca itself hears, on a second private desktop with openbox, Orca
already running: the delay from the first alert on screen (its window
mapped) to Orca speaking its text, for galejo, zenity and the plain Qt
program (minimal_qt --box), with healthy buses and with the registry
stopped for 300 ms from just before the start.

    accessibility_bench.py --build BUILD_DIR [--rounds 15] [--orca-rounds 10] [--out DIR]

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
from orca_reader import Orca  # noqa: E402
from program_texts import ALERTS  # noqa: E402
from bench_steps import Rounds, Samples, command_line, write_results  # noqa: E402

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


# The plain Qt program's one box says what galejo's alert 2 says.
MINIMAL_QT_BOX = ALERTS[1].rstrip()
ORCA_SUBJECTS = ("galejo", "zenity", "plain Qt program")
ORCA_CASES = ("healthy buses", "registry stopped 300 ms from the start")
SPOKEN_WITHIN_S = 10


class OrcaBench:
    """Orca running on a desktop of its own; each run starts a program under
    map_watch, which stamps the first alert's map, and reads back when Orca
    first spoke that alert's text."""

    def __init__(self, args, session, orca):
        build = os.path.abspath(args.build)
        self.session = session
        self.orca = orca
        self.watch = os.path.join(build, "bench", "map_watch")
        # argv, how many maps until the alert is up, and the alert's text.
        self.programs = {
            "galejo": ([os.path.join(build, "galejo")], 2, ALERTS[0]),
            "zenity": (["zenity", "--info", "--title=Alert!", "--text=" + ALERTS[0]], 1, ALERTS[0]),
            "plain Qt program": ([os.path.join(build, "bench", "minimal_qt"), "--box"], 2, MINIMAL_QT_BOX),
        }
        self.samples = Samples()

    def launch(self, subject, case):
        """Runs the program until its first alert is up and idle for a while
        after; returns the CLOCK_REALTIME moments of the launch and of the
        alert's map, and the CLOCK_MONOTONIC one of the map; or None."""
        argv, maps, text = self.programs[subject]
        name = "%s, %s" % (subject, case)
        env = dict(self.session.env)
        # As on a user's desktop: only the screen reader asks for accessibility.
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        if case != ORCA_CASES[0]:
            registry = self.session.process_of("at-spi2-registryd")
            os.kill(registry, signal.SIGSTOP)
            threading.Timer(STALL_S, lambda: os.kill(registry, signal.SIGCONT)).start()
        launched, ticking = time.time(), time.monotonic()
        result = subprocess.run([self.watch, "--maps", str(maps), "--idle", "2", "--"] + argv, env=env,
                                capture_output=True, text=True, timeout=60)
        time.sleep(STALL_S)
        for line in result.stdout.splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "map%d_ms" % maps and result.returncode == 0:
                return launched, launched + float(parts[1]) / 1000, ticking + float(parts[1]) / 1000
        self.samples.failed(name, result.stderr.strip() or "the alert never mapped")
        return None

    def one(self, subject, case):
        name = "%s, %s" % (subject, case)
        text = self.programs[subject][2]
        mapped = self.launch(subject, case)
        if mapped is None:
            return
        launched, mapped = mapped[0], mapped[1]
        key = text[:24]
        spoken = [when for when, said in self.orca.speech() if when >= launched and key in said]
        if not spoken or spoken[0] - mapped > SPOKEN_WITHIN_S:
            self.samples.failed(name, "Orca never spoke the alert")
            return
        self.samples.record(name, "spoken_ms", (spoken[0] - mapped) * 1000)

    def heard(self, listener, case):
        """galejo's alert 1, from its map to a listener hearing it."""
        name = "galejo, %s" % case
        mapped = self.launch("galejo", case)
        if mapped is None:
            return
        heard = [moment for moment, window, texts in listener.all_activations()
                 if window == "Alert!" and ALERTS[0] in texts and moment >= mapped[2] - 1]
        if not heard:
            self.samples.failed(name, "the listener never heard alert 1")
            return
        self.samples.record(name, "heard_ms", (heard[0] - mapped[2]) * 1000)


def orca_report(samples, rounds, key="spoken_ms", subjects=ORCA_SUBJECTS,
                figure="Orca: first alert on screen to its text spoken"):
    lines = ["| %s | median | range | runs |" % figure, "|---|---|---|---|"]
    for subject in subjects:
        for case in ORCA_CASES:
            name = "%s, %s" % (subject, case)
            values = samples.get(name, key)
            if values:
                lines.append("| %s | %.0f ms | %.0f .. %.0f | %d |" % (
                    name, statistics.median(values), min(values), max(values), len(values)))
    for name, errors in samples.failures.items():
        lines.append("")
        lines.append("%s failed %d of %d runs: %s" % (name, len(errors), rounds, errors[0]))
    return "\n".join(lines)


def run_orca_bench(args):
    with desktop.Desktop(dpi=120) as session:
        session.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        # First a listener that spends 25 ms on every event it gets, the
        # bar's values among them, as a screen reader speaking does.
        listener = Listener(session.env, per_event_ms=25, values=True)
        slow = OrcaBench(args, session, None)
        try:
            for _ in range(args.orca_rounds):
                for case in random.sample(ORCA_CASES, len(ORCA_CASES)):
                    slow.heard(listener, case)
        finally:
            listener.stop()
        with Orca(session) as orca:
            bench = OrcaBench(args, session, orca)
            Rounds(args.orca_rounds).run(
                {(subject, case): (lambda subject=subject, case=case: bench.one(subject, case))
                 for subject in ORCA_SUBJECTS for case in ORCA_CASES}, bench.samples)
    return slow, bench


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


def main():
    parser = command_line(__doc__)
    parser.add_argument("--orca-rounds", type=int, default=10, help="rounds with a listener and with Orca")
    args = parser.parse_args()
    rounds = Rounds(args.rounds)
    # A cookie of its own, so that no other program on the machine can map
    # a window there.
    with desktop.Desktop(dpi=120, window_manager=False, access_control=True) as session:
        bench = Bench(args, session)
        bench.frozen_bus = FakeBus(session.tmp, "mid_message")
        rounds.run({name: (lambda name=name: bench.one(name)) for name in (HEALTHY, STALLED, FROZEN)}, bench.samples)
    header = rounds.header("galejo beside a stalled accessibility registry and a bus frozen mid-message",
                           "on one Xvfb at 120 dpi, no window manager")
    table = report(bench.samples, args.rounds)
    print(header)
    print(table)
    started = time.time()
    slow, orca = run_orca_bench(args)
    orca_header = ("What screen readers hear, %d rounds each in %.0f s on one Xvfb at 120 dpi with openbox, "
                   "accessibility asked for by the reader alone: first a pyatspi listener, then Orca %s, running before "
                   "each program starts (its speech through speech-dispatcher and espeak-ng to ALSA's null device, "
                   "read from its debug file)" % (args.orca_rounds, time.time() - started, orca_version()))
    orca_table = orca_report(slow.samples, args.orca_rounds, "heard_ms", ("galejo",),
                             "A listener spending 25 ms on every event (window:activate and the bar's values): alert 1 "
                             "on screen to heard")
    orca_table += "\n\n" + orca_report(orca.samples, args.orca_rounds)
    print(orca_header)
    print(orca_table)
    samples = dict(bench.samples.figures, orca=orca.samples.figures, slow_listener=slow.samples.figures)
    write_results(args.out, "accessibility",
                  header + "\n\n" + table + "\n\n" + orca_header + "\n\n" + orca_table + "\n",
                  samples, indent=1, sort_keys=True)


def orca_version():
    out = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout.split()
    return out[-1] if out else "?"


if __name__ == "__main__":
    main()
