"""The page as a person meets it: served by a static server on 127.0.0.1
(or opened from disk), in headless Chromium and headless Firefox, pressed
with real clicks, keys and taps through WebDriver (Firefox: its Marionette
protocol), read back through the browser's accessibility tree (Chromium:
the DevTools protocol's Accessibility.getFullAXTree; Firefox: the role and
name its accessibility engine computes for each element) and the page's own
geometry. One scenario per run:

    web_test.py SCENARIO --page-dir build-web/ [--screenshots DIR]
    web_test.py --list      the scenarios, one a line (ctest makes a test of each)

A script loaded before the page watches it from outside: every interval
timer the page starts and stops, each time one fires, every value the bar
takes and every box that opens. It can also slow the browser's clock down,
for the scenarios that must act before the bar is full; they check that it
did.
"""

import contextlib
import os
import shutil
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "qt"))
from browser import Browser, StaticServer, staged  # noqa: E402
from marionette import Firefox  # noqa: E402
from program_test import designed_layout  # noqa: E402
from checks import check, equal  # noqa: E402
from desktop import Failure, wait_for  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, HEADLINE, TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

FILLING = list(range(0, 100, 3)) + [100]
LOAD_FAILED = "galejo could not be loaded: a file of this page is missing or unreadable."
NO_WASM = "This browser cannot run galejo: it has no WebAssembly."

# The folder build, as it is copied or served; and the page that carries
# everything inside it.
FOLDER = ("galejo.html", "galejo.css", "galejo-load.js", "galejo.js", "galejo.wasm", "galejo.wasm.gz",
          "galejo-module.js", "galejo.ico")
ONE_FILE = "galejo-one-file.html"
STRICT_POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'"

WATCH = """
(() => {
  const slow = %(slow)d;
  const watch = {live: new Set(), started: [], fires: [], values: [], boxes: [], window: null,
                 loadingGone: null, loadingSeen: false, violations: [], errors: []};
  window.__watch = watch;
  document.addEventListener('securitypolicyviolation',
                            event => watch.violations.push(event.violatedDirective + ' ' + event.blockedURI));
  window.addEventListener('error', event => watch.errors.push(
      String(event.message || (event.target && (event.target.src || event.target.href)))), true);
  window.addEventListener('unhandledrejection', event => watch.errors.push(String(event.reason)));
  const set = window.setInterval.bind(window), clear = window.clearInterval.bind(window);
  window.setInterval = function(callback, interval, ...rest) {
    const id = set(function() {
      watch.fires.push(performance.now());
      return callback.apply(this, arguments);
    }, interval * slow, ...rest);
    watch.live.add(id);
    watch.started.push(interval);
    return id;
  };
  window.clearInterval = function(id) { watch.live.delete(id); return clear(id); };
  const bar = () => document.querySelector('[role=progressbar]');
  new MutationObserver(records => {
    for (const record of records) {
      if (record.type === 'attributes') watch.values.push(Number(record.oldValue));
      for (const node of record.addedNodes) {
        if (node.nodeType === 1 && node.id === 'galejo-loading') watch.loadingSeen = true;
        if (node.nodeType === 1 && node.getAttribute('role') === 'alertdialog')
          watch.boxes.push({at: performance.now(), bar: bar() && Number(bar().getAttribute('aria-valuenow'))});
        if (node.nodeType === 1 && node.getAttribute('role') === 'dialog' && watch.window === null)
          watch.window = {at: performance.now(), loading: !!document.getElementById('galejo-loading')};
      }
      for (const node of record.removedNodes) {
        if (node.nodeType === 1 && node.id === 'galejo-loading') watch.loadingGone = performance.now();
      }
    }
  }).observe(document, {subtree: true, childList: true, attributes: true,
                        attributeFilter: ['aria-valuenow'], attributeOldValue: true});
})();
"""


def axtree(browser):
    """The page's accessibility tree in reading order, as (role, name, extra)
    rows: what a screen reader walks, without the layout's own boxes."""
    nodes = browser.cdp("Accessibility.getFullAXTree")["nodes"]
    by_id = {node["nodeId"]: node for node in nodes}
    rows = []

    def visit(node):
        role = node.get("role", {}).get("value")
        if not node.get("ignored") and role not in ("generic", "none", "InlineTextBox", "RootWebArea", "application"):
            extra = {p["name"]: p["value"].get("value") for p in node.get("properties", [])}
            if "value" in node:
                extra["value"] = node["value"].get("value")
            if "description" in node:
                extra["description"] = node["description"].get("value")
            rows.append((role, node.get("name", {}).get("value"), extra))
        for child in node.get("childIds", []):
            if child in by_id:
                visit(by_id[child])

    roots = [node for node in nodes if "parentId" not in node]
    for root in roots:
        visit(root)
    return rows


def roles(rows):
    return [(role, name) for role, name, _ in rows]


def watch(browser):
    return browser.js("const w = window.__watch; return {live: w.live.size, started: w.started, "
                      "fires: w.fires, values: w.values, boxes: w.boxes, window: w.window, "
                      "loadingSeen: w.loadingSeen, loadingGone: w.loadingGone, violations: w.violations, "
                      "errors: w.errors};")


def bar_value(browser):
    return browser.js("const b = document.querySelector('[role=progressbar]');"
                      "return b ? Number(b.getAttribute('aria-valuenow')) : null;")


def device_rect(browser, selector):
    """An element's place and size in device pixels."""
    return browser.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                      "const d = devicePixelRatio;"
                      "return [r.left * d, r.top * d, r.width * d, r.height * d].map(Math.round);", selector)


