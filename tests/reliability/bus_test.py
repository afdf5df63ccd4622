"""The real desktop program beside sick desktop buses: a session or
accessibility bus that accepts and never answers, answers the handshake and
then nothing, stops in the middle of a message, is frozen (SIGSTOP) before
the start or at a moment of the run,
points at a missing socket, or is not named at all; and the accessibility
registry, or the session bus's accessibility service where only it can name
the accessibility bus, stopped for a while and then resumed. One case per run:

    bus_test.py CASE --program galejo --slow-clock libgalejo_slow_clock.so
                --close-request galejo_close_request [--release]

Every bus case goes through the typical run (the window and alert 1 at most
half a second later than in a healthy run on the same desktop, the four
alerts on their ticks with their texts, Exit or the close box ends it with
status 0) in silence, and leaves no process behind. Where the accessibility bus stays healthy the run
is read through it; where it does not, each box is compared, pixel for
pixel, with the same box from a healthy run on the same desktop. A registry
or service stall must not hold the window up, and once the stopped process
runs again the window and every alert are read through it.
"""

import os
import signal
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "qt"))
from checks import check, equal  # noqa: E402
from desktop import BusMonitor, Desktop, wait_for  # noqa: E402
from fake_bus import MODES as FAKE_BUS_MODES, FakeBus  # noqa: E402
from listener import Listener  # noqa: E402
import program_test as ui  # noqa: E402
from program_test import ALERTS, HEADLINE, TITLE, MainWindow, box_windows  # noqa: E402
from reliability_test import Run, options, typical_run_checks  # noqa: E402
from scenarios import run_scenario  # noqa: E402

# Generous bounds that catch a hang, not a slow machine: how long a test
# waits for the window and alert 1 before it gives up.
WINDOW_LIMIT = 5.0
ALERT_LIMIT = 5.0
# How much later than in the healthy run on the same desktop a faulty run may
# show the window and alert 1: a deadline or two of the relay's (100 ms), and
# the noise of a busy machine, where both runs are slow alike (under every
# core kept busy the two differed by 0.1 s at most); a program that waits
# for a stalled bus, out the 1 s and 5 s stalls of the table, fails it.
LATER_THAN_HEALTHY = 0.5
SAMPLE = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


# -- the table ----------------------------------------------------------------

# bus: the one that misbehaves. fault: "silent", "after_handshake", "slow" or
# "mid_message" (a fake bus in its place, see fake_bus.py), "stopped" (the real daemon frozen), "missing" (a socket
# that is not there), "unset" (no address at all). moment: when a stopped
# daemon is frozen. root_bus: whether the accessibility bus stays published
# on the root window (then the program finds it without the session bus).
# readable: whether the program must still be on the accessibility bus.
CASES = {
    "session_silent": dict(bus="session", fault="silent", root_bus=False),
    "session_after_handshake": dict(bus="session", fault="after_handshake", root_bus=False),
    "session_slow": dict(bus="session", fault="slow", root_bus=False),
    "session_frozen_mid_message": dict(bus="session", fault="mid_message", root_bus=False),
    "session_stopped_before_start": dict(bus="session", fault="stopped", moment="before", root_bus=False),
    "session_stopped_before_start_reader": dict(bus="session", fault="stopped", moment="before", readable=True),
    "session_stopped_while_filling": dict(bus="session", fault="stopped", moment="filling", root_bus=False),
    "session_missing": dict(bus="session", fault="missing", root_bus=False),
    "session_unset": dict(bus="session", fault="unset", root_bus=False),
    "accessibility_silent": dict(bus="accessibility", fault="silent"),
    "accessibility_after_handshake": dict(bus="accessibility", fault="after_handshake"),
    "accessibility_slow": dict(bus="accessibility", fault="slow"),
    "accessibility_frozen_mid_message": dict(bus="accessibility", fault="mid_message"),
    "accessibility_stopped_before_start": dict(bus="accessibility", fault="stopped", moment="before"),
    "accessibility_stopped_while_connecting": dict(bus="accessibility", fault="stopped", moment="connecting"),
    "accessibility_stopped_while_filling": dict(bus="accessibility", fault="stopped", moment="filling"),
    "accessibility_stopped_under_alert_1": dict(bus="accessibility", fault="stopped", moment="alert"),
    "accessibility_missing": dict(bus="accessibility", fault="missing"),
}


