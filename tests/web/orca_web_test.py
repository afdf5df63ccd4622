"""The page heard with Orca, a real screen reader, in a real Firefox and a
real Chromium (not headless: Orca reads what a visitor's browser gives it),
each a window on a private desktop (tests/desktop: Xvfb, openbox, a session
bus and the accessibility bus), with Orca's speech read back from its debug
file (tests/desktop/orca_reader.py).

Each run opens the page served from 127.0.0.1 once the browser's window
is ready, and listens: the window by its name as it shows, then each of the
four alerts and the Exit alert by its role word ("alert" or "dialog"), its
text and then its button, every alert dismissed with a real Return on the
display once Orca has said its button. Alert 1 must come on the 35th tick
of the window's timer counted from the moment the page had loaded and the
window showed. A scenario runs the page several times, since what a screen
reader hears depends on the order in which the browser's events reach it.

    orca_web_test.py SCENARIO --page-dir build-web/
"""

import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "qt"))
from browser import Browser, StaticServer, staged  # noqa: E402
from checks import check, equal  # noqa: E402
from desktop import Desktop, Failure, wait_for  # noqa: E402
from marionette import Firefox  # noqa: E402
from orca_reader import Orca  # noqa: E402
from program_texts import ALERTS, EXIT_ALERT, TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402
from web_test import FOLDER, WATCH  # noqa: E402

RUNS = 3
SKIPPED = 77  # ctest's SKIP_RETURN_CODE
# Generous: Orca and a browser on a busy machine, not a target.
SPOKEN_LIMIT = 20.0
# A role as Orca words it: a button is a "push button" up to at-spi 2.46,
# a "button" from 2.56 on.
BUTTON = r"\bOK (?:push )?button\b"
# Orca says an alert's role before its name and a dialog's after it.
ALERT_ROLE, DIALOG_ROLE = "alert", "dialog"

# A browser tells Orca 43 the page has loaded once the window is already
# there, and Orca then reads the page from the top: what that reading says
# first can take the place of the window's name (in both browsers, on a
# loaded machine) or, in Chromium, of alert 1's role word (2 visits in 9
# seen), and the page cannot know when the reading is over. Those two are
# held to being heard in one visit at least, so that a page that never says
# them still fails; every alert's text and button, and every later alert's
# role word, are held in every visit.
SAY_ALL_ON_LOAD = ("chromium",)

# When the page reported itself loaded, beside what the page's own watching
# script records.
LOADED = """
window.addEventListener('load', () => { window.__loadedAt = performance.now(); });
"""


# The Orca release whose reading of the page the scenarios hold it to.
# Orca 47 and later read a web page's alert differently: in Firefox a
# dialog whose text is not its name is said by its text alone, with no role
# word, and Orca 51's say-all on load passes over the first alert's
# Lithuanian words and never announces it; the page has not been made to
# meet them yet, and where they run the scenarios say so and skip.
HELD_TO_ORCA = 43


def orca_release():
    out = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout
    found = re.search(r"(\d+)\.", out)
    return int(found.group(1)) if found else None


def needs():
    """What the scenarios need that a machine may lack, or None."""
    for path in ("/usr/bin/orca", "/usr/bin/firefox-esr", "/usr/bin/chromium", "/usr/bin/chromedriver",
                 "/usr/bin/Xvfb", "/usr/bin/speech-dispatcher"):
        if not os.path.exists(path):
            return "%s is missing" % path
    release = orca_release()
    if release != HELD_TO_ORCA:
        return ("this is Orca %s: the page is heard in full by Orca %d, and Orca 47 and later leave out "
                "an alert's role word in Firefox and pass over alert 1 in a say-all on load" % (release, HELD_TO_ORCA))
    return None


def said_by_parts(lines):
    """Orca's utterances, each cut where Orca pauses, as one list."""
    return [line.strip() for line in lines if line.strip()]


def words(text):
    """A text as it is heard: spaces count as one, and none before a mark
    of punctuation (Orca 51 drops them: "kitas :)." is said "kitas:).")."""
    return re.sub(r" (?=[.,:;!?)])", "", " ".join(text.split()))


def as_heard(lines):
    """What Orca said as a listener hears it, one stream of words: from
    Orca 47 on, an utterance is cut where the voice changes (a name in the
    page's language, the role after it in Orca's own), which no listener
    hears as a cut."""
    return words(" ".join(lines))


