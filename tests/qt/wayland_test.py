"""The desktop program on a Wayland compositor with no X server: a private
weston on its headless backend. There is no X input to send, so the program
is driven through AT-SPI actions and read back through AT-SPI; what it asks
of the compositor is read from weston's own protocol log, and what it shows
from weston's screenshooter. One scenario per run:

    wayland_test.py --list      the scenarios, one a line (ctest makes a test of each)
    wayland_test.py SCENARIO --program galejo --slow-clock libgalejo_slow_clock.so
                    [--release] [--screenshots DIR]
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "reliability"))
from alerts import frame_controls, open_boxes  # noqa: E402
from checks import check, equal  # noqa: E402
from desktop import (CompositorDesktop, Failure, SwayDesktop, WaylandDesktop, role_is, text_of, wait_for,  # noqa: E402
                     walk, wayland_objects_as_at)
from listener import Listener  # noqa: E402
import program_test as ui  # noqa: E402
from program_test import MAROON  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, HEADLINE, TITLE  # noqa: E402
from reliability_test import Run, end_after_loss  # noqa: E402
from scenarios import run_scenario  # noqa: E402

APP_ID = "galejo"
DESKTOP_ENTRY = os.path.join(HERE, "..", "..", "packaging", "galejo.desktop")


# -- what the program shows, seen through AT-SPI -------------------------------

class Window:
    """The main window as a reader sees it. On Wayland a window has no place
    on the screen that a client may know, so extents are relative to the
    window itself; the controls sit in the client area, inside the frame
    the program draws when the compositor draws none."""

    def __init__(self, program):
        self.program = program
        self.node = wait_for("the main window on the accessibility bus",
                             lambda: program.alive_or_fail() and program.find_top(TITLE, "FRAME"), timeout=15)
        self.close = frame_controls(self.node)
        nodes = [n for n in walk(self.node) if n not in self.close]
        self.label = ui.MainWindow._one(nodes, "LABEL")
        self.bar = ui.MainWindow._one(nodes, "PROGRESS_BAR")
        self.button = ui.MainWindow._one(nodes, "PUSH_BUTTON")
        self.client = self.label.parent

    def value(self):
        return self.bar.queryValue().currentValue

    @staticmethod
    def window_extents(node):
        e = node.queryComponent().getExtents(1)  # relative to the window
        return (e.x, e.y, e.width, e.height)

    def extents(self, node):
        """A control's rectangle in the client area."""
        x, y, w, h = self.window_extents(node)
        cx, cy, _, _ = self.window_extents(self.client)
        return (x - cx, y - cy, w, h)

    def client_size(self):
        return self.window_extents(self.client)[2:]

    def outer_size(self):
        return self.window_extents(self.node)[2:]