def box_image(desktop, window):
    return subprocess.run(["import", "-window", str(window), "rgb:-"], env=desktop.env, capture_output=True,
                          check=True, timeout=30).stdout


def walk_through(desktop, program, reference=None, close_box=False):
    """The typical run as the keyboard and the screen show it: returns each
    box's pixels, the window's time and alert 1's time, in seconds from the
    launch; with a reference, every box must look exactly as it did there.
    It ends with Exit and its alert, or with the close box."""
    started = program.started
    window = program.window(TITLE, timeout=WINDOW_LIMIT)
    window_time = time.monotonic() - started
    ui.check_window_frame(desktop, window, (400, 153))
    images, alert_time = [], None
    for i in range(len(ALERTS) + 1):
        if i == len(ALERTS) and close_box:
            desktop.press_close_box(window)
            break
        if i == len(ALERTS):
            # Exit has the focus whenever the window is active.
            desktop.xdotool("windowactivate", "--sync", window)
            wait_for("the window to be active", lambda: desktop.active_window() == window, timeout=5)
            desktop.key("space")
        box = wait_for("box %d" % (i + 1), lambda: program.alive_or_fail() and box_windows(program),
                       timeout=ALERT_LIMIT)[0]
        if i == 0:
            alert_time = time.monotonic() - started
        wait_for("box %d to be active" % (i + 1), lambda: desktop.active_window() == box, timeout=5)
        time.sleep(0.2)  # painted
        images.append(box_image(desktop, box))
        if reference is not None:
            check(images[-1] == reference[i], "box %d does not look as it does with healthy buses" % (i + 1))
        desktop.key("Return")
        if i < len(ALERTS):
            wait_for("box %d to go" % (i + 1), lambda: program.alive_or_fail() and box not in box_windows(program),
                     timeout=5)
    equal(program.wait(), 0, "exit status")
    return images, window_time, alert_time


def no_later_than_healthy(what, taken, healthy):
    check(taken <= healthy + LATER_THAN_HEALTHY, "%s after %.3f s, %.3f s later than in the healthy run (at most %.1f s)"
          % (what, taken, taken - healthy, LATER_THAN_HEALTHY))


def stop_for(pid, seconds, resumed):
    """Stops the process (SIGSTOP) for seconds, or until resumed is set, and
    lets it go on again; resumed is set once it does."""
    os.kill(pid, signal.SIGSTOP)
    try:
        resumed.wait(seconds)
    finally:
        os.kill(pid, signal.SIGCONT)
        resumed.set()


def exit_by_keys(desktop, program, args):
    """Exit pressed with the space bar, its alert dismissed with Return: the
    program ends with status 0, having printed nothing."""
    desktop.xdotool("windowactivate", "--sync", program.window(TITLE))
    desktop.key("space")
    ui.wait_box(program, ui.EXIT_ALERT, count=1)
    desktop.key("Return")
    equal(program.wait(), 0, "exit status")
    equal(program.stdout, "", "standard output")
    if args.release:
        equal(program.stderr, "", "standard error")


def launch(desktop, args, env=None):
    program = Run(desktop, env=env, program=args.program)
    program.started = time.monotonic()
    return program


def reader_hears(desktop, program):
    """What a screen reader gets: the bar is called after the headline, and
    the box prepared out of sight announces nothing."""
    main = MainWindow(program)
    equal(main.bar.name, HEADLINE, "the progress bar's accessible name")
    return main