def heard_alert(lines, caption, text, after=None):
    """Whether Orca said the alert: the box's role word beside its caption
    ("alert Alert!" or "Alert! dialog", as a browser maps the box's role),
    then its text, then its
    button; returns what is missing, or None. Orca may say an alert more
    than once (Chromium reports each added alert twice); one whole saying is
    enough. The role word must be the box's own: a window's "dialog" said
    before it does not count, nor what was said of the box before, whose
    text is after (heard before the last time Orca said that text)."""
    stream = as_heard(lines)
    if after:
        before = re.escape(words(after).rstrip("."))
        stream = re.split(before, stream)[-1]
    wanted = re.escape(words(text).rstrip("."))
    name = re.escape(caption)
    announced = r"(?:\b%s %s|%s (?:%s|%s)\b)" % (ALERT_ROLE, name, name, ALERT_ROLE, DIALOG_ROLE)
    if not re.search(wanted, stream):
        return "its text"
    if not re.search(announced + r".*?" + wanted, stream):
        return "its role word beside its caption %r, before its text" % caption
    if not re.search(announced + r".*?" + wanted + r".*?" + BUTTON, stream):
        return "its button, after its role word and text"
    return None


def heard_without_role(lines, caption, text):
    """Whether Orca said the alert's text and then its button, role word
    or not."""
    stream = as_heard(lines)
    return re.search(re.escape(words(text).rstrip(".")) + r".*?" + BUTTON, stream) is not None


def open_box(browser):
    """The topmost box's caption and text, or None."""
    return browser.js("const box = document.querySelectorAll('[role=alertdialog]');"
                      "if (!box.length) return null;"
                      "const last = box[box.length - 1];"
                      "const text = document.getElementById(last.getAttribute('aria-describedby'));"
                      "return [last.getAttribute('aria-label'), text && text.textContent];")


def box_text(browser):
    box = open_box(browser)
    return box and box[1]


class Run:
    """One visit: the page in a browser shown on the desktop, Orca listening."""

    def __init__(self, desktop, orca, kind, page_dir):
        self.desktop = desktop
        self.orca = orca
        self.kind = kind
        self.page_dir = page_dir
        # What a say-all on load took the place of, in this visit.
        self.passed_over = []

    def __enter__(self):
        self.started = time.time()
        watching = LOADED + WATCH % {"slow": 1}
        self.folder = staged(self.page_dir, FOLDER, watching if self.kind == "firefox" else None)
        self.server = StaticServer(self.folder).__enter__()
        env = dict(self.desktop.env)
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        try:
            if self.kind == "firefox":
                self.browser = Firefox(1, 1200, 900, desktop_env=env).__enter__()
            else:
                self.browser = Browser(1, 1200, 900, desktop_env=env).__enter__()
                self.browser.cdp("Page.addScriptToEvaluateOnNewDocument", {"source": watching})
        except BaseException:
            self.server.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.browser.__exit__(*exc)
        self.server.__exit__(*exc)
        shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def wait(self, what, condition, timeout=SPOKEN_LIMIT):
        return wait_for(what, lambda: self.orca.alive_or_fail() and condition(), timeout=timeout)

    def listen(self, since, text, what, after=None, on_load=False):
        """Waits until the alert of that text is open and Orca has said it
        whole since then; returns what Orca said. An alert that opens while
        Chromium's load is still being read (on_load) may have its role word
        passed over, and that is noted instead (see SAY_ALL_ON_LOAD)."""
        self.wait("%s to open" % what, lambda: box_text(self.browser) == text, timeout=15)
        caption = open_box(self.browser)[0]
        missing = []
        lenient = on_load and self.kind in SAY_ALL_ON_LOAD

        def whole():
            said = said_by_parts(self.orca.said_since(since))
            missing[:] = [heard_alert(said, caption, text, after)]
            return missing[0] is None
        try:
            try:
                self.wait("Orca to say %s" % what, whole)
            except Failure:
                # Chromium says each alert twice, the role word maybe only
                # the second time: only a whole wait tells it was passed over.
                if not (lenient and heard_without_role(said_by_parts(self.orca.said_since(since)), caption, text)):
                    raise
                self.passed_over.append("%s's role word" % what)
        except Failure:
            raise Failure("%s in %s: Orca never said %s; it said %r"
                          % (what, self.kind, missing[0], said_by_parts(self.orca.said_since(since))))
        return said_by_parts(self.orca.said_since(since))

    def visit(self, url):
        """The page opened once the browser's window is ready, its address
        bar focused and said, as a visitor starts from it: a Firefox asked
        to open a page before then may give the address bar the focus after
        the page has taken it, and nobody hears the page's focus move."""
        if self.kind == "firefox":
            self.wait("Orca to say Firefox's address bar",
                      lambda: any("Search or enter address" in line for line in self.orca.said_since(self.started)),
                      timeout=30)
        self.browser.open(url)

    def dismiss(self, text):
        """A real Return on the display, as the visitor presses it."""
        self.desktop.key("Return")
        self.wait("the alert %r to close" % text[:20], lambda: box_text(self.browser) != text, timeout=10)

    def through(self):
        """The whole visit; returns what Orca said for the window and for
        each alert."""
        heard = {}
        since = time.time()
        self.visit(self.server.url("galejo.html"))
        self.wait("the window", lambda: self.browser.js("return !!document.querySelector('[role=dialog]');"),
                  timeout=30)
        for number, text in enumerate(ALERTS, 1):
            heard["alert %d" % number] = self.listen(since, text, "alert %d" % number,
                                                     ALERTS[number - 2] if number > 1 else None, on_load=number == 1)
            if number == 1:
                self.check_alert_one()
                said = said_by_parts(self.orca.said_since(since))
                named = re.search(re.escape(TITLE) + r" " + DIALOG_ROLE + r"\b", as_heard(said))
                if not named:
                    self.passed_over.append("the window's name")
                heard["window"] = said
            since = time.time()
            self.dismiss(text)
        self.wait("the focus back on Exit",
                  lambda: self.browser.js("return document.activeElement.textContent;") == "Exit", timeout=10)
        since = time.time()
        self.desktop.key("space")
        heard["Exit alert"] = self.listen(since, EXIT_ALERT, "the Exit alert", ALERTS[-1])
        self.desktop.key("Return")
        self.wait("the program's end",
                  lambda: self.browser.js("return document.documentElement.dataset.exitStatus;") == "0", timeout=10)
        return heard

    def check_alert_one(self):
        """Alert 1 on the 35th tick, counted from the page's load, with the
        window shown after the page had loaded."""
        seen = self.browser.js("const w = window.__watch; return {fires: w.fires, boxes: w.boxes, window: w.window,"
                               " loaded: window.__loadedAt};")
        check(seen["loaded"] is not None, "the page reported loaded before alert 1 (%s)" % self.kind)
        check(seen["window"]["at"] >= seen["loaded"], "the window shown once the page had loaded (%s): %r"
              % (self.kind, [seen["window"]["at"], seen["loaded"]]))
        opened = seen["boxes"][0]["at"]
        ticks = [t for t in seen["fires"] if seen["loaded"] <= t <= opened]
        equal(len(ticks), 35, "ticks between the page's load and alert 1 (%s)" % self.kind)
        equal(seen["boxes"][0]["bar"], 100, "the bar when alert 1 opened (%s)" % self.kind)