def open_boxes(browser):
    return browser.js("return document.querySelectorAll('[role=alertdialog]').length;")


def start(browser, server, slow=1):
    browser.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH % {"slow": slow}})
    browser.open(server.url("galejo.html"))
    browser.wait(lambda: browser.js("return !!document.querySelector('[role=dialog]');"), "the window")


def window_rows(browser):
    rows = axtree(browser)
    return [row for row in rows if row[0] != "alertdialog"]


def check_window(browser, position=None):
    """What a screen reader hears of the window, in order, with the bar at
    the given position, or at any."""
    rows = axtree(browser)
    check(rows and rows[0][:2] == ("dialog", TITLE), "the window is read by its caption: %r" % rows[:1])
    equal(roles(rows)[1:3], [("StaticText", TITLE), ("button", "Close")], "the title bar")
    equal(roles(rows)[3], ("StaticText", HEADLINE), "the headline")
    role, name, extra = rows[4]
    equal((role, name), ("progressbar", HEADLINE.strip()), "the bar, named by the label before it")
    if position is not None:
        equal(extra.get("value"), position, "the bar's value")
    equal(roles(rows)[5:], [("button", "Exit"), ("StaticText", "Exit")], "the button")
    equal(browser.js("return document.title;"), "galejo", "the page's title, the application's")


def top_box(browser):
    """The topmost box as a screen reader has it: its name, its text and
    what else it holds. It comes last in the tree, after the window and any
    box below it, which stay there."""
    rows = axtree(browser)
    boxes = [i for i, row in enumerate(rows) if row[0] == "alertdialog"]
    check(boxes, "a box in the tree: %r" % roles(rows))
    at = boxes[-1]
    role, name, extra = rows[at]
    inside = roles(rows[at + 1:])
    return name, extra.get("description"), inside


def unavailable_below(browser):
    """Every button under the topmost box is unavailable to a screen reader."""
    rows = axtree(browser)
    at = [i for i, row in enumerate(rows) if row[0] == "alertdialog"][-1]
    below = [(name, extra.get("disabled")) for role, name, extra in rows[:at] if role == "button"]
    return below and all(disabled for _, disabled in below)


def expect_box(browser, text):
    # The description is the text as a name is computed, blanks collapsed;
    # the text itself keeps every byte.
    spoken = " ".join(text.split())
    browser.wait(lambda: open_boxes(browser) and top_box(browser)[1] == spoken, "the box %r" % text[:30])
    name, description, inside = top_box(browser)
    equal(name, "Alert!", "the box's name")
    # Nothing under the box can be used, by a screen reader either; it
    # stays in the tree, where a screen reader that is still catching up
    # finds what it last stood on.
    browser.wait(lambda: unavailable_below(browser), "the buttons under the box marked unavailable")
    equal(inside, [("StaticText", "Alert!"), ("StaticText", text), ("button", "OK"), ("StaticText", "OK")],
          "what the box holds")
    equal(browser.js("return document.activeElement.textContent;"), "OK", "the focus in the box")


def click_ok(browser):
    buttons = browser.driver.find_elements(By.CSS_SELECTOR, "[role=alertdialog] button:not([aria-label])")
    buttons[-1].click()


def press(browser, *keys):
    ActionChains(browser.driver).send_keys(*keys).perform()


def expect_ended(browser, boxes_seen, refused=()):
    """The program ended at once: nothing of it on the page, no timer left,
    nothing refused by the page's policy and no error but those refused
    (the ends of the messages a scenario expects)."""
    browser.wait(lambda: browser.js("return document.documentElement.dataset.exitStatus;") is not None,
                 "the program's end")
    equal(browser.js("return document.documentElement.dataset.exitStatus;"), "0", "the exit status")
    equal(browser.js("return document.querySelectorAll('[role=dialog],[role=alertdialog]').length;"), 0,
          "windows and boxes left on the page")
    seen = watch(browser)
    equal(seen["live"], 0, "timers left running")
    fired = len(seen["fires"])
    time.sleep(0.3)
    seen = watch(browser)
    equal(len(seen["fires"]), fired, "timer callbacks after the end")
    equal(len(seen["boxes"]), boxes_seen, "boxes opened in the run")
    equal(seen["violations"], [], "what the page's policy refused")
    equal([error for error in seen["errors"] if not error.endswith(refused)], [], "errors on the page")


def shoot(args, browser, name, selector):
    """A picture of what the elements chosen cover, with a margin."""
    if not args.screenshots:
        return
    left, top, width, height = browser.js(
        "const rects = [...document.querySelectorAll(arguments[0])].map(e => e.getBoundingClientRect());"
        "const l = Math.min(...rects.map(r => r.left)), t = Math.min(...rects.map(r => r.top));"
        "return [l, t, Math.max(...rects.map(r => r.right)) - l, Math.max(...rects.map(r => r.bottom)) - t];",
        selector)
    margin = 8 / browser.scale
    os.makedirs(args.screenshots, exist_ok=True)
    browser.screenshot(os.path.join(args.screenshots, name),
                       {"x": left - margin, "y": top - margin, "width": width + 2 * margin,
                        "height": height + 2 * margin})