def bus_case(args, name):
    case = CASES[name]
    with Desktop(dpi=120) as desktop:
        daemons = desktop.bus_daemons()
        check("accessibility" in daemons, "no accessibility bus daemon to make misbehave")
        # A healthy run first: its boxes are what the faulty run must show.
        reference, healthy_window, healthy_alert = walk_through(desktop, launch(desktop, args))
        print("%s: healthy run: window after %.3f s, alert 1 after %.3f s" % (name, healthy_window, healthy_alert))
        if not case.get("root_bus", True):
            desktop.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], check=True)
        variable = {"session": "DBUS_SESSION_BUS_ADDRESS", "accessibility": "AT_SPI_BUS_ADDRESS"}[case["bus"]]
        env = {}
        fault, moment = case["fault"], case.get("moment")
        if case.get("moment") == "filling":
            env.update(ui.slow(args))
        if fault in FAKE_BUS_MODES:
            env[variable] = FakeBus(desktop.tmp, fault).address
        elif fault == "missing":
            env[variable] = "unix:path=" + os.path.join(desktop.tmp, "no-such-bus")
        elif fault == "unset":
            env[variable] = None
        stopped = []

        def freeze():
            # The daemon as it is now: the accessibility bus's launcher may
            # have started its daemon again since the desktop came up.
            daemon = desktop.bus_daemons()[case["bus"]]
            os.kill(daemon, signal.SIGSTOP)
            stopped.append(daemon)

        before = set(desktop.marked_processes())
        try:
            if moment == "before":
                freeze()
            program = launch(desktop, env=env, args=args)
            if moment == "connecting":
                # The program connects to the accessibility bus while it
                # builds its window.
                time.sleep(0.015)
                freeze()
            elif moment == "filling":
                program.window(TITLE, timeout=WINDOW_LIMIT)
                time.sleep(0.5)
                check(not box_windows(program), "a box is up already: the slowed clock is not in effect")
                freeze()
            elif moment == "alert":
                wait_for("alert 1", lambda: program.alive_or_fail() and box_windows(program), timeout=ALERT_LIMIT)
                freeze()
            if case.get("readable"):
                started = program.started
                program.window(TITLE, timeout=WINDOW_LIMIT)
                window_time = time.monotonic() - started
                reader_hears(desktop, program)
                typical_run_checks(desktop, program)
                print("%s: window after %.3f s, read through the accessibility bus" % (name, window_time))
                no_later_than_healthy("the window", window_time, healthy_window)
            else:
                # Half the cases end with the close box, half with Exit.
                _, window_time, alert_time = walk_through(desktop, program, reference,
                                                          close_box=case["bus"] == "session")
                print("%s: window after %.3f s, alert 1 after %.3f s" % (name, window_time, alert_time))
                # A slowed clock runs the whole program late on purpose, and the
                # bus is frozen only once the window is up.
                if moment != "filling":
                    no_later_than_healthy("the window", window_time, healthy_window)
                    no_later_than_healthy("alert 1", alert_time, healthy_alert)
        finally:
            for pid in stopped:
                os.kill(pid, signal.SIGCONT)
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")
        time.sleep(0.3)
        left = sorted(set(desktop.marked_processes()) - before)
        commands = []
        for pid in left:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    commands.append(f.read().replace(b"\0", b" ").decode(errors="replace").strip())
            except OSError:
                pass
        equal([c for c in commands if c], [], "processes the run left behind")


def healthy_reader(args):
    """Healthy buses: everything a screen reader had, and nothing it should
    not hear: the accessibility bus carries no text of the prepared box."""
    with Desktop(dpi=120) as desktop:
        monitor = BusMonitor(desktop, desktop.accessibility_bus_address())
        try:
            program = launch(desktop, args)
            reader_hears(desktop, program)
            typical_run_checks(desktop, program)
        finally:
            monitor.stop()
        heard = monitor.text()
        check("Embed" in heard, "the monitor saw no program register: it proves nothing")
        check(SAMPLE not in heard, "the prepared box's sample text reached the accessibility bus")
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")


