"""The program with Orca, a real screen reader, on a private desktop: what
Orca says for each alert, read from its speech (tests/desktop/orca_reader.py),
with Orca running before the program starts, started while alert 1 is open,
beside a registry that was stopped for 1 or 5 seconds from just before the
start, and started again on the accessibility bus that replaced the first
under alert 1. Accessibility is asked for by Orca alone, as on a user's desktop.

    screen_reader_test.py SCENARIO --program galejo [--release]
"""

import os
import re
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
from checks import check, equal  # noqa: E402
from desktop import Desktop, Failure, wait_for  # noqa: E402
from orca_reader import Orca  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402

# Generous: Orca on a busy machine, not a target.
SPOKEN_LIMIT = 15.0
# The button as Orca names its role: "push button" up to at-spi 2.46,
# "button" from 2.56 on.
OK_BUTTON = r"\bOK (push )?button\b"


def box_windows(desktop, program):
    return desktop.windows_of(program.pid, "Alert!")


def spoken(orca, since, text):
    """Whether Orca said, since then, what a user hears of an alert: its
    caption, its text and its button, also of an alert that was open before
    Orca started, which Orca reads as it finds it."""
    said = [as_spoken(line) for line in orca.said_since(since)]
    wanted = [re.escape("Alert!"), re.escape(as_spoken(text)), OK_BUTTON]
    return all(any(re.search(part, line) for line in said) for part in wanted)


def as_spoken(text):
    """The text as Orca may pass it on: its spaces run together, and none
    before a closing mark (Orca 51 says "kitas :)." as "kitas:).")."""
    return re.sub(r"\s+(?=[:;,.!?)])", "", re.sub(r"\s+", " ", text.strip()))


def hear_alert(desktop, program, orca, number, text, since, under=None):
    """Waits for the alert, for Orca to have spoken it since then (the moment
    of what brought it up: Orca may speak before a test sees the window),
    runs under, if given, while it is open, and dismisses it; returns the
    moment of the key that did."""
    box = wait_for("alert %d" % number, lambda: program.alive_or_fail() and box_windows(desktop, program), timeout=10)
    wait_for("Orca to speak alert %d" % number,
             lambda: orca.alive_or_fail() and spoken(orca, since, text), timeout=SPOKEN_LIMIT)
    if under is not None:
        under()
    wait_for("alert %d to be active" % number, lambda: desktop.active_window() == box[0], timeout=5)
    pressed = time.time()
    desktop.key("Return")
    if text == EXIT_ALERT:
        return pressed  # and the program ends
    wait_for("alert %d to go" % number,
             lambda: program.alive_or_fail() and box[0] not in box_windows(desktop, program), timeout=5)
    return pressed


# What at-spi 2.62 asks every program and no Qt answers.
UNANSWERED_QUESTION = "GetApplicationBusAddress"
# A stall longer than any start of the program and any reading of an alert.
LONG_STALL = 5.0


def first_spoken(orca, since, text):
    return next(when for when, line in orca.speech() if when >= since and as_spoken(text) in as_spoken(line))


def run_with_orca(args, orca_from="before", stall=None, bus_replaced=False):
    with Desktop(dpi=120) as desktop:
        desktop.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        orca = Orca(desktop)
        orcas = [orca]

        def replace_bus():
            # The launcher ends under alert 1, its bus and registry with it,
            # and starts again; Orca, left on a bus that is gone, is started
            # again on the new one, as a desktop session would.
            nonlocal orca
            daemon = desktop.bus_daemons()["accessibility"]
            os.kill(desktop.process_of("at-spi-bus-launcher"), signal.SIGTERM)
            wait_for("the accessibility bus to go", lambda: daemon not in desktop.marked_processes(), timeout=10)
            orca.stop()
            desktop.start_accessibility_bus()
            orca = Orca(desktop)
            orcas.append(orca)
            orca.start()
        resumed = threading.Event()
        started = time.time()
        try:
            if orca_from == "before":
                orca.start()
            if stall:
                registry = desktop.process_of("at-spi2-registryd")
                os.kill(registry, signal.SIGSTOP)

                def resume():
                    resumed.moment = time.time()
                    os.kill(registry, signal.SIGCONT)
                    resumed.set()
                threading.Timer(stall, resume).start()
            started = time.time()
            program = desktop.launch(args.program)
            since = started
            for i, text in enumerate(ALERTS):
                if i == 0 and orca_from == "under_alert_1":
                    wait_for("alert 1", lambda: program.alive_or_fail() and box_windows(desktop, program), timeout=10)
                    since = time.time()
                    orca.start()
                since = hear_alert(desktop, program, orca, i + 1, text, since,
                                   under=replace_bus if i == 0 and bus_replaced else None)
                if i == 0 and stall:
                    # What the reader could do: Orca 43 and 47 stop taking
                    # any program's events while the registry is stopped.
                    spoken_at = first_spoken(orca, started, text)
                    print("alert 1 first spoken %.3f s after the start, %+.3f s from the registry running again"
                          % (spoken_at - started, spoken_at - resumed.moment if resumed.is_set() else float("nan")))
            desktop.xdotool("windowactivate", "--sync", program.window(TITLE))
            since = time.time()
            desktop.key("space")
            hear_alert(desktop, program, orca, len(ALERTS) + 1, EXIT_ALERT, since)
            equal(program.wait(), 0, "exit status")
            check(not stall or resumed.is_set(), "the registry was never stopped")
            said = [text for when, text in orca.speech() if when >= started]
            print("Orca said %d things for the run; for alert 1: %s"
                  % (len(said), [t for t in said if "Alert!" in t or ALERTS[0][:20] in t][:2]))
        except BaseException:
            for when, text in orca.speech():
                print("Orca at %.3f: %s" % (when - started, text))
            print("Orca's last window events:\n  " + "\n  ".join(orca.window_events()))
            raise
        finally:
            if stall and not resumed.is_set():
                os.kill(desktop.process_of("at-spi2-registryd"), signal.SIGCONT)
            for each in orcas:
                each.stop()
        equal(program.stdout, "", "standard output")
        # Not even a debug build's: what a reader asks as a matter of course
        # (at-spi 2.62 asks for the program's own bus) is no fault to report.
        check(UNANSWERED_QUESTION not in program.stderr, "the bridge complained: %s" % program.stderr.strip())
        if args.release:
            equal(program.stderr, "", "standard error")


def once_more_if_flooded(args, stall):
    """Orca 51, let go by a registry stopped 5 s, works through everything
    it was held back from at once, and at times says alert 1 twice and then
    never alert 2 (seen once in the Debian testing lane). Such a run is told
    of and tried once more on a fresh desktop; a program Orca never hears
    after a stall still fails both."""
    try:
        run_with_orca(args, stall=stall)
    except Failure as failure:
        if "waiting for Orca to speak" not in str(failure):
            raise
        print("%s; Orca flooded after the stall, tried once more" % failure)
        run_with_orca(args, stall=stall)


SCENARIOS = {
    "orca_hears_every_alert": lambda args: run_with_orca(args),
    "orca_started_under_alert_1": lambda args: run_with_orca(args, orca_from="under_alert_1"),
    "orca_beside_a_registry_stopped_1s_at_start": lambda args: run_with_orca(args, stall=1.0),
    "orca_beside_a_registry_stopped_5s_at_start": lambda args: once_more_if_flooded(args, stall=LONG_STALL),
    "orca_after_the_accessibility_bus_replaced_under_alert_1": lambda args: run_with_orca(args, bus_replaced=True),
}


def options(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--release", action="store_true")


if __name__ == "__main__":
    run_scenario(SCENARIOS, options)