def check_alert_one_on_time(seen):
    """Alert 1 opens on the 35th tick, with the bar full: not before it, and
    not late, whether by ticks more or by time."""
    equal(seen["boxes"][0]["bar"], 100, "the bar when alert 1 opened")
    opened = seen["boxes"][0]["at"]
    before = [t for t in seen["fires"] if t <= opened]
    equal(len(before), 35, "ticks before alert 1")
    # The count above is the rule; a browser's timer comes late on a busy
    # machine and may then catch up, so the time from the window says
    # nothing. The 35th tick's own work opens the box at once, in the same
    # turn of the page or the next; 2 s is many times what a slow machine
    # takes for that, and still fails an alert that waits for something
    # else once the timer stops (a timer of its own, the next event).
    check(opened - before[-1] < 2000, "alert 1 %.0f ms after the 35th tick" % (opened - before[-1]))


def typical(args):
    """The bar fills in 34 ticks of the browser's 6 ms clock, the 35th shows
    alerts 1-4, each after the one before is dismissed; Exit shows the last
    alert and ends the program."""
    with StaticServer(args.page_dir) as server, Browser(1.25) as browser:
        start(browser, server)
        browser.wait(lambda: open_boxes(browser), "alert 1")
        seen = watch(browser)
        equal(seen["started"], [6], "the timers asked of the browser")
        equal(seen["values"] + [bar_value(browser)], FILLING, "every position the bar took")
        check_alert_one_on_time(seen)
        for number, text in enumerate(ALERTS):
            expect_box(browser, text)
            if number == 0:
                shoot(args, browser, "web-alert.png", "[role=alertdialog]")
            time.sleep(0.1)
            equal(open_boxes(browser), 1, "boxes open at once")
            click_ok(browser)
        browser.wait(lambda: not open_boxes(browser), "the last of the four alerts to close")
        check_window(browser, 100)
        equal(browser.js("return document.activeElement.textContent;"), "Exit", "the focus back on Exit")
        time.sleep(0.3)
        seen = watch(browser)
        equal(len(seen["boxes"]), 4, "boxes opened on their own")
        equal(seen["values"] + [bar_value(browser)], FILLING, "the bar after the alerts")
        browser.driver.find_element(By.XPATH, "//button[text()='Exit']").click()
        expect_box(browser, EXIT_ALERT)
        click_ok(browser)
        expect_ended(browser, 5)


def early_exit(args):
    """Exit while the bar fills: the last alert, OK, and the end, with none
    of the four alerts; the bar goes on filling while the alert is open."""
    with StaticServer(args.page_dir) as server, Browser(1.25) as browser:
        start(browser, server, slow=40)
        browser.wait(lambda: bar_value(browser) >= 6, "the bar to move")
        check_window(browser)
        shoot(args, browser, "web-window.png", "[role=dialog]")
        browser.driver.find_element(By.XPATH, "//button[text()='Exit']").click()
        expect_box(browser, EXIT_ALERT)
        before = bar_value(browser)
        browser.wait(lambda: bar_value(browser) > before, "a tick while the alert is open")
        check(bar_value(browser) < 100, "the clock was slowed down enough to act before the bar is full")
        click_ok(browser)
        expect_ended(browser, 1)


def exit_over_alerts(args):
    """Exit while the bar fills and the alert left open: the bar fills under
    it, alerts 1-4 open over it, and OK on it after them ends the program."""
    with StaticServer(args.page_dir) as server, Browser(1.25) as browser:
        start(browser, server, slow=15)
        browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
        browser.driver.find_element(By.XPATH, "//button[text()='Exit']").click()
        expect_box(browser, EXIT_ALERT)
        check(bar_value(browser) < 100, "the clock was slowed down enough to act before the bar is full")
        for text in ALERTS:
            expect_box(browser, text)
            equal(open_boxes(browser), 2, "the alert open over the Exit alert")
            click_ok(browser)
        expect_box(browser, EXIT_ALERT)
        equal(open_boxes(browser), 1, "boxes open once the four are dismissed")
        click_ok(browser)
        expect_ended(browser, 5)


def close_box(args):
    """The close box while the bar fills ends the program quietly."""
    with StaticServer(args.page_dir) as server, Browser(1.25) as browser:
        start(browser, server, slow=40)
        browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
        browser.driver.find_element(By.CSS_SELECTOR, "[role=dialog] button[aria-label=Close]").click()
        expect_ended(browser, 0)
        check(len(watch(browser)["fires"]) < 34, "closed before the bar was full")


def keys(args):
    """Escape does nothing on the window; Enter, space and Escape dismiss a
    box; Enter or space on the window presses Exit."""
    with StaticServer(args.page_dir) as server, Browser(1.25) as browser:
        start(browser, server, slow=20)
        browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
        equal(browser.js("return document.activeElement.textContent;"), "Exit", "the focus when the window opens")
        press(browser, Keys.ESCAPE)
        press(browser, Keys.TAB)
        time.sleep(0.2)
        equal(open_boxes(browser), 0, "boxes after Escape and Tab on the window")
        check(bar_value(browser) < 100, "the clock was slowed down enough to act before the bar is full")
        for text, key in zip(ALERTS, (Keys.ENTER, Keys.SPACE, Keys.ESCAPE, Keys.ENTER)):
            expect_box(browser, text)
            # A key meant for the window behind goes nowhere.
            press(browser, Keys.TAB)
            press(browser, key)
        browser.wait(lambda: not open_boxes(browser), "the four alerts to close")
        equal(len(watch(browser)["boxes"]), 4, "boxes opened")
        press(browser, Keys.SPACE)
        expect_box(browser, EXIT_ALERT)
        press(browser, Keys.ESCAPE)
        expect_ended(browser, 5)

        # A second run: a click on the headline, which keeps the focus on
        # Exit; then Enter on the window, Enter on the box.
        start(browser, server, slow=40)
        browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
        browser.driver.find_element(By.XPATH, "//*[text()='%s']" % HEADLINE).click()
        equal(browser.js("return document.activeElement.textContent;"), "Exit", "the focus after a click beside it")
        press(browser, Keys.ENTER)
        expect_box(browser, EXIT_ALERT)
        press(browser, Keys.ENTER)
        expect_ended(browser, 1)


