"""The desktop program as a user meets it: on its own X server with openbox,
pressed with real keys and clicks, read back through AT-SPI, xwininfo and
xprop. One scenario per run:

    program_test.py SCENARIO --program galejo --no-timer-program galejo
                    --slow-clock libgalejo_slow_clock.so [--screenshots DIR]
    program_test.py --list      the scenarios, one a line (ctest makes a test of each)
"""

import contextlib
import ctypes
import ctypes.util
import os
import re
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from checks import check, equal  # noqa: E402
from desktop import (CompositorDesktop, Desktop, Failure, Skipped, free_display_number, role_is, text_of,  # noqa: E402
                     wait_for, walk, window_manager_missing)
from alerts import open_boxes as boxes  # noqa: E402
from icon_files import ico_images, same_pixel, window_icons  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, HEADLINE, TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402

MAROON = (0x80, 0x00, 0x00)
TICK_MS = 6
STEP = 3

# How much slower the program's clocks run in the scenarios that must act
# while the bar is still filling: a tick every 120 ms, full after about 4 s.
SLOWDOWN = 20


# -- what the program shows ----------------------------------------------

class MainWindow:
    def __init__(self, program):
        self.program = program
        self.xid = program.window(TITLE)
        self.node = wait_for("the main window on the accessibility bus",
                             lambda: program.find_top(TITLE), timeout=10)
        nodes = list(walk(self.node))
        self.label = self._one(nodes, "LABEL")
        self.bar = self._one(nodes, "PROGRESS_BAR")
        self.button = self._one(nodes, "PUSH_BUTTON")

    @staticmethod
    def _one(nodes, role):
        found = [n for n in nodes if role_is(n, role)]
        check(len(found) == 1, "expected one %s in the window, found %d" % (role, len(found)))
        return found[0]

    def value(self):
        return self.bar.queryValue().currentValue

    def client_origin(self):
        x, y, _, _ = self.program.desktop.geometry(self.xid)["client"]
        return x, y

    def bounds(self, node):
        """A control's rectangle relative to the window's client area."""
        e = node.queryComponent().getExtents(0)
        ox, oy = self.client_origin()
        return (e.x - ox, e.y - oy, e.width, e.height)

    def centre(self, node):
        e = node.queryComponent().getExtents(0)
        return e.x + e.width // 2, e.y + e.height // 2

    def focused(self, node):
        node.clearCache()
        return node.getState().contains(self.program.desktop.atspi().STATE_FOCUSED)


def box_windows(program, caption="Alert!"):
    return program.desktop.windows_of(program.pid, caption)


def wait_box(program, text, count=None, caption="Alert!", timeout=10):
    """Waits until the newest box shows text (and count boxes are open)."""
    def probe():
        program.alive_or_fail()
        open_boxes = boxes(program)
        if not open_boxes or open_boxes[-1]["texts"] != [text]:
            return None
        if count is not None and len(open_boxes) != count:
            return None
        windows = box_windows(program, caption)
        if len(windows) != len(open_boxes):
            return None
        return open_boxes
    open_boxes = wait_for("a box saying %r" % text, probe, timeout)
    box = open_boxes[-1]
    equal(box["caption"], caption, "box caption")
    equal([b.name for b in box["buttons"]], ["OK"], "box buttons")
    # The newest box is the one on top and the one taking the keys.
    windows = box_windows(program, caption)
    top = wait_for("the newest box to be active", lambda: _newest_active(program, windows), timeout=5)
    return box, top


def _newest_active(program, windows):
    active = program.desktop.active_window()
    stack = program.desktop.stacking()
    mine = [w for w in stack if w in windows]
    if mine and active == mine[-1]:
        return active
    return None


def check_window_frame(desktop, window, client_size):
    g = desktop.geometry(window)
    equal(g["frame"][:2], (322, 309), "outer frame top-left")
    equal(g["client"][2:], client_size, "client area size")
    hints = desktop.prop(window, "WM_NORMAL_HINTS")
    w, h = client_size
    check("program specified minimum size: %d by %d" % (w, h) in hints, "minimum size hint missing:\n" + hints)
    check("program specified maximum size: %d by %d" % (w, h) in hints, "maximum size hint missing:\n" + hints)
    motif = [int(v, 16) for v in re.findall(r"0x[0-9a-f]+", desktop.prop(window, "_MOTIF_WM_HINTS"))]
    check(len(motif) >= 3 and motif[0] & 3 == 3, "motif hints carry no functions and decorations: %r" % motif)
    functions, decorations = motif[1], motif[2]
    check(functions & 0x20, "motif functions lack close: %#x" % functions)
    check(not functions & (0x08 | 0x10), "motif functions allow minimize or maximize: %#x" % functions)
    check(decorations & 0x08 and decorations & 0x10, "motif decorations lack title or menu: %#x" % decorations)
    check(not decorations & (0x20 | 0x40), "motif decorations show minimize or maximize: %#x" % decorations)
    allowed = desktop.prop(window, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_CLOSE" in allowed, "the window manager offers no close: " + allowed)
    for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"):
        check(action not in allowed, "the window manager offers %s: %s" % (action, allowed))
    equal(desktop.prop(window, "_NET_WM_NAME").split("=", 1)[1].strip(), '"%s"' % TITLE, "title")


def pixels(desktop, path, rect):
    """The RGB pixels of a screen rectangle, row by row."""
    x, y, w, h = rect
    raw = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    equal(len(raw), w * h * 3, "cropped screenshot size")
    return [[tuple(raw[(r * w + c) * 3:(r * w + c) * 3 + 3]) for c in range(w)] for r in range(h)]


ICON_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "galejo.ico")


