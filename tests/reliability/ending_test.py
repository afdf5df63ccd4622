"""However the program ends, it ends cleanly: a signal at any moment of a
run (the relay's files removed, then the signal's own end, nothing said), a
crash while the toolkit starts (the crash's own end on a healthy display,
the lost display's one line on a display gone), runs killed outright (their
files swept by the next run), and descriptors, processes or address space
run short (the window and the alerts, or one line naming what ran out and
status 1, quickly; never a hang, an abort or a box that takes no input).
One scenario per run:

    ending_test.py SCENARIO --program galejo --slow-clock libgalejo_slow_clock.so
                   --close-request galejo_close_request --start-fault libgalejo_start_fault.so [--release]
    ending_test.py --list      the scenarios, one a line
"""

import os
import resource
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "qt"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from checks import check, equal  # noqa: E402
from desktop import Desktop, Failure, wait_for  # noqa: E402
from scenarios import run_scenario  # noqa: E402
from program_test import TITLE, box_windows  # noqa: E402
import reliability_test as rel  # noqa: E402

# Longest the program may take to say that something ran out.
SHORT_LINE_LIMIT = 2.0
RELAY_PREFIX = "galejo-bus-"


def relay_folders(*bases):
    """The relays' folders in those folders."""
    found = []
    for base in bases:
        try:
            found += [os.path.join(base, name) for name in os.listdir(base) if name.startswith(RELAY_PREFIX)]
        except FileNotFoundError:
            pass
    return found


def private_temporary(desktop):
    """A temporary folder of the desktop's own, named by TMPDIR, so that a
    relay that does not use the runtime folder is seen too."""
    path = os.path.join(desktop.tmp, "temporary")
    os.makedirs(path, mode=0o700, exist_ok=True)
    desktop.env["TMPDIR"] = path
    return path


def bases(desktop):
    return (desktop.env["XDG_RUNTIME_DIR"], desktop.env["TMPDIR"])


# -- a signal at any moment ---------------------------------------------------

# From the exec to the first alert, and with an alert open.
SIGNAL_MOMENTS_MS = (0, 5, 15, 30, 50, 80, 120, 160, 220, 300, "alert 1", "the Exit alert")


def at_moment(desktop, program, moment):
    if moment == "alert 1":
        wait_for("alert 1", lambda: program.alive_or_fail() and box_windows(program), timeout=10)
    elif moment == "the Exit alert":
        for _ in range(4):
            windows = wait_for("an alert", lambda: program.alive_or_fail() and box_windows(program), timeout=10)
            desktop.key("Return")
            wait_for("the alert to go", lambda: program.alive_or_fail() and box_windows(program) != windows,
                     timeout=5)
        program.window(TITLE)
        rel.click_node(desktop, rel.MainWindow(program).button)
        wait_for("the Exit alert", lambda: program.alive_or_fail() and box_windows(program), timeout=10)
    else:
        time.sleep(moment / 1000)


def signal_sweep(args, sig):
    """The signal at each moment: the process ends by that very signal,
    silently, and leaves no file of its relay."""
    wrong = []
    with Desktop(dpi=120) as desktop:
        private_temporary(desktop)
        # A crash is the program's to handle, as in a release, not the
        # sanitizer runtime's.
        env = {"ASAN_OPTIONS": "handle_segv=0:handle_abort=0:" + os.environ.get("ASAN_OPTIONS", "")}
        for moment in SIGNAL_MOMENTS_MS:
            program = rel.Run(desktop, program=args.program, env=env)
            at_moment(desktop, program, moment)
            program.proc.send_signal(sig)
            try:
                status = program.wait(5)
            except Failure:
                program.proc.kill()
                status = program.wait(5)
                wrong.append((moment, "still running 5 s after the signal"))
                continue
            left = relay_folders(*bases(desktop))
            how = (status, program.stdout, program.stderr, left)
            print("%s at %s: status %d, %d bytes said, %d folders left" % (
                signal.Signals(sig).name, moment, status, len(program.stdout + program.stderr), len(left)))
            if how != (-sig, "", "", []):
                wrong.append((moment, how))
            for folder in left:
                subprocess.run(["rm", "-rf", folder])
    equal(wrong, [], "runs ended by %s that did not end by it silently and cleanly" % signal.Signals(sig).name)


def killed_runs_swept(args):
    """Runs killed outright leave their folders; the next run removes them,
    and ends by a signal without leaving its own."""
    with Desktop(dpi=120) as desktop:
        private_temporary(desktop)
        for moment in (0.05, 0.2, 0.5):
            program = rel.Run(desktop, program=args.program)
            time.sleep(moment)
            program.proc.kill()
            program.wait(5)
        left = relay_folders(*bases(desktop))
        check(left, "runs killed outright left nothing: the relay made no folder")
        print("%d runs killed outright left %d folders" % (3, len(left)))
        program = rel.Run(desktop, program=args.program)
        program.window(TITLE)
        now = relay_folders(*bases(desktop))
        equal([f for f in now if f in left], [], "folders of ended runs left once the next run is up")
        equal(len(now), 1, "the live run's own folders")
        program.proc.send_signal(signal.SIGTERM)
        equal(program.wait(5), -signal.SIGTERM, "status of the run ended by SIGTERM")
        equal(relay_folders(*bases(desktop)), [], "folders left by the run ended by SIGTERM")