def density(scale):
    def scenario(args):
        """At the browser's density the window stands at (322, 309) device
        pixels, scaled by the one rule, the headline whole, alert 1 in two
        lines in a box that grows with the density."""
        dpi = round(96 * scale)
        with StaticServer(args.page_dir) as server, Browser(scale) as browser:
            start(browser, server, slow=40)
            browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
            check_window(browser)
            left, top, _, _ = device_rect(browser, "[role=dialog]")
            equal((left, top), (322, 309), "the window's place in device pixels")
            # The rule, worked from the face's own file as the desktops
            # measure it: the window font (-13 at 120 dpi) scaled by
            # dpi / 120, then every box by its cell over the design's 15.
            font_height = max(1, round(13 * dpi / 120))
            equal(browser.js("return getComputedStyle(document.querySelector('[role=dialog] button:not([aria-label])'))"
                             ".fontSize;"), "%dpx" % font_height, "the window font's size")
            _, _, width, height = device_rect(browser, ".client")
            equal((width, height), designed_layout(dpi)["client"], "the client area by the desktops' rule")
            # The headline's ink, its blank at the end aside, inside its box.
            headline = browser.js(
                "const l = [...document.querySelectorAll('.client > *')][0];"
                "const range = document.createRange(); const text = l.firstChild;"
                "range.setStart(text, 0); range.setEnd(text, text.data.trimEnd().length);"
                "const ink = range.getBoundingClientRect(), box = l.getBoundingClientRect(), d = devicePixelRatio;"
                "return [ink.right * d, box.right * d, ink.bottom * d, box.bottom * d, getComputedStyle(l).color];")
            check(headline[0] <= headline[1] + 0.01 and headline[2] <= headline[3] + 0.01,
                  "the headline whole in its box: %r" % headline)
            equal(headline[4], "rgb(128, 0, 0)", "the headline's colour")
            browser.wait(lambda: open_boxes(browser), "alert 1", timeout=20)
            expect_box(browser, ALERTS[0])
            lines = browser.js(
                "const t = document.querySelector('[role=alertdialog]').querySelector('[id^=galejo-text]');"
                "const range = document.createRange(); range.selectNodeContents(t);"
                "return new Set([...range.getClientRects()].map(r => Math.round(r.top))).size;")
            equal(lines, 2, "alert 1's lines")
            _, _, box_width, _ = device_rect(browser, "[role=alertdialog]")
            check(box_width <= round(500 * dpi / 120) + 2, "the box within its design width: %d" % box_width)
            check(box_width >= round(400 * dpi / 120), "the box grows with the density: %d" % box_width)
            shoot(args, browser, "web-alert-%d.png" % dpi, "[role=alertdialog]")
    return scenario


def missing(args):
    """A page whose module or script is missing, or a browser without
    WebAssembly: one plain sentence, nothing else."""
    # Chromium keeps WebAssembly whatever V8 is told, so the browser without
    # it is one whose page has it taken away before the page's scripts run.
    without = "delete window.WebAssembly;"
    cases = [(("galejo.wasm.gz",), None, LOAD_FAILED), (("galejo.js",), None, LOAD_FAILED),
             ((), without, NO_WASM)]
    for absent, before, sentence in cases:
        with StaticServer(args.page_dir, missing=absent) as server, Browser(1.25, before_load=before) as browser:
            browser.open(server.url("galejo.html"))
            browser.wait(lambda: browser.js("return document.body.innerText.trim();") == sentence,
                         "the sentence for %r" % (absent or before,))
            time.sleep(0.3)
            equal(browser.js("return document.body.innerText.trim();"), sentence, "what the page says")
            equal(roles(axtree(browser)), [("paragraph", ""), ("StaticText", sentence)],
                  "the accessibility tree of the page for %r" % (absent or before,))
            if absent:
                check(any(request.endswith(absent[0]) for request in server.requests), "the page asked for it")

# -- the page as people share it, in both browsers ----------------------------

BROWSERS = ("chromium", "firefox")


@contextlib.contextmanager
def page_in(kind, page_dir, name="galejo.html", disk=False, slow=1, scale=1, size=(1400, 900), before="",
            prepare=None, **server_options):
    """The page opened in a browser, from a fresh copy of its files: served
    (with the server's options) or from disk. The one-file page is copied
    alone. The watching script runs before the page's own; prepare(browser),
    if given, before the page is opened."""
    source = before + WATCH % {"slow": slow}
    folder = staged(page_dir, (ONE_FILE,) if name == ONE_FILE else FOLDER, source if kind == "firefox" else None)
    try:
        with contextlib.ExitStack() as stack:
            server = None if disk else stack.enter_context(StaticServer(folder, **server_options))
            if kind == "firefox":
                browser = stack.enter_context(Firefox(scale, *size))
            else:
                browser = stack.enter_context(Browser(scale, *size))
                browser.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": source})
            if prepare:
                prepare(browser)
            browser.open(server.url(name) if server else "file://" + os.path.join(folder, name))
            yield browser, server
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def spoken(browser):
    """What a screen reader meets, in order, as (role, name), the texts of
    the elements aside."""
    if browser.name == "chromium":
        return [row for row in roles(axtree(browser)) if row[0] != "StaticText"]
    found = browser.js("return [...document.querySelectorAll('[role], button, progress')];")
    rows = []
    for element in found:
        try:
            rows.append(browser.computed(element[next(iter(element))]))
        except Failure as failure:
            # Gone from the page since it was found (the sign of loading).
            if "stale" not in str(failure):
                raise
    return [(role, name) for role, name in rows if role not in ("", "none", "generic", "application")]