# The registry stopped for so many seconds, from just before the start or
# from the moment alert 1 opens; and the session bus's accessibility service
# stopped from just before the start where it alone can name the
# accessibility bus (no root window property, as on Wayland), so the program
# has to wait for its answer to find the bus at all.
STALLS = {"registry_stopped_%s_%s" % (label, moment): ("at-spi2-registryd", seconds, moment)
          for label, seconds in (("300ms", 0.3), ("1s", 1.0), ("5s", 5.0))
          for moment in ("before_start", "under_alert_1")}
STALLS.update({"accessibility_service_stopped_%s_before_start" % label: ("at-spi-bus-launcher", seconds, "before_start")
               for label, seconds in (("300ms", 0.3), ("1s", 1.0), ("5s", 5.0))})


def stall_case(args, name):
    process, seconds, moment = STALLS[name]
    with Desktop(dpi=120) as desktop:
        if process == "at-spi-bus-launcher":
            desktop.run(["xprop", "-root", "-remove", "AT_SPI_BUS"], check=True)
        healthy = launch(desktop, args)
        healthy.window(TITLE, timeout=WINDOW_LIMIT)
        healthy_window = time.monotonic() - healthy.started
        wait_for("alert 1", lambda: healthy.alive_or_fail() and box_windows(healthy), timeout=ALERT_LIMIT)
        healthy_alert = time.monotonic() - healthy.started
        healthy.proc.kill()
        healthy.proc.wait()
        stopped = desktop.process_of(process)
        resumed = threading.Event()

        def stall():
            stop_for(stopped, seconds, resumed)
        try:
            if moment == "before_start":
                threading.Thread(target=stall, daemon=True).start()
            program = launch(desktop, args)
            program.window(TITLE, timeout=WINDOW_LIMIT)
            window_time = time.monotonic() - program.started
            wait_for("alert 1", lambda: program.alive_or_fail() and box_windows(program), timeout=ALERT_LIMIT)
            alert_time = time.monotonic() - program.started
            if moment == "under_alert_1":
                threading.Thread(target=stall, daemon=True).start()
            # A reader asks the registry, which answers only once it runs.
            wait_for("the %s to run again" % process, resumed.is_set, timeout=seconds + 5)
            _, top = ui.wait_box(program, ALERTS[0], count=1)
            read_after = time.monotonic() - program.started
            reader_hears(desktop, program)
            desktop.key("Return")
            wait_for("alert 1 to go", lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
            for text in ALERTS[1:]:
                _, top = ui.wait_box(program, text, count=1)
                desktop.key("Return")
                wait_for("the alert to go", lambda: program.alive_or_fail() and top not in box_windows(program),
                         timeout=5)
            print("%s: window after %.3f s (healthy %.3f s), alert 1 after %.3f s (healthy %.3f s), read after %.3f s"
                  % (name, window_time, healthy_window, alert_time, healthy_alert, read_after))
            no_later_than_healthy("the window", window_time, healthy_window)
            no_later_than_healthy("alert 1", alert_time, healthy_alert)
        finally:
            resumed.set()
        exit_by_keys(desktop, program, args)


# What a screen reader hears, as one does: by its events, not by reading the
# tree. The reader switches the accessibility status on, as a screen reader
# does, and the program is left to learn it from the status alone. stall:
# the registry stopped for so many seconds, from just before the start or
# from alert 1 on; reader: when the listener starts ("before" the program,
# "under_alert_1", or "registered_under_alert_1": the status switched on
# before the start by someone else and the listener registered later).
HEARING = {"heard_registry_stopped_%s_%s" % (label, moment): dict(stall=seconds, moment=moment)
           for label, seconds in (("300ms", 0.3), ("1s", 1.0), ("5s", 5.0))
           for moment in ("before_start", "under_alert_1")}
HEARING.update({
    "heard_reader_started_under_alert_1": dict(reader="under_alert_1"),
    "heard_listener_registered_under_alert_1": dict(reader="registered_under_alert_1"),
})
# Longer than any of these runs needs to hear an alert, short of a hang.
HEAR_LIMIT = 10.0


def reader_environment(desktop):
    """The program as on a user's desktop: accessibility is on only if the
    status says so."""
    return dict(desktop.env, QT_LINUX_ACCESSIBILITY_ALWAYS_ON=None)


def set_status(desktop, flag, on):
    desktop.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:" + flag,
                 "variant:boolean:" + ("true" if on else "false")], check=True)


