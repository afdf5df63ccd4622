"""The real desktop program when the world around it misbehaves: its X server
or its compositor dies (while it starts, at many moments, or later) or
refuses it, its environment is broken or hostile, there is no window
manager, twenty copies run at once, it sits idle for a long time, or its
screen says something no screen should. One scenario per run:

    reliability_test.py SCENARIO --program galejo --slow-clock libgalejo_slow_clock.so
                        --close-request galejo_close_request [--release]
    reliability_test.py --list      the scenarios, one a line (ctest makes a test of each)
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "qt"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
from checks import check, equal  # noqa: E402
from desktop import Desktop, Failure, Program, WaylandDesktop, text_of, wait_for  # noqa: E402
import program_test as ui  # noqa: E402
from scenarios import run_scenario  # noqa: E402
from program_test import ALERTS, EXIT_ALERT, HEADLINE, TITLE, MainWindow, box_windows, boxes  # noqa: E402

# Longest a lost display may keep the program alive: it ends in about 15 ms
# when well, so a machine many times slower passes, while a program that
# waits for anything first (a reconnect, a bus's timeout, its next tick of
# a slowed clock) fails.
LOST_DISPLAY_LIMIT = 1.0


# -- the program with its output in files ----------------------------------

class Run(Program):
    """The program with its standard streams in files, so that a flood of
    messages can never block it on a full pipe, or with chosen streams
    closed before it starts."""

    def __init__(self, desktop, env=None, closed=(), cwd=None, argv=None, program=None, limits=(), user=None):
        environment = dict(desktop.env)
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.folder = tempfile.mkdtemp(prefix="galejo-run-", dir=desktop.tmp)
        if user is not None:
            # Another user writes its sanitizer log here, reaching it by its
            # name without reading the desktop's folder: newer sanitizer
            # runtimes make each folder on the way, and pass through them all.
            os.chmod(self.folder, 0o777)
            os.chmod(desktop.tmp, 0o711)
        # A sanitizer report must be seen even when the error stream is closed.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            options = environment.get(name, "")
            log_path = "log_path=" + os.path.join(self.folder, "sanitizer")
            environment[name] = options + ":" + log_path if options else log_path
        self.out_path = os.path.join(self.folder, "stdout")
        self.err_path = os.path.join(self.folder, "stderr")
        streams = {"stdin": subprocess.DEVNULL, "stdout": open(self.out_path, "wb"),
                   "stderr": open(self.err_path, "wb")}

        def prepare():
            for fd in closed:
                os.close(fd)
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)
            for kind, value in limits:
                resource.setrlimit(kind, (value, value))
        proc = desktop._spawn(argv or [program], env=environment, cwd=cwd or self.folder,
                              preexec_fn=prepare if closed or user is not None or limits else None, **streams)
        for name in ("stdout", "stderr"):
            streams[name].close()
        super().__init__(desktop, proc)

    def wait(self, timeout=10):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %s s" % timeout)
        with open(self.out_path, errors="replace") as f:
            self.stdout = f.read()
        with open(self.err_path, errors="replace") as f:
            self.stderr = f.read()
        if self.stderr:
            sys.stderr.write("program's standard error:\n" + self.stderr[:4000])
        reports = [f for f in os.listdir(self.folder) if f.startswith("sanitizer")]
        for report in reports:
            with open(os.path.join(self.folder, report), errors="replace") as f:
                sys.stderr.write("sanitizer report %s:\n%s" % (report, f.read()[:8000]))
        if reports or any(sign in self.stderr for sign in ("Sanitizer", "runtime error:")):
            raise Failure("the sanitizers reported a fault (status %s)" % status)
        return status


def ended_cleanly(status, what):
    """A status the program chose: not a signal, so no abort and no core."""
    check(status >= 0, "%s: the program died of signal %s" % (what, -status))


# -- a user without a window manager ----------------------------------------

def wait_box_unmanaged(program, text, count=1, timeout=10):
    """The newest box shows text; with nothing to stack or activate windows,
    only what the program itself shows can be checked."""
    def probe():
        program.alive_or_fail()
        open_boxes = boxes(program)
        if len(open_boxes) != count or open_boxes[-1]["texts"] != [text]:
            return None
        return open_boxes[-1] if len(box_windows(program)) == count else None
    box = wait_for("a box saying %r" % text, probe, timeout)
    equal(box["caption"], "Alert!", "box caption")
    equal([b.name for b in box["buttons"]], ["OK"], "box buttons")
    return box


def click(desktop, x, y):
    # One command: the server takes the move before the click. Waiting for
    # the move to be seen, as --sync does, stalls for seconds when the
    # pointer is already there, as it is over each box's OK in turn.
    desktop.xdotool("mousemove", x, y, "click", 1)


def click_node(desktop, node):
    e = node.queryComponent().getExtents(0)
    click(desktop, e.x + e.width // 2, e.y + e.height // 2)


def click_ok(desktop, program, box):
    windows = box_windows(program)
    click_node(desktop, box["buttons"][0])
    wait_for("the box to go", lambda: program.alive_or_fail() and box_windows(program) != windows, timeout=5)


# -- the typical run, as every environment must still allow it ---------------

def typical_run_checks(desktop, program, managed=True):
    """Opens on the window as designed, shows the four alerts in turn, and
    Exit ends the program after its own alert."""
    main = MainWindow(program)
    if managed:
        ui.check_window_frame(desktop, main.xid, (400, 153))
    else:
        # No frame: the window itself sits where the frame would, and it
        # still asks for its fixed size.
        g = desktop.geometry(main.xid)
        equal(g["client"], (322, 309, 400, 153), "window position and client size without a window manager")
        hints = desktop.prop(main.xid, "WM_NORMAL_HINTS")
        for kind in ("minimum", "maximum"):
            check("program specified %s size: 400 by 153" % kind in hints, "%s size hint missing:\n%s" % (kind, hints))
    equal(main.bounds(main.label), (32, 24, 344, 34), "Label1 bounds")
    equal(main.bounds(main.bar), (32, 80, 337, 18), "ProgressBar1 bounds")
    equal(main.bounds(main.button), (296, 112, 75, 25), "Button1 bounds")
    equal(text_of(main.label), HEADLINE, "headline")
    equal(main.button.name, "Exit", "button caption")
    for i, text in enumerate(ALERTS):
        if managed:
            _, top = ui.wait_box(program, text, count=1)
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
            desktop.key("Return")
            wait_for("alert %d to go" % (i + 1),
                     lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
        else:
            box = wait_box_unmanaged(program, text)
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
            if i < 2:
                click_ok(desktop, program, box)
            else:
                # With no window manager to hand out the focus, the program
                # gives it to its newest box itself: the key must not reach
                # the box only for being under the pointer.
                windows = box_windows(program)
                desktop.xdotool("mousemove", 5, 5)
                desktop.key("Return")
                wait_for("alert %d to go" % (i + 1),
                         lambda: program.alive_or_fail() and box_windows(program) != windows, timeout=5)
    time.sleep(0.3)
    equal(boxes(program), [], "boxes after alert 4")
    shot = os.path.join(desktop.tmp, "window.png")
    desktop.screenshot(shot)
    ui.check_headline_ink(desktop, main, shot)
    click_node(desktop, main.button)
    if managed:
        box, _ = ui.wait_box(program, EXIT_ALERT, count=1)
    else:
        box = wait_box_unmanaged(program, EXIT_ALERT)
    check(desktop.windows_of(program.pid, TITLE), "the window went before the Exit alert was dismissed")
    click_node(desktop, box["buttons"][0])
    status = program.wait()
    equal(status, 0, "exit status")


# -- a lost or refused display ---------------------------------------------

def lost_display(args, moment, sig):
    with Desktop(dpi=120) as desktop:
        env = ui.slow(args) if moment == "filling" else {}
        program = Run(desktop, env=env, program=args.program)
        program.window(TITLE)
        if moment == "filling":
            # Full after about four seconds: a second in, no box may be up.
            time.sleep(1.0)
            check(not box_windows(program), "a box is up already: the slowed clock is not in effect")
        else:
            wait_for("alert 1", lambda: program.alive_or_fail() and box_windows(program), timeout=10)
        display = desktop.display
        end_after_loss(program, lambda: os.killpg(desktop.xvfb.pid, sig),
                       "X server killed with %s while %s" % (signal.Signals(sig).name, moment),
                       "galejo: lost the connection to display %s\n" % display)


def end_after_loss(program, kill, what, line):
    """Kills the display server: the program ends within the limit with
    status 1 and the one line, and leaves no core."""
    t_kill = time.monotonic()
    kill()
    try:
        program.proc.wait(5)
    except subprocess.TimeoutExpired:
        raise Failure("%s: the program still runs 5 s later" % what)
    took = time.monotonic() - t_kill
    status = program.wait()
    ended_cleanly(status, what)
    equal(status, 1, what + ": exit status")
    equal(program.stderr, line, what + ": standard error")
    equal(program.stdout, "", what + ": standard output")
    check(not [f for f in os.listdir(program.folder) if f.startswith("core")], what + ": a core file was left")
    check(took <= LOST_DISPLAY_LIMIT, "%s: the program took %.3f s to end" % (what, took))
    print("%s: status %d after %.3f s" % (what, status, took))


def lost_display_while_filling(args):
    for sig in (signal.SIGKILL, signal.SIGTERM):
        lost_display(args, "filling", sig)


def lost_display_under_alert(args):
    for sig in (signal.SIGKILL, signal.SIGTERM):
        lost_display(args, "an alert is open", sig)


# The display server killed at moments spread over the whole start-up, a
# fresh server for each run: from the exec to the first alert, in steps of
# 5 ms. A session that ends as the program starts must still get one line
# and status 1 within the limit, never a signal.
START_MOMENTS_MS = range(0, 300, 5)


def ending(program, took, said):
    """How a run whose display was killed ended, in a few words: "status S,
    N lines" (of what it said) with "slow" past the limit, or "signal N"."""
    status = program.wait()
    if status < 0:
        return "signal %d" % -status
    lines = said.count("\n")
    return "status %d, %d line%s%s" % (status, lines, "" if lines == 1 else "s",
                                       ", slow" if took > LOST_DISPLAY_LIMIT else "")