def check_icon(desktop, window):
    shown = window_icons(desktop, window)
    if not os.path.exists(ICON_FILE):
        equal(shown, {}, "window icons without an icon file")
        return
    images = ico_images(ICON_FILE)
    equal(sorted(shown), sorted(images), "window icon sizes")
    for size, (bpp, argb) in images.items():
        if argb is None:
            continue
        mismatched = [i for i, (a, b) in enumerate(zip(shown[size], argb)) if not same_pixel(a, b)]
        check(not mismatched, "window icon %dx%d differs from the file's %d-bit image at %d pixels"
              % (size[0], size[1], bpp, len(mismatched)))


def check_headline_ink(desktop, main, shot):
    """The headline is maroon, drawn from the label's left edge, opaque on
    the window colour, and as tall as a 30 pixel em makes it."""
    ox, oy = main.client_origin()
    lx, ly, lw, lh = main.bounds(main.label)
    grid = pixels(desktop, shot, (ox + lx, oy + ly, lw, lh))
    window_colour = pixels(desktop, shot, (ox + 2, oy + 2, 1, 1))[0][0]
    rows = [r for r, row in enumerate(grid) if MAROON in row]
    cols = [c for row in grid for c, px in enumerate(row) if px == MAROON]
    check(rows, "no maroon ink in the headline")
    ink_height = rows[-1] - rows[0] + 1
    # From the top of "O" to the foot of "g" in Liberation Serif: about 0.88 em.
    check(24 <= ink_height <= 28, "headline ink is %d px tall; a 30 px em gives 25-27" % ink_height)
    # The "O" starts about 7 px down (ascent 27 less its height), and the
    # line ends, trailing blank after it, short of the label's right edge.
    check(6 <= rows[0] <= 8, "headline ink starts %d px below the label's top, expected 6-8" % rows[0])
    check(min(cols) <= 3, "headline starts %d px from the label's left edge" % min(cols))
    check(320 <= max(cols) <= lw - 3, "headline ends at %d px of a %d px label" % (max(cols), lw))
    corners = [grid[0][-1], grid[-1][-1]]
    equal(corners, [window_colour, window_colour], "headline background at its right corners")


def save_shot(args, desktop, name):
    path = os.path.join(args.workdir, name)
    desktop.screenshot(path)
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)
        subprocess.run(["cp", path, os.path.join(args.screenshots, name)], check=True)
    return path


def crop_shot(args, desktop, name, rect):
    """Saves the part of the screen that shows one window with its frame."""
    path = save_shot(args, desktop, "screen-" + name)
    if args.screenshots:
        x, y, w, h = rect
        subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage",
                        os.path.join(args.screenshots, name)], check=True)
    return path


def slow(args):
    return {"LD_PRELOAD": args.slow_clock, "GALEJO_CLOCK_SLOWDOWN": str(SLOWDOWN),
            # The preloaded clock comes before the sanitizer runtime.
            "ASAN_OPTIONS": "verify_asan_link_order=0:" + os.environ.get("ASAN_OPTIONS", "")}


def max_ticks(seconds):
    """Most ticks a slowed program can deliver in that much real time."""
    return int(seconds * 1000 / (TICK_MS * SLOWDOWN)) + 1


def check_clock_is_slow(main):
    """The bound arguments below hold only if the preloaded clock works."""
    first, t0 = main.value(), time.monotonic()
    time.sleep(0.5)
    second, t1 = main.value(), time.monotonic()
    check(second > first, "the bar does not move (%s then %s)" % (first, second))
    check(second - first <= STEP * max_ticks(t1 - t0 + 0.05),
          "the bar went %s -> %s in %.2f s: the slowed clock is not in effect" % (first, second, t1 - t0))
    return second, t1


