#!/usr/bin/python3
"""galejo beside a stalled accessibility registry: exec to window mapped and
to alert 1 mapped with healthy buses, with the registry stopped (SIGSTOP)
for 300 ms from just before the start, and with an accessibility bus frozen
in the middle of a message (it answers the handshake and Hello, then sends
the header and the first bytes of a 4 KiB message and nothing more); and
when a screen reader can read alert 1 in the stalled run. Interleaved rounds
on one private Xvfb at 120 dpi
with a session bus, an accessibility bus and its registry, no window manager.

    accessibility_bench.py --build BUILD_DIR [--rounds 15] [--out DIR]

Writes accessibility.md and accessibility.json to the results folder.
"""

import os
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
    args = command_line(__doc__).parse_args()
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
    write_results(args.out, "accessibility", header + "\n\n" + table + "\n", bench.samples.figures, indent=1,
                  sort_keys=True)


if __name__ == "__main__":
    main()
