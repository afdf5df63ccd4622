"""The steps every benchmark of galejo's takes alike: its command line, the
samples and failures it keeps, one untimed pass and then interleaved rounds,
the line that says when and on what it ran, the charts of start-up and
memory, and the files it leaves in the results folder."""

import argparse
import json
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RESULTS = os.path.join(HERE, "results")

GREY = "#555555"
MAROON = "#7a1f1f"


def command_line(doc, build=True):
    """A parser with what every benchmark takes (--rounds, --out) and, with
    build, the build folder of the programs it runs; a benchmark adds its
    own options."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    if build:
        parser.add_argument("--build", required=True, help="the native build folder")
    parser.add_argument("--rounds", type=int, default=15, help="timed rounds after the untimed pass")
    parser.add_argument("--out", default=RESULTS, help="where the results go")
    return parser


class Samples:
    """Every figure taken, by subject and then by name, and every run that
    failed, by subject, with what it said."""

    def __init__(self):
        self.figures = {}
        self.failures = {}

    def record(self, subject, key, value):
        self.figures.setdefault(subject, {}).setdefault(key, []).append(value)

    def extend(self, subject, key, values):
        self.figures.setdefault(subject, {}).setdefault(key, []).extend(values)

    def failed(self, subject, error):
        self.failures.setdefault(subject, []).append(error)

    def get(self, subject, key):
        return self.figures.get(subject, {}).get(key, [])

    def clear(self):
        self.figures.clear()
        self.failures.clear()

    def failure_line(self):
        """One line naming each subject that failed, how often, and its first
        complaint; empty when none did."""
        if not self.failures:
            return ""
        return "Runs that failed: " + "; ".join(
            "%s x%d (%s)" % (name, len(errors), (errors[0] or "")[:120]) for name, errors in self.failures.items())


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Rounds:
    """One untimed pass over every subject, so that none pays for a cold disk
    cache on behalf of the others, and its figures dropped; then the timed
    rounds, each running every subject once in a fresh random order, so
    that a busy machine slows all of them alike and the ratios stay fair."""

    def __init__(self, count):
        self.count = count
        self.seconds = 0.0
        self.load_before = None
        self.started = None

    def run(self, subjects, samples):
        """subjects: name -> a callable that runs it once and records into
        samples."""
        self.load_before = load_average()
        self.started = time.gmtime()
        began = time.monotonic()
        for run in subjects.values():
            run()
        samples.clear()
        order = list(subjects)
        for number in range(self.count):
            random.shuffle(order)
            for name in order:
                subjects[name]()
            print("round %d of %d done" % (number + 1, self.count), file=sys.stderr, flush=True)
        self.seconds = time.monotonic() - began

    def header(self, title, where):
        """The line above a table: what, when, how many rounds in how long,
        where, and how busy the machine was before the first run."""
        return "%s, %s UTC, %d interleaved rounds in %.0f s %s, %d CPUs, load average before: %s" % (
            title, time.strftime("%Y-%m-%d %H:%M", self.started or time.gmtime()), self.count, self.seconds, where,
            os.cpu_count(), self.load_before)


def write_results(folder, stem, text, samples, **json_options):
    """STEM.md, the table as it was printed, and STEM.json, every sample, in
    the results folder."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, stem + ".md"), "w") as f:
        f.write(text)
    with open(os.path.join(folder, stem + ".json"), "w") as f:
        json.dump(samples, f, **json_options)


def pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def startup_chart(ax, names, mapped, frame):
    """Each subject's exec to mapped (grey) beside its exec to first complete
    frame (maroon), where it has one; mapped and frame give a subject's
    samples."""
    for values_of, offset, colour in ((mapped, -0.18, GREY), (frame, 0.18, MAROON)):
        shown = [(i, values_of(n)) for i, n in enumerate(names) if values_of(n)]
        if not shown:
            continue
        parts = ax.boxplot([d for _, d in shown], positions=[i + offset for i, _ in shown], widths=0.3, vert=False,
                           whis=(0, 100), manage_ticks=False, patch_artist=True)
        for box in parts["boxes"]:
            box.set_facecolor(colour)
    ax.set_yticks(range(len(names)))
    ax.set_yticklabels(names)
    ax.invert_yaxis()


def memory_chart(ax, peaks_kb, xlabel, title):
    """A bar for each subject's median peak memory in MiB, the first on top;
    peaks_kb is a list of (name, samples in KiB), and a subject without
    samples is left out."""
    shown = [(name, statistics.median(values) / 1024) for name, values in peaks_kb if values]
    ax.barh([n for n, _ in shown], [v for _, v in shown], color=GREY)
    ax.invert_yaxis()
    ax.set_xlabel(xlabel)
    ax.set_title(title)