def hearing_case(args, name):
    case = HEARING[name]
    stall, moment, reader = case.get("stall"), case.get("moment"), case.get("reader", "before")
    with Desktop(dpi=120) as desktop:
        env = reader_environment(desktop)
        registry = desktop.process_of("at-spi2-registryd")
        resumed = threading.Event()

        def stop_registry():
            stop_for(registry, stall, resumed)
        listeners = []
        try:
            if reader == "before":
                listeners.append(Listener(env))
            elif reader == "registered_under_alert_1":
                set_status(desktop, "IsEnabled", True)
            if moment == "before_start":
                threading.Thread(target=stop_registry, daemon=True).start()
            program = launch(desktop, args, env=env)
            heard = {}
            for i, text in enumerate(ALERTS):
                # On the screen first: until someone asks for accessibility,
                # only the screen shows it.
                wait_for("alert %d" % (i + 1), lambda: program.alive_or_fail() and box_windows(program),
                         timeout=ALERT_LIMIT)
                shown = time.monotonic()
                if i == 0 and reader == "under_alert_1":
                    listeners.append(Listener(env))
                # A reader that came too late to hear it reads it.
                _, top = ui.wait_box(program, text, count=1)
                if i == 0:
                    if moment == "under_alert_1":
                        threading.Thread(target=stop_registry, daemon=True).start()
                    if reader == "registered_under_alert_1":
                        listeners.append(Listener(env, status=False))
                if reader == "before" or i > 0:
                    when = wait_for("alert %d to be heard" % (i + 1),
                                    lambda: program.alive_or_fail() and listeners[0].heard_alert(program.pid, text),
                                    timeout=HEAR_LIMIT + (stall or 0))
                    heard[i + 1] = when - shown
                if stall and not resumed.is_set() and i == 0:
                    wait_for("the registry to run again", resumed.is_set, timeout=stall + 5)
                if i == 0:
                    # The tree says what the events said.
                    reader_hears(desktop, program)
                desktop.key("Return")
                wait_for("alert %d to go" % (i + 1), lambda: program.alive_or_fail() and top not in box_windows(program),
                         timeout=5)
            times = ", ".join("alert %d %+.3f s" % (i, t) for i, t in sorted(heard.items()))
            print("%s: heard, from each alert seen on the screen: %s" % (name, times))
            for i, text in enumerate(ALERTS):
                count = sum(1 for _, n, texts in listeners[0].activations(program.pid) if n == "Alert!" and text in texts)
                check(count <= 2, "alert %d was told of %d times" % (i + 1, count))
        finally:
            resumed.set()
            for listener in listeners:
                listener.stop()
        exit_by_keys(desktop, program, args)


# The bar's values reach a reader at a pace it can follow: a reader that
# spends 25 ms on every event, as a screen reader speaking does, and listens
# to the bar too, gets a handful of the bar's values ahead of alert 1, the
# last of them its end, and can read the bar's value as it is.
SLOW_READER_MS = 25
VALUES_AHEAD_AT_MOST = 3


