"""The page as a person meets it: served by a static server on 127.0.0.1,
opened in headless Chromium, pressed with real clicks and keys through
WebDriver, read back through Chromium's accessibility tree (the DevTools
protocol's Accessibility.getFullAXTree) and the page's own geometry. One
scenario per run:

    web_test.py SCENARIO --page-dir build-web/ [--screenshots DIR]
    web_test.py --list      the scenarios, one a line (ctest makes a test of each)

A script loaded before the page watches it from outside: every interval
timer the page starts and stops, each time one fires, every value the bar
takes and every box that opens. It can also slow the browser's clock down,
for the scenarios that must act before the bar is full; they check that it
did.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop"))
from browser import Browser, StaticServer  # noqa: E402
from checks import check, equal  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, HEADLINE, TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

FILLING = list(range(0, 100, 3)) + [100]
LOAD_FAILED = "galejo could not be loaded: a file of this page is missing or unreadable."
NO_WASM = "This browser cannot run galejo: it has no WebAssembly."

WATCH = """
(() => {
  const slow = %(slow)d;
  const watch = {live: new Set(), started: [], fires: [], values: [], boxes: []};
  window.__watch = watch;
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
        if (node.nodeType === 1 && node.getAttribute('role') === 'alertdialog')
          watch.boxes.push({at: performance.now(), bar: bar() && Number(bar().getAttribute('aria-valuenow'))});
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
        if not node.get("ignored") and role not in ("generic", "none", "InlineTextBox", "RootWebArea"):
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
                      "fires: w.fires, values: w.values, boxes: w.boxes};")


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
    equal(browser.js("return document.title;"), TITLE, "the page's title")


def top_box(browser):
    """The topmost box as a screen reader has it: its name, its text and
    what else it holds."""
    rows = axtree(browser)
    boxes = [i for i, row in enumerate(rows) if row[0] == "alertdialog"]
    check(len(boxes) == 1, "one box in the tree, the topmost: %r" % roles(rows))
    at = boxes[0]
    role, name, extra = rows[at]
    inside = roles(rows[at + 1:])
    return name, extra.get("description"), inside


def expect_box(browser, text):
    # The description is the text as a name is computed, blanks collapsed;
    # the text itself keeps every byte.
    spoken = " ".join(text.split())
    browser.wait(lambda: open_boxes(browser) and top_box(browser)[1] == spoken, "the box %r" % text[:30])
    name, description, inside = top_box(browser)
    equal(name, "Alert!", "the box's name")
    # Nothing under the box can be reached, by a screen reader either.
    equal(roles(axtree(browser))[0], ("alertdialog", "Alert!"), "the first thing in the tree with a box open")
    equal(inside, [("StaticText", "Alert!"), ("button", "Close"), ("StaticText", text),
                   ("button", "OK"), ("StaticText", "OK")], "what the box holds")
    equal(browser.js("return document.activeElement.textContent;"), "OK", "the focus in the box")


def click_ok(browser):
    buttons = browser.driver.find_elements(By.CSS_SELECTOR, "[role=alertdialog] button:not([aria-label])")
    buttons[-1].click()


def press(browser, *keys):
    ActionChains(browser.driver).send_keys(*keys).perform()


def expect_ended(browser, boxes_seen):
    """The program ended at once: nothing of it on the page, no timer left."""
    browser.wait(lambda: browser.js("return document.documentElement.dataset.exitStatus;") is not None,
                 "the program's end")
    equal(browser.js("return document.documentElement.dataset.exitStatus;"), "0", "the exit status")
    equal(browser.js("return document.querySelectorAll('[role=dialog],[role=alertdialog]').length;"), 0,
          "windows and boxes left on the page")
    seen = watch(browser)
    equal(seen["live"], 0, "timers left running")
    fired = len(seen["fires"])
    time.sleep(0.3)
    equal(len(watch(browser)["fires"]), fired, "timer callbacks after the end")
    equal(len(watch(browser)["boxes"]), boxes_seen, "boxes opened in the run")
    equal(roles(axtree(browser)), [], "the accessibility tree after the end")
    errors = [entry for entry in browser.console() if entry["level"] == "SEVERE"]
    equal(errors, [], "errors on the console")


def shoot(args, browser, name, selector):
    if not args.screenshots:
        return
    left, top, width, height = browser.js(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height];", selector)
    margin = 8 / browser.scale
    os.makedirs(args.screenshots, exist_ok=True)
    browser.screenshot(os.path.join(args.screenshots, name),
                       {"x": left - margin, "y": top - margin, "width": width + 2 * margin,
                        "height": height + 2 * margin})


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
        equal(seen["boxes"][0]["bar"], 100, "the bar when alert 1 opened")
        check(len(seen["fires"]) >= 35, "alert 1 after 35 ticks, not %d" % len(seen["fires"]))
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
            # The rule: the window font (-13 at 120 dpi) scaled by dpi / 120,
            # then everything by its text height on the page over 15. The
            # height is measured here as the page lays that font out: the
            # content area of an inline box, ascent and descent.
            font_height = max(1, round(13 * dpi / 120))
            text_height = browser.js(
                "const s = document.createElement('span'); s.textContent = 'Exit';"
                "s.style.font = getComputedStyle(document.querySelector('[role=dialog] button:not([aria-label])')).font;"
                "s.style.lineHeight = 'normal';"
                "document.querySelector('.client').appendChild(s);"
                "const h = s.getBoundingClientRect().height * devicePixelRatio; s.remove(); return Math.round(h);")
            equal(browser.js("return getComputedStyle(document.querySelector('[role=dialog] button:not([aria-label])'))"
                             ".fontSize;"), "%dpx" % font_height, "the window font's size")
            _, _, width, height = device_rect(browser, ".client")

            def scaled(n):
                return int(n * text_height / 15 + 0.5)
            equal((width, height), (scaled(400), scaled(153)), "the client area by the rule")
            if dpi == 120:
                equal((width, height), (400, 153), "the client area at the design's density")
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
    cases = [(("galejo.wasm",), None, LOAD_FAILED), (("galejo.js",), None, LOAD_FAILED),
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
}


def add_options(parser):
    parser.add_argument("--page-dir", required=True, help="the folder with galejo.html and its files")
    parser.add_argument("--screenshots", help="where the screenshots go")


if __name__ == "__main__":
    run_scenario(SCENARIOS, add_options)