def ok_button_click(desktop, box):
    e = box["buttons"][0].queryComponent().getExtents(0)
    desktop.click_at(e.x + e.width // 2, e.y + e.height // 2)


def dismiss_alerts_with_keys(desktop, program, keys, first_count=1):
    for i, (text, key) in enumerate(zip(ALERTS, keys)):
        box, top = wait_box(program, text, count=first_count)
        check(not box["icon"], "alert %d shows an icon" % (i + 1))
        if key == "close box":
            desktop.press_close_box(top)
        else:
            desktop.key(key)
        wait_for("alert %d to go" % (i + 1),
                 lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)


# -- scenarios -------------------------------------------------------------

def typical_run(args):
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.program)
        main = MainWindow(program)
        check_window_frame(desktop, main.xid, (400, 153))
        equal(main.bounds(main.label), (32, 24, 344, 34), "Label1 bounds")
        equal(main.bounds(main.bar), (32, 80, 337, 18), "ProgressBar1 bounds")
        equal(main.bounds(main.button), (296, 112, 75, 25), "Button1 bounds")
        equal(text_of(main.label), HEADLINE, "headline")
        equal(main.button.name, "Exit", "button caption")
        bar = main.bar.queryValue()
        equal((bar.minimumValue, bar.maximumValue), (0.0, 100.0), "bar range")
        check_icon(desktop, main.xid)
        check(role_is(main.node, "FRAME"), "the window's role: %s" % main.node.getRoleName())

        # Alert 1 finds the bar full, and the bar stays so while boxes are up.
        box, top = wait_box(program, ALERTS[0], count=1)
        equal(main.value(), 100.0, "bar value when alert 1 opens")
        shot = crop_shot(args, desktop, "qt-alert.png", desktop.geometry(top)["frame"])

        # The window takes no click while a box is open.
        desktop.click_at(*main.centre(main.button))
        time.sleep(0.3)
        equal([b["texts"] for b in boxes(program)], [[ALERTS[0]]], "boxes after clicking Exit under alert 1")
        equal(main.value(), 100.0, "bar value under alert 1")

        # Each way to dismiss a box, one per alert.
        dismiss_alerts_with_keys(desktop, program, ["Return", "space", "Escape", "close box"])

        time.sleep(0.5)
        equal(boxes(program), [], "boxes after alert 4")
        check(program.alive(), "the program ended after alert 4")
        equal(main.value(), 100.0, "bar value after alert 4")
        wait_for("Exit to have the focus", lambda: main.focused(main.button), timeout=5)
        # Nothing else takes the focus: not Tab, not a click on the headline
        # or the bar; and Escape does nothing at all.
        desktop.key("Tab")
        desktop.click_at(*main.centre(main.label))
        desktop.click_at(*main.centre(main.bar))
        desktop.key("Escape")
        time.sleep(0.3)
        check(program.alive() and not boxes(program), "Tab, Escape or a click did something")
        check(main.focused(main.button), "Exit lost the focus")
        shot = crop_shot(args, desktop, "qt-window.png", desktop.geometry(main.xid)["frame"])
        check_headline_ink(desktop, main, shot)

        desktop.click_at(*main.centre(main.button))
        box, top = wait_box(program, EXIT_ALERT, count=1)
        check(desktop.windows_of(program.pid, TITLE), "the window went before the Exit alert was dismissed")
        ok_button_click(desktop, box)
        equal(program.wait(), 0, "exit status")


def close_while_filling(args):
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.program, env=slow(args))
        main = MainWindow(program)
        seen, t_seen = check_clock_is_slow(main)
        desktop.press_close_box(main.xid)
        t_sent = time.monotonic()
        # Watch for boxes until the program is gone.
        while program.alive():
            check(not box_windows(program), "a box opened after the close box was pressed")
            check(time.monotonic() - t_sent < 10, "the close box did not end the program")
            time.sleep(0.01)
        t_gone = time.monotonic()
        status = program.wait()
        # The bar cannot have gained more than this between our last look and
        # the end of the program; if that could have filled it, say so.
        reach = seen + STEP * max_ticks(t_gone - t_seen)
        check(reach < 100, "the bar was at %s and could have filled (up to %s) before the close landed: "
              "this run proves nothing" % (seen, reach))
        equal(status, 0, "exit status")
        print("closed with the bar at most at %s (seen %s)" % (reach, seen))


def enter_while_filling(args):
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.program, env=slow(args))
        xid = program.window(TITLE)
        wait_for("the window to be active", lambda: desktop.active_window() == xid, timeout=5)
        desktop.key("Return")
        main = MainWindow(program)
        box, _ = wait_box(program, EXIT_ALERT, count=1)
        seen = main.value()
        # The bar only grows, so a reading below full now means it was not
        # full when the key arrived.
        check(seen < 100, "the bar was full (%s) by the time the Exit alert showed: "
              "the key may have come too late" % seen)
        wait_for("the bar to keep filling under the Exit alert", lambda: main.value() > seen, timeout=5)
        # Alerts 1-4 stack over the Exit alert, then the Exit alert is back on top.
        for i, text in enumerate(ALERTS):
            box, top = wait_box(program, text, count=2, timeout=15)
            equal(boxes(program)[0]["texts"], [EXIT_ALERT], "the box under alert %d" % (i + 1))
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
            desktop.key("Return")
            wait_for("alert %d to go" % (i + 1), lambda: program.alive_or_fail() and top not in box_windows(program))
        box, top = wait_box(program, EXIT_ALERT, count=1)
        desktop.key("Return")
        equal(program.wait(), 0, "exit status")


# Enter with Shift, Ctrl or Alt held, on the main keys and the keypad.
MODIFIED_ENTERS = ["shift+Return", "ctrl+Return", "alt+Return", "ctrl+shift+Return", "shift+KP_Enter",
                   "ctrl+KP_Enter"]


def modified_enter(args):
    """None of the modified Enters presses the focused Exit. Space, held down
    after them, shows the button pressed once the program has taken every
    key before it, in order: no box open then means none of them opened one.
    Let go, Space presses Exit as it always did."""
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.program)
        main = MainWindow(program)
        dismiss_alerts_with_keys(desktop, program, ["Return"] * 4)
        wait_for("the window to be active", lambda: desktop.active_window() == main.xid, timeout=5)
        wait_for("Exit to have the focus", lambda: main.focused(main.button), timeout=5)
        for chord in MODIFIED_ENTERS:
            desktop.key(chord)
        desktop.xdotool("keydown", "space")
        pressed = desktop.atspi().STATE_PRESSED

        def pushed():
            main.button.clearCache()
            return program.alive_or_fail() and main.button.getState().contains(pressed)
        wait_for("Space to push Exit in", pushed, timeout=5)
        equal(len(box_windows(program)), 0, "boxes open after %s" % ", ".join(MODIFIED_ENTERS))
        desktop.xdotool("keyup", "space")
        wait_box(program, EXIT_ALERT, count=1)
        desktop.key("Return")
        equal(program.wait(), 0, "exit status")