def lost_at_start(desktop, program_path, moment_ms, kill_server, new_server, wayland, release):
    """One run whose display server is killed moment_ms after the exec: how
    it ended, and whether its one line is the program's own. A debug build
    shows Qt's own messages as Qt would; there the program's line is the
    last."""
    display = new_server()
    program = Run(desktop, program=program_path)
    time.sleep(moment_ms / 1000)
    t_kill = time.monotonic()
    kill_server()
    try:
        program.proc.wait(5)
    except subprocess.TimeoutExpired:
        program.proc.kill()
    took = time.monotonic() - t_kill
    program.wait()
    said = program.stderr if release else "".join(program.stderr.splitlines(True)[-1:])
    how = ending(program, took, said)
    name = ("Wayland display " if wayland else "display ") + display
    own = said in ("galejo: lost the connection to %s\n" % name,) or (
        said.startswith("galejo: cannot open ") and said.count("\n") == 1 and name in said)
    cores = [f for f in os.listdir(program.folder) if f.startswith("core")]
    return how, own and not cores and program.stdout == "", program.stderr


def lost_display_sweep(program_path, wayland, moments=START_MOMENTS_MS, release=True):
    """The display server killed at each moment of start-up: for each run,
    the moment, how it ended, whether that is as it must be (one line of
    the program's own, status 1, in time, no core) and what it printed."""
    runs = []
    desktop_kind = WaylandDesktop if wayland else Desktop
    with desktop_kind(**({} if wayland else {"dpi": 120, "window_manager": False})) as desktop:
        if wayland:
            new_server = lambda: (desktop.new_compositor(), desktop.socket)[1]  # noqa: E731
            kill = lambda: desktop.kill_compositor(signal.SIGKILL)  # noqa: E731
        else:
            # The accessibility bus as a session's root window would name it.
            desktop.env["AT_SPI_BUS_ADDRESS"] = desktop.accessibility_bus_address()
            new_server = desktop.new_x_server
            kill = lambda: os.killpg(desktop.xvfb.pid, signal.SIGKILL)  # noqa: E731
        for moment in moments:
            how, own, said = lost_at_start(desktop, program_path, moment, kill, new_server, wayland, release)
            runs.append((moment, how, how == "status 1, 1 line" and own, said))
    return runs