def spoken_settles(browser, expected, what, until=None):
    """What a screen reader meets, once the browser's accessibility engine
    has caught up with the page (Firefox's computes its roles a moment after
    the elements come, later on a busy machine): expected within a few
    seconds, or what it was then. With until, the reading is given up
    without a verdict once until() holds (the page moved on first). The
    bound is generous (a Firefox on a loaded machine took over 5 s): it
    fails a page whose tree never reads as it should."""
    last, refused = [], []

    def settled():
        try:
            last[:] = spoken(browser)
        except Failure as failure:
            # A reading the browser refused halfway (an element that went
            # between being found and being asked of, under another name
            # than "stale" on some releases) is read again, not a verdict.
            refused[:] = [str(failure)]
            return until is not None and until()
        return last == expected or (until is not None and until())
    try:
        # Between readings the page is left to run: Firefox holds the page's
        # timers back while its engine answers, and a reading taken back to
        # back on a loaded machine kept the bar from ever filling.
        wait_for(what, settled, timeout=15, interval=0.25)
    except Failure:
        pass
    if last != expected and until is not None and until():
        print("%s: not read before the page moved on; read again later" % what)
        return
    if last != expected:
        if refused:
            print("the browser's last refusal to read the page: %s" % refused[0])
        print("the page as its watcher saw it: %r" % watch(browser))
    equal(last, expected, what)


WINDOW_SPOKEN = [("dialog", TITLE), ("button", "Close"), ("progressbar", HEADLINE.strip()), ("button", "Exit")]
# The box's own close box is drawn but not read, as a desktop's frame is the
# window manager's; the window stays under it.
BOX_SPOKEN = WINDOW_SPOKEN + [("alertdialog", "Alert!"), ("button", "OK")]


def box_text(browser):
    return browser.js("const box = document.querySelectorAll('[role=alertdialog]');"
                      "if (box.length !== 1) return null;"
                      "const text = document.getElementById(box[0].getAttribute('aria-describedby'));"
                      "return text && text.textContent;")


def wait_box(browser, text, timeout=10):
    browser.wait(lambda: box_text(browser) == text, "the box %r" % text[:30], timeout)
    spoken_settles(browser, BOX_SPOKEN, "what a screen reader meets with the box open")
    equal(browser.js("return document.activeElement.textContent;"), "OK", "the focus in the box")


def wait_window(browser, timeout=10):
    browser.wait(lambda: browser.js("return !!document.querySelector('[role=dialog]');"), "the window", timeout)


def run_through(browser, what, press=None, scale=1, after_alerts=None, refused=()):
    """The typical run, as a person has it: the window at its place with the
    desktops' layout, the four alerts each on its tick and dismissed, Exit,
    its alert, the end."""
    press = press or browser.click
    wait_window(browser)
    # On a busy machine the bar may fill before the engine has caught up;
    # the window is read again, whole, once the alerts are gone.
    spoken_settles(browser, WINDOW_SPOKEN, "what a screen reader meets of the window (%s)" % what,
                   until=lambda: open_boxes(browser))
    left, top, _, _ = device_rect(browser, "[role=dialog]")
    equal((left, top), (322, 309), "the window's place in device pixels (%s)" % what)
    equal(tuple(device_rect(browser, ".client")[2:]), designed_layout(round(96 * scale))["client"],
          "the client area (%s)" % what)
    browser.wait(lambda: open_boxes(browser), "alert 1")
    check_alert_one_on_time(watch(browser))
    for text in ALERTS:
        wait_box(browser, text)
        press("[role=alertdialog] .ok")
    browser.wait(lambda: not open_boxes(browser), "the last of the four alerts to close")
    spoken_settles(browser, WINDOW_SPOKEN, "the window after the alerts (%s)" % what)
    equal(bar_value(browser), 100, "the bar after the alerts")
    if after_alerts:
        after_alerts()
    press("[role=dialog] .button")
    wait_box(browser, EXIT_ALERT)
    press("[role=alertdialog] .ok")
    expect_ended(browser, 5, refused)


def firefox_typical(args):
    """The typical run in Firefox, served, at 1x: the same place, layout,
    alerts and reading as in Chromium and on the desktops."""
    with page_in("firefox", args.page_dir) as (browser, _):
        run_through(browser, "firefox", after_alerts=lambda: shoot(args, browser, "web-firefox.png", "[role=dialog]"))


def firefox_density(scale):
    def scenario(args):
        """The typical run in Firefox at a device scale: the window at
        (322, 309) device pixels, laid out by the desktops' rule."""
        with page_in("firefox", args.page_dir, scale=scale) as (browser, _):
            equal(browser.js("return devicePixelRatio;"), scale, "the device scale")
            run_through(browser, "firefox at %gx" % scale, scale=scale)
    return scenario


