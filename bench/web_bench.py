#!/usr/bin/python3
"""galejo as a page in headless Chromium, on the static server and browser
the web tests use (tests/web/browser.py), at a device scale of 1.25 (120 dpi).

    web_bench.py --page-dir BUILD_WEB_DIR [--rounds 15] [--out DIR]

Each round is a fresh browser with an empty profile, so nothing comes from a
cache. Times are on the page's own clock, from the start of navigation:

- first frame: the browser's first contentful paint; the window is all the
  page shows and enters it in one task, so this is its first complete frame;
- alert 1: the frame after the box entered the page (the first
  requestAnimationFrame after it, plus that frame's paint: the second);
- tick spacing: the gaps between the calls of the page's 6 ms interval timer
  while the bar fills (34 gaps a round);

and the size: the page and the files it loads, each gzip -9, in all.
"""

import gzip
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))
from browser import Browser, StaticServer  # noqa: E402
from bench_steps import command_line, write_results  # noqa: E402

FILES = ("galejo.html", "galejo.js", "galejo.wasm")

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


def one_round(page_dir):
    with StaticServer(page_dir) as server, Browser(1.25, before_load=WATCH) as browser:
        browser.open(server.url("galejo.html"))
        browser.wait(lambda: browser.js("return window.__bench.alert;"), "alert 1", timeout=20)
        paint = browser.wait(lambda: browser.js(
            "const p = performance.getEntriesByName('first-contentful-paint')[0]; return p && p.startTime;"),
            "the first paint")
        watch = browser.js("return window.__bench;")
        fires = watch["fires"][:35]
        gaps = [later - earlier for earlier, later in zip(fires, fires[1:])]
        return paint, watch["alert"], gaps


def summary(values):
    ordered = sorted(values)
    return {"median": statistics.median(ordered), "min": ordered[0], "max": ordered[-1],
            "p90": ordered[min(len(ordered) - 1, int(0.9 * len(ordered)))]}


def main():
    parser = command_line(__doc__, build=False)
    parser.add_argument("--page-dir", required=True, help="the folder the page was built in")
    args = parser.parse_args()

    sizes = {}
    for name in FILES:
        with open(os.path.join(args.page_dir, name), "rb") as source:
            data = source.read()
        sizes[name] = {"bytes": len(data), "gzip": len(gzip.compress(data, 9, mtime=0))}
    total = sum(size["gzip"] for size in sizes.values())

    one_round(args.page_dir)  # untimed
    paints, alerts, gaps = [], [], []
    for _ in range(args.rounds):
        paint, alert, round_gaps = one_round(args.page_dir)
        paints.append(paint)
        alerts.append(alert)
        gaps.extend(round_gaps)

    results = {"rounds": args.rounds, "first_frame_ms": summary(paints), "alert1_ms": summary(alerts),
               "tick_gap_ms": summary(gaps), "sizes": sizes, "gzip_total": total}

    def row(figure, values):
        return "| %s | %.1f ms | %.1f .. %.1f | %.1f |" % (figure, values["median"], values["min"], values["max"],
                                                          values["p90"])
    lines = [
        "# galejo as a page in headless Chromium",
        "",
        "Chromium %s, headless, device scale 1.25 (120 dpi), a fresh profile each round, served from "
        "127.0.0.1; %d rounds (tick gaps: 34 a round)." % (browser_version(), args.rounds),
        "",
        "| figure | median | range | p90 |",
        "|---|---|---|---|",
        row("navigation to the window's first frame", results["first_frame_ms"]),
        row("navigation to alert 1 on screen", results["alert1_ms"]),
        row("tick spacing (6 ms asked)", results["tick_gap_ms"]),
        "",
        "| file | bytes | gzip -9 |",
        "|---|---|---|",
    ]
    lines += ["| %s | %d | %d |" % (name, size["bytes"], size["gzip"]) for name, size in sizes.items()]
    lines += ["| in all | %d | %d (%.1f KB; at most 200 KB) |" % (
        sum(size["bytes"] for size in sizes.values()), total, total / 1024)]
    write_results(args.out, "web", "\n".join(lines) + "\n", results, indent=2)
    print("\n".join(lines))


def browser_version():
    import subprocess
    output = subprocess.run(["/usr/bin/chromium", "--version"], capture_output=True, text=True).stdout
    return output.split()[1] if len(output.split()) > 1 else "?"


if __name__ == "__main__":
    main()