def slow_reader(args):
    with Desktop(dpi=120) as desktop:
        env = reader_environment(desktop)
        listener = Listener(env, per_event_ms=SLOW_READER_MS, values=True)
        try:
            program = launch(desktop, args, env=env)
            _, top = ui.wait_box(program, ALERTS[0], count=1)
            shown = time.monotonic()
            when = wait_for("alert 1 to be heard", lambda: program.alive_or_fail() and
                            listener.heard_alert(program.pid, ALERTS[0]), timeout=HEAR_LIMIT)
            main = reader_hears(desktop, program)
            equal(main.value(), 100.0, "the bar's value, read while alert 1 is open")
            events = listener.events(program.pid)
            ahead = [float(what) for kind, moment, what in events if kind == "value" and moment < when]
            print("slow_reader: alert 1 heard %+.3f s from seen open, after %d of the bar's values: %s"
                  % (when - shown, len(ahead), ahead))
            check(0 < len(ahead) <= VALUES_AHEAD_AT_MOST,
                  "%d of the bar's values reached the reader ahead of alert 1" % len(ahead))
            equal(ahead[-1], 100.0, "the last value heard before alert 1")
            desktop.key("Return")
            wait_for("alert 1 to go", lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
            program.proc.kill()
            program.wait()
        finally:
            listener.stop()


# A reader hears each window as it becomes active, and only then: the main
# window once at the start, each alert in turn with nothing between them (the
# main window is active for a moment between two alerts, under the next one,
# which the user did not cause), the main window again once alert 4 is
# dismissed, and Exit's alert; no window is heard activated while it is
# active already.
def heard_windows_in_order(args):
    with Desktop(dpi=120) as desktop:
        env = reader_environment(desktop)
        listener = Listener(env)
        try:
            program = launch(desktop, args, env=env)
            for i, text in enumerate(ALERTS):
                _, top = ui.wait_box(program, text, count=1)
                wait_for("alert %d to be heard" % (i + 1),
                         lambda: program.alive_or_fail() and listener.heard_alert(program.pid, text), timeout=HEAR_LIMIT)
                desktop.key("Return")
                wait_for("alert %d to go" % (i + 1), lambda: program.alive_or_fail() and top not in box_windows(program),
                         timeout=5)
            desktop.xdotool("windowactivate", "--sync", program.window(TITLE))
            desktop.key("space")
            ui.wait_box(program, ui.EXIT_ALERT, count=1)
            wait_for("Exit's alert to be heard", lambda: program.alive_or_fail() and
                     listener.heard_alert(program.pid, ui.EXIT_ALERT), timeout=HEAR_LIMIT)
            heard = [(name, next((t for t in texts if t in ALERTS + [ui.EXIT_ALERT]), "")) if name == "Alert!" else (name, "")
                     for _, name, texts in listener.activations(program.pid)]
            desktop.key("Return")
            equal(program.wait(), 0, "exit status")
        finally:
            listener.stop()
        wanted = [(TITLE, "")] + [("Alert!", text) for text in ALERTS] + [(TITLE, ""), ("Alert!", ui.EXIT_ALERT)]
        print("heard_windows_in_order: %s" % [name if not text else text[:12] for name, text in heard])
        equal(heard, wanted, "the windows heard activated, in order")


# The accessibility bus replaced mid-run: its launcher ends under alert 1,
# taking its bus and the registry with it, and starts again, with a bus of
# its own. A reader on the new bus hears every alert after that, and the
# program, still on the screen as before, ends as it always does.
def heard_after_bus_replaced(args):
    with Desktop(dpi=120) as desktop:
        env = reader_environment(desktop)
        listeners = [Listener(env)]
        try:
            program = launch(desktop, args, env=env)
            _, top = ui.wait_box(program, ALERTS[0], count=1)
            wait_for("alert 1 to be heard", lambda: program.alive_or_fail() and
                     listeners[0].heard_alert(program.pid, ALERTS[0]), timeout=HEAR_LIMIT)
            before = desktop.accessibility_bus_address()
            launcher = desktop.process_of("at-spi-bus-launcher")
            daemon = desktop.bus_daemons()["accessibility"]
            os.kill(launcher, signal.SIGTERM)
            wait_for("the accessibility bus to go", lambda: daemon not in desktop.marked_processes(), timeout=10)
            listeners.pop().stop()
            desktop.start_accessibility_bus()
            after = desktop.accessibility_bus_address()
            check(after is not None and after != before, "the launcher started again on the same bus: %s" % after)
            listeners.append(Listener(env))
            desktop.key("Return")
            wait_for("alert 1 to go", lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
            heard = {}
            # This process's own view of the tree is on the old bus: the
            # boxes are seen on the screen, their texts heard by the reader.
            for i, text in enumerate(ALERTS[1:], start=2):
                wait_for("alert %d" % i, lambda: program.alive_or_fail() and box_windows(program), timeout=ALERT_LIMIT)
                shown = time.monotonic()
                top = box_windows(program)[0]
                when = wait_for("alert %d to be heard on the new bus" % i, lambda: program.alive_or_fail() and
                                listeners[0].heard_alert(program.pid, text), timeout=HEAR_LIMIT)
                heard[i] = when - shown
                desktop.key("Return")
                wait_for("alert %d to go" % i, lambda: program.alive_or_fail() and top not in box_windows(program),
                         timeout=5)
            print("heard_after_bus_replaced: on the new bus, from each alert seen on the screen: %s" %
                  ", ".join("alert %d %+.3f s" % item for item in sorted(heard.items())))
            desktop.xdotool("windowactivate", "--sync", program.window(TITLE))
            desktop.key("space")
            wait_for("Exit's alert", lambda: program.alive_or_fail() and box_windows(program), timeout=ALERT_LIMIT)
            wait_for("Exit's alert to be heard on the new bus", lambda: program.alive_or_fail() and
                     listeners[0].heard_alert(program.pid, ui.EXIT_ALERT), timeout=HEAR_LIMIT)
            desktop.key("Return")
            equal(program.wait(), 0, "exit status")
        except BaseException:
            for listener in listeners:
                print("heard on %s: %s" % ("the new bus" if listener is listeners[-1] else "the old bus",
                                           listener.lines[-12:]))
            raise
        finally:
            for listener in listeners:
                listener.stop()
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")


# Where no screen reader runs, nothing changes: the status stays off, no
# bridge is switched on, and the program never registers with the registry.
def no_reader(args):
    with Desktop(dpi=120) as desktop:
        env = reader_environment(desktop)
        monitor = BusMonitor(desktop, desktop.accessibility_bus_address())
        try:
            program = launch(desktop, args, env=env)
            _, window_time, alert_time = walk_through(desktop, program)
            print("no_reader: window after %.3f s, alert 1 after %.3f s" % (window_time, alert_time))
        finally:
            monitor.stop()
        seen = monitor.text()
        check("Embed" not in seen, "the program registered with the registry while no screen reader ran")
        check("org.a11y.atspi.Event" not in seen, "the program sent events while no screen reader ran")
        equal(program.stdout, "", "standard output")


SCENARIOS = {"healthy_reader": healthy_reader}
SCENARIOS.update({name: lambda args, name=name: stall_case(args, name) for name in STALLS})
SCENARIOS.update({name: lambda args, name=name: bus_case(args, name) for name in CASES})
SCENARIOS.update({name: lambda args, name=name: hearing_case(args, name) for name in HEARING})
SCENARIOS.update({"slow_reader": slow_reader, "no_reader": no_reader, "heard_windows_in_order": heard_windows_in_order,
                  "heard_after_bus_replaced": heard_after_bus_replaced})


def main():
    run_scenario(SCENARIOS, options)


if __name__ == "__main__":
    main()