def firefox_keys(args):
    """The keys in Firefox: Escape does nothing on the window; Enter, space
    and Escape dismiss a box, and a key meant for the window behind goes
    nowhere; space on the window presses Exit."""
    enter, space, escape, tab = "\ue007", " ", "\ue00c", "\ue004"
    with page_in("firefox", args.page_dir, slow=20) as (browser, _):
        wait_window(browser)
        browser.wait(lambda: bar_value(browser) >= 3, "the bar to move")
        equal(browser.js("return document.activeElement.textContent;"), "Exit", "the focus when the window opens")
        browser.keys(escape, tab)
        time.sleep(0.2)
        equal(open_boxes(browser), 0, "boxes after Escape and Tab on the window")
        check(bar_value(browser) < 100, "the clock was slowed down enough to act before the bar is full")
        for text, key in zip(ALERTS, (enter, space, escape, enter)):
            wait_box(browser, text, timeout=20)
            browser.keys(tab, key)
        browser.wait(lambda: not open_boxes(browser), "the four alerts to close")
        equal(len(watch(browser)["boxes"]), 4, "boxes opened")
        browser.keys(space)
        wait_box(browser, EXIT_ALERT)
        browser.keys(escape)
        expect_ended(browser, 5)


def from_disk(args):
    """The folder build and the one-file page opened from disk, in Chromium
    (which refuses to fetch files there) and in Firefox: the program runs."""
    for kind in BROWSERS:
        for name in ("galejo.html", ONE_FILE):
            with page_in(kind, args.page_dir, name, disk=True) as (browser, _):
                # Chromium refuses every fetch from disk, the module's
                # early request among them, and says so; the loader then
                # takes the module from its script.
                refused = ("galejo.wasm.gz",) if kind == "chromium" and name != ONE_FILE else ()
                run_through(browser, "%s from disk in %s" % (name, kind), refused=refused)


def strict_policy(args):
    """A host that allows scripts and styles only from its own files and
    WebAssembly: the folder build runs unchanged, drawn whole, nothing
    refused; with the module missing, the sentence. A host that inflates
    the compressed module on the way is met as well."""
    for kind in BROWSERS:
        with page_in(kind, args.page_dir, encoded=("galejo.wasm.gz",)) as (browser, _):
            browser.wait(lambda: open_boxes(browser), "alert 1 from a host that inflates the module (%s)" % kind)
        with page_in(kind, args.page_dir, headers={"Content-Security-Policy": STRICT_POLICY}) as (browser, _):
            wait_window(browser)
            equal(tuple(device_rect(browser, "[role=dialog]")[:2]), (322, 309),
                  "the window's place under the policy (%s)" % kind)
            frame = browser.js("const f = document.querySelector('[role=dialog]'), s = getComputedStyle(f);"
                               "return [s.borderTopWidth, s.position, f.querySelector('.title').offsetHeight];")
            check(frame[0] != "0px" and frame[1] == "absolute" and frame[2] > 0, "the window's frame drawn: %r" % frame)
            browser.wait(lambda: open_boxes(browser), "alert 1")
            equal(browser.js("return getComputedStyle(document.querySelector('[id^=galejo-text]')).whiteSpace;"),
                  "pre-wrap", "alert 1 keeps its blanks")
            equal(watch(browser)["violations"], [], "what the policy refused (%s)" % kind)
        with page_in(kind, args.page_dir, headers={"Content-Security-Policy": STRICT_POLICY},
                     missing=("galejo.wasm.gz",)) as (browser, _):
            expect_sentence(browser, LOAD_FAILED, "the module missing under the policy in " + kind)
            equal(watch(browser)["violations"], [], "what the policy refused (%s)" % kind)


def expect_sentence(browser, sentence, what, within=5.0):
    browser.wait(lambda: browser.js("return document.body.innerText.trim();") == sentence, "the sentence: " + what,
                 timeout=within)
    equal([row for row in spoken(browser) if row[0] != "paragraph"], [], "nothing else on the page: " + what)


def broken_loads(args):
    """A connection dropped halfway through the module or its script, or a
    file missing: the one sentence within 5 s, in both browsers."""
    for kind in BROWSERS:
        for options in ({"cut": ("galejo.wasm.gz",)}, {"cut": ("galejo.js",)}, {"missing": ("galejo.wasm.gz",)},
                        {"missing": ("galejo.css",)}):
            with page_in(kind, args.page_dir, **options) as (browser, server):
                expect_sentence(browser, LOAD_FAILED, "%r in %s" % (options, kind))
                name = next(iter(options.values()))[0]
                check(any(request.endswith(name) for request in server.requests), "the page asked for " + name)


def density_change(args):
    """The density doubles while alert 1 is open: the window and its next
    box grow together, as the browser scales any page."""
    for kind in BROWSERS:
        with page_in(kind, args.page_dir) as (browser, _):
            browser.wait(lambda: open_boxes(browser), "alert 1")

            def ratio():
                return device_rect(browser, "[role=alertdialog]")[2] / device_rect(browser, "[role=dialog]")[2]
            before, window_before = ratio(), device_rect(browser, "[role=dialog]")[2]
            browser.set_scale(2)
            browser.wait(lambda: browser.js("return devicePixelRatio;") == 2, "the new density")
            browser.click("[role=alertdialog] .ok")
            wait_box(browser, ALERTS[1])
            after = ratio()
            check(abs(after / before - 1) <= 0.02, "box / window %.3f at 1x, %.3f at 2x (%s)" % (before, after, kind))
            window_after = device_rect(browser, "[role=dialog]")[2]
            check(abs(window_after / window_before - 2) <= 0.02,
                  "the window %d device px wide at 1x, %d at 2x (%s)" % (window_before, window_after, kind))


