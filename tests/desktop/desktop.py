"""A private X desktop for driving the real program: Xvfb, openbox, a D-Bus
session bus with the accessibility bus, and helpers that act as a user would
(xdotool) and read back what is on screen (xwininfo, xprop, AT-SPI). The Qt,
reliability, package and Wine suites and the benchmark all start theirs here.

Everything started here carries a marker in its environment; stopping the
desktop ends every process that has it, so nothing outlives a test even when
a helper daemon was spawned behind our back (the accessibility bus is started
by D-Bus activation).
"""

import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

MARKER = "GALEJO_GUI_SESSION"


class Failure(AssertionError):
    pass


class Skipped(Exception):
    """What the scenario needs is not on this system; the message says what."""


def wait_for(what, probe, timeout=10.0, interval=0.02):
    """Polls probe until it returns something true; fails naming what."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def command_of(pid):
    """A process's command line, for a message; "?" once it is gone."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip() or "?"
    except OSError:
        return "?"


def display_in_use(number):
    return os.path.exists("/tmp/.X11-unix/X%d" % number) or os.path.exists("/tmp/.X%d-lock" % number)


def free_display_number():
    """A display number no server has now. Xvfb's own choice of a free number
    races other Xvfbs starting at the same moment, and so does counting up
    from the lowest; a random one from a wide range rarely meets another
    test's, and a server that loses the race anyway is told apart by the
    number it reports (see Desktop), or does not matter to a test that only
    needs a display nobody serves."""
    while True:
        number = random.randrange(200, 5000)
        if not display_in_use(number):
            return number


# The X window managers a desktop can run, as each desktop starts its own
# (without a session manager, a compositor or a panel).
WINDOW_MANAGERS = {
    "openbox": ["openbox", "--sm-disable"],
    "mutter": ["mutter", "--x11", "--replace", "--sm-disable"],
    "kwin_x11": ["kwin_x11", "--replace"],
    "xfwm4": ["xfwm4", "--replace", "--compositor=off", "--sm-client-disable"],
}


def window_manager_missing(name):
    """Why that window manager cannot run on this system's X server, or
    None when it can: a desktop's newer release may have dropped its X11
    mode (mutter has none from GNOME 50 on, which runs on Wayland only)."""
    argv = WINDOW_MANAGERS[name]
    if shutil.which(argv[0]) is None:
        return "%s is not installed" % argv[0]
    if "--x11" in argv:
        shown = subprocess.run([argv[0], "--help"], capture_output=True, text=True, timeout=30)
        if not re.search(r"^\s*--x11\b", shown.stdout + shown.stderr, re.M):
            return "this %s has no X11 mode (its --help lists no --x11): it runs on Wayland only" % argv[0]
    return None


WINDOW_MANAGER_ENV = {
    # KWin is a Qt program itself: its own settings must not be the program's.
    "kwin_x11": {"QT_QPA_PLATFORM": "xcb", "KWIN_COMPOSE": "N"},
}