def arguments_ignored(args):
    argv = ["-style", "fusion", "-platform", "offscreen", "--help", "-reverse", "-geometry", "200x100+10+10"]
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.program, argv)
        main = MainWindow(program)
        check_window_frame(desktop, main.xid, (400, 153))
        equal(main.bounds(main.button), (296, 112, 75, 25), "Button1 bounds")
        dismiss_alerts_with_keys(desktop, program, ["Return"] * 4)
        shot = save_shot(args, desktop, "arguments.png")
        check_headline_ink(desktop, main, shot)
        # Space presses the focused Exit just as a click does.
        wait_for("Exit to have the focus", lambda: main.focused(main.button), timeout=5)
        desktop.key("space")
        wait_box(program, EXIT_ALERT, count=1)
        desktop.key("Return")
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")


def font_file(family):
    """The file fontconfig picks for a family, asked the way Qt asks it."""
    fc = ctypes.CDLL(ctypes.util.find_library("fontconfig") or "libfontconfig.so.1")
    fc.FcNameParse.restype = ctypes.c_void_p
    fc.FcNameParse.argtypes = [ctypes.c_char_p]
    fc.FcConfigSubstitute.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
    fc.FcDefaultSubstitute.argtypes = [ctypes.c_void_p]
    fc.FcFontMatch.restype = ctypes.c_void_p
    fc.FcFontMatch.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
    fc.FcPatternGetString.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_char_p)]
    fc.FcPatternDestroy.argtypes = [ctypes.c_void_p]
    pattern = fc.FcNameParse(family.encode())
    fc.FcConfigSubstitute(None, pattern, 0)  # FcMatchPattern
    fc.FcDefaultSubstitute(pattern)
    result = ctypes.c_int()
    match = fc.FcFontMatch(None, pattern, ctypes.byref(result))
    check(match, "fontconfig matches no font for " + family)
    path = ctypes.c_char_p()
    check(fc.FcPatternGetString(match, b"file", 0, ctypes.byref(path)) == 0, "the match has no file")
    name = path.value.decode()
    fc.FcPatternDestroy(match)
    fc.FcPatternDestroy(pattern)
    return name


def font_cell_height(em, path=None):
    """Cell height of the face "Times New Roman" resolves to (or of the font
    file at path), computed from the font file's own tables: ascent and
    descent each rounded to pixels."""
    with open(path or font_file("Times New Roman"), "rb") as f:
        data = f.read()
    count = struct.unpack(">H", data[4:6])[0]
    tables = {}
    for i in range(count):
        tag, _, offset, _ = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
        tables[tag] = offset
    units = struct.unpack(">H", data[tables[b"head"] + 18:tables[b"head"] + 20])[0]
    ascent, descent = struct.unpack(">hh", data[tables[b"hhea"] + 4:tables[b"hhea"] + 8])

    def rnd(v):
        return int(v + 0.5)
    return rnd(ascent * em / units) + rnd(-descent * em / units)


# The two-stage rule worked by hand. Window font -13 at 120 dpi becomes
# MulDiv(-13, dpi, 120): -10 at 96 and -16 at 144. Liberation Serif's cell
# at those ems is 9+2 = 11 and 14+3 = 17 pixels: that is M, against the
# form's 15. Every rectangle then scales by M/15, edges rounded half away
# from zero, and the headline's -30 becomes MulDiv(-30, M, 15).
SCALING = {
    "scaling_96": dict(dpi=96, xft=96, em=10, M=11, client=(293, 112), label=(23, 18, 253, 25),
                       bar=(23, 59, 248, 13), button=(217, 82, 55, 18), headline_em=22),
    "scaling_144": dict(dpi=144, xft=144, em=16, M=17, client=(453, 173), label=(36, 27, 390, 39),
                        bar=(36, 91, 382, 20), button=(335, 127, 85, 28), headline_em=34),
    # No Xft.dpi resource: the density comes from the screen's physical size.
    "scaling_physical_144": dict(dpi=144, xft=None, em=16, M=17, client=(453, 173), label=(36, 27, 390, 39),
                                 bar=(36, 91, 382, 20), button=(335, 127, 85, 28), headline_em=34),
}


def scaling(args, case):
    # The form's own TextHeight 15 is this face's cell at its em of 13.
    equal(font_cell_height(13), 15, "cell height of Liberation Serif at 13 px")
    equal(font_cell_height(case["em"]), case["M"], "cell height of Liberation Serif at %d px" % case["em"])
    with Desktop(dpi=case["dpi"], xft_dpi=case["xft"]) as desktop:
        program = desktop.launch(args.program)
        main = MainWindow(program)
        check_window_frame(desktop, main.xid, case["client"])
        equal(main.bounds(main.label), case["label"], "Label1 bounds")
        equal(main.bounds(main.bar), case["bar"], "ProgressBar1 bounds")
        equal(main.bounds(main.button), case["button"], "Button1 bounds")
        dismiss_alerts_with_keys(desktop, program, ["Return"] * 4)
        shot = save_shot(args, desktop, "scaled.png")
        ox, oy = main.client_origin()
        lx, ly, lw, lh = main.bounds(main.label)
        grid = pixels(desktop, shot, (ox + lx, oy + ly, lw, lh))
        rows = [r for r, row in enumerate(grid) if MAROON in row]
        check(rows, "no maroon ink in the headline")
        ink = rows[-1] - rows[0] + 1
        expected = 0.88 * case["headline_em"]
        check(abs(ink - expected) <= 2.5, "headline ink %d px tall, expected about %.0f" % (ink, expected))
        desktop.press_close_box(main.xid)
        equal(program.wait(), 0, "exit status")


