#!/usr/bin/python3
"""galejo's display server killed while the program starts: the X server (a
fresh Xvfb for each run, no window manager, the accessibility bus named) and
the Wayland compositor (a fresh weston for each run), SIGKILL at every 5 ms
from the exec to 300 ms, the moment alert 1 is up, for several rounds; a
tally of how the runs ended. A run ends as it must with the program's one
line (the display lost, or not there to open) and status 1 within a second.
The sweep is the reliability suite's (lost_x_server_at_start,
lost_compositor_at_start).

    lost_display_bench.py --build BUILD_DIR [--rounds 3] [--out DIR]

Writes lost_display.md and lost_display.json to the results folder.
"""

import os
import sys
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "reliability"))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # keep the source folders clean
from reliability_test import START_MOMENTS_MS, lost_display_sweep  # noqa: E402
from bench_steps import command_line, load_average, write_results  # noqa: E402

SERVERS = (("X server", False), ("Wayland compositor", True))


def main():
    parser = command_line(__doc__)
    parser.set_defaults(rounds=3)
    args = parser.parse_args()
    program = os.path.join(os.path.abspath(args.build), "galejo")
    started = time.time()
    samples = {name: [] for name, _ in SERVERS}
    for _ in range(args.rounds):
        for name, wayland in SERVERS:
            for moment, how, fine, said in lost_display_sweep(program, wayland):
                samples[name].append({"moment_ms": moment, "ended": how, "as_it_must": fine, "said": said})
    took = time.time() - started
    lines = ["| display server killed | runs | how they ended | as they must |", "|---|---|---|---|"]
    for name, _ in SERVERS:
        runs = samples[name]
        tally = Counter(r["ended"] for r in runs)
        endings = ", ".join("%s: %d" % (how, count) for how, count in sorted(tally.items()))
        lines.append("| %s | %d | %s | %d |" % (name, len(runs), endings, sum(r["as_it_must"] for r in runs)))
    header = ("galejo's display killed while it starts, %s UTC: %d rounds of %d moments (0 to %d ms after the exec, "
              "every %d ms) for each server, in %.0f s, %d CPUs, load average after: %s"
              % (time.strftime("%Y-%m-%d %H:%M", time.gmtime()), args.rounds, len(START_MOMENTS_MS),
                 START_MOMENTS_MS[-1], START_MOMENTS_MS.step, took, os.cpu_count(), load_average()))
    table = "\n".join(lines)
    print(header)
    print(table)
    write_results(args.out, "lost_display", header + "\n\n" + table + "\n", samples, indent=1)


if __name__ == "__main__":
    main()
