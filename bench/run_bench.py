#!/usr/bin/python3
"""Runs every figure of galejo's benchmark, interleaved, on one private Xvfb at
120 dpi with no window manager, then prints a table and writes it with a plot
to the results folder.

    run_bench.py --build BUILD_DIR [--win-build DIR] [--rounds 15] [--idle 10] [--out DIR]

Each round runs every subject once, in a fresh random order, so that a noisy
machine slows all of them alike and the ratios stay fair.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
import desktop  # noqa: E402
from bench_steps import (Rounds, Samples, command_line, memory_chart, pyplot, startup_chart,  # noqa: E402
                         write_results)

FILL_TICKS = 35
TICK_MS = 6
# Where the headline and the bar are in a window of 400 x 153 at 120 dpi.
FRAME = ["--ink", "32,24,344,34", "--outline", "32,80,337,18"]
# The minimal Qt program at 1x, as galejo (which scales itself) is drawn:
# with Qt's own scaling, 120 dpi would make it 500 x 191 with a 37.5 px face.
AT_1X = {"QT_ENABLE_HIGHDPI_SCALING": "0"}


def parse(text):
    values = {}
    for line in text.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                number = float(parts[1])
            except ValueError:
                continue
            values.setdefault(parts[0], []).append(number)
    return values


class Bench:
    def __init__(self, args, session):
        self.args = args
        self.session = session
        self.build = os.path.abspath(args.build)
        self.tools = os.path.join(self.build, "bench")
        self.watch = os.path.join(self.tools, "map_watch")
        self.samples = Samples()
        self.rounds = Rounds(args.rounds)

    def run(self, argv, env=None, timeout=120):
        environment = dict(self.session.env)
        environment.update(env or {})
        result = subprocess.run(argv, env=environment, capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            return None, result.stderr.strip()
        return parse(result.stdout), None

    def watch_map(self, name, argv, maps=1, extra=(), env=None):
        values, error = self.run([self.watch, "--maps", str(maps)] + list(extra) + ["--"] + argv, env=env)
        if values is None:
            self.samples.failed(name, error)
            return None
        for key, series in values.items():
            self.samples.record(name, key, series[0])
        return values

    # -- the subjects ------------------------------------------------------

    def cold_fonts(self, name, argv, env=None):
        """A run with a fontconfig cache folder of its own, new and empty,
        as on the first start after fonts were installed: fontconfig reads
        every font file and writes its caches before the first face."""
        folder = tempfile.mkdtemp(prefix="fc-cache-", dir=self.session.tmp)
        config = os.path.join(folder, "fonts.conf")
        with open("/etc/fonts/fonts.conf") as f:
            text = re.sub(r"<cachedir[^>]*>[^<]*</cachedir>", "", f.read())
        with open(config, "w") as f:
            f.write(text.replace("</fontconfig>", "<cachedir>%s</cachedir>\n</fontconfig>" % folder))
        try:
            self.watch_map(name, argv, extra=FRAME, env=dict(env or {}, FONTCONFIG_FILE=config))
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def subjects(self):
        galejo = os.path.join(self.build, "galejo")
        minimal = os.path.join(self.tools, "minimal_qt")
        box_text = "...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus"
        found = {
            "galejo": lambda: self.watch_map("galejo", [galejo], extra=FRAME),
            "minimal Qt": lambda: self.watch_map("minimal Qt", [minimal], extra=FRAME, env=AT_1X),
            "bare Xlib": lambda: self.watch_map("bare Xlib", [os.path.join(self.tools, "bare_window")]),
            "galejo, session bus hung": lambda: self.hung_session(galejo),
            "galejo alert": lambda: self.watch_map(
                "galejo alert", [galejo], maps=2, extra=["--idle", str(self.args.idle), "--close", "4"]),
            "minimal Qt + box": lambda: self.watch_map("minimal Qt + box", [minimal, "--box"], maps=2, env=AT_1X),
            "galejo, cold font cache": lambda: self.cold_fonts("galejo, cold font cache", [galejo]),
            "minimal Qt, cold font cache": lambda: self.cold_fonts("minimal Qt, cold font cache", [minimal], AT_1X),
            "ticks": self.ticks,
        }
        peers = {"xmessage": ["xmessage", box_text],
                 "yad": ["yad", "--text", box_text],
                 "zenity": ["zenity", "--info", "--text", box_text]}
        for name, argv in peers.items():
            if shutil.which(argv[0]):
                found[name] = (lambda n=name, a=argv: self.watch_map(n, a, extra=["--text"]))
        if self.args.win_build and shutil.which("wine"):
            exe = os.path.join(os.path.abspath(self.args.win_build), "galejo.exe")
            peer = os.path.join(os.path.abspath(self.args.win_build), "bench", "minimal_win32.exe")
            if os.path.exists(exe) and os.path.exists(peer):
                env = {"WINEPREFIX": self.args.wine_prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d"}
                found["wine galejo.exe"] = lambda: self.watch_map("wine galejo.exe", ["wine", exe], env=env)
                found["wine minimal Win32"] = lambda: self.watch_map("wine minimal Win32", ["wine", peer], env=env)
        return found

    def hung_session(self, galejo):
        """galejo with a session bus that takes connections and never answers.
        The peers' toolkits have the session start an accessibility bus,
        which is then published on the root window, where galejo would find
        it without asking the session bus: it is hidden for this run."""
        published = self.session.run(["xprop", "-root", "-notype", "AT_SPI_BUS"])
        address = published.split('"')[1] if '"' in published else None
        if address:
            self.session.run(["xprop", "-root", "-remove", "AT_SPI_BUS"])
        try:
            self.watch_map("galejo, session bus hung", [galejo], maps=2,
                           env={"DBUS_SESSION_BUS_ADDRESS": self.hung_bus()})
        finally:
            if address:
                self.session.run(["xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", address])

    def hung_bus(self):
        if getattr(self, "silent_bus", None) is None:
            import socket
            import threading
            path = os.path.join(self.session.tmp, "hung-bus")
            self.silent_bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.silent_bus.bind(path)
            self.silent_bus.listen(64)
            held = []

            def accept():
                while True:
                    try:
                        held.append(self.silent_bus.accept()[0])
                    except OSError:
                        return
            threading.Thread(target=accept, daemon=True).start()
        return "unix:path=" + os.path.join(self.session.tmp, "hung-bus")

    def ticks(self):
        values, error = self.run([os.path.join(self.tools, "tick_spacing")])
        if values is None or "gap_ms" not in values:
            self.samples.failed("ticks", error)
            return
        for key in ("median_ms", "p95_ms", "max_ms"):
            self.samples.record("ticks", key, values[key][0])
        self.samples.extend("ticks", "gaps", values["gap_ms"])

    def prepare_wine(self):
        env = dict(self.session.env)
        env.update({"WINEPREFIX": self.args.wine_prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d"})
        if not os.path.exists(os.path.join(self.args.wine_prefix, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        # A server that stays up for the whole run: otherwise the first
        # program of each round would pay for starting it.
        subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        self.wine_env = env

    def stop_wine(self):
        if getattr(self, "wine_env", None):
            subprocess.run(["wineserver", "-k"], env=self.wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    def go(self):
        subjects = self.subjects()
        if any(name.startswith("wine") for name in subjects):
            self.prepare_wine()
        try:
            self.rounds.run(subjects, self.samples)
        finally:
            self.stop_wine()


# -- the report -------------------------------------------------------------

def med(values):
    return statistics.median(values)


def span(values):
    return "%s .. %s" % (fmt(min(values)), fmt(max(values)))


def fmt(value):
    return "%.1f" % value if abs(value) < 1000 else "%.0f" % value


def quantile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * (len(ordered) - 1) + 0.5))]


def report(samples, idle):
    rows = []

    def row(section, what, values, unit, ratio_to=None, goal=""):
        if not values:
            return
        ratio = ""
        if ratio_to:
            ratio = "%.2f" % (med(values) / med(ratio_to))
        rows.append((section, what, "%s %s" % (fmt(med(values)), unit), span(values), ratio, goal, len(values)))

    get = samples.get
    floor = get("minimal Qt", "map1_ms")
    for name in ("bare Xlib", "minimal Qt", "galejo", "xmessage", "yad", "zenity"):
        row("start-up: exec to window mapped", name, get(name, "map1_ms"), "ms", floor,
            "<= 1.00" if name == "galejo" else "")

    hung = "galejo, session bus hung"
    row("start-up: exec to window mapped", "galejo, session bus hung", get(hung, "map1_ms"), "ms", floor)

    first = get("minimal Qt", "frame_ms")
    for name in ("minimal Qt", "galejo", "xmessage", "yad", "zenity"):
        row("start-up: exec to first complete frame", name, get(name, "frame_ms"), "ms", first,
            "<= 0.75" if name == "galejo" else "")

    cold = "minimal Qt, cold font cache"
    for name in (cold, "galejo, cold font cache"):
        row("cold font cache: exec to window mapped", name, get(name, "map1_ms"), "ms", get(cold, "map1_ms"))
    for name in (cold, "galejo, cold font cache"):
        row("cold font cache: exec to first complete frame", name, get(name, "frame_ms"), "ms", get(cold, "frame_ms"))

    alert = get("galejo alert", "map2_ms")
    own = get("galejo alert", "map1_ms")
    ideal = [m + FILL_TICKS * TICK_MS for m in own]
    row("alert 1: exec to box mapped", "galejo alert 1", alert, "ms", ideal, "<= 1.03")
    row("alert 1: exec to box mapped", "ideal: own start-up + 35 x 6 ms", ideal, "ms")
    row("alert 1: exec to box mapped", "galejo alert 1, session bus hung", get(hung, "map2_ms"), "ms", ideal)
    row("alert 1: exec to box mapped", "galejo: box mapped after window",
        [a - m for a, m in zip(alert, own)], "ms")
    box = get("minimal Qt + box", "map2_ms")
    window = get("minimal Qt + box", "map1_ms")
    row("alert 1: exec to box mapped", "minimal Qt: cold box after window",
        [b - w for b, w in zip(box, window)], "ms")

    gaps = get("ticks", "gaps")
    row("tick spacing, 6 ms asked (per run)", "median", get("ticks", "median_ms"), "ms", None, "6.0 +/- 0.2")
    row("tick spacing, 6 ms asked (per run)", "p95", get("ticks", "p95_ms"), "ms", None, "<= 7")
    row("tick spacing, 6 ms asked (per run)", "max", get("ticks", "max_ms"), "ms")
    if gaps:
        rows.append(("tick spacing, 6 ms asked (all gaps)", "median / p95 / max of %d gaps" % len(gaps),
                     "%.2f / %.2f / %.2f ms" % (med(gaps), quantile(gaps, 0.95), max(gaps)),
                     span(gaps), "", "", len(gaps)))

    peer_box = [v / 1024 for v in get("minimal Qt + box", "hwm_kb")]
    row("peak memory (VmHWM)", "galejo at alert 1", [v / 1024 for v in get("galejo alert", "hwm_kb")], "MiB",
        peer_box, "<= 1.05")
    row("peak memory (VmHWM)", "minimal Qt + box, box mapped", peer_box, "MiB", peer_box)
    for name in ("galejo", "minimal Qt", "bare Xlib", "xmessage", "yad", "zenity"):
        row("peak memory (VmHWM)", name + ", window mapped", [v / 1024 for v in get(name, "hwm_kb")], "MiB",
            peer_box)

    for phase, label in (("idle_open", "alert 1 open"), ("idle_after", "after alert 4")):
        row("idle over %g s" % idle, "CPU, %s" % label, get("galejo alert", phase + "_cpu_ms"), "ms", None, "0")
        row("idle over %g s" % idle, "wake-ups, %s" % label, get("galejo alert", phase + "_wakeups"), "", None, "0")

    wine_floor = get("wine minimal Win32", "map1_ms")
    for name in ("wine minimal Win32", "wine galejo.exe"):
        row("Wine: exec to window mapped", name, get(name, "map1_ms"), "ms", wine_floor)

    lines = ["| figure | subject | median | range | ratio | goal | runs |", "|---|---|---|---|---|---|---|"]
    for r in rows:
        lines.append("| %s | %s | %s | %s | %s | %s | %d |" % r)
    text = "\n".join(lines)
    if samples.failures:
        text += "\n\n" + samples.failure_line()
    return text


def plot(samples, path):
    plt = pyplot()
    import matplotlib.ticker

    get = samples.get
    fig, axes = plt.subplots(1, 4, figsize=(20, 5.4), gridspec_kw={"width_ratios": [2.2, 1.4, 1.2, 1.4]})

    # Each subject's exec to mapped (grey) beside its exec to first complete
    # frame (maroon), where it has one.
    names = [n for n in ("bare Xlib", "minimal Qt", "galejo", "galejo, session bus hung", "xmessage", "yad", "zenity",
                         "minimal Qt, cold font cache", "galejo, cold font cache") if get(n, "map1_ms")]
    ax = axes[0]
    startup_chart(ax, names, lambda n: get(n, "map1_ms"), lambda n: get(n, "frame_ms"))
    ax.set_xscale("log")
    ax.set_xticks([2, 5, 10, 20, 30, 50, 100, 200, 300])
    ax.xaxis.set_major_formatter(matplotlib.ticker.ScalarFormatter())
    ax.xaxis.set_minor_formatter(matplotlib.ticker.NullFormatter())
    ax.set_xlabel("ms from exec (log scale; Xvfb, 120 dpi, no window manager)")
    ax.set_title("Start-up: mapped (grey), first complete frame (maroon)")
    ax.grid(axis="x", alpha=0.3, which="both")

    alert = get("galejo alert", "map2_ms")
    ideal = [m + FILL_TICKS * TICK_MS for m in get("galejo alert", "map1_ms")]
    ax = axes[1]
    if alert:
        ax.boxplot([ideal, alert], vert=False, labels=["alert 1 ideal", "galejo alert 1"], whis=(0, 100))
    ax.set_xlabel("ms from exec to the box mapped")
    ax.set_title("First alert")
    ax.grid(axis="x", alpha=0.3)

    gaps = get("ticks", "gaps")
    ax = axes[2]
    if gaps:
        ax.hist(gaps, bins=40, color="#7a1f1f")
        ax.axvline(TICK_MS, color="black", linestyle="--", linewidth=1)
    ax.set_xlabel("ms between delivered ticks (6 ms asked)")
    ax.set_title("Tick spacing, real Qt backend")

    mem = [("galejo alert 1", get("galejo alert", "hwm_kb")), ("minimal Qt + box", get("minimal Qt + box", "hwm_kb"))]
    mem += [(n, get(n, "hwm_kb")) for n in ("galejo", "minimal Qt", "xmessage", "yad", "zenity")]
    memory_chart(axes[3], mem, "peak resident memory, MiB (median)", "Memory")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    parser = command_line(__doc__)
    parser.add_argument("--win-build", help="a Windows build folder, for the figures under Wine")
    parser.add_argument("--wine-prefix", help="the Wine prefix (WIN_BUILD/wine-prefix by default)")
    parser.add_argument("--idle", type=float, default=10, help="seconds of each quiet period")
    args = parser.parse_args()
    if args.win_build and not args.wine_prefix:
        args.wine_prefix = os.path.join(os.path.abspath(args.win_build), "wine-prefix")

    # Only what a plain session has beside the X server: Xft.dpi and a
    # session bus, but no window manager and no accessibility bus, so
    # nothing else reacts to a map; and a cookie of its own, so that no
    # other program on the machine can map a window there.
    with desktop.Desktop(dpi=120, window_manager=False, accessibility=False, access_control=True) as session:
        bench = Bench(args, session)
        bench.go()

    table = report(bench.samples, args.idle)
    header = bench.rounds.header("galejo benchmark", "on one Xvfb at 120 dpi, no window manager")
    print(header)
    print(table)
    write_results(args.out, "latest", header + "\n\n" + table + "\n", bench.samples.figures, indent=1,
                  sort_keys=True)
    plot(bench.samples, os.path.join(args.out, "latest.png"))
    print("written: %s" % ", ".join(os.path.join(args.out, n) for n in ("latest.md", "latest.json", "latest.png")))


if __name__ == "__main__":
    main()