class Desktop:
    def __init__(self, dpi=120, xft_dpi="same", size=(1280, 1024), window_manager=True, access_control=False,
                 accessibility=True, depth=24):
        """dpi=None leaves the screen's density to Xvfb and sets no Xft.dpi
        unless asked; depth is the screen's bits a pixel; window_manager=False leaves the screen unmanaged, a name
        of WINDOW_MANAGERS runs that one instead of openbox; access_control
        starts the server with a cookie file that only the desktop's own
        clients know (see self.xauthority); accessibility=False starts no
        accessibility bus and leaves Qt's bridge to its own choice, as in a
        plain session."""
        self.window_manager = window_manager
        self.manager = None
        self.accessibility = accessibility
        self.access_control = access_control
        self.xauthority = None
        self.xvfb = None
        self.dpi = dpi
        self.xft_dpi = dpi if xft_dpi == "same" else xft_dpi
        self.size = size
        self.depth = depth
        self.token = uuid.uuid4().hex
        self.tmp = tempfile.mkdtemp(prefix="galejo-gui-")
        self.children = []
        self.env = None
        self.display = None
        self._atspi = None
        self.leftovers = []

    # -- lifetime ---------------------------------------------------------

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, kind, value, trace):
        self.stop()
        if kind is None and self.leftovers:
            raise Failure("processes outlived the desktop: %s" % self.leftovers)
        return False

    def _spawn(self, argv, **kw):
        kw.setdefault("env", self.env)
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("start_new_session", True)
        proc = subprocess.Popen(argv, **kw)
        self.children.append(proc)
        return proc

    def _start(self):
        base = dict(os.environ)
        for name in list(base):
            if name.startswith(("DBUS_", "AT_SPI", "QT_", "XDG_SESSION", "GTK_")) or name in ("DISPLAY", "WAYLAND_DISPLAY"):
                del base[name]
        runtime = os.path.join(self.tmp, "run")
        os.mkdir(runtime, 0o700)
        base.update({MARKER: self.token, "XDG_RUNTIME_DIR": runtime, "HOME": self.tmp})
        if self.accessibility:
            base["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env = base

        self.new_x_server()

        if self.xft_dpi is not None:
            self.set_xft_dpi(self.xft_dpi)

        self._start_buses()

        if self.window_manager:
            name = "openbox" if self.window_manager is True else self.window_manager
            self.manager = name
            log = open(os.path.join(self.tmp, name + ".log"), "w")
            self._spawn(WINDOW_MANAGERS[name], env=dict(self.env, **WINDOW_MANAGER_ENV.get(name, {})),
                        stdout=log, stderr=log)
            wait_for("%s to manage the screen" % name, self._managed, timeout=30)
        if self.accessibility:
            wait_for("the accessibility bus",
                     lambda: "AT_SPI_BUS(STRING)" in self.run(["xprop", "-root", "AT_SPI_BUS"]))
            self._start_registry()

    def new_x_server(self):
        """Starts the desktop's Xvfb, or a fresh one in place of a server the
        test killed; the buses and the rest go on. Its display number is
        new each time."""
        # Another server may win the number after all: then try another.
        for attempt in range(20):
            if self._start_xvfb(free_display_number()):
                return self.display
        raise Failure("no free display number for Xvfb")

    def _managed(self):
        """True once a window manager has named itself on the root window and
        announced what it supports: before that, a window mapped may be
        managed by nobody."""
        check = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"])
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in check and "_NET_ACTIVE_WINDOW" in self.run(
            ["xprop", "-root", "_NET_SUPPORTED"])

    def _start_buses(self):
        """A session bus, and on it the accessibility bus unless that is off."""
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([bus.stdout], [], [], 10)
        if not ready:
            raise Failure("dbus-daemon did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        if self.accessibility:
            self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _start_registry(self):
        """The accessibility registry, up before any program asks for it, as a
        desktop session has it: started on demand, it can take longer to
        answer a program's first question than a program waits for a bus."""
        out = self.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                        "org.a11y.Bus.GetAddress"], check=True)
        self.run(["dbus-send", "--bus=" + out.split('"')[1], "--print-reply", "--dest=org.freedesktop.DBus",
                  "/org/freedesktop/DBus", "org.freedesktop.DBus.StartServiceByName",
                  "string:org.a11y.atspi.Registry", "uint32:0"], check=True)

    def _start_xvfb(self, number):
        read_fd, write_fd = os.pipe()
        log_path = os.path.join(self.tmp, "xvfb.log")
        access = []
        if self.access_control:
            # The server takes every cookie in its file whatever display it
            # names; clients look theirs up by display, so theirs is written
            # once the number is known.
            cookie = uuid.uuid4().hex
            server_auth = os.path.join(self.tmp, "server.xauth")
            subprocess.run(["xauth", "-q", "-f", server_auth, "add", ":%d" % number, ".", cookie], check=True,
                           stderr=subprocess.DEVNULL)
            self.xauthority = os.path.join(self.tmp, "client.xauth")
            subprocess.run(["xauth", "-q", "-f", self.xauthority, "add", ":%d" % number, ".", cookie], check=True,
                           stderr=subprocess.DEVNULL)
            self.env["XAUTHORITY"] = self.xauthority
            access = ["-auth", server_auth]
        density = ["-dpi", str(self.dpi)] if self.dpi is not None else []
        xvfb = self._spawn(["Xvfb", ":%d" % number, "-displayfd", str(write_fd), "-screen", "0",
                            "%dx%dx%d" % (self.size + (self.depth,))] + density + ["-noreset", "-nolisten", "tcp"] + access,
                           pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=open(log_path, "w"))
        os.close(write_fd)
        # The number comes back on the pipe once the server is ready, in two
        # writes: closing the pipe before the newline arrives kills Xvfb.
        answer = b""
        deadline = time.monotonic() + 15
        while not answer.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_fd], [], [], max(0, deadline - time.monotonic()))
            chunk = os.read(read_fd, 64) if ready else b""
            if not chunk:
                break
            answer += chunk
        os.close(read_fd)
        answer = answer.decode().strip()
        if answer != str(number):
            if xvfb.poll() is None:
                os.killpg(xvfb.pid, signal.SIGKILL)
            xvfb.wait()
            self.children.remove(xvfb)
            return False
        self.display = ":%d" % number
        self.env["DISPLAY"] = self.display
        self.xvfb = xvfb

        def serving():
            if xvfb.poll() is not None:
                with open(log_path) as log:
                    raise Failure("Xvfb %s ended with %s: %s" % (self.display, xvfb.returncode, log.read()))
            return subprocess.run(["xprop", "-root", "-notype", "_NET_SUPPORTED"], env=self.env,
                                  capture_output=True).returncode == 0
        wait_for("Xvfb to take connections on " + self.display, serving)
        return True

    def stop(self):
        for proc in reversed(self.children):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 3
        for proc in self.children:
            try:
                proc.wait(max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait()
        # Helpers that D-Bus activated on its own are ours too. A killed
        # process can take a while to be gone on a busy machine, so the
        # rule is that none is left, not how soon: only one that outlives
        # many kills over 20 s is a leftover.
        # A process caught between fork and exec (a compositor starting a
        # helper as it was killed) can read as unmarked for a moment: none
        # is left once three readings in a row find none.
        deadline = time.monotonic() + 20
        quiet = 0
        left = self.marked_processes()
        while quiet < 3 and time.monotonic() < deadline:
            quiet = quiet + 1 if not left else 0
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
            left = self.marked_processes()
        self.leftovers = [] if quiet >= 3 else ["%d (%s)" % (pid, command_of(pid)) for pid in left]
        shutil.rmtree(self.tmp, ignore_errors=True)

    def marked_processes(self):
        needle = ("%s=%s" % (MARKER, self.token)).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if needle in f.read().split(b"\0"):
                        found.append(int(entry))
            except OSError:
                pass
        return found

    def process_of(self, program):
        """The process id of this desktop's process running that program
        (its file's name), for tests that make it misbehave."""
        for pid in self.marked_processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read().split(b"\0")[0].endswith(program.encode()):
                        return pid
            except OSError:
                continue
        raise Failure("no %s on this desktop" % program)

    # -- the buses --------------------------------------------------------

    def bus_daemons(self):
        """Process ids of the session bus daemon and, when it runs, of the
        accessibility bus daemon, for tests that make them misbehave."""
        daemons = {"session": next(p.pid for p in self.children if p.args[0] == "dbus-daemon")}
        for pid in self.marked_processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    argv = f.read().split(b"\0")
            except OSError:
                continue
            if argv[0].endswith(b"dbus-daemon") and any(b"accessibility.conf" in a for a in argv):
                daemons["accessibility"] = pid
        return daemons

    def start_accessibility_bus(self):
        """Starts the accessibility bus's launcher again, in place of one the
        test ended, and its registry, as a desktop session would; returns
        once the new bus is published on the root window."""
        before = self.accessibility_bus_address()
        self._spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the new accessibility bus", lambda: self.accessibility_bus_address() not in (None, before))
        self._start_registry()

    def accessibility_bus_address(self):
        out = self.run(["xprop", "-root", "AT_SPI_BUS"])
        return out.split('"')[1] if '"' in out else None

    # -- tools ------------------------------------------------------------

    def run(self, argv, check=False, input=None):
        result = subprocess.run(argv, env=self.env, capture_output=True, text=True, input=input, timeout=30)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
        return result.stdout

    def work_area(self):
        """The first desktop's work area as the window manager publishes it,
        (x, y, width, height); None without one."""
        out = self.run(["xprop", "-root", "_NET_WORKAREA"])
        values = [int(v) for v in re.findall(r"\d+", out.split("=", 1)[1])] if "=" in out else []
        return tuple(values[:4]) if len(values) >= 4 else None

    def add_panel(self, height):
        """A panel of that height along the top of the screen, reserved from
        the work area; returns once the window manager has taken it off."""
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "panel.py")
        self._spawn([sys.executable, script, str(height)], stdout=subprocess.DEVNULL)
        return wait_for("a work area below a %d px panel" % height,
                        lambda: (self.work_area() or (0, 0))[1] == height and self.work_area(), timeout=10)

    def set_xft_dpi(self, value):
        if value is None:
            self.run(["xrdb", "-remove"], check=True, input="")
        else:
            self.run(["xrdb", "-merge"], check=True, input="Xft.dpi: %s\n" % value)

    def launch(self, program, args=(), env=None):
        """The program, its standard output and error sent to files and read
        once it ends: a pipe nobody reads while it runs would fill and stop
        the program in its next write."""
        environment = dict(self.env)
        environment.update(env or {})
        folder = tempfile.mkdtemp(prefix="program-", dir=self.tmp)
        paths = (os.path.join(folder, "stdout"), os.path.join(folder, "stderr"))
        with open(paths[0], "wb") as out, open(paths[1], "wb") as err:
            proc = self._spawn([program] + list(args), env=environment, stdout=out, stderr=err,
                               start_new_session=True)
        return Program(self, proc, paths)

    def xdotool(self, *args):
        return self.run(["xdotool"] + [str(a) for a in args], check=True)

    def key(self, name):
        self.xdotool("key", "--clearmodifiers", name)

    def click_at(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", 1)

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=True)

    def windows_of(self, pid, name=None):
        args = ["search", "--all", "--onlyvisible", "--pid", str(pid)]
        if name is not None:
            args += ["--name", "^" + re.escape(name) + "$"]
        out = self.run(["xdotool"] + args)
        return [int(w) for w in out.split()]

    def describe_windows(self, pid):
        """Each window of pid, shown or not, with its name and map state:
        what to show when a window was not found."""
        described = []
        for window in [int(w) for w in self.run(["xdotool", "search", "--pid", str(pid), "."]).split()]:
            name = self.run(["xdotool", "getwindowname", str(window)]).strip()
            info = self.run(["xwininfo", "-id", str(window)])
            state = re.search(r"Map State:\s+(\w+)", info)
            described.append("%d %r %s" % (window, name, state.group(1) if state else "?"))
        return described or "none"

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"]).strip()
        return int(out) if out.isdigit() else None

    def stacking(self):
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"])
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def geometry(self, window):
        """Client area and outer frame of a managed window, screen pixels."""
        info = self.run(["xwininfo", "-id", str(window)], check=True)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        w = int(re.search(r"Width:\s+(\d+)", info).group(1))
        h = int(re.search(r"Height:\s+(\d+)", info).group(1))
        extents = self.prop(window, "_NET_FRAME_EXTENTS")
        if "=" in extents:
            left, right, top, bottom = [int(v) for v in re.findall(r"\d+", extents.split("=", 1)[1])]
        else:
            left = right = top = bottom = 0  # no window manager, no frame
        return {"client": (x, y, w, h), "frame": (x - left, y - top, w + left + right, h + top + bottom),
                "extents": (left, right, top, bottom)}

    def prop(self, window, name):
        return self.run(["xprop", "-id", str(window), name], check=True)

    def press_close_box(self, window):
        """Clicks the close button on openbox's title bar of the window."""
        g = self.geometry(window)
        fx, fy, fw, fh = g["frame"]
        left, right, top, bottom = g["extents"]
        # openbox puts the close button last on the title bar, its centre half
        # a title height in from the frame's right edge.
        self.click_at(fx + fw - 1 - top // 2 - right // 2, fy + top // 2)

    # -- accessibility ----------------------------------------------------

    def atspi(self):
        if self._atspi is None:
            for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
                os.environ[name] = self.env[name]
            import pyatspi  # binds to the bus named above, so only now
            self._atspi = pyatspi
        return self._atspi


class BusMonitor:
    """dbus-monitor on one bus, writing into a file of the desktop's (a pipe
    left unread would fill while the test runs), read back with text()."""

    def __init__(self, desktop, address):
        self.address = address
        self.env = desktop.env
        self.path = os.path.join(tempfile.mkdtemp(prefix="monitor-", dir=desktop.tmp), "messages")
        with open(self.path, "wb") as out:
            self.proc = desktop._spawn(["dbus-monitor", "--address", address], stdout=out,
                                       stderr=subprocess.DEVNULL)
        # It sees nothing until the bus has made it a monitor.
        time.sleep(0.3)

    def text(self):
        with open(self.path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)

    def names_of(self, pid):
        """The unique names the process holds on this bus."""
        def call(method, *args):
            return subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply", "--type=method_call",
                                   "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus." + method] + list(args),
                                  env=self.env, capture_output=True, text=True, timeout=30).stdout
        names = re.findall(r'string "(:[\d.]+)"', call("ListNames"))
        return [name for name in names
                if re.search(r"uint32 %d$" % pid, call("GetConnectionUnixProcessID", "string:" + name).strip())]

    def messages_to(self, names):
        """The messages the monitor saw sent to one of those names, each as
        its header line (a broadcast signal is sent to no name)."""
        header = re.compile(r"(?:method call|method return|error|signal) .* destination=(\S+)")
        return [line for line in self.text().splitlines()
                if (found := header.match(line)) and found.group(1) in names]