# -- the screen as outside input ----------------------------------------------

def mul_div(number, numerator, denominator):
    """number * numerator / denominator rounded half away from zero."""
    product = number * numerator
    magnitude = (abs(product) + abs(denominator) // 2) // abs(denominator)
    return -magnitude if (product < 0) != (denominator < 0) else magnitude


DESIGN = {"client": (400, 153), "label": (32, 24, 344, 34), "bar": (32, 80, 337, 18), "button": (296, 112, 75, 25)}


def designed_layout(dpi):
    """The two-stage rule worked from the font file: the window font scaled
    by dpi/120, then every box by M/15, M the scaled font's cell height."""
    if dpi == 120:
        return dict(DESIGN)
    m = font_cell_height(-mul_div(-13, dpi, 120))
    if m == 15:
        return dict(DESIGN)

    def box(b):
        left, top = mul_div(b[0], m, 15), mul_div(b[1], m, 15)
        return (left, top, mul_div(b[0] + b[2], m, 15) - left, mul_div(b[1] + b[3], m, 15) - top)
    return {"client": (mul_div(400, m, 15), mul_div(153, m, 15)), "label": box(DESIGN["label"]),
            "bar": box(DESIGN["bar"]), "button": box(DESIGN["button"])}


# Alert 1 at the design density: a box as wide as its limit, its text in
# this many lines. Every density keeps the lines and scales the width.
ALERT1_LINES = 2
BOX_WIDTH_AT_120 = 500
# Generous bounds that catch a runaway, not targets: the first alert comes
# within ALERT_WITHIN seconds (0.3 s when well: a start-up that waits out a
# bus's timeout, or a timer far slower than 6 ms, fails it), and the program
# never holds more than this.
ALERT_WITHIN = 10
MEMORY_LIMIT_KB = 400 * 1024

DEJAVU = "/usr/share/fonts/truetype/dejavu"

# What each screen is, and the density everything on it must follow.
# "dejavu" leaves the program one sans and one serif face, neither of them
# with the metrics of Times New Roman.
SCREENS = {
    "density_96": dict(dpi=96, xft=96, density=96),
    "density_120": dict(dpi=120, xft=120, density=120),
    "density_144": dict(dpi=144, xft=144, density=144),
    "density_192": dict(dpi=192, xft=192, density=192),
    "density_240": dict(dpi=240, xft=240, density=240, size=(2048, 1536)),
    "density_288": dict(dpi=288, xft=288, density=288, size=(2560, 1600)),
    "dejavu_only": dict(dpi=120, xft=120, density=120, fonts="dejavu"),
    # A resource that is junk, or that no screen could have, is no resource:
    # the screen's own resolution counts, for the window and the boxes alike.
    # It is set once the window manager runs, which would choke on it.
    "xft_junk": dict(dpi=100, late_xft="144abc", density=100),
    "xft_fraction": dict(dpi=100, late_xft="96.5", density=97),
    "xft_too_high": dict(dpi=100, late_xft="10000", density=100),
    "xft_far_too_high": dict(dpi=100, late_xft="100000", density=100),
    "xft_too_low": dict(dpi=100, late_xft="10", density=100),
    "no_resource_192": dict(dpi=192, xft=None, density=192, size=(2048, 1536)),
    "pseudocolor_8bit": dict(dpi=120, xft=120, depth=8),
}
DESKTOP_SCREENS = ["density_96", "density_120", "density_144", "density_192", "density_240", "density_288",
                   "dejavu_only"]


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("no VmHWM for %d" % pid)


def text_lines(grid, background):
    """Bands of rows with ink in them, separated by blank rows."""
    lines, inside = 0, False
    for row in grid:
        ink = any(sum(abs(a - b) for a, b in zip(px, background)) > 96 for px in row)
        if ink and not inside:
            lines += 1
        inside = ink
    return lines


def box_label(box):
    for n in walk(box["node"]):
        if role_is(n, "LABEL") and text_of(n):
            return n
    raise Failure("the box has no text label")


def dejavu_fonts(folder):
    """A fontconfig setup that knows one sans and one serif face only."""
    faces = os.path.join(folder, "faces")
    os.mkdir(faces)
    for name in ("DejaVuSans.ttf", "DejaVuSerif.ttf"):
        os.symlink(os.path.join(DEJAVU, name), os.path.join(faces, name))
    path = os.path.join(folder, "fonts.conf")
    with open(path, "w") as f:
        f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n<fontconfig>\n'
                '  <dir>%s</dir>\n  <cachedir>%s</cachedir>\n</fontconfig>\n' % (faces, os.path.join(folder, "cache")))
    return {"FONTCONFIG_FILE": path}


def refused_screen(args, desktop, case, launch):
    """An 8-bit screen: one line naming why, status 1, and no window. With no
    compositor either, the line names that as it does for a missing display."""
    program = launch({})
    status = program.wait(10)
    equal(status, 1, "exit status on a %d-bit screen" % case["depth"])
    equal(program.stderr, "galejo: cannot draw on display %s: its screen has %d-bit colour; at least 15 bits a "
          "pixel are needed; cannot open Wayland display wayland-0: No such file or directory\n"
          % (desktop.display, case["depth"]), "standard error")
    equal(program.stdout, "", "standard output")
    out = desktop.run(["xdotool", "search", "--all", "--pid", str(program.pid), "--name", "."])
    equal(out.split(), [], "windows of the refused program")
    print("%d-bit screen: status %d, %r" % (case["depth"], status, program.stderr))


