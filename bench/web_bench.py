#!/usr/bin/python3
"""galejo as a page in headless Chromium and Firefox, on the static server
and browsers the web tests use (tests/web/browser.py, marionette.py), at a
device scale of 1.25 (120 dpi).

    web_bench.py --page-dir BUILD_WEB_DIR [--rounds 15] [--slow-rounds 5] [--out DIR]

Each round is a fresh browser with an empty profile, so nothing comes from a
cache. Times are on the page's own clock, from the start of navigation:

- first frame: the browser's first contentful paint; the window is the
  first content the page paints (the sign of loading before it is not
  content) and enters it in one task, so this is its first complete frame;
  in Chromium and in Firefox;
- alert 1: the frame after the box entered the page (the first
  requestAnimationFrame after it, plus that frame's paint: the second);
- tick spacing: the gaps between the calls of the page's 6 ms interval timer
  while the bar fills (34 gaps a round);
- the slow line, in Chromium held to 400 kbit/s with 400 ms a round trip,
  from a server that compresses nothing: the first paint (the sign of
  loading) and the window's first frame;

and the sizes: what the folder build sends, as it travels from a plain
server and gzip -9 as a compressing one sends it, and the one-file page.
"""

import gzip
import os
import shutil
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
from browser import Browser, StaticServer, staged  # noqa: E402
from marionette import Firefox  # noqa: E402
from bench_steps import command_line, write_results  # noqa: E402

# What a browser asks for when it opens the folder build from a server.
FILES = ("galejo.html", "galejo.css", "galejo-load.js", "galejo.js", "galejo.wasm.gz", "galejo.ico")
ONE_FILE = "galejo-one-file.html"
FOLDER = FILES + ("galejo.wasm", "galejo-module.js")

WATCH = """
(() => {
  const watch = {fires: [], alert: null};
  window.__bench = watch;
  const set = window.setInterval.bind(window);
  window.setInterval = function(callback, interval, ...rest) {
    return set(function() { watch.fires.push(performance.now()); return callback.apply(this, arguments); },
               interval, ...rest);
  };
  new MutationObserver((records, observer) => {
    for (const record of records) for (const node of record.addedNodes) {
      if (node.nodeType === 1 && node.getAttribute('role') === 'alertdialog') {
        observer.disconnect();
        requestAnimationFrame(() => requestAnimationFrame(() => { watch.alert = performance.now(); }));
        return;
      }
    }
  }).observe(document, {subtree: true, childList: true});
})();
"""


def paint_time(browser, name):
    return browser.wait(lambda: browser.js(
        "const p = performance.getEntriesByName(arguments[0])[0]; return p && p.startTime;", name), name)


def one_round(page_dir):
    with StaticServer(page_dir) as server, Browser(1.25, before_load=WATCH) as browser:
        browser.open(server.url("galejo.html"))
        browser.wait(lambda: browser.js("return window.__bench.alert;"), "alert 1", timeout=20)
        paint = paint_time(browser, "first-contentful-paint")
        watch = browser.js("return window.__bench;")
        fires = watch["fires"][:35]
        gaps = [later - earlier for earlier, later in zip(fires, fires[1:])]
        return paint, watch["alert"], gaps


def firefox_round(page_dir):
    """Firefox's first frame; its watching script comes as a file of the page."""
    folder = staged(page_dir, FOLDER, WATCH)
    try:
        with StaticServer(folder) as server, Firefox(1.25) as browser:
            browser.open(server.url("galejo.html"))
            browser.wait(lambda: browser.js("return window.__bench.alert;"), "alert 1", timeout=20)
            return paint_time(browser, "first-contentful-paint")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def slow_round(page_dir):
    """The sign of loading and the window at 400 kbit/s, 400 ms a round trip."""
    with StaticServer(page_dir) as server, Browser(1.25, before_load=WATCH) as browser:
        browser.slow_line(400, 400)
        browser.open(server.url("galejo.html"))
        window = paint_time(browser, "first-contentful-paint")
        return paint_time(browser, "first-paint"), window


def summary(values):
    ordered = sorted(values)
    return {"median": statistics.median(ordered), "min": ordered[0], "max": ordered[-1],
            "p90": ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]}