class Program:
    """The program under test, with what a user sees of it."""

    def __init__(self, desktop, proc, output_paths=None):
        self.desktop = desktop
        self.proc = proc
        self.output_paths = output_paths

    @property
    def pid(self):
        return self.proc.pid

    def wait(self, timeout=10):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end within %s s" % timeout)
        self.stdout, self.stderr = (self._read_output(path) for path in self.output_paths)
        if self.stderr:
            # A debug build can write hundreds of kilobytes: the start says
            # what it is, and the checks below read it all.
            shown = self.stderr[:20000]
            more = "" if shown == self.stderr else "[... %d more characters]\n" % (len(self.stderr) - len(shown))
            sys.stderr.write("program's standard error:\n" + shown + more)
        for sign in ("Sanitizer", "runtime error:"):
            if sign in self.stderr:
                raise Failure("the sanitizers reported a fault (status %s)" % status)
        return status

    @staticmethod
    def _read_output(path):
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def window(self, title, timeout=10):
        try:
            found = wait_for("a window titled %r" % title,
                             lambda: self.alive_or_fail() and self.desktop.windows_of(self.pid, title), timeout)
        except Failure as failure:
            raise Failure("%s; the program's windows then: %s" % (failure, self.desktop.describe_windows(self.pid)))
        return found[0]

    def alive_or_fail(self):
        if not self.alive():
            self.wait(1)
            raise Failure("the program ended early with status %s; stderr: %s" % (self.proc.returncode, self.stderr))
        return True

    # AT-SPI views ---------------------------------------------------------

    def app(self):
        pyatspi = self.desktop.atspi()

        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            return None
        return wait_for("the program on the accessibility bus", find, timeout=10)

    def top_levels(self):
        app = self.app()
        app.clearCache()
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def find_top(self, name, role=None):
        for top in self.top_levels():
            try:
                if top.name == name and (role is None or role_is(top, role)):
                    return top
            except Exception:
                continue
        return None