def lost_display_at_start(args, wayland):
    runs = lost_display_sweep(args.program, wayland, release=args.release)
    server = "compositor" if wayland else "X server"
    print("%s killed at %d moments of start-up: %s" % (server, len(runs), dict(Counter(how for _, how, _, _ in runs))))
    wrong = [(moment, how, said) for moment, how, fine, said in runs if not fine]
    equal(wrong, [], "runs that did not end with the program's one line and status 1 within %.1f s"
          % LOST_DISPLAY_LIMIT)


def lost_x_server_at_start(args):
    lost_display_at_start(args, wayland=False)


def lost_compositor_at_start(args):
    lost_display_at_start(args, wayland=True)


# -- who can reach the program ---------------------------------------------

def listening_sockets(pid):
    """The paths of the local sockets the process listens on ("@name" for
    an abstract one)."""
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    paths = []
    with open("/proc/net/unix") as table:
        next(table)
        for line in table:
            fields = line.split()
            # Flags 00010000: a listening socket.
            if len(fields) >= 7 and fields[6] in inodes and int(fields[3], 16) & 0x10000:
                paths.append(fields[7] if len(fields) > 7 else "@")
    return paths


def reaches_as_nobody(path):
    """Whether a process of another user can connect to the socket."""
    probe = ("import socket, sys\ns = socket.socket(socket.AF_UNIX)\n"
             "try:\n    s.connect(sys.argv[1])\nexcept PermissionError:\n    sys.exit(1)\n")
    return subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                           "-c", probe, path], timeout=10).returncode == 0