def whole(browser, selector, area):
    left, top, width, height = device_rect(browser, selector)
    check(left >= 0 and top >= 0 and left + width <= area[0] + 1 and top + height <= area[1] + 1,
          "%s whole in the visible area %r: %r" % (selector, area, (left, top, width, height)))
    return left, top, width, height


def no_scrolling(browser, what):
    scroll = browser.js("const r = document.documentElement;"
                        "return [r.scrollWidth, r.clientWidth, r.scrollHeight, r.clientHeight];")
    check(scroll[0] <= scroll[1] and scroll[2] <= scroll[3], "nothing to scroll (%s): %r" % (what, scroll))


def small_screen(width, height, scale, touch):
    def scenario(args):
        """A screen smaller than the window's place asks for: the page fits
        it at scale 1 with nothing to scroll, the window moved in just
        enough to be whole, every box whole; fingers (or a mouse) work."""
        with page_in("chromium", args.page_dir, scale=scale,
                     prepare=lambda b: b.emulate(width, height, scale, touch)) as (browser, _):
            wait_window(browser)
            area = (round(width * scale), round(height * scale))
            equal(browser.js("return [visualViewport.scale, document.documentElement.clientWidth];"), [1, width],
                  "the page at scale 1, as wide as the screen")
            left, top, w, h = whole(browser, "[role=dialog]", area)
            equal((left, top), (min(322, area[0] - w), min(309, area[1] - h)), "moved in just enough")
            # Drawn smaller only where it cannot fit, and then just enough.
            designed = designed_layout(round(96 * scale))["client"][0]
            shrunk = w < designed
            check(shrunk == (designed > area[0]) and (not shrunk or w >= area[0] - 2),
                  "the window %d device px wide for a client of %d on a screen of %d" % (w, designed, area[0]))
            press = browser.tap if touch else browser.click
            for text in ALERTS:
                wait_box(browser, text, timeout=20)
                whole(browser, "[role=alertdialog]", area)
                no_scrolling(browser, "alert open")
                if text == ALERTS[0] and args.screenshots:
                    # The whole screen, as its owner sees it.
                    os.makedirs(args.screenshots, exist_ok=True)
                    browser.screenshot(os.path.join(args.screenshots, "web-phone.png" if touch else "web-short.png"),
                                       {"x": 0, "y": 0, "width": width, "height": height})
                press("[role=alertdialog] .ok")
            browser.wait(lambda: not open_boxes(browser), "the alerts to close")
            no_scrolling(browser, "the window alone")
            press("[role=dialog] .button")
            wait_box(browser, EXIT_ALERT)
            whole(browser, "[role=alertdialog]", area)
            press("[role=alertdialog] .ok")
            expect_ended(browser, 5)
    return scenario


def slow_line(args):
    """400 kbit/s and 400 ms a round trip from a server that compresses
    nothing: the module is asked for with the scripts, before the loader
    has even arrived, and a sign of loading shows from the first paint
    until the window does."""
    with page_in("chromium", args.page_dir, prepare=lambda b: b.slow_line(400, 400)) as (browser, server):
        wait_window(browser, timeout=20)
        timing = {entry[0]: entry[1:] for entry in browser.js(
            "return performance.getEntriesByType('resource').map(r => [r.name.split('/').pop(), r.startTime,"
            " r.responseEnd]);")}
        check(timing["galejo.wasm.gz"][0] < timing["galejo-load.js"][1],
              "the module asked for before the loader arrived: %r" % timing)
        # The sign gives way to the window a frame or two after it shows.
        browser.wait(lambda: not browser.js("return !!document.getElementById('galejo-loading');"),
                     "the sign of loading to go", 10)
        seen = watch(browser)
        first_paint = browser.js("return performance.getEntriesByName('first-paint')[0].startTime;")
        check(seen["loadingSeen"] and first_paint < seen["window"]["at"] - 500,
              "the sign of loading in the first paint, well before the window: %r" % [first_paint, seen])
        check(seen["loadingGone"] is not None and seen["loadingGone"] >= seen["window"]["at"] - 1,
              "the sign there until the window came: %r" % seen)
        equal(browser.js("return !!document.getElementById('galejo-loading');"), False, "the sign after it")


# -- keys held with Enter, and hosts that refuse the page -------------------

# WebDriver's keys: Shift, Control, Alt, Meta; Return, and Enter on the keypad.
SHIFT, CONTROL, ALT, META, RETURN, KEYPAD_ENTER = "\ue008", "\ue009", "\ue00a", "\ue03d", "\ue006", "\ue007"
MODIFIED_ENTERS = [((SHIFT,), RETURN), ((CONTROL,), RETURN), ((ALT,), RETURN), ((META,), RETURN),
                   ((CONTROL, SHIFT), RETURN), ((SHIFT,), KEYPAD_ENTER), ((CONTROL,), KEYPAD_ENTER)]


def chord(browser, held, key):
    """held down, key pressed and let go, held let go: WebDriver's real key
    input, which returns once the page has had the events."""
    actions = ([{"type": "keyDown", "value": k} for k in held] + [{"type": "keyDown", "value": key},
               {"type": "keyUp", "value": key}] + [{"type": "keyUp", "value": k} for k in reversed(held)])
    sequence = [{"type": "key", "id": "keyboard", "actions": actions}]
    if isinstance(browser, Firefox):
        browser.command("WebDriver:PerformActions", {"actions": sequence})
        browser.command("WebDriver:ReleaseActions")
    else:
        browser.driver.execute("actions", {"actions": sequence})
        browser.driver.execute("clearActionState")