def main():
    parser = command_line(__doc__, build=False)
    parser.add_argument("--page-dir", required=True, help="the folder the page was built in")
    parser.add_argument("--slow-rounds", type=int, default=5, help="rounds on the slow line")
    args = parser.parse_args()

    sizes = {}
    for name in FILES + (ONE_FILE,):
        with open(os.path.join(args.page_dir, name), "rb") as source:
            data = source.read()
        sizes[name] = {"bytes": len(data), "gzip": len(gzip.compress(data, 9, mtime=0))}
    folder = [sizes[name] for name in FILES]
    total = sum(size["gzip"] for size in folder)

    one_round(args.page_dir)  # untimed
    firefox_round(args.page_dir)
    paints, alerts, gaps, firefox_paints, slow_signs, slow_windows = [], [], [], [], [], []
    for _ in range(args.rounds):
        paint, alert, round_gaps = one_round(args.page_dir)
        paints.append(paint)
        alerts.append(alert)
        gaps.extend(round_gaps)
        firefox_paints.append(firefox_round(args.page_dir))
    for _ in range(args.slow_rounds):
        sign, window = slow_round(args.page_dir)
        slow_signs.append(sign)
        slow_windows.append(window)

    results = {"rounds": args.rounds, "first_frame_ms": summary(paints), "alert1_ms": summary(alerts),
               "tick_gap_ms": summary(gaps), "firefox_first_frame_ms": summary(firefox_paints),
               "slow_rounds": args.slow_rounds, "slow_loading_sign_ms": summary(slow_signs),
               "slow_window_ms": summary(slow_windows), "sizes": sizes, "gzip_total": total,
               "samples": {"first_frame": paints, "firefox_first_frame": firefox_paints, "alert1": alerts,
                           "slow_loading_sign": slow_signs, "slow_window": slow_windows}}

    def row(figure, values):
        return "| %s | %.1f ms | %.1f .. %.1f | %.1f |" % (figure, values["median"], values["min"], values["max"],
                                                          values["p90"])
    lines = [
        "# galejo as a page in headless Chromium and Firefox",
        "",
        "Chromium %s and Firefox %s, headless, device scale 1.25 (120 dpi), a fresh profile each round, served "
        "from 127.0.0.1; %d rounds each (tick gaps: 34 a round)." % (browser_version(), firefox_version(),
                                                                   args.rounds),
        "",
        "| figure | median | range | p90 |",
        "|---|---|---|---|",
        row("navigation to the window's first frame (Chromium)", results["first_frame_ms"]),
        row("navigation to the window's first frame (Firefox)", results["firefox_first_frame_ms"]),
        row("navigation to alert 1 on screen (Chromium)", results["alert1_ms"]),
        row("tick spacing (6 ms asked, Chromium)", results["tick_gap_ms"]),
        "",
        "The slow line: Chromium held to 400 kbit/s down and up with 400 ms a round trip, the folder served "
        "by a server that compresses nothing; %d rounds." % args.slow_rounds,
        "",
        "| figure | median | range | p90 |",
        "|---|---|---|---|",
        row("navigation to the first paint (the sign of loading)", results["slow_loading_sign_ms"]),
        row("navigation to the window's first frame (at most 3000 ms)", results["slow_window_ms"]),
        "",
        "What the folder build sends, as it travels from a plain server and gzip -9 as a compressing one "
        "sends it; and the one-file page.",
        "",
        "| file | bytes | gzip -9 |",
        "|---|---|---|",
    ]
    lines += ["| %s | %d | %d |" % (name, sizes[name]["bytes"], sizes[name]["gzip"]) for name in FILES]
    lines += ["| the folder build in all | %d | %d (%.1f KB) |" % (
        sum(size["bytes"] for size in folder), total, total / 1024)]
    one = sizes[ONE_FILE]
    lines += ["| %s | %d | %d (%.1f KB; at most 200 KB) |" % (ONE_FILE, one["bytes"], one["gzip"],
                                                              one["gzip"] / 1024)]
    write_results(args.out, "web", "\n".join(lines) + "\n", results, indent=2)
    print("\n".join(lines))


def firefox_version():
    import subprocess
    output = subprocess.run(["/usr/bin/firefox-esr", "--version"], capture_output=True, text=True).stdout
    return output.split()[-1] if output.split() else "?"


def browser_version():
    import subprocess
    output = subprocess.run(["/usr/bin/chromium", "--version"], capture_output=True, text=True).stdout
    return output.split()[1] if len(output.split()) > 1 else "?"


if __name__ == "__main__":
    main()