# -- a crash while the toolkit starts ------------------------------------------

CRASHES = {"fault": signal.SIGSEGV, "raise": signal.SIGSEGV, "abort": signal.SIGABRT}


def crash_while_starting(args, fault, display_gone):
    """A fault while the toolkit connects: on a healthy display the crash
    takes its course (the process ends by its signal, so a crash reporter
    sees it); on a display that has gone, it was the toolkit tripping over
    the broken connection, and the process ends with the lost display's one
    line and status 1. The relay's files go either way."""
    with Desktop(dpi=120, window_manager=False) as desktop:
        private_temporary(desktop)
        # Under the sanitizers, the crash is the program's to handle, as
        # in a release: the runtime's own report would end it otherwise.
        env = {"LD_PRELOAD": args.start_fault, "GALEJO_START_FAULT": fault,
               "ASAN_OPTIONS": "verify_asan_link_order=0:handle_segv=0:handle_sigbus=0:handle_abort=0:"
               + os.environ.get("ASAN_OPTIONS", "")}
        if display_gone:
            env["GALEJO_START_FAULT_KILL"] = str(desktop.xvfb.pid)
        program = rel.Run(desktop, program=args.program, env=env)
        try:
            status = program.proc.wait(5)
        except subprocess.TimeoutExpired:
            program.proc.kill()
            raise Failure("a %s while the toolkit starts: still running 5 s later" % fault)
        with open(program.err_path, errors="replace") as f:
            said = f.read()
        what = "a %s while the toolkit starts, the display %s" % (fault, "gone" if display_gone else "healthy")
        print("%s: status %d, said %r" % (what, status, said))
        if display_gone:
            equal((status, said), (1, "galejo: lost the connection to display %s\n" % desktop.display), what)
        else:
            equal(status, -CRASHES[fault], what + ": status")
            check("lost the connection" not in said, what + ": a healthy display was called lost")
        equal(relay_folders(*bases(desktop)), [], what + ": folders left")


# -- starved --------------------------------------------------------------------

SHORT_WORDS = {resource.RLIMIT_NOFILE: "out of file descriptors", resource.RLIMIT_NPROC: "out of processes",
               resource.RLIMIT_AS: "out of address space"}


def starved(desktop, args, kind, value, user=None, full_run=True):
    """One run under the limit: the one line naming what ran out, status 1,
    within the limit of time; or the window, and then every alert (and with
    full_run, the typical run to the end)."""
    t_start = time.monotonic()
    env = {}
    if kind == resource.RLIMIT_NPROC:
        # LeakSanitizer stops the world at the end from a process of its own,
        # which this limit refuses: its check cannot run here, the rest can.
        options = desktop.env.get("ASAN_OPTIONS", "")
        env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
    program = rel.Run(desktop, program=args.program, env=env, limits=[(kind, value)], user=user)
    shown = None
    while time.monotonic() - t_start < SHORT_LINE_LIMIT + 8:
        if program.proc.poll() is not None:
            break
        if desktop.windows_of(program.pid, TITLE):
            shown = time.monotonic() - t_start
            break
        time.sleep(0.02)
    if shown is None:
        try:
            status = program.wait(SHORT_LINE_LIMIT + 1)
        except Failure:
            program.proc.kill()
            program.wait(5)
            return "neither the window nor an end"
        took = time.monotonic() - t_start
        line = program.stderr
        fine = (status == 1 and line.count("\n") == 1 and line.startswith("galejo: " + SHORT_WORDS[kind])
                and took <= SHORT_LINE_LIMIT and program.stdout == "")
        return "the line" if fine else "status %d after %.2f s: %r" % (status, took, line[:300])
    if full_run:
        try:
            rel.typical_run_checks(desktop, program)
        except Failure as failure:
            program.proc.kill()
            program.wait(5)
            return "the window, then: %s" % failure
        return "the window and the alerts"
    # Read from outside (another user's program has no way onto this
    # desktop's accessibility bus): each alert comes, and goes on Return.
    for i in range(4):
        try:
            windows = wait_for("alert %d" % (i + 1),
                               lambda: program.alive_or_fail() and desktop.windows_of(program.pid, "Alert!"),
                               timeout=10)
        except Failure as failure:
            program.proc.kill()
            program.wait(5)
            return "the window, then: %s" % failure
        desktop.key("Return")
        try:
            wait_for("alert %d to go" % (i + 1),
                     lambda: program.alive_or_fail() and desktop.windows_of(program.pid, "Alert!") != windows,
                     timeout=5)
        except Failure as failure:
            program.proc.kill()
            program.wait(5)
            return "alert %d took no input: %s" % (i + 1, failure)
    program.proc.send_signal(signal.SIGTERM)
    status = program.wait(5)
    return "the window and the alerts" if status == -signal.SIGTERM else "status %d after SIGTERM" % status