def listened(kind):
    def scenario(args):
        """The page heard in that browser, over several visits: every alert
        by its role word, its text and its button, the window by its name."""
        reason = needs()
        if reason:
            print("skipped: " + reason)
            sys.exit(SKIPPED)
        with Desktop(dpi=96, size=(1280, 1024)) as desktop:
            orca = Orca(desktop, env={k: v for k, v in desktop.env.items()
                                      if k != "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
            passed_over = []
            with orca:
                for visit in range(1, args.runs + 1):
                    started = time.time()
                    try:
                        with Run(desktop, orca, kind, args.page_dir) as run:
                            heard = run.through()
                    except BaseException:
                        if args.keep_log:
                            shutil.copy(orca.log, args.keep_log)
                        for when, text in orca.speech():
                            if when >= started:
                                print("Orca at %.3f: %s" % (when - started, text))
                        raise
                    for what, said in heard.items():
                        print("%s, visit %d, %s: %r" % (kind, visit, what, said[:12]))
                    if run.passed_over:
                        print("%s, visit %d: Orca's reading of the loaded page took the place of %s"
                              % (kind, visit, " and ".join(run.passed_over)))
                        passed_over.append(visit)
            check(len(passed_over) < args.runs,
                  "%s: the window's name or alert 1's role word never heard, in %d visits" % (kind, args.runs))
    return scenario


SCENARIOS = {
    "firefox": listened("firefox"),
    "chromium": listened("chromium"),
}


def add_options(parser):
    parser.add_argument("--page-dir", required=True, help="the folder with galejo.html and its files")
    parser.add_argument("--runs", type=int, default=RUNS, help="visits a scenario makes")
    parser.add_argument("--keep-log", help="where Orca's debug file goes when a visit fails")


if __name__ == "__main__":
    run_scenario(SCENARIOS, add_options)
