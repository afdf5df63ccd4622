#!/usr/bin/python3
"""galejo beside the minimal Qt program on a Wayland compositor: a private
weston on its headless backend (pixman, 1280x1024, scale 1, no XWayland),
the one the Wayland tests use, with a session bus and no accessibility bus.

    wayland_bench.py --build BUILD_DIR [--rounds 15] [--out DIR]

The first frame is seen from outside the process, in weston's protocol log
(weston --debug, followed through weston-debug): the moment the client
commits its first buffer to the surface of a toplevel, stamped by weston's
own wall clock to the millisecond, less the wall-clock moment just before
the program was started. Peak memory is the process's VmHWM, read as soon as
that frame shows in the log. Each round runs every subject once, in a fresh
random order, after one untimed pass.
"""

import argparse
import json
import os
import random
import re
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
from desktop import WaylandDesktop  # noqa: E402

NEW_ID = re.compile(r"new id (\w+)@(\d+)")


def frames(log, client, since):
    """Wall-clock times of each toplevel's first buffer commit, in the
    order the toplevels were made."""
    xdg_of_surface, toplevel_of_xdg, attached, first = {}, {}, set(), {}
    order = []
    for when, _, kind, interface, number, message, arguments in log.requests(client, since=since):
        if interface == "xdg_wm_base" and message == "get_xdg_surface":
            xdg = NEW_ID.search(arguments).group(2)
            surface = re.search(r"wl_surface@(\d+)", arguments).group(1)
            xdg_of_surface[surface] = xdg
        elif interface == "xdg_surface" and message == "get_toplevel":
            toplevel_of_xdg[number] = NEW_ID.search(arguments).group(2)
            order.append(number)
        elif interface == "wl_surface" and message == "attach" and not arguments.startswith("nil"):
            attached.add(number)
        elif interface == "wl_surface" and message == "commit" and number in attached:
            xdg = xdg_of_surface.get(number)
            if xdg in toplevel_of_xdg and xdg not in first:
                first[xdg] = when
    return [first[x] for x in order if x in first]


def peak_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(desktop, argv, app_id, frames_wanted, timeout=20):
    """(ms to each wanted frame, VmHWM in KiB at the last) for one run."""
    log = desktop.protocol()
    t0 = time.time()
    program = desktop.launch(argv[0], argv[1:])
    try:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            client = log.client_with_app_id(app_id, since=t0)
            seen = frames(log, client, t0) if client else []
            if len(seen) >= frames_wanted:
                peak = peak_kb(program.pid)
                return [(t - t0) * 1000 for t in seen[:frames_wanted]], peak
            if not program.alive():
                raise RuntimeError("%s ended with %s" % (argv[0], program.proc.returncode))
            time.sleep(0.002)
        raise RuntimeError("%s showed %d of %d frames in %d s" % (argv[0], len(seen), frames_wanted, timeout))
    finally:
        if program.alive():
            os.kill(program.pid, signal.SIGKILL)
        program.proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--out", default=os.path.join(HERE, "results"))
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    galejo = os.path.join(build, "galejo")
    minimal = os.path.join(build, "bench", "minimal_qt")
    subjects = {
        # galejo's second toplevel is alert 1, after 35 ticks of 6 ms.
        "galejo": ([galejo], "galejo", 2),
        "minimal Qt": ([minimal], "minimal_qt", 1),
        "minimal Qt + box": ([minimal, "--box"], "minimal_qt", 2),
    }
    samples = {name: {"frame_ms": [], "second_ms": [], "peak_kb": []} for name in subjects}
    # As on X11: a session bus, no accessibility bus.
    with WaylandDesktop(accessibility=False) as desktop:
        for round_number in range(args.rounds + 1):
            order = list(subjects)
            random.shuffle(order)
            for name in order:
                argv, app_id, wanted = subjects[name]
                times, peak = measure(desktop, argv, app_id, wanted)
                if round_number == 0:
                    continue  # the untimed pass
                samples[name]["frame_ms"].append(times[0])
                if wanted > 1:
                    samples[name]["second_ms"].append(times[1])
                if peak is not None:
                    samples[name]["peak_kb"].append(peak)
            print("round %d of %d done" % (round_number, args.rounds), file=sys.stderr, flush=True)

    def figure(values, unit, scale=1.0):
        if not values:
            return "-", "-"
        return ("%.1f %s" % (statistics.median(values) * scale, unit),
                "%.1f .. %.1f" % (min(values) * scale, max(values) * scale))

    floor = statistics.median(samples["minimal Qt"]["frame_ms"])
    box_peak = statistics.median(samples["minimal Qt + box"]["peak_kb"])
    rows = [("exec to first frame", "minimal Qt") + figure(samples["minimal Qt"]["frame_ms"], "ms") + ("1.00",),
            ("exec to first frame", "galejo") + figure(samples["galejo"]["frame_ms"], "ms")
            + ("%.2f" % (statistics.median(samples["galejo"]["frame_ms"]) / floor),),
            ("exec to first frame of the box", "galejo alert 1") + figure(samples["galejo"]["second_ms"], "ms") + ("",),
            ("exec to first frame of the box", "minimal Qt + box")
            + figure(samples["minimal Qt + box"]["second_ms"], "ms") + ("",),
            ("peak memory (VmHWM)", "minimal Qt, window") + figure(samples["minimal Qt"]["peak_kb"], "MiB", 1 / 1024)
            + ("",),
            ("peak memory (VmHWM)", "minimal Qt + box") + figure(samples["minimal Qt + box"]["peak_kb"], "MiB", 1 / 1024)
            + ("1.00",),
            ("peak memory (VmHWM)", "galejo at alert 1") + figure(samples["galejo"]["peak_kb"], "MiB", 1 / 1024)
            + ("%.2f" % (statistics.median(samples["galejo"]["peak_kb"]) / box_peak),)]
    lines = ["On weston %s (headless, pixman), %d rounds; median, range, ratio to the minimal Qt program."
             % ("10", args.rounds), "",
             "| figure | subject | median | range | ratio |", "|---|---|---|---|---|"]
    lines += ["| %s | %s | %s | %s | %s |" % row for row in rows]
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "wayland.md"), "w") as f:
        f.write("# galejo on Wayland beside the minimal Qt program\n\n" + text)
    with open(os.path.join(args.out, "wayland.json"), "w") as f:
        json.dump(samples, f, indent=1)


if __name__ == "__main__":
    main()