def modified_enter(args):
    """Enter with Shift, Ctrl, Alt or Meta held, on the focused Exit: nothing
    opens, in both browsers; Space then presses Exit, and a plain Enter
    dismisses its alert."""
    for kind in BROWSERS:
        with page_in(kind, args.page_dir) as (browser, _):
            wait_window(browser)
            for text in ALERTS:
                wait_box(browser, text, timeout=20)
                browser.click("[role=alertdialog] .ok")
            browser.wait(lambda: not open_boxes(browser), "the four alerts to close")
            browser.wait(lambda: browser.js("return document.activeElement.textContent;") == "Exit",
                         "Exit to have the focus (%s)" % kind)
            for held, key in MODIFIED_ENTERS:
                chord(browser, held, key)
                equal(open_boxes(browser), 0, "boxes after %r with Enter (%s)" % (held, kind))
            chord(browser, (), " ")
            wait_box(browser, EXIT_ALERT)
            chord(browser, (), RETURN)
            expect_ended(browser, 5)


# A host that allows scripts of its own files only, and so no WebAssembly.
NO_WASM_POLICY = "default-src 'self'"
REFUSED_BY_HOST = ("galejo cannot run here: this site's security policy does not allow WebAssembly. "
                   "Its host must add 'wasm-unsafe-eval' to the script-src of its Content-Security-Policy.")
NO_SCRIPTS = ("galejo cannot run here: the scripts inside this page may not run, as JavaScript is off or the "
              "site's security policy forbids inline scripts. Opened from disk, this file runs as it is.")
INLINE_POLICY = "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src data:"


def host_policies(args):
    """What a host's policy refuses is told as such, in both browsers: the
    folder build where WebAssembly is not allowed says so, not that a file
    is missing, though every file came; the one-file page where inline
    scripts may not run says that, with no sign of loading left turning;
    where its scripts may run but WebAssembly may not, the WebAssembly
    sentence; allowed both, it runs."""
    for kind in BROWSERS:
        with page_in(kind, args.page_dir, headers={"Content-Security-Policy": NO_WASM_POLICY}) as (browser, server):
            expect_sentence(browser, REFUSED_BY_HOST, "the folder build without WebAssembly in " + kind)
            check(any(request.endswith("galejo.wasm.gz") for request in server.requests), "the module was sent")
        with page_in(kind, args.page_dir, ONE_FILE, headers={"Content-Security-Policy": NO_WASM_POLICY}) as (
                browser, _):
            expect_sentence(browser, NO_SCRIPTS, "the one-file page without inline scripts in " + kind)
            equal(browser.js("return document.querySelectorAll('progress').length;"), 0,
                  "signs of loading on the page (%s)" % kind)
        with page_in(kind, args.page_dir, ONE_FILE, headers={"Content-Security-Policy": INLINE_POLICY}) as (
                browser, _):
            expect_sentence(browser, REFUSED_BY_HOST, "the one-file page without WebAssembly in " + kind)
        with page_in(kind, args.page_dir, ONE_FILE,
                     headers={"Content-Security-Policy": INLINE_POLICY.replace("'unsafe-inline';",
                                                                               "'unsafe-inline' 'wasm-unsafe-eval';",
                                                                               1)}) as (browser, _):
            browser.wait(lambda: open_boxes(browser), "alert 1 where both are allowed (%s)" % kind)


def disk_console(args):
    """Both pages opened from disk in Chromium run to their end with nothing
    on the browser's console."""
    for name in ("galejo.html", ONE_FILE):
        with page_in("chromium", args.page_dir, name, disk=True) as (browser, _):
            wait_window(browser)
            for text in ALERTS:
                wait_box(browser, text)
                browser.click("[role=alertdialog] .ok")
            browser.wait(lambda: not open_boxes(browser), "the four alerts to close")
            browser.click("[role=dialog] .button")
            wait_box(browser, EXIT_ALERT)
            browser.click("[role=alertdialog] .ok")
            expect_ended(browser, 5)
            equal([entry["message"] for entry in browser.console() if entry["level"] in ("SEVERE", "WARNING")], [],
                  "what the console shows for %s from disk" % name)


SCENARIOS = {
    "typical": typical,
    "early-exit": early_exit,
    "exit-over-alerts": exit_over_alerts,
    "close-box": close_box,
    "keys": keys,
    "density-96": density(1),
    "density-120": density(1.25),
    "density-192": density(2),
    "missing-files": missing,
    "firefox-typical": firefox_typical,
    "firefox-density-120": firefox_density(1.25),
    "firefox-density-192": firefox_density(2),
    "firefox-keys": firefox_keys,
    "from-disk": from_disk,
    "strict-policy": strict_policy,
    "broken-loads": broken_loads,
    "density-change": density_change,
    "phone": small_screen(390, 844, 3, True),
    "short-area": small_screen(1024, 445, 1, False),
    "small-phone": small_screen(240, 480, 3, True),
    "slow-line": slow_line,
    "modified-enter": modified_enter,
    "host-policies": host_policies,
    "disk-console": disk_console,
}


def add_options(parser):
    parser.add_argument("--page-dir", required=True, help="the folder with galejo.html and its files")
    parser.add_argument("--screenshots", help="where the screenshots go")


if __name__ == "__main__":
    run_scenario(SCENARIOS, add_options)