def walk(node):
    yield node
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def role_is(node, role):
    """Whether node is of role, as at-spi's role enumeration names it
    ("PUSH_BUTTON"). Compared by number, which holds from one at-spi release
    to the next, where the role's printed name does not ("push button" is
    "button" in at-spi2-core 2.56)."""
    import pyatspi  # bound to the desktop's bus by the time a node exists
    return node.getRole() == getattr(pyatspi, "ROLE_" + role)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return node.name


# -- a Wayland desktop -------------------------------------------------------

def with_wayland_leaks_known(env, folder):
    """Points LeakSanitizer at the leaks Qt's Wayland plugin has of its own,
    beside the system's that the sanitizer lane already names (LeakSanitizer
    reads one file: the two are joined in folder)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wayland.lsan.supp")
    options = env.get("LSAN_OPTIONS", "")
    named = re.search(r"(?:^|:)suppressions=([^:]+)", options)
    if named:
        joined = os.path.join(folder, "lsan.supp")
        with open(joined, "w") as out:
            for part in (named.group(1), path):
                with open(part) as f:
                    out.write(f.read() + "\n")
        options = options.replace(named.group(0), "")
        path = joined
    # Debian's libraries keep no frame pointers: only the slow unwinder
    # gets past libwayland to the frames the suppressions name.
    env["LSAN_OPTIONS"] = (options.strip(":") + ":" if options.strip(":") else "") + \
        "fast_unwind_on_malloc=0:print_suppressions=0:suppressions=" + path


class WaylandDesktop(Desktop):
    """A private weston on its headless backend, drawing with pixman so that
    its screenshooter has pixels to give, on its own socket in its own
    XDG_RUNTIME_DIR, with a session bus and (unless accessibility=False) the
    accessibility bus. No X
    server unless xwayland=True, and then only weston's own XWayland.

    weston runs with --debug: that lets the screenshooter in, and lets
    protocol() follow every request a client makes, seen from the
    compositor's side."""

    def __init__(self, scale=1, size=(1280, 1024), xwayland=False, xft_dpi=None, accessibility=True):
        super().__init__(dpi=96, xft_dpi=None, size=size, window_manager=False, accessibility=accessibility)
        self.scale = scale
        self.xwayland = xwayland
        self.resources_dpi = xft_dpi
        self.weston = None
        self.socket = None
        self.compositors = 0
        self.runtime = None
        self._protocol = None

    def _private_environment(self, more=()):
        """The caller's environment without any session's settings (and
        those named in more), with a runtime folder of this desktop's own."""
        base = dict(os.environ)
        for name in list(base):
            if name.startswith(("DBUS_", "AT_SPI", "QT_", "XDG_SESSION", "GTK_", "WAYLAND_") + tuple(more)) or name == "DISPLAY":
                del base[name]
        self.runtime = os.path.join(self.tmp, "run")
        os.mkdir(self.runtime, 0o700)
        return base

    def _start(self):
        base = self._private_environment()
        base.update({MARKER: self.token, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.tmp})
        if self.accessibility:
            base["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        with_wayland_leaks_known(base, self.tmp)
        self.env = base
        if self.resources_dpi is not None:
            # What a desktop without an X server leaves for X programs.
            with open(os.path.join(self.tmp, ".Xresources"), "w") as f:
                f.write("Xft.dpi: %s\n" % self.resources_dpi)

        self.new_compositor()

        self._start_buses()
        if self.accessibility:
            wait_for("the accessibility bus", self._accessibility_bus, timeout=10)
            self._start_registry()

    def new_compositor(self):
        """Starts the desktop's weston, or a fresh one in place of one the
        test killed, on a socket of its own; the buses go on."""
        self.compositors += 1
        self.socket = "galejo-%s-%d" % (self.token[:12], self.compositors)
        log_path = os.path.join(self.tmp, "weston.log")
        argv = ["weston", "--backend=headless-backend.so", "--use-pixman", "--no-config", "--debug",
                "--idle-time=0", "--socket=" + self.socket, "--log=" + log_path,
                "--width=%d" % self.size[0], "--height=%d" % self.size[1], "--scale=%d" % self.scale]
        if self.xwayland:
            argv.append("--xwayland")
        self.weston = self._spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait_serving("weston", log_path, 15)
        if self.xwayland:
            self._x_display_from_log("weston", log_path, r"xserver listening on display (:\d+)")

    def _wait_serving(self, name, log_path, timeout):
        """Until the compositor takes connections on its socket; should it
        end first, the failure quotes the end of its log."""
        path = os.path.join(self.runtime, self.socket)

        def serving():
            if self.weston.poll() is not None:
                with open(log_path, errors="replace") as log:
                    raise Failure("%s ended with %s: %s" % (name, self.weston.returncode, log.read()[-2000:]))
            return os.path.exists(path) and self._answers(path)
        wait_for("%s to take connections on %s" % (name, self.socket), serving, timeout=timeout)
        self.env["WAYLAND_DISPLAY"] = self.socket

    def _x_display_from_log(self, name, log_path, pattern):
        """The compositor's XWayland display, as its log names it."""
        def x_display():
            with open(log_path, errors="replace") as log:
                found = re.search(pattern, log.read())
            return found.group(1) if found else None
        self.display = wait_for("%s's XWayland display" % name, x_display, timeout=15)
        self.env["DISPLAY"] = self.display

    @staticmethod
    def _answers(path):
        import socket
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def _accessibility_bus(self):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"], env=self.env, capture_output=True, text=True)
        return out.returncode == 0 and "unix:" in out.stdout

    def stop(self):
        if self._protocol is not None:
            self._protocol.stop()
        super().stop()

    def kill_compositor(self, sig):
        os.killpg(self.weston.pid, sig)

    def atspi(self):
        if self._atspi is None:
            os.environ.pop("DISPLAY", None)
            for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY"):
                os.environ[name] = self.env[name]
            import pyatspi  # binds to the bus named above, so only now
            self._atspi = pyatspi
        return self._atspi

    def screenshot(self, path):
        """The whole output, from weston's screenshooter."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.tmp)
        subprocess.run(["weston-screenshooter"], env=self.env, cwd=folder, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shots = [f for f in os.listdir(folder) if f.endswith(".png")]
        if len(shots) != 1:
            raise Failure("the screenshooter left %r" % shots)
        shutil.move(os.path.join(folder, shots[0]), path)

    def protocol(self):
        """The compositor's log of every client's requests, from now on."""
        if self._protocol is None:
            self._protocol = ProtocolLog(self)
        return self._protocol


class SwayDesktop(WaylandDesktop):
    """A private sway on wlroots' headless backend: a compositor that draws
    frames itself (it offers xdg-decoration) and lets a test type through
    its virtual-keyboard protocol (wtype). sway will not run as root, so
    under root it runs as nobody, in a runtime folder of nobody's; clients
    started here still run as the caller, whom nobody's folder lets in."""

    def __init__(self):
        super().__init__()

    def _start(self):
        base = self._private_environment(["WLR_"])
        drop = []
        if os.geteuid() == 0:
            import pwd
            nobody = pwd.getpwnam("nobody")
            os.chown(self.runtime, nobody.pw_uid, nobody.pw_gid)
            os.chmod(self.tmp, 0o755)
            drop = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid, "--clear-groups"]
        base.update({MARKER: self.token, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.tmp,
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        with_wayland_leaks_known(base, self.tmp)
        self.env = base
        config = os.path.join(self.tmp, "sway.config")
        open(config, "w").close()
        log_path = os.path.join(self.tmp, "sway.log")
        sway_env = dict(base, WLR_BACKENDS="headless", WLR_RENDERER="pixman", WLR_LIBINPUT_NO_DEVICES="1")
        self.weston = self._spawn(drop + ["sway", "-c", config], env=sway_env, stdout=subprocess.DEVNULL,
                                  stderr=open(log_path, "w"))

        def serving():
            if self.weston.poll() is not None:
                with open(log_path, errors="replace") as log:
                    raise Failure("sway ended with %s: %s" % (self.weston.returncode, log.read()[-2000:]))
            sockets = [f for f in os.listdir(self.runtime) if re.fullmatch(r"wayland-\d+", f)]
            return sockets[0] if sockets and self._answers(os.path.join(self.runtime, sockets[0])) else None
        self.socket = wait_for("sway to take connections", serving, timeout=15)
        self.env["WAYLAND_DISPLAY"] = self.socket
        self._start_buses()
        wait_for("the accessibility bus", self._accessibility_bus, timeout=10)
        self._start_registry()

    def type_key(self, name):
        """One key pressed and let go on a keyboard of its own; wtype waits
        first, so that the keyboard has the focus before the key goes down."""
        subprocess.run(["wtype", "-s", "200", "-k", name], env=self.env, check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def screenshot(self, path):
        raise Failure("no screenshooter on sway here")

    def protocol(self):
        raise Failure("no protocol log on sway here")


class CompositorDesktop(WaylandDesktop):
    """A desktop's own compositor run headless, on its own socket in its own
    XDG_RUNTIME_DIR, with the session and accessibility buses up before it
    (both compositors talk to the session bus as they start):

    - "mutter": GNOME's, on a virtual monitor, with no X server unless
      xwayland=True; then the X display is its XWayland, which it manages
      as an X window manager too.
    - "kwin": KDE's, drawing its output into a window of an X server of the
      desktop's own (its X11 windowed backend), which only KWin is told of:
      the program sees no X display. Where there is no GPU, KWin 6 draws
      with QPainter, and then its virtual backend offers no screenshot
      service (KWin 5's did); that window is the output, and an X
      screenshot of it is what KWin drew. Debian's binary carries file
      capabilities, which a root session's bounding set may not allow: a
      copy without them is run.

    Neither has a protocol log a test can reach, nor mutter a screenshooter."""

    def __init__(self, compositor, xwayland=False, xft_dpi=None, scale=1):
        super().__init__(scale=scale, xwayland=xwayland, xft_dpi=xft_dpi)
        self.compositor = compositor
        self.output_display = None

    def _start(self):
        base = self._private_environment(["KDE_"])
        base.update({MARKER: self.token, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.tmp,
                     "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        with_wayland_leaks_known(base, self.tmp)
        self.env = base
        if self.resources_dpi is not None:
            with open(os.path.join(self.tmp, ".Xresources"), "w") as f:
                f.write("Xft.dpi: %s\n" % self.resources_dpi)
        self._start_buses()
        wait_for("the accessibility bus", self._accessibility_bus, timeout=10)
        self._start_registry()

        self.socket = "galejo-%s" % self.token[:12]
        log_path = os.path.join(self.tmp, self.compositor + ".log")
        width, height = self.size
        if self.compositor == "mutter":
            argv = ["mutter", "--headless", "--wayland", "--wayland-display", self.socket,
                    "--virtual-monitor", "%dx%d" % (width, height)]
            if not self.xwayland:
                argv.append("--no-x11")
            env = self.env
        elif self.compositor == "kwin":
            # Named as the original: its platform plugin looks for it by name.
            folder = os.path.join(self.tmp, "kwin")
            os.mkdir(folder)
            binary = os.path.join(folder, "kwin_wayland")
            shutil.copy(shutil.which("kwin_wayland"), binary)
            if self.xwayland:
                raise Failure("XWayland under KWin is not set up here")
            self._start_output_server()
            argv = [binary, "--x11-display", self.output_display, "--socket", self.socket, "--width", str(width),
                    "--height", str(height), "--scale", str(self.scale), "--no-lockscreen", "--no-global-shortcuts",
                    "--no-kactivities"]
            env = dict(self.env, DISPLAY=self.output_display)
        else:
            raise Failure("no compositor %r" % self.compositor)
        self.weston = self._spawn(argv, env=env, stdout=open(log_path, "w"), stderr=subprocess.STDOUT)
        self._wait_serving(self.compositor, log_path, 30)
        if self.xwayland:
            self._x_display_from_log(self.compositor, log_path, r"Using public X11 display (:\d+)")
            # Its XWayland lets in only the clients that hold its cookie.
            cookies = wait_for("%s's XWayland cookie" % self.compositor, lambda: [
                f for f in os.listdir(self.runtime) if f.startswith(".mutter-Xwaylandauth")], timeout=15)
            self.env["XAUTHORITY"] = os.path.join(self.runtime, cookies[0])
            wait_for("%s to manage the X screen" % self.compositor, self._managed, timeout=15)

    def _start_output_server(self):
        """The X server KWin draws its output on; kept out of the
        environment the program and the tests' clients get."""
        for attempt in range(20):
            if self._start_xvfb(free_display_number()):
                break
        else:
            raise Failure("no free display number for KWin's output")
        self.output_display = self.env.pop("DISPLAY")
        self.display = None

    def atspi(self):
        if self.xwayland:
            os.environ["XAUTHORITY"] = self.env["XAUTHORITY"]
            return Desktop.atspi(self)
        return WaylandDesktop.atspi(self)

    def screenshot(self, path):
        """Under XWayland, the X windows in their stacking order, each with
        its frame, on a grey screen: a rootless X server has no root window
        to take them from."""
        if self.compositor == "kwin" and not self.xwayland:
            return self._kwin_screenshot(path)
        if not self.xwayland:
            raise Failure("no screenshooter on %s here" % self.compositor)
        argv = ["convert", "-size", "%dx%d" % self.size, "xc:gray50"]
        for number, window in enumerate(self.stacking()):
            x, y, _, _ = self.geometry(window)["frame"]
            part = os.path.join(self.tmp, "window-%d.png" % number)
            if subprocess.run(["import", "-frame", "-window", str(window), part], env=self.env,
                              capture_output=True).returncode == 0:
                argv += [part, "-geometry", "%+d%+d" % (x, y), "-composite"]
        self.run(argv + [path], check=True)

    def _kwin_screenshot(self, path):
        """The output as KWin drew it into its window, the only one on its X
        server, at the screen's corner."""
        width, height = self.size
        argv = ["import", "-window", "root", "-crop", "%dx%d+0+0" % (width * self.scale, height * self.scale),
                "+repage", path]
        subprocess.run(argv, env=dict(self.env, DISPLAY=self.output_display), check=True, timeout=20,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def press_close_box(self, window):
        """Under XWayland the frame is mutter's, which takes no input from an
        X client: the window is closed the way its close box closes it, by
        asking the window manager (_NET_CLOSE_WINDOW)."""
        if not self.xwayland:
            raise Failure("no close box a test can press on %s here" % self.compositor)
        self.run(["wmctrl", "-i", "-c", hex(window)], check=True)

    def protocol(self):
        raise Failure("no protocol log on %s here" % self.compositor)


# An object of a Wayland protocol log: "iface@id" up to libwayland 1.22 and
# weston 13, "iface#id" from libwayland 1.23 and weston 14 on; and a quoted
# string, where either character is only text.
WAYLAND_OBJECT = re.compile(r'"(?:[^"\\]|\\.)*"|\b(\w+)[@#](\d+)\b')


def wayland_objects_as_at(arguments):
    """A message's arguments with every object named iface@id, whichever
    way the log wrote it."""
    return WAYLAND_OBJECT.sub(lambda m: m.group(0) if m.group(1) is None else "%s@%s" % m.groups(), arguments)


class ProtocolLog:
    """weston's protocol dump, followed through weston-debug into a file (a
    pipe left unread would stall the compositor), with weston's own time
    stamps: the wall clock, to the millisecond. weston 14 names the
    client's process after its address, "(PID n)"."""

    LINE = re.compile(r"^\[(\d+-\d+-\d+ \d+:\d+:\d+\.\d+)\]\[proto\] client (0x[0-9a-f]+)(?: \(PID \d+\))? (rq|ev) "
                      r"(\w+)[@#](\d+)\.(\w+)\((.*)\)$")

    def __init__(self, desktop):
        self.path = os.path.join(desktop.tmp, "protocol.log")
        self.proc = desktop._spawn(["weston-debug", "proto"], stdout=open(self.path, "wb"), stderr=subprocess.DEVNULL)
        self._lines = []
        self._offset = 0

    def read(self):
        """Every whole line so far: (wall-clock time, client, kind, interface, object id, message, arguments)."""
        import datetime
        with open(self.path, "rb") as f:
            f.seek(self._offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        self._offset += end
        for raw in data[:end].decode(errors="replace").split("\n")[:-1]:
            found = self.LINE.match(raw)
            if found:
                when = datetime.datetime.strptime(found.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
                self._lines.append((when,) + found.groups()[1:6] + (wayland_objects_as_at(found.group(7)),))
        return self._lines

    def requests(self, client=None, message=None, since=0):
        """Requests from client (all clients without one) made at the
        wall-clock time since or later; weston's stamps are whole
        milliseconds, cut short."""
        return [line for line in self.read()
                if line[2] == "rq" and (client is None or line[1] == client) and (message is None or line[5] == message)
                and line[0] >= since - 0.001]

    def client_with_app_id(self, app_id, since=0):
        for line in self.requests(message="set_app_id", since=since):
            if line[6] == '"%s"' % app_id:
                return line[1]
        return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()

def main():
    """Runs one command on a private desktop and returns its status; for
    suites that are not written in Python:

        desktop.py [--no-accessibility] [--pid-file FILE] -- COMMAND [ARG...]

    The command finds the desktop in DISPLAY and DBUS_SESSION_BUS_ADDRESS.
    The desktop's servers are appended to FILE, so that a later step can end
    them should this one be killed before it could."""
    import argparse
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-accessibility", action="store_true")
    parser.add_argument("--pid-file")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    try:
        with Desktop(dpi=None, xft_dpi=None, accessibility=not args.no_accessibility) as desktop:
            if args.pid_file:
                with open(args.pid_file, "a") as f:
                    f.write("".join("%d\n" % proc.pid for proc in desktop.children))
            status = subprocess.run(command, env=desktop.env).returncode
    except Failure as failure:
        sys.stderr.write("desktop: %s\n" % failure)
        return 1
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