def screen_case(args, name, launch=None):
    """The window and alert 1 on one screen of the table: sizes and lines read
    back, the headline's width, time and memory bounded, nothing printed.
    launch(env) starts the program on the desktop; the gui suite's does it
    with pipes, the reliability suite's with files."""
    case = SCREENS[name]
    with Desktop(dpi=case["dpi"], xft_dpi=case.get("xft"), size=case.get("size", (1280, 1024)),
                 depth=case.get("depth", 24)) as desktop:
        if "late_xft" in case:
            desktop.set_xft_dpi(case["late_xft"])
        if launch is None:
            def launch(env):
                return desktop.launch(args.program, env=env)
        else:
            launch = launch(desktop)
        if "depth" in case:
            refused_screen(args, desktop, case, launch)
            return
        env = dejavu_fonts(desktop.tmp) if case.get("fonts") == "dejavu" else {}
        started = time.monotonic()
        program = launch(env)
        main = MainWindow(program)
        density = case["density"]
        if case.get("fonts") == "dejavu":
            # Not rescaled at 120 dpi: only the headline grows, to its text,
            # as far as the window's client area reaches.
            want = dict(DESIGN)
            faces = [os.path.join(DEJAVU, f) for f in ("DejaVuSans.ttf", "DejaVuSerif.ttf")]
            cells = {font_cell_height(30, f) for f in faces}
            check(len(cells) == 1, "the two faces differ in cell height at 30 px: %s" % cells)
            want["label"] = (32, 24, 400 - 32, max(34, cells.pop()))
        else:
            want = designed_layout(density)
        check_window_frame(desktop, main.xid, want["client"])
        equal(main.bounds(main.label), want["label"], "Label1 bounds")
        equal(main.bounds(main.bar), want["bar"], "ProgressBar1 bounds")
        equal(main.bounds(main.button), want["button"], "Button1 bounds")
        equal(text_of(main.label), HEADLINE, "headline")

        box, top = wait_box(program, ALERTS[0], count=1, timeout=ALERT_WITHIN)
        took = time.monotonic() - started
        check(took < ALERT_WITHIN, "alert 1 came %.1f s after the start" % took)
        time.sleep(0.3)  # drawn, and its size settled
        g = desktop.geometry(top)
        width, height = g["client"][2:]
        label = box_label(box)
        e = label.queryComponent().getExtents(0)
        shot = save_shot(args, desktop, "screen-%s.png" % name)
        ox, oy = g["client"][:2]
        background = pixels(desktop, shot, (ox + 2, oy + 2, 1, 1))[0][0]
        # Bands of ink say little of the lines at a low density, where an
        # accent may touch the descenders of the line above; the count comes
        # from the layout, against the Exit alert's one line, further down.
        bands = text_lines(pixels(desktop, shot, (e.x, e.y, e.width, e.height)), background)
        ok = box["buttons"][0].queryComponent().getExtents(0)
        memory = peak_memory_kb(program.pid)
        print("%s: density %d, window %dx%d, label %r, alert 1 %dx%d, its text %d px tall in %d bands of ink, "
              "OK %dx%d, alert after %.2f s, peak memory %d kB"
              % (name, density, want["client"][0], want["client"][1], main.bounds(main.label), width, height,
                 e.height, bands, ok.width, ok.height, took, memory))
        if args.screenshots:
            crop_shot(args, desktop, "%s-alert.png" % name, g["frame"])
        equal(width, mul_div(BOX_WIDTH_AT_120, density, 120), "width of alert 1")
        # The button grows with the density, and is never narrower than the
        # style's own 80 pixels.
        check(abs(ok.width - max(80, mul_div(80, density, 120))) <= 2,
              "OK is %d px wide at %d dpi" % (ok.width, density))
        check(memory < MEMORY_LIMIT_KB, "peak memory %d kB" % memory)
        desktop.key("Return")
        wait_for("alert 1 to go", lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
        for i, text in enumerate(ALERTS[1:], 2):
            _, top = wait_box(program, text, count=1)
            desktop.key("Return")
            wait_for("alert %d to go" % i, lambda: program.alive_or_fail() and top not in box_windows(program),
                     timeout=5)
        wait_for("the window to be active", lambda: desktop.active_window() == main.xid, timeout=5)
        time.sleep(0.3)
        if args.screenshots:
            crop_shot(args, desktop, "%s-window.png" % name, desktop.geometry(main.xid)["frame"])
        if case.get("fonts") == "dejavu":
            # Cut only by the window's edge: ink runs up to the client area's end.
            shot = save_shot(args, desktop, "window-%s.png" % name)
            lx, ly, lw, lh = main.bounds(main.label)
            cx, cy = main.client_origin()
            grid = pixels(desktop, shot, (cx + lx, cy + ly, lw, lh))
            cols = [c for row in grid for c, px in enumerate(row) if px == MAROON]
            check(cols and max(cols) >= lw - 12, "the headline's ink ends at %s of %d px" % (max(cols or [0]), lw))
        # Exit, focused: its alert's one line, in the same font, measures
        # alert 1's text. (Qt's labels give readers no text interface to
        # count lines by.)
        desktop.key("Return")
        exit_box, top = wait_box(program, EXIT_ALERT, count=1)
        one_line = box_label(exit_box).queryComponent().getExtents(0).height
        lines = e.height / one_line
        check(abs(lines - ALERT1_LINES) < 0.25, "alert 1's text is %.2f lines tall (%d px, one line %d px), "
              "expected %d" % (lines, e.height, one_line, ALERT1_LINES))
        desktop.key("Return")
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")
        if getattr(args, "release", False):
            equal(program.stderr, "", "standard error")


def no_display(args):
    """Neither an X server nor a compositor: one line naming both, status 1."""
    # A display number nobody serves: no socket and no lock file.
    number = free_display_number()
    base = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
    with tempfile.TemporaryDirectory(prefix="galejo-runtime-") as runtime:
        # A socket file nobody listens on: what a compositor killed outright leaves.
        import socket
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(runtime, "wayland-stale"))
        stale.close()
        no_x = "galejo: cannot open display: DISPLAY is not set; "
        cases = [
            ("unset", {"XDG_RUNTIME_DIR": runtime},
             no_x + "cannot open Wayland display wayland-0: No such file or directory\n"),
            ("unreachable", {"DISPLAY": ":%d" % number, "WAYLAND_DISPLAY": "wayland-9", "XDG_RUNTIME_DIR": runtime},
             "galejo: cannot open display :%d; cannot open Wayland display wayland-9: No such file or directory\n"
             % number),
            ("without a runtime folder", {},
             no_x + "cannot open Wayland display wayland-0: XDG_RUNTIME_DIR is not set\n"),
            ("stale socket", {"WAYLAND_DISPLAY": "wayland-stale", "XDG_RUNTIME_DIR": runtime},
             no_x + "cannot open Wayland display wayland-stale: Connection refused\n"),
            ("absolute path", {"WAYLAND_DISPLAY": os.path.join(runtime, "none")},
             no_x + "cannot open Wayland display %s: No such file or directory\n" % os.path.join(runtime, "none")),
        ]
        for name, env, expected in cases:
            run_env = {k: v for k, v in base.items() if k != "XDG_RUNTIME_DIR"}
            run_env.update(env)
            result = subprocess.run([args.program], env=run_env, capture_output=True, text=True, timeout=30)
            equal(result.returncode, 1, "exit status with the display " + name)
            equal(result.stderr, expected, "standard error with the display " + name)
            equal(result.stdout, "", "standard output with the display " + name)


