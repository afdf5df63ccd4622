#!/usr/bin/python3
"""Leaves the real program idle after its fourth alert and watches what it
costs: resident memory, CPU time and wake-ups, sampled from /proc while
nothing touches it. Once the time is up, presses Exit as a user would and
checks the program ends cleanly.

    scripts/soak.py [--program build/galejo] [--seconds 3600] [--samples 12]

An idle window must cost nothing: the figures are printed, and the run fails
if memory grew or the program used any CPU time or woke up at all, beyond
what answering the messages other programs sent it took (the accessibility
registry pings every application now and then).
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "qt"))
from desktop import BusMonitor, Desktop, Failure, wait_for  # noqa: E402
from program_test import ALERTS, EXIT_ALERT, TITLE, box_windows, wait_box  # noqa: E402

# Clock ticks per second, the unit of utime and stime in /proc.
TICKS = os.sysconf("SC_CLK_TCK")
# A message another program sends the idle one (the accessibility
# registry pings each application every 30 s from at-spi 2.62 on) wakes the
# thread that reads the bus and the main thread it hands the message to,
# once each; room for an answer and a hand-over back. A timer left running
# wakes the program on every tick, far more than that.
WAKEUPS_PER_MESSAGE = 4


def sample(pid):
    """Memory, CPU time and wake-ups of every thread of the process."""
    rss_kb = None
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss_kb = int(line.split()[1])
    cpu_ticks = 0
    switches = 0
    threads = 0
    by_thread = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                # The command name may hold spaces: count fields after its ")".
                fields = f.read().rsplit(")", 1)[1].split()
            cpu_ticks += int(fields[11]) + int(fields[12])  # utime, stime
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                name = f.read().strip()
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        switches += int(line.split()[1])
                        by_thread["%s/%s" % (name, task)] = int(line.split()[1])
            threads += 1
        except (OSError, IndexError):
            continue  # a thread that ended while we looked
    return {"time": time.monotonic(), "rss_kb": rss_kb, "cpu_ticks": cpu_ticks, "switches": switches,
            "threads": threads, "by_thread": by_thread}


def soak(program_path, seconds, samples, settle=2.0, log=print):
    """Runs the program to its idle state, watches it for seconds and
    returns the samples; raises Failure if the program misbehaves."""
    with Desktop(dpi=120) as desktop:
        program = desktop.launch(program_path)
        program.window(TITLE)
        for i, text in enumerate(ALERTS):
            _, top = wait_box(program, text, count=1)
            desktop.key("Return")
            wait_for("alert %d to go" % (i + 1),
                     lambda: program.alive_or_fail() and top not in box_windows(program), timeout=5)
        # What the buses bring the program is counted, so that only its own
        # wake-ups count against it; the monitors and the look-up of the
        # program's names come and go before the first sample.
        monitors = [BusMonitor(desktop, address) for address in
                    (desktop.env["DBUS_SESSION_BUS_ADDRESS"], desktop.accessibility_bus_address()) if address]
        names = [(monitor, monitor.names_of(program.pid)) for monitor in monitors]

        log("messages counted to %s" % "; ".join("%s on %s" % (", ".join(held) or "no name", monitor.address)
                                                 for monitor, held in names))

        def messages():
            return sum(len(monitor.messages_to(held)) for monitor, held in names)
        # Whatever the last box set off (its window going, the focus coming
        # back) has its moment; from then on nothing may happen.
        time.sleep(settle)
        taken = [dict(sample(program.pid), messages=messages())]
        log("idle from: rss %d kB, cpu %d ticks, %d voluntary switches, %d threads"
            % (taken[0]["rss_kb"], taken[0]["cpu_ticks"], taken[0]["switches"], taken[0]["threads"]))
        start = taken[0]["time"]
        for n in range(1, samples + 1):
            due = start + seconds * n / samples
            while time.monotonic() < due:
                program.alive_or_fail()
                time.sleep(min(1.0, max(0.0, due - time.monotonic())))
            s = dict(sample(program.pid), messages=messages())
            taken.append(s)
            woke = ["%s %+d" % (t, n - taken[0]["by_thread"].get(t, 0)) for t, n in sorted(s["by_thread"].items())
                    if n != taken[0]["by_thread"].get(t, 0)]
            log("%7.0f s: rss %d kB (%+d), cpu %+d ticks, %+d voluntary switches%s, %d threads, "
                "%+d messages sent to it"
                % (s["time"] - start, s["rss_kb"], s["rss_kb"] - taken[0]["rss_kb"],
                   s["cpu_ticks"] - taken[0]["cpu_ticks"], s["switches"] - taken[0]["switches"],
                   " (%s)" % ", ".join(woke) if woke else "", s["threads"], s["messages"] - taken[0]["messages"]))
        for monitor in monitors:
            monitor.stop()
        # The window still answers: Exit shows its alert and ends the program.
        desktop.key("Return")
        wait_box(program, EXIT_ALERT, count=1)
        desktop.key("Return")
        status = program.wait()
        if status != 0:
            raise Failure("exit status %s after the soak" % status)
        if program.stdout or program.stderr:
            raise Failure("the program printed during the soak: %r %r" % (program.stdout, program.stderr))
        return taken


def growth(taken):
    first, last = taken[0], taken[-1]
    switches = last["switches"] - first["switches"]
    messages = last["messages"] - first["messages"]
    return {"seconds": last["time"] - first["time"],
            "rss_kb": max(s["rss_kb"] for s in taken) - first["rss_kb"],
            "cpu_ms": (last["cpu_ticks"] - first["cpu_ticks"]) * 1000 // TICKS,
            "switches": switches,
            "messages": messages,
            # The wake-ups no message sent to the program accounts for.
            "own_wakeups": max(0, switches - WAKEUPS_PER_MESSAGE * messages),
            "threads": (first["threads"], last["threads"])}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "galejo"))
    parser.add_argument("--seconds", type=float, default=3600)
    parser.add_argument("--samples", type=int, default=12)
    args = parser.parse_args()
    taken = soak(os.path.abspath(args.program), args.seconds, max(1, args.samples),
                 log=lambda line: print(line, flush=True))
    g = growth(taken)
    print("soak of %.0f s: resident memory %+d kB, cpu time %d ms, %d voluntary context switches for %d messages "
          "sent to it (%d of its own), threads %d -> %d"
          % (g["seconds"], g["rss_kb"], g["cpu_ms"], g["switches"], g["messages"], g["own_wakeups"],
             g["threads"][0], g["threads"][1]))
    faults = []
    if g["rss_kb"] > 0:
        faults.append("resident memory grew by %d kB" % g["rss_kb"])
    if g["cpu_ms"] > 1000 // TICKS * g["messages"]:
        faults.append("the idle program used %d ms of CPU time for %d messages" % (g["cpu_ms"], g["messages"]))
    if g["own_wakeups"] > 0:
        faults.append("the idle program woke up %d times, %d messages sent to it account for at most %d"
                      % (g["switches"], g["messages"], WAKEUPS_PER_MESSAGE * g["messages"]))
    if g["threads"][0] != g["threads"][1]:
        faults.append("the thread count changed")
    if faults:
        print("soak failed: " + "; ".join(faults))
        sys.exit(1)
    print("soak: passed")


if __name__ == "__main__":
    main()