def press(node):
    """The control's own action, as a reader's user would trigger it."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check("Press" in names, "%s %r offers no press: %r" % (node.getRoleName(), node.name, names))
    action.doAction(names.index("Press"))


def alerts_now(program):
    """The program's open alerts as the accessibility bus shows them now,
    without waiting: none once the program has left the bus."""
    desktop = program.desktop.atspi().Registry.getDesktop(0)
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is None or app.get_process_id() != program.pid:
                continue
            tops = [app.getChildAtIndex(j) for j in range(app.childCount)]
            return [t for t in tops if t is not None and role_is(t, "ALERT")]
        except Exception:
            continue  # gone while we looked
    return []


def wait_box(program, text, count=1, timeout=10, framed=True):
    def probe():
        program.alive_or_fail()
        shown = open_boxes(program)
        return shown if len(shown) == count and shown[-1]["texts"] == [text] else None
    box = wait_for("a box saying %r" % text, probe, timeout)[-1]
    equal(box["caption"], "Alert!", "box caption")
    equal([b.name for b in box["buttons"]], ["OK"], "box buttons")
    equal(len(box["close"]), 1 if framed else 0, "close controls the program drew on the box's frame")
    return box


def dismiss(program, box, what, control="OK"):
    press(box["buttons"][0] if control == "OK" else box["close"][0])
    wait_for("%s to go" % what,
             lambda: program.alive_or_fail() and box["texts"] not in [b["texts"] for b in open_boxes(program)],
             timeout=5)


# -- what the program asks of the compositor ----------------------------------

def toplevels(log, client):
    """Each xdg_toplevel the client made, with what it asked for it. A
    toplevel's number is free again once it is gone, and the next box may
    well get it: a record starts where its toplevel is made."""
    made, current = [], {}
    for line in log.requests(client):
        _, _, _, interface, number, message, arguments = line
        for new in re.findall(r"new id xdg_toplevel@(\d+)", arguments):
            current[new] = {"number": new}
            made.append(current[new])
        if interface == "xdg_toplevel":
            if number not in current:
                current[number] = {"number": number}
                made.append(current[number])
            current[number].setdefault(message, []).append(arguments)
    return made


def check_requests(log, window_size):
    """The title, the app id, a fixed size (the window's with its frame),
    and the boxes parented to the window."""
    client = wait_for("the program's app id in the protocol log", lambda: log.client_with_app_id(APP_ID),
                      timeout=10)
    tops = toplevels(log, client)
    main = [t for t in tops if t.get("set_title") == ['"%s"' % TITLE]]
    equal(len(main), 1, "toplevels titled %r" % TITLE)
    main = main[0]
    equal(main.get("set_app_id"), ['"%s"' % APP_ID], "the window's app id")
    size = "%d, %d" % window_size
    equal((main.get("set_min_size", [None])[-1], main.get("set_max_size", [None])[-1]), (size, size),
          "the window's minimum and maximum size")
    number = main["number"]
    boxes = [t for t in tops if t.get("set_title") == ['"Alert!"']]
    check(boxes, "no box toplevel in the protocol log")
    for box in boxes:
        equal(box.get("set_parent"), ["xdg_toplevel@%s" % number], "a box's parent")
        equal(box.get("set_app_id"), ['"%s"' % APP_ID], "a box's app id")
    return client


class ClientDebugLog:
    """The program's own requests as libwayland prints them for it
    (WAYLAND_DEBUG=client), read as ProtocolLog reads weston's: on a
    compositor with no protocol log a test can follow. Each line starts with
    its time: milliseconds ("[1234567.890]") up to libwayland 1.25, the
    time of day ("[20:34:52.911743]") from 1.26 on."""

    LINE = re.compile(r"^\[\s*(?:\d+:\d+:\d+\.\d+|[\d.]+)\]\s+(?:\{[^}]*\}\s+)?-> (\w+)[@#](\d+)\.(\w+)\((.*)\)$")

    def __init__(self, text):
        self.lines = []
        for raw in text.splitlines():
            found = self.LINE.match(raw.strip())
            if found:
                self.lines.append((0, "program", "rq") + found.groups()[:3] + (wayland_objects_as_at(found.group(4)),))

    def requests(self, client=None, message=None, since=0):
        return [line for line in self.lines if message is None or line[5] == message]

    def client_with_app_id(self, app_id, since=0):
        return "program" if any(line[6] == '"%s"' % app_id for line in self.requests(message="set_app_id")) else None


def desktop_entry_name():
    return os.path.splitext(os.path.basename(DESKTOP_ENTRY))[0]


# -- what the program looks like on the output --------------------------------

def screen_pixels(path):
    out = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout
    w, h = [int(v) for v in out.split()]
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    equal(len(raw), w * h * 3, "screenshot size")
    return w, h, raw


def light_regions(w, h, raw, top=0, step=4):
    """Rectangles (x, y, w, h) of the light areas of the screen: the windows
    on weston's patterned background. Coarse: cells of step pixels."""
    cols, rows = w // step, h // step
    light = bytearray(cols * rows)
    for r in range(top // step + 1, rows):
        for c in range(cols):
            i = ((r * step) * w + c * step) * 3
            light[r * cols + c] = raw[i] > 200 and raw[i + 1] > 200 and raw[i + 2] > 200
    seen = bytearray(cols * rows)
    regions = []
    for start in range(cols * rows):
        if not light[start] or seen[start]:
            continue
        stack, cells = [start], []
        seen[start] = 1
        while stack:
            cell = stack.pop()
            cells.append(cell)
            r, c = divmod(cell, cols)
            for nr, nc in ((r - 1, c), (r + 1, c), (r, c - 1), (r, c + 1)):
                if 0 <= nr < rows and 0 <= nc < cols and light[nr * cols + nc] and not seen[nr * cols + nc]:
                    seen[nr * cols + nc] = 1
                    stack.append(nr * cols + nc)
        if len(cells) > 100:
            xs = [c % cols for c in cells]
            ys = [c // cols for c in cells]
            regions.append((min(xs) * step, min(ys) * step, (max(xs) - min(xs) + 1) * step,
                            (max(ys) - min(ys) + 1) * step))
    # Areas parted only by a line (a frame's title bar and its body, a
    # button's face inside the window) are one window.
    def near(a, b, slack=8):
        return (a[0] - slack < b[0] + b[2] and b[0] - slack < a[0] + a[2] and
                a[1] - slack < b[1] + b[3] and b[1] - slack < a[1] + a[3])
    merged = True
    while merged:
        merged = False
        for i in range(len(regions)):
            for j in range(i + 1, len(regions)):
                if near(regions[i], regions[j]):
                    regions[i] = bounding([regions[i], regions[j]])
                    del regions[j]
                    merged = True
                    break
            if merged:
                break
    return regions


def bounding(rects):
    left = min(r[0] for r in rects)
    top = min(r[1] for r in rects)
    return (left, top, max(r[0] + r[2] for r in rects) - left, max(r[1] + r[3] for r in rects) - top)


def maroon_box(w, raw, rect):
    x0, y0, rw, rh = rect
    xs, ys = [], []
    for y in range(y0, y0 + rh):
        for x in range(x0, x0 + rw):
            i = (y * w + x) * 3
            if (raw[i], raw[i + 1], raw[i + 2]) == MAROON:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def runs_of(row, colour):
    """(start, length) of each run of colour along a row of pixels."""
    found, start = [], None
    for x, px in enumerate(row + [None]):
        if px == colour and start is None:
            start = x
        elif px != colour and start is not None:
            found.append((start, x - start))
            start = None
    return found


def check_shot(path, scale, headline_em, bar_height):
    """The headline in maroon, as tall as its em makes it, and under it a
    segmented bar: equal blocks with equal gaps. Sizes in device pixels are
    the window's times the output's scale."""
    w, h, raw = screen_pixels(path)
    regions = [r for r in light_regions(w, h, raw, top=40 * scale) if maroon_box(w, raw, r)]
    equal(len(regions), 1, "windows with a maroon headline on the output")
    window = regions[0]
    mx, my, mw, mh = maroon_box(w, raw, window)
    expected = 0.88 * headline_em * scale
    check(abs(mh - expected) <= 2.5 * scale, "headline ink %d px tall, expected about %.0f" % (mh, expected))
    check(mw > 10 * mh, "the headline is %d px wide for %d px of height: not a line of text" % (mw, mh))
    # The bar: the row through its blocks has the most runs of one colour.
    best = None
    wx, wy, ww, wh = window
    for y in range(my + mh, wy + wh):
        row = [tuple(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(wx, wx + ww)]
        colours = {px for px in row if max(px) - min(px) > 60}  # saturated: the highlight, not greys
        for colour in colours:
            runs = runs_of(row, colour)
            if best is None or len(runs) > len(best[1]):
                best = (y, runs, colour)
    check(best is not None and len(best[1]) >= 10, "no segmented bar under the headline")
    y, runs, colour = best
    widths = {length for _, length in runs[:-1]}  # the last block may be cut by the bar's end
    gaps = {b[0] - (a[0] + a[1]) for a, b in zip(runs, runs[1:])}
    # A block is two thirds of the bar's inner height (inside a 2 px well).
    equal(widths, {scale * max(2, (bar_height - 4) * 2 // 3)}, "block widths in the bar")
    equal(gaps, {2 * scale}, "gaps between the bar's blocks")
    return window


def shoot_window(desktop, path, scale, case):
    """The screen once the window alone is drawn on it, checked; a shot
    taken while the compositor was between frames is taken again."""
    last = []

    def drawn():
        desktop.screenshot(path)
        try:
            return check_shot(path, scale, case["headline_em"], case["bar"][3])
        except Failure as failure:
            last[:] = [failure]
            return None
    try:
        return wait_for("the window alone on the output", drawn, timeout=10, interval=0.2)
    except Failure:
        raise last[0] if last else Failure("no screenshot")


def save_crop(args, path, rect, name):
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        # The regions are found on a 4 px grid: take a little more.
        x, y, w, h = rect[0] - 4, rect[1] - 4, rect[2] + 8, rect[3] + 8
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                        os.path.join(args.screenshots, name)], check=True)


# -- scenarios -----------------------------------------------------------------

# The density rule under weston. The headless output claims a millimetre a
# pixel (25 dpi), which no screen has: the program takes 96. Xft.dpi, where
# the desktop leaves it in the X resources file, wins over the output. At
# scale 2 the window keeps its logical size and Qt draws it at twice that.
DENSITIES = {
    "output": dict(scale=1, xft=None, client=(293, 112), label=(23, 18, 253, 25), bar=(23, 59, 248, 13),
                   button=(217, 82, 55, 18), headline_em=22),
    "xft_144": dict(scale=1, xft=144, client=(453, 173), label=(36, 27, 390, 39), bar=(36, 91, 382, 20),
                    button=(335, 127, 85, 28), headline_em=34),
    "xft_120_scale_2": dict(scale=2, xft=120, client=(400, 153), label=(32, 24, 344, 34), bar=(32, 80, 337, 18),
                            button=(296, 112, 75, 25), headline_em=30),
}
# The boxes too follow the density: Qt is given it before it starts. The
# layout is the X11 table's rule worked from the font file.
DENSITIES["xft_240"] = dict(ui.designed_layout(240), scale=1, xft=240, size=(2048, 1536),
                            headline_em=ui.mul_div(30, ui.font_cell_height(ui.mul_div(13, 240, 120)), 15))
DENSITY_OF = {"output": 96, "xft_144": 144, "xft_120_scale_2": 120, "xft_240": 240}


def check_frame(main, case):
    """weston draws no frames: the program's own has one control, a close
    box, and no minimise or maximise; the client area sits inside it."""
    equal(len(main.close), 1, "close controls on the window's frame")
    names = sorted(n.name for n in walk(main.node) if role_is(n, "PUSH_BUTTON"))
    equal(names, ["Close", "Exit"], "buttons in the window with its frame")
    outer, inner = main.outer_size(), main.client_size()
    check(outer[0] > inner[0] and outer[1] > inner[1], "no frame round the client area: %r, %r" % (outer, inner))


def check_layout(main, case):
    equal(main.client_size(), case["client"], "client area")
    equal(main.extents(main.label), case["label"], "Label1 bounds")
    equal(main.extents(main.bar), case["bar"], "ProgressBar1 bounds")
    equal(main.extents(main.button), case["button"], "Button1 bounds")


def typical_run(args):
    """Window, alerts in order over a full bar, each dismissed through its
    OK, the screen checked, then Exit and its alert end the program."""
    case = DENSITIES["output"]
    with WaylandDesktop() as desktop:
        log = desktop.protocol()
        program = desktop.launch(args.program)
        main = Window(program)
        check_layout(main, case)
        equal(text_of(main.label), HEADLINE, "headline")
        equal(main.button.name, "Exit", "button caption")
        bar = main.bar.queryValue()
        equal((bar.minimumValue, bar.maximumValue), (0.0, 100.0), "bar range")

        box = wait_box(program, ALERTS[0])
        equal(main.value(), 100.0, "bar value when alert 1 opens")
        # Widgets draw into shared memory: with the window and a box up, no
        # GPU driver (Mesa's EGL, its DRI driver, gbm, LLVM: tens of MiB) is
        # loaded. Qt links the dispatchers in front of them (libEGL, libGLX)
        # whatever it draws with.
        with open("/proc/%d/maps" % program.pid) as maps:
            gpu = sorted({line.split()[-1] for line in maps
                          if re.search(r"/(libEGL_mesa|libGLX_mesa|libgbm|libLLVM|libgallium)|/dri/", line)})
        equal(gpu, [], "GPU drivers mapped with a box open")
        client = check_requests(log, main.outer_size())
        check_frame(main, case)
        equal(desktop_entry_name(), APP_ID, "the desktop entry the app id names")
        shot = os.path.join(desktop.tmp, "alert.png")

        def alert_drawn():
            # The window with its headline, and one more: the alert.
            desktop.screenshot(shot)
            w, h, raw = screen_pixels(shot)
            regions = light_regions(w, h, raw, top=40)
            others = [r for r in regions if not maroon_box(w, raw, r)]
            return others if len(regions) == 2 and len(others) == 1 else None
        alert = wait_for("alert 1 beside the window on the output", alert_drawn, timeout=10, interval=0.2)
        save_crop(args, shot, alert[0], "wayland-alert.png")

        # Exit pressed under alert 1 does nothing: the window takes no input.
        press(main.button)
        time.sleep(0.3)
        equal([b["texts"] for b in open_boxes(program)], [[ALERTS[0]]], "boxes after pressing Exit under alert 1")
        # OK three times, then the frame's close box, as a reader's user
        # may dismiss a box.
        for i, (text, control) in enumerate(zip(ALERTS, ["OK", "OK", "OK", "close"])):
            box = wait_box(program, text)
            dismiss(program, box, "alert %d" % (i + 1), control)
        time.sleep(0.5)
        equal(open_boxes(program), [], "boxes after alert 4")
        check(program.alive(), "the program ended after alert 4")
        equal(main.value(), 100.0, "bar value after alert 4")

        shot = os.path.join(desktop.tmp, "window.png")
        window = shoot_window(desktop, shot, 1, case)
        save_crop(args, shot, window, "wayland-window.png")

        press(main.button)
        box = wait_box(program, EXIT_ALERT)
        check(program.find_top(TITLE, "FRAME"), "the window went before the Exit alert was dismissed")
        press(box["buttons"][0])
        t_pressed = time.monotonic()
        equal(program.wait(), 0, "exit status")
        print("ended %.3f s after OK; the program's client was %s" % (time.monotonic() - t_pressed, client))


def exit_at_once(args):
    """Exit while the bar fills: its alert at once, the bar still moving
    under it, alerts 1 to 4 over it when the bar is full, and then its OK
    ends the process with status 0. (A press through AT-SPI is a button's
    animated click, which the slowed clock stretches to two seconds: too
    slow to land on the Exit alert before the bar fills.)"""
    with WaylandDesktop() as desktop:
        program = desktop.launch(args.program, env=ui.slow(args))
        main = Window(program)
        ui.check_clock_is_slow(main)
        press(main.button)
        box = wait_box(program, EXIT_ALERT)
        at_alert = main.value()
        check(at_alert < 100, "the bar was full (%s) when the Exit alert opened: Exit came too late" % at_alert)
        wait_for("the bar to keep filling under the Exit alert", lambda: main.value() > at_alert, timeout=5)
        for i, text in enumerate(ALERTS):
            box = wait_box(program, text, count=2, timeout=15)
            equal(open_boxes(program)[0]["texts"], [EXIT_ALERT], "the box under alert %d" % (i + 1))
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
            dismiss(program, box, "alert %d" % (i + 1))
        press(wait_box(program, EXIT_ALERT)["buttons"][0])
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")


def late_reader(args):
    """A screen reader that starts while alert 1 is open, on a desktop where
    only the session bus's accessibility service names the accessibility
    bus: until then the program is on no bus; then it looks the bus up,
    joins it, and alert 1 and the alerts after it are read there. (weston's
    headless seat gives no window the keyboard, so no window is ever
    activated for a reader to hear.)"""
    with WaylandDesktop() as desktop:
        desktop.env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")
        program = desktop.launch(args.program)
        # Nobody asked for accessibility: nothing shows the boxes but the
        # screen, and the bar is full long before this.
        time.sleep(1.5)
        check(not alerts_now(program), "the program is on the accessibility bus with no reader to ask for it")
        reader = Listener(desktop.env)
        try:
            box = wait_box(program, ALERTS[0])
            dismiss(program, box, "alert 1")
            for i, text in enumerate(ALERTS[1:], start=2):
                dismiss(program, wait_box(program, text), "alert %d" % i)
        finally:
            reader.stop()
        press(Window(program).button)
        press(wait_box(program, EXIT_ALERT)["buttons"][0])
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")


def close_while_filling(args):
    """The frame's close box while the bar fills ends the program quietly,
    without a box."""
    with WaylandDesktop() as desktop:
        program = desktop.launch(args.program, env=ui.slow(args))
        main = Window(program)
        seen, t_seen = ui.check_clock_is_slow(main)
        press(main.close[0])
        t_sent = time.monotonic()
        # Watched without waiting on the bus: the program leaves it on its
        # way out, and a sanitizer build's exit takes a while.
        while program.alive():
            check(not alerts_now(program), "a box opened after the close box was pressed")
            check(time.monotonic() - t_sent < 10, "the close box did not end the program")
            time.sleep(0.01)
        reach = seen + ui.STEP * ui.max_ticks(time.monotonic() - t_seen)
        check(reach < 100, "the bar was at %s and could have filled before the close landed" % seen)
        equal(program.wait(), 0, "exit status")


def density(args, name):
    case = DENSITIES[name]
    with WaylandDesktop(scale=case["scale"], xft_dpi=case["xft"], size=case.get("size", (1280, 1024))) as desktop:
        log = desktop.protocol()
        program = desktop.launch(args.program)
        main = Window(program)
        check_layout(main, case)
        alert1 = check_alert_size(wait_box(program, ALERTS[0]), DENSITY_OF[name], True)
        for i, text in enumerate(ALERTS):
            dismiss(program, wait_box(program, text), "alert %d" % (i + 1))
        client = log.client_with_app_id(APP_ID)
        scales = {line[6] for line in log.requests(client, "set_buffer_scale")}
        equal(scales, {str(case["scale"])}, "buffer scales the program drew at")
        shoot_window(desktop, os.path.join(desktop.tmp, "scaled.png"), case["scale"], case)
        press(main.button)
        exit_box = wait_box(program, EXIT_ALERT)
        check_alert_lines(alert1, exit_box)
        press(exit_box["buttons"][0])
        equal(program.wait(), 0, "exit status")
        print("%s: client area %dx%d, alert 1 %dx%d, drawn at scale %d"
              % ((name,) + case["client"] + alert1[:2] + (case["scale"],)))


def xwayland(args):
    """With weston's XWayland up, the program is an X11 client: its window
    is an X window, and no Wayland toplevel of its own shows."""
    with WaylandDesktop(xwayland=True) as desktop:
        log = desktop.protocol()
        program = desktop.launch(args.program)
        xid = program.window(TITLE, timeout=20)
        wm_class = desktop.prop(xid, "WM_CLASS")
        check('"galejo"' in wm_class, "the X window's class: %s" % wm_class)
        main = Window(program)
        # The X server's window manager draws the frames there.
        equal(main.close, [], "close controls the program drew on the window's frame")
        for i, text in enumerate(ALERTS):
            dismiss(program, wait_box(program, text, framed=False), "alert %d" % (i + 1))
        equal(log.client_with_app_id(APP_ID), None, "a Wayland client with the program's app id")
        press(main.button)
        press(wait_box(program, EXIT_ALERT, framed=False)["buttons"][0])
        equal(program.wait(), 0, "exit status")


LOSSES = {"filling_kill": ("filling", signal.SIGKILL), "filling_term": ("filling", signal.SIGTERM),
          "alert_kill": ("an alert is open", signal.SIGKILL), "alert_term": ("an alert is open", signal.SIGTERM)}


def lost_compositor(args, name):
    """weston killed while the bar fills or while alert 1 is open: one line
    naming the display, status 1 within a second, no signal, no core."""
    moment, sig = LOSSES[name]
    with WaylandDesktop() as desktop:
        program = Run(desktop, env=ui.slow(args) if moment == "filling" else {}, program=args.program)
        main = Window(program)
        if moment == "filling":
            check(main.value() < 100 and not open_boxes(program), "the bar is full already")
        else:
            wait_box(program, ALERTS[0])
        end_after_loss(program, lambda: desktop.kill_compositor(sig),
                       "weston killed with %s while %s" % (signal.Signals(sig).name, moment),
                       "galejo: lost the connection to Wayland display %s\n" % desktop.socket)


def stopped_compositor(args):
    """A compositor that takes the connection and never answers: one line
    after the check gives up, not a program hanging at start."""
    with WaylandDesktop() as desktop:
        desktop.kill_compositor(signal.SIGSTOP)
        try:
            env = {"DISPLAY": None}
            program = Run(desktop, env=env, program=args.program)
            t0 = time.monotonic()
            status = program.wait(15)
            took = time.monotonic() - t0
        finally:
            desktop.kill_compositor(signal.SIGCONT)
        equal(status, 1, "exit status")
        equal(program.stderr, "galejo: cannot open display: DISPLAY is not set; cannot open Wayland display %s: "
              "the compositor did not answer\n" % desktop.socket, "standard error")
        check(4 <= took <= 10, "the check gave up after %.1f s, not about 5" % took)


def keys_and_server_frames(args):
    """On a compositor that draws frames (sway): the program asks it to,
    draws none of its own, and Enter, space and Escape work as on X11: each
    dismisses an alert, space then presses the focused Exit, and Enter
    dismisses its alert."""
    with SwayDesktop() as desktop:
        program = Run(desktop, env={"WAYLAND_DEBUG": "client"}, program=args.program)
        main = Window(program)
        equal(main.close, [], "close controls the program drew on the window's frame")
        check_layout(main, DENSITIES["output"])
        for i, (text, key) in enumerate(zip(ALERTS, ["Return", "space", "Escape", "Return"])):
            box = wait_box(program, text, framed=False)
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
            desktop.type_key(key)
            wait_for("alert %d to go after %s" % (i + 1, key),
                     lambda: program.alive_or_fail() and box["texts"] not in [b["texts"] for b in open_boxes(program)],
                     timeout=5)
        time.sleep(0.5)
        equal(open_boxes(program), [], "boxes after alert 4")
        # Escape on the window does nothing; space presses the focused Exit.
        desktop.type_key("Escape")
        time.sleep(0.3)
        check(program.alive() and not open_boxes(program), "Escape did something")
        desktop.type_key("space")
        wait_box(program, EXIT_ALERT, framed=False)
        desktop.type_key("Return")
        equal(program.wait(), 0, "exit status")
        # The program's own side of the conversation, from libwayland.
        modes = re.findall(r"zxdg_toplevel_decoration_v1[@#]\d+\.configure\((\d)\)", program.stderr)
        check(modes and set(modes) == {"2"}, "frame modes the compositor gave: %r (2 is its own)" % modes)


def label_height(box):
    label = [n for n in walk(box["node"]) if role_is(n, "LABEL") and text_of(n)][0]
    return Window.window_extents(label)[3]


def check_alert_size(box, density, framed):
    """Alert 1 as the density makes it: its limit's width (and the frame
    round it, where the program draws one). Its label's height, for
    check_alert_lines."""
    width, height = Window.window_extents(box["node"])[2:]
    frame = 2 if framed else 0
    equal(width, ui.mul_div(ui.BOX_WIDTH_AT_120, density, 120) + frame, "width of alert 1 at %d dpi" % density)
    return width, height, label_height(box)


def check_alert_lines(alert1, exit_box):
    """Alert 1's text in two lines: its label twice as tall as the one line
    of the Exit alert's, in the same font. (Qt's labels give readers no
    text interface to count lines by.)"""
    lines = alert1[2] / label_height(exit_box)
    check(abs(lines - ui.ALERT1_LINES) < 0.25, "alert 1's text is %.2f lines tall, expected %d"
          % (lines, ui.ALERT1_LINES))


# The compositors of the desktops users run, on Wayland. mutter offers no
# server-side frames: the program draws its own, whose close box must work.
# KWin offers them: the program draws none. Neither takes keys from a test
# (no virtual keyboard), so controls are pressed through AT-SPI; neither
# output gives a physical size, so the density is the fallback's, 96.
COMPOSITORS = {"mutter": dict(framed=True), "kwin": dict(framed=False)}


def compositor_case(args, name):
    framed = COMPOSITORS[name]["framed"]
    case = DENSITIES["output"]
    with CompositorDesktop(name) as desktop:
        program = desktop.launch(args.program)
        main = Window(program)
        check_layout(main, case)
        equal(text_of(main.label), HEADLINE, "headline")
        if framed:
            check_frame(main, case)
        else:
            equal(main.close, [], "close controls the program drew on the window's frame")
            equal(main.outer_size(), main.client_size(), "the window's size with what the program drew round it")
        shown = wait_box(program, ALERTS[0], framed=framed)
        equal(main.value(), 100.0, "bar value when alert 1 opens")
        size = check_alert_size(shown, 96, framed)
        if name == "kwin":
            shot = os.path.join(desktop.tmp, "alert.png")
            desktop.screenshot(shot)
            if args.screenshots:
                os.makedirs(args.screenshots, exist_ok=True)
                shutil.copy(shot, os.path.join(args.screenshots, "kwin-wayland-alert.png"))
        # The window takes no input while a box is open.
        press(main.button)
        time.sleep(0.3)
        equal([b["texts"] for b in open_boxes(program)], [[ALERTS[0]]], "boxes after pressing Exit under alert 1")
        controls = ["OK", "OK", "OK", "close" if framed else "OK"]
        for i, (text, control) in enumerate(zip(ALERTS, controls)):
            dismiss(program, wait_box(program, text, framed=framed), "alert %d" % (i + 1), control)
        time.sleep(0.3)
        equal(open_boxes(program), [], "boxes after alert 4")
        if name == "kwin":
            shot = os.path.join(desktop.tmp, "window.png")
            window = shoot_window(desktop, shot, 1, case)
            save_crop(args, shot, window, "kwin-wayland-window.png")
        press(main.button)
        exit_box = wait_box(program, EXIT_ALERT, framed=framed)
        check_alert_lines(size, exit_box)
        press(exit_box["buttons"][0])
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")
        # What the program asked of the compositor, from its own side of the
        # conversation (into a file: it is long).
        program = Run(desktop, env={"WAYLAND_DEBUG": "client"}, program=args.program)
        main = Window(program)
        for i, text in enumerate(ALERTS):
            dismiss(program, wait_box(program, text, framed=framed), "alert %d" % (i + 1))
        outer = main.outer_size()
        press(main.button)
        press(wait_box(program, EXIT_ALERT, framed=framed)["buttons"][0])
        equal(program.wait(), 0, "exit status with the program's requests logged")
        check_requests(ClientDebugLog(program.stderr), outer)
        modes = re.findall(r"zxdg_toplevel_decoration_v1[@#]\d+\.configure\((\d)\)", program.stderr)
        equal(set(modes), set() if framed else {"2"}, "frame modes the compositor gave (2 is its own)")
        if framed:
            # The frame's close box while the bar fills ends the program.
            program = desktop.launch(args.program, env=ui.slow(args))
            main = Window(program)
            ui.check_clock_is_slow(main)
            press(main.close[0])
            equal(program.wait(), 0, "exit status after the frame's close box")
        print("%s: alert 1 %dx%d, frames %s" % (name, size[0], size[1], "the program's" if framed else "KWin's"))


# Settings a Wayland session may carry that must change nothing.
HOSTILE = {
    "QT_QPA_PLATFORM": "xcb",
    "QT_WAYLAND_SHELL_INTEGRATION": "ivi-shell",
    "QT_WAYLAND_DECORATION": "no-such-decoration",
    "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION": "no-such-integration",
    "QT_WAYLAND_FORCE_DPI": "300",
    "QT_SCALE_FACTOR": "2",
    "QT_STYLE_OVERRIDE": "no-such-style",
    "WAYLAND_SOCKET": "99",
    "DISPLAY": "",
}


def hostile_environment(args):
    with WaylandDesktop() as desktop:
        program = Run(desktop, env=HOSTILE, program=args.program)
        main = Window(program)
        check_layout(main, DENSITIES["output"])
        for i, text in enumerate(ALERTS):
            dismiss(program, wait_box(program, text), "alert %d" % (i + 1))
        press(main.button)
        press(wait_box(program, EXIT_ALERT)["buttons"][0])
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")


SCENARIOS = {f.__name__: f for f in (typical_run, exit_at_once, late_reader, close_while_filling, xwayland,
                                      stopped_compositor, keys_and_server_frames, hostile_environment)}
SCENARIOS.update({"desktop_" + name: (lambda args, name=name: compositor_case(args, name)) for name in COMPOSITORS})
SCENARIOS.update({"density_" + name: (lambda args, name=name: density(args, name)) for name in DENSITIES})
SCENARIOS.update({"lost_compositor_" + name: (lambda args, name=name: lost_compositor(args, name)) for name in LOSSES})


def options(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--slow-clock", required=True)
    parser.add_argument("--release", action="store_true")
    parser.add_argument("--screenshots")


def main():
    run_scenario(SCENARIOS, options)


if __name__ == "__main__":
    main()