def error_box(args):
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(args.no_timer_program)
        box, top = wait_box(program, "No system timer is left for Timer1", count=1, caption="galejo")
        check(box["icon"], "the error box shows no icon")
        check(not desktop.windows_of(program.pid, TITLE), "the main window opened despite the error")
        crop_shot(args, desktop, "qt-error.png", desktop.geometry(top)["frame"])
        desktop.key("Return")
        equal(program.wait(), 1, "exit status")


def error_box_densities(args):
    """The start-up error box follows the density as the alerts do: at 288 dpi
    it is 288/120 times its size at 120, within the rounding of its text."""
    sizes = {}
    for dpi in (120, 288):
        with Desktop(dpi=dpi, size=(2560, 1600)) as desktop:
            program = desktop.launch(args.no_timer_program)
            top = wait_for("the error box", lambda: program.alive_or_fail() and desktop.windows_of(program.pid, "galejo"),
                           timeout=ALERT_WITHIN)[0]
            time.sleep(0.3)
            sizes[dpi] = desktop.geometry(top)["client"][2:]
            if args.screenshots:
                crop_shot(args, desktop, "error-%d.png" % dpi, desktop.geometry(top)["frame"])
            desktop.xdotool("windowactivate", "--sync", top)
            desktop.key("Return")
            equal(program.wait(), 1, "exit status at %d dpi" % dpi)
    print("error box: %r at 120 dpi, %r at 288" % (sizes[120], sizes[288]))
    for axis, what in ((0, "width"), (1, "height")):
        ratio = sizes[288][axis] / sizes[120][axis]
        check(abs(ratio - 2.4) <= 0.24, "the error box's %s grew %.2f times from 120 to 288 dpi" % (what, ratio))


# -- the desktops users run ----------------------------------------------------

# X11 window managers, each as its desktop runs it; a panel along the top
# takes 48 pixels off the work area, so that a box centred on the screen
# rather than on the work area shows.
DESKTOPS = ["openbox", "mutter", "kwin_x11", "xfwm4"]
PANEL = 48
PLACEMENT_SLACK = 3


def check_centred(desktop, window, area, what):
    """The window's frame centred on the work area, within the slack."""
    fx, fy, fw, fh = desktop.geometry(window)["frame"]
    ax, ay, aw, ah = area
    off = (fx + fw / 2 - (ax + aw / 2), fy + fh / 2 - (ay + ah / 2))
    check(max(abs(off[0]), abs(off[1])) <= PLACEMENT_SLACK,
          "%s's frame %r is %+.1f, %+.1f px off the centre of the work area %r" % (what, (fx, fy, fw, fh), off[0],
                                                                                    off[1], area))
    return off