def starved_sweep(args, kind, values, user=None, full_run=True):
    outcomes = []
    with Desktop(dpi=120) as desktop:
        private_temporary(desktop)
        if user is not None:
            # Where another user may make the relay's folder.
            desktop.env.pop("TMPDIR")
            desktop.env.pop("XDG_RUNTIME_DIR")
            desktop.env["HOME"] = "/nonexistent"
        for value in values:
            outcome = starved(desktop, args, kind, value, user=user, full_run=full_run)
            print("%s %s: %s" % (SHORT_WORDS[kind], value, outcome))
            outcomes.append((value, outcome))
    equal([(v, o) for v, o in outcomes if o not in ("the line", "the window and the alerts")], [],
          "runs starved that ended neither with the window and the alerts nor with the one line")
    return outcomes


def starved_descriptors(args):
    starved_sweep(args, resource.RLIMIT_NOFILE, (8, 10, 12, 13, 14, 16, 20, 24, 32, 42, 43, 44, 48, 64))


def starved_processes(args):
    # The limit counts the user's processes: a user of no other process.
    starved_sweep(args, resource.RLIMIT_NPROC, (1, 2, 3, 5, 8, 10, 12, 16, 64), user=65534, full_run=False)


def sanitized(program):
    """Whether the program carries the address sanitizer, which maps
    terabytes of shadow memory before the program's first line runs."""
    out = subprocess.run(["readelf", "-d", program], capture_output=True, text=True).stdout
    return "libasan" in out


def starved_address_space(args):
    if sanitized(args.program):
        # Nothing of the program's runs under a limit the sanitizer's own
        # reservation is refused by: there is nothing of ours to check.
        print("not run: the address sanitizer needs the whole address space for itself")
        return
    starved_sweep(args, resource.RLIMIT_AS, [mib << 20 for mib in (100, 130, 160, 190, 256, 400, 511, 512, 640)])


# -- the one line shows what the user gave, harmlessly ----------------------------

ODD_DISPLAYS = {
    "a newline": (":9\nsecond line", ":9\\nsecond line"),
    "an escape sequence": ("\x1b]0;owned\x07:9", "\\e]0;owned\\x07:9"),
    "a C1 control": (":9\u009b31m", ":9\\xc2\\x9b31m"),
    "5000 characters": ("x" * 5000, "x" * 200 + "... (5000 bytes)"),
}


def display_named_oddly(args):
    """DISPLAY names no display, oddly: the one line shows it on one line,
    its control characters escaped, and a long one cut."""
    wrong = []
    with Desktop(dpi=120, window_manager=False, accessibility=False) as desktop:
        for what, (value, shown) in ODD_DISPLAYS.items():
            program = rel.Run(desktop, program=args.program, env={"DISPLAY": value})
            status = program.wait(5)
            said = program.stderr
            expected = "galejo: cannot open display %s; cannot open Wayland display wayland-0: " % shown
            printable = all(c == "\n" or (" " <= c and c != "\x7f" and not "\x80" <= c <= "\x9f") for c in said)
            print("DISPLAY with %s: status %d, %d bytes: %r" % (what, status, len(said), said[:120]))
            if not (status == 1 and said.count("\n") == 1 and said.endswith("\n") and said.startswith(expected)
                    and printable and len(said) < 400):
                wrong.append((what, status, said[:400]))
    equal(wrong, [], "lines that did not show DISPLAY on one harmless line")


# Asked to end, and crashes sent from outside at any moment of the run.
SCENARIOS = {"signal_" + signal.Signals(sig).name[3:].lower(): (lambda args, sig=sig: signal_sweep(args, sig))
             for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGSEGV, signal.SIGABRT)}
SCENARIOS["killed_runs_swept"] = killed_runs_swept
SCENARIOS.update({"crash_%s_display_%s" % (fault, "gone" if gone else "healthy"):
                  (lambda args, fault=fault, gone=gone: crash_while_starting(args, fault, gone))
                  for fault in CRASHES for gone in (False, True)})
SCENARIOS.update({f.__name__: f for f in (display_named_oddly, starved_descriptors, starved_processes, starved_address_space)})


def options(parser):
    rel.options(parser)
    parser.add_argument("--start-fault", required=True)


def main():
    run_scenario(SCENARIOS, options)


if __name__ == "__main__":
    main()