def relay_sockets(args):
    """The program's own sockets (its bus relay's) are paths in a folder only
    this user can enter, which another user cannot reach, and they are gone
    once the program ends by Exit or by a lost display, as it ends: by
    _exit, without its destructors."""
    with Desktop(dpi=120) as desktop:
        for end in ("Exit", "a lost display"):
            program = Run(desktop, program=args.program)
            program.window(TITLE)
            listening = listening_sockets(program.pid)
            check(listening, "the program listens on no socket: its relay is not there")
            for path in listening:
                check(not path.startswith("@"), "a socket in the abstract namespace, open to everyone: %s" % path)
                folder = os.stat(os.path.dirname(path))
                equal((folder.st_uid, folder.st_mode & 0o777), (os.geteuid(), 0o700),
                      "owner and mode of %s's folder" % path)
                if os.geteuid() == 0:
                    check(not reaches_as_nobody(path), "another user reaches %s" % path)
            if end == "Exit":
                # The four alerts, then Exit and its alert.
                typical_run_checks(desktop, program)
            else:
                os.killpg(desktop.xvfb.pid, signal.SIGKILL)
                equal(program.wait(), 1, "exit status after the display was lost")
            left = [p for p in listening if os.path.exists(p) or os.path.exists(os.path.dirname(p))]
            equal(left, [], "the relay's sockets and folders left after %s" % end)


# What Xvfb says to a client that brings no cookie.
REFUSAL = "Authorization required, but no authorization protocol specified"