def check_box_window(desktop, main, top, area, what):
    """A box: modal, parented to the window, a dialog, placed as Windows
    places a message box, and neither resized nor maximised."""
    equal(desktop.prop(top, "WM_TRANSIENT_FOR").split("#")[-1].strip(), hex(main), "%s's owner" % what)
    check("_NET_WM_STATE_MODAL" in desktop.prop(top, "_NET_WM_STATE"), "%s is not modal" % what)
    check("_NET_WM_WINDOW_TYPE_DIALOG" in desktop.prop(top, "_NET_WM_WINDOW_TYPE"), "%s is not a dialog" % what)
    allowed = desktop.prop(top, "_NET_WM_ALLOWED_ACTIONS")
    for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"):
        check(action not in allowed, "the window manager offers %s on %s" % (action, what))
    check("_NET_WM_ACTION_CLOSE" in allowed, "the window manager offers no close on %s" % what)
    return check_centred(desktop, top, area, what)


def desktop_case(args, manager, make_desktop=None):
    """The typical run under one window manager: the window as designed and
    where the description puts it, framed, with its hints, class and icon;
    every alert on its tick, modal, over the window and centred on the work
    area; Return, space, Escape and the frame's close box each dismiss one;
    Exit and its alert end the program with status 0 and not a word. Then a
    second run ends through the window's close box while the bar fills.
    A window manager this system's release cannot run on X11 skips."""
    if make_desktop is None:
        missing = window_manager_missing(manager)
        if missing:
            raise Skipped(missing)
    with (make_desktop or (lambda: Desktop(dpi=120, window_manager=manager)))() as desktop:
        # The density the desktop's settings give X programs, XWayland's too.
        desktop.set_xft_dpi(120)
        area = desktop.add_panel(PANEL)
        program = desktop.launch(args.program)
        main = MainWindow(program)
        check_window_frame(desktop, main.xid, (400, 153))
        check(desktop.geometry(main.xid)["extents"][2] > 0, "%s drew no title bar on the window" % manager)
        check('"galejo", "galejo"' in desktop.prop(main.xid, "WM_CLASS"), "the window's class")
        check_icon(desktop, main.xid)
        equal(main.bounds(main.label), (32, 24, 344, 34), "Label1 bounds")
        equal(main.bounds(main.button), (296, 112, 75, 25), "Button1 bounds")

        offsets = []
        for i, (text, key) in enumerate(zip(ALERTS, ["Return", "space", "Escape", "close box"])):
            box, top = wait_box(program, text, count=1)
            if i == 0:
                equal(main.value(), 100.0, "bar value when alert 1 opens")
                time.sleep(0.2)  # its frame settled
                crop_shot(args, desktop, "%s-alert.png" % manager, desktop.geometry(top)["frame"])
                # The window takes no click while a box is open.
                desktop.click_at(*main.centre(main.button))
                time.sleep(0.3)
                equal([b["texts"] for b in boxes(program)], [[ALERTS[0]]], "boxes after clicking Exit under alert 1")
            check(not box["icon"], "alert %d shows an icon" % (i + 1))
            offsets.append(check_box_window(desktop, main.xid, top, area, "alert %d" % (i + 1)))
            if key == "close box":
                desktop.press_close_box(top)
            else:
                desktop.key(key)
            wait_for("alert %d to go after %s" % (i + 1, key),
                     lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
        time.sleep(0.3)
        equal(boxes(program), [], "boxes after alert 4")
        wait_for("Exit to have the focus", lambda: main.focused(main.button), timeout=5)
        crop_shot(args, desktop, "%s-window.png" % manager, desktop.geometry(main.xid)["frame"])
        desktop.key("space")
        box, top = wait_box(program, EXIT_ALERT, count=1)
        offsets.append(check_box_window(desktop, main.xid, top, area, "the Exit alert"))
        ok_button_click(desktop, box)
        equal(program.wait(), 0, "exit status")
        equal(program.stdout, "", "standard output")
        if args.release:
            equal(program.stderr, "", "standard error")

        program = desktop.launch(args.program, env=slow(args))
        main = MainWindow(program)
        check_clock_is_slow(main)
        # Missed, the program would go on to its alerts and not end.
        desktop.press_close_box(main.xid)
        equal(program.wait(), 0, "exit status after the window's close box")
        equal(program.stdout, "", "standard output after the window's close box")
        print("%s: boxes' frames off the work area's centre by %s" % (manager, offsets))


SCENARIOS = {f.__name__: f for f in (typical_run, close_while_filling, enter_while_filling, modified_enter,
                                      arguments_ignored, no_display, error_box, error_box_densities)}
SCENARIOS.update({name: lambda args, case=case: scaling(args, case) for name, case in SCALING.items()})
# The screens of the table a desktop user meets; the reliability suite runs the rest.
SCENARIOS.update({name: lambda args, name=name: screen_case(args, name) for name in DESKTOP_SCREENS})
SCENARIOS.update({"desktop_" + name: lambda args, name=name: desktop_case(args, name) for name in DESKTOPS})
# GNOME on Wayland with XWayland: the program takes the X11 path, and
# mutter manages its windows as an X window manager.
SCENARIOS["desktop_mutter_xwayland"] = lambda args: desktop_case(
    args, "mutter_xwayland", lambda: CompositorDesktop("mutter", xwayland=True))


def options(parser):
    parser.add_argument("--program", required=True)
    parser.add_argument("--no-timer-program", required=True)
    parser.add_argument("--slow-clock", required=True)
    parser.add_argument("--release", action="store_true")
    parser.add_argument("--screenshots")


@contextlib.contextmanager
def screenshot_folder(args):
    with tempfile.TemporaryDirectory(prefix="galejo-shots-") as workdir:
        args.workdir = workdir
        yield


def main():
    run_scenario(SCENARIOS, options, screenshot_folder)


if __name__ == "__main__":
    main()