def refused_display(args):
    with Desktop(dpi=120, access_control=True) as desktop:
        # Our cookie opens the display: the refusal below is the server's
        # access control and nothing else.
        program = Run(desktop, program=args.program)
        main = program.window(TITLE)
        desktop.press_close_box(main)
        equal(program.wait(), 0, "exit status with the cookie")
        for name, env in [("no cookie file", {"XAUTHORITY": os.path.join(desktop.tmp, "missing.xauth")}),
                          ("a cookie file without this display", {"XAUTHORITY": os.devnull})]:
            program = Run(desktop, env=env, program=args.program)
            status = program.wait(10)
            equal(status, 1, "exit status with " + name)
            # The desktop's runtime folder has no compositor in it either.
            equal(program.stderr, "galejo: cannot open display %s: %s; cannot open Wayland display wayland-0: "
                  "No such file or directory\n" % (desktop.display, REFUSAL), "standard error with " + name)
            equal(program.stdout, "", "standard output with " + name)


# -- hostile environments ----------------------------------------------------

# What each environment changes; None removes a variable. "warns" marks the
# ones where Qt has advice to give: a debug build shows it.
ENVIRONMENTS = {
    "xdg_runtime_dir_unset": dict(env={"XDG_RUNTIME_DIR": None}),
    "home_unset": dict(env={"HOME": None}),
    "home_missing": dict(env={"HOME": "/nonexistent/galejo-home"}),
    "read_only_folder": dict(read_only_cwd=True),
    "locale_c": dict(env={"LANG": "C", "LC_ALL": "C"}),
    "locale_not_installed": dict(env={"LANG": "lt_XX.UTF-8", "LC_ALL": "lt_XX.UTF-8"}, missing_locale="lt_XX.utf8"),
    "streams_closed": dict(closed=(0, 1, 2)),
    "stderr_closed": dict(closed=(2,), env={"QT_STYLE_OVERRIDE": "no-such-style"}),
    "qt_platform": dict(env={"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-0",
                             "XDG_SESSION_TYPE": "wayland"}),
    "qt_platform_offscreen": dict(env={"QT_QPA_PLATFORM": "offscreen"}),
    "qt_style": dict(env={"QT_STYLE_OVERRIDE": "Windows"}),
    "qt_style_unknown": dict(env={"QT_STYLE_OVERRIDE": "no-such-style"}, warns="invalid style override"),
    "qt_scale": dict(env={"QT_SCALE_FACTOR": "2", "QT_SCREEN_SCALE_FACTORS": "3", "QT_ENABLE_HIGHDPI_SCALING": "1",
                          "QT_FONT_DPI": "200", "QT_USE_PHYSICAL_DPI": "1"}),
    "qt_platform_theme": dict(env={"QT_QPA_PLATFORMTHEME": "gtk3"}),
    "qt_platform_theme_unknown": dict(env={"QT_QPA_PLATFORMTHEME": "no-such-theme"}),
    "qt_logging": dict(env={"QT_LOGGING_RULES": "*.debug=true", "QT_DEBUG_PLUGINS": "1"}),
    # Qt's advice on a missing runtime folder must not become an abort.
    "qt_fatal_warnings": dict(env={"QT_FATAL_WARNINGS": "1", "QT_FATAL_CRITICALS": "1", "XDG_RUNTIME_DIR": None}),
}


def read_only_launch(desktop, args, env):
    """The program in a folder it cannot write, made so for root too: a
    read-only bind mount in a mount namespace of its own."""
    folder = tempfile.mkdtemp(prefix="read-only-", dir=desktop.tmp)
    if os.geteuid() == 0:
        script = ('mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" "$1" && cd "$1" || exit 97\n'
                  'if (: > probe) 2>/dev/null; then exit 98; fi\n'
                  'exec "$2"\n')
        argv = ["unshare", "--mount", "sh", "-c", script, "sh", folder, args.program]
    else:
        os.chmod(folder, 0o555)
        argv = ["sh", "-c", 'if (: > probe) 2>/dev/null; then exit 98; fi\nexec "$1"\n', "sh", args.program]
    program = Run(desktop, env=env, argv=argv, cwd=folder)
    time.sleep(0.2)
    if not program.alive():
        status = program.wait(1)
        raise Failure({97: "could not make a read-only folder", 98: "the folder is writable after all"}
                      .get(status, "the launcher failed with %s" % status))
    return program


def environment(args, name):
    case = ENVIRONMENTS[name]
    missing = case.get("missing_locale")
    if missing:
        installed = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
        check(missing not in installed, "the locale %s is installed: this case proves nothing" % missing)
    with Desktop(dpi=120) as desktop:
        if case.get("read_only_cwd"):
            program = read_only_launch(desktop, args, case.get("env"))
        else:
            program = Run(desktop, env=case.get("env"), closed=case.get("closed", ()), program=args.program)
        typical_run_checks(desktop, program)
        closed = case.get("closed", ())
        if 1 not in closed:
            equal(program.stdout, "", "standard output")
        if 2 not in closed:
            if args.release:
                equal(program.stderr, "", "standard error")
            elif case.get("warns"):
                # A debug build shows Qt's advice as Qt would have.
                check(case["warns"] in program.stderr, "a debug build hid Qt's warning: %r" % program.stderr)


# -- no window manager -------------------------------------------------------

def unmanaged_typical_run(args):
    with Desktop(dpi=120, window_manager=False) as desktop:
        typical_run_checks(desktop, Run(desktop, program=args.program), managed=False)


def unmanaged_exit_at_once(args):
    with Desktop(dpi=120, window_manager=False) as desktop:
        program = Run(desktop, env=ui.slow(args), program=args.program)
        main = MainWindow(program)
        equal(desktop.geometry(main.xid)["client"], (322, 309, 400, 153), "window position and client size")
        click_node(desktop, main.button)
        box = wait_box_unmanaged(program, EXIT_ALERT)
        seen = main.value()
        check(seen < 100, "the bar was full (%s) when the Exit alert opened: Exit came too late" % seen)
        click_node(desktop, box["buttons"][0])
        equal(program.wait(), 0, "exit status")
        if args.release:
            equal((program.stdout, program.stderr), ("", ""), "output")


def unmanaged_close_request(args):
    with Desktop(dpi=120, window_manager=False) as desktop:
        program = Run(desktop, env=ui.slow(args), program=args.program)
        main = MainWindow(program)
        seen = main.value()
        check(seen < 100, "the bar is full already (%s)" % seen)
        subprocess.run([args.close_request, str(main.xid)], env=desktop.env, check=True, timeout=10)
        t_sent = time.monotonic()
        while program.alive():
            check(not box_windows(program), "a box opened after the close request")
            check(time.monotonic() - t_sent < 10, "the close request did not end the program")
            time.sleep(0.01)
        equal(program.wait(), 0, "exit status")


# -- load and time -----------------------------------------------------------

INSTANCES = 20


def twenty_at_once(args):
    with Desktop(dpi=120) as desktop:
        programs = [Run(desktop, program=args.program) for _ in range(INSTANCES)]
        # Every one reaches its first alert, the bar full behind it.
        for n, program in enumerate(programs):
            wait_for("instance %d's first alert" % (n + 1),
                     lambda: program.alive_or_fail() and len(box_windows(program)) == 1, timeout=30)
        for n, program in enumerate(programs):
            shown = wait_for("instance %d's first alert on the accessibility bus" % (n + 1),
                             lambda: [b["texts"] for b in boxes(program)], timeout=30)
            equal(shown, [[ALERTS[0]]], "instance %d's boxes" % (n + 1))
        # Then each is seen through, one after the other: four alerts, Exit,
        # its alert, and the program is gone.
        for n, program in enumerate(programs):
            for i in range(len(ALERTS)):
                top = wait_for("instance %d's alert %d" % (n + 1, i + 1),
                               lambda: program.alive_or_fail() and box_windows(program), timeout=10)[0]
                desktop.xdotool("windowactivate", "--sync", top)
                desktop.key("Return")
                wait_for("instance %d's alert %d to go" % (n + 1, i + 1),
                         lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
            main = program.window(TITLE)
            desktop.xdotool("windowactivate", "--sync", main)
            wait_for("instance %d's window to be active" % (n + 1), lambda: desktop.active_window() == main, timeout=5)
            desktop.key("space")  # presses the focused Exit
            top = wait_for("instance %d's Exit alert" % (n + 1),
                           lambda: program.alive_or_fail() and box_windows(program), timeout=10)[0]
            desktop.xdotool("windowactivate", "--sync", top)
            desktop.key("Return")
            equal(program.wait(10), 0, "instance %d's exit status" % (n + 1))
        check(all(not p.alive() for p in programs), "an instance outlived its Exit alert")
        for n, program in enumerate(programs):
            if args.release:
                equal((program.stdout, program.stderr), ("", ""), "instance %d's output" % (n + 1))


# What answering one message may cost a sanitized build's memory: a few pages.
SANITIZED_KB_PER_MESSAGE = 16


def soak_minute(args):
    import soak
    taken = soak.soak(args.program, 60, 6, log=lambda line: print(line, flush=True))
    g = soak.growth(taken)
    print("soak of %.0f s: resident memory %+d kB, cpu time %d ms, %d voluntary context switches, "
          "%d messages sent to it" % (g["seconds"], g["rss_kb"], g["cpu_ms"], g["switches"], g["messages"]))
    if args.release or g["messages"] == 0:
        equal(g["rss_kb"], 0, "growth of resident memory in kB")
    else:
        # Under the address sanitizer nothing freed is used again for a
        # while (its quarantine), so answering a message grows the program
        # by the pages it touched. The release build still holds it to 0, and
        # here a leak while idle grows it with no message at all.
        check(g["rss_kb"] <= SANITIZED_KB_PER_MESSAGE * g["messages"],
              "growth of resident memory: %d kB for %d messages" % (g["rss_kb"], g["messages"]))
    # A message sent to the program (the registry's ping) wakes it, and
    # answering costs a tick of CPU time now and then; a timer left running
    # wakes it on every tick and costs far more than one.
    check(g["cpu_ms"] <= 1000 // soak.TICKS * g["messages"], "CPU time used while idle: %d ms for %d messages"
          % (g["cpu_ms"], g["messages"]))
    equal(g["own_wakeups"], 0, "wake-ups of its own while idle (%d in all, %d for each of %d messages sent to it)"
          % (g["switches"], soak.WAKEUPS_PER_MESSAGE, g["messages"]))


SCENARIOS = {f.__name__: f for f in (lost_display_while_filling, lost_display_under_alert, lost_x_server_at_start,
                                      lost_compositor_at_start, relay_sockets, refused_display,
                                      unmanaged_typical_run, unmanaged_exit_at_once, unmanaged_close_request,
                                      twenty_at_once, soak_minute)}
SCENARIOS.update({"environment_" + name: lambda args, name=name: environment(args, name) for name in ENVIRONMENTS})


def screen(args, name):
    """A row of the gui suite's table of screens, with the output in files."""
    with tempfile.TemporaryDirectory(prefix="galejo-shots-") as workdir:
        args.workdir, args.screenshots = workdir, None
        ui.screen_case(args, name, launch=lambda desktop: lambda env: Run(desktop, env=env, program=args.program))


# The screens no screen should be: junk and absurd Xft.dpi values, no
# resource at all, and a screen Qt cannot draw on.
SCENARIOS.update({"screen_" + name: lambda args, name=name: screen(args, name)
                  for name in ui.SCREENS if name not in ui.DESKTOP_SCREENS})


def options(parser):
    parser.add_argument("--program", required=True, type=os.path.abspath)
    parser.add_argument("--slow-clock", required=True)
    parser.add_argument("--close-request", required=True)
    parser.add_argument("--release", action="store_true",
                        help="the program was built with NDEBUG: Qt's warnings must stay off the terminal")


def main():
    run_scenario(SCENARIOS, options)


if __name__ == "__main__":
    main()
