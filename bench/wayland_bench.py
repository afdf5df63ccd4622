#!/usr/bin/python3
"""galejo beside the minimal Qt program (at 1x) and the peers on a Wayland
compositor: a private weston on its headless backend (pixman, 1280x1024,
scale 1, no XWayland), the one the Wayland tests use, with a session bus, no
accessibility bus and Xft.dpi 120 in ~/.Xresources, so that galejo draws its
designed 400 x 153 window as the minimal program does.

    wayland_bench.py --build BUILD_DIR [--rounds 15] [--out DIR]

Everything is seen from outside the process. In weston's protocol log
(weston --debug, followed through weston-debug): the moment the client
commits its first buffer to the surface of a toplevel (the surface mapped),
stamped by weston's own wall clock to the millisecond, less the wall-clock
moment just before the program was started. The first complete frame is
the first such commit whose buffer, read back from the client's shared
memory, shows the headline's ink and the bar's outline (dark text on a light
ground for the peers). Peak memory is the process's VmHWM, read at that
frame and when the last awaited toplevel shows. Each round runs every
subject once, in a fresh random order, after one untimed pass.
"""

import os
import re
import shutil
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "desktop"))
from desktop import WaylandDesktop  # noqa: E402
from bench_steps import (Rounds, Samples, command_line, memory_chart, pyplot, startup_chart,  # noqa: E402
                         write_results)

NEW_ID = re.compile(r"new id (\w+)@(\d+)")
NUMBERS = re.compile(r"-?\d+")

# The headline and the bar in galejo's client area of 400 x 153 at 120 dpi,
# and the same in the minimal Qt program's.
CLIENT = (400, 153)
HEADLINE = (32, 24, 344, 34)
BAR = (32, 80, 337, 18)


class Buffers:
    """What a client's requests say of its toplevels' surfaces and the shared
    memory buffers attached to them."""

    def __init__(self):
        self.xdg_of_surface, self.toplevel_of_xdg, self.order = {}, {}, []
        self.buffers, self.pending, self.committed = {}, {}, []

    def follow(self, line):
        when, _, kind, interface, number, message, arguments = line
        if interface == "xdg_wm_base" and message == "get_xdg_surface":
            xdg = NEW_ID.search(arguments).group(2)
            self.xdg_of_surface[re.search(r"wl_surface@(\d+)", arguments).group(1)] = xdg
        elif interface == "xdg_surface" and message == "get_toplevel":
            self.toplevel_of_xdg[number] = NEW_ID.search(arguments).group(2)
            self.order.append(number)
        elif interface == "wl_shm_pool" and message == "create_buffer":
            buffer = NEW_ID.search(arguments).group(2)
            offset, width, height, stride, form = [int(n) for n in NUMBERS.findall(arguments.split(",", 1)[1])]
            self.buffers[buffer] = (offset, width, height, stride, form)
        elif interface == "wl_surface" and message == "attach":
            found = re.match(r"wl_buffer@(\d+)", arguments)
            self.pending[number] = found.group(1) if found else None
        elif interface == "wl_surface" and message == "commit" and self.pending.get(number):
            xdg = self.xdg_of_surface.get(number)
            if xdg in self.toplevel_of_xdg:
                # (time, which toplevel, the buffer's layout)
                self.committed.append((when, self.order.index(xdg), self.buffers.get(self.pending[number])))


def shared_memory(pid, needed):
    """The bytes of every shared mapping of the process that could hold a
    buffer of that many bytes: the client's buffers are among them."""
    regions = []
    try:
        with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
            for line in maps:
                fields = line.split()
                if len(fields) < 2 or "s" not in fields[1] or "r" not in fields[1]:
                    continue
                low, high = (int(n, 16) for n in fields[0].split("-"))
                if high - low < needed:
                    continue
                mem.seek(low)
                regions.append(mem.read(needed))
    except OSError:
        pass
    return regions


def pixel(data, stride, x, y):
    """(red, green, blue, alpha) of a little-endian ARGB8888/XRGB8888 pixel."""
    i = y * stride + x * 4
    return data[i + 2], data[i + 1], data[i], data[i + 3]


def differs(a, b):
    return abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 24


def complete_frame(data, width, height, stride):
    """The headline's ink and the bar's outline, as the X11 bench reads
    them (map_watch.c), in the client area: the frame round it, whoever
    draws it, is as wide on the left as on the right and at the bottom."""
    side = (width - CLIENT[0]) // 2
    top = height - CLIENT[1] - side
    if side < 0 or top < 0:
        return False
    x0, y0, w, h = HEADLINE
    red = 0
    for y in range(top + y0, top + y0 + h):
        for x in range(side + x0, side + x0 + w):
            r, g, b, _ = pixel(data, stride, x, y)
            if r - g > 60 and r - b > 60:
                red += 1
    if red < 200:
        return False
    x0, y0, w, h = BAR
    x0, y0 = x0 + side, y0 + top
    marked = total = 0
    for x in range(x0 + 4, x0 + w - 4):
        ground = pixel(data, stride, x, y0 - 3)
        marked += differs(pixel(data, stride, x, y0), ground) or differs(pixel(data, stride, x, y0 + 1), ground)
        total += 1
    for y in range(y0 + 4, y0 + h - 4):
        ground = pixel(data, stride, x0 - 3, y)
        marked += differs(pixel(data, stride, x0, y), ground) or differs(pixel(data, stride, x0 + 1, y), ground)
        total += 1
    return marked * 10 >= total * 9


def has_text(data, width, height, stride, opaque_only):
    """Dark ink on a mostly light ground, among the opaque pixels (a
    toolkit's own frame casts a shadow of translucent ones)."""
    dark = light = seen = 0
    for y in range(0, height, 2):
        for x in range(width):
            r, g, b, a = pixel(data, stride, x, y)
            if opaque_only and a < 250:
                continue
            seen += 1
            luma = (r * 3 + g * 6 + b) // 10
            dark += luma < 80
            light += luma > 180
    return dark >= 25 and seen > 0 and light * 10 >= seen * 3


def shows(pid, layout, check):
    offset, width, height, stride, form = layout
    needed = offset + height * stride
    for region in shared_memory(pid, needed):
        data = region[offset:]
        if check == "text" and has_text(data, width, height, stride, opaque_only=form == 0):
            return True
        if check == "headline" and complete_frame(data, width, height, stride):
            return True
    return False


def peak_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def measure(desktop, argv, app_id, toplevels, check, env, timeout=20):
    """For one run: ms to each wanted toplevel's first buffer (the surface
    mapped), ms to the first toplevel's first complete frame, and VmHWM in
    KiB then and at the last toplevel's first buffer."""
    log = desktop.protocol()
    t0 = time.time()
    program = desktop.launch(argv[0], argv[1:], env=env)
    try:
        state, client, read = Buffers(), None, 0
        mapped, frame, frame_peak, checked = {}, None, None, 0
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            client = client or log.client_with_app_id(app_id, since=t0)
            if client:
                lines = log.requests(client, since=t0)
                for line in lines[read:]:
                    state.follow(line)
                read = len(lines)
            for when, which, layout in state.committed[checked:]:
                checked += 1
                mapped.setdefault(which, when)
                if which == 0 and frame is None and layout and shows(program.pid, layout, check):
                    frame, frame_peak = when, peak_kb(program.pid)
            if frame is not None and len(mapped) >= toplevels:
                peak = peak_kb(program.pid)
                return [(mapped[i] - t0) * 1000 for i in range(toplevels)], (frame - t0) * 1000, frame_peak, peak
            if not program.alive():
                raise RuntimeError("%s ended with %s" % (argv[0], program.proc.returncode))
            time.sleep(0.002)
        raise RuntimeError("%s: %d of %d toplevels, frame %s in %d s" % (argv[0], len(mapped), toplevels, frame, timeout))
    finally:
        if program.alive():
            os.kill(program.pid, signal.SIGKILL)
        program.proc.wait()


def plot(samples, names, path):
    plt = pyplot()
    names = [n for n in names if samples.get(n, "mapped_ms")]
    fig, axes = plt.subplots(1, 2, figsize=(14, 4.2), gridspec_kw={"width_ratios": [2, 1.3]})
    ax = axes[0]
    startup_chart(ax, names, lambda n: samples.get(n, "mapped_ms"), lambda n: samples.get(n, "frame_ms"))
    ax.set_xlabel("ms from exec (weston, headless, pixman)")
    ax.set_title("Wayland start-up: first buffer (grey), first complete frame (maroon)")
    ax.grid(axis="x", alpha=0.3)
    memory_chart(axes[1], [(n, samples.get(n, "peak_kb")) for n in names],
                 "peak resident memory, MiB (median)\ngalejo at alert 1, the others at their last window",
                 "Wayland memory")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def measured(desktop, samples, name, subject):
    """A callable that runs the subject once and records what it took."""
    argv, app_id, toplevels, check, env = subject

    def run():
        try:
            mapped, frame, frame_peak, peak = measure(desktop, argv, app_id, toplevels, check, env)
        except RuntimeError as error:
            samples.failed(name, str(error))
            return
        samples.record(name, "mapped_ms", mapped[0])
        samples.record(name, "frame_ms", frame)
        if toplevels > 1:
            samples.record(name, "second_ms", mapped[1])
        for key, value in (("peak_kb", peak), ("frame_peak_kb", frame_peak)):
            if value is not None:
                samples.record(name, key, value)
    return run


def main():
    args = command_line(__doc__).parse_args()
    build = os.path.abspath(args.build)
    galejo = os.path.join(build, "galejo")
    minimal = os.path.join(build, "bench", "minimal_qt")
    box_text = "...ir ka tik istryniau tavo visus failus, dokumentus ir sugadinau windowsus"
    at_1x = {"QT_ENABLE_HIGHDPI_SCALING": "0"}
    # name: (argv, app id, toplevels awaited, what the first frame shows, environment)
    subjects = {
        # galejo's second toplevel is alert 1, after 35 ticks of 6 ms.
        "galejo": ([galejo], "galejo", 2, "headline", {}),
        "minimal Qt": ([minimal], "minimal_qt", 1, "headline", at_1x),
        "minimal Qt + box": ([minimal, "--box"], "minimal_qt", 2, "headline", at_1x),
    }
    for name, argv in (("yad", ["yad", "--text", box_text]), ("zenity", ["zenity", "--info", "--text", box_text])):
        if shutil.which(argv[0]):
            subjects[name] = (argv, name, 1, "text", {})
    samples = Samples()
    rounds = Rounds(args.rounds)
    # As on X11: 120 dpi (Xft.dpi in ~/.Xresources, which galejo reads
    # without an X server), a session bus, no accessibility bus.
    with WaylandDesktop(accessibility=False, xft_dpi=120) as desktop:
        rounds.run({name: measured(desktop, samples, name, subject) for name, subject in subjects.items()}, samples)

    rows = []

    def row(figure, subject, values, unit, base=None, goal="", scale=1.0):
        if not values:
            return
        ratio = "%.2f" % (statistics.median(values) / statistics.median(base)) if base else ""
        rows.append((figure, subject, "%.1f %s" % (statistics.median(values) * scale, unit),
                     "%.1f .. %.1f" % (min(values) * scale, max(values) * scale), ratio, goal))

    get = samples.get
    for name in subjects:
        row("exec to first buffer (mapped)", name, get(name, "mapped_ms"), "ms", get("minimal Qt", "mapped_ms"),
            "<= 1.00" if name == "galejo" else "")
    for name in subjects:
        row("exec to first complete frame", name, get(name, "frame_ms"), "ms", get("minimal Qt", "frame_ms"),
            "<= 0.80" if name == "galejo" else "")
    row("exec to first buffer of the box", "galejo alert 1", get("galejo", "second_ms"), "ms")
    row("exec to first buffer of the box", "minimal Qt + box", get("minimal Qt + box", "second_ms"), "ms")
    box = get("minimal Qt + box", "peak_kb")
    row("peak memory (VmHWM), first box open", "minimal Qt + box", box, "MiB", box, "", 1 / 1024)
    row("peak memory (VmHWM), first box open", "galejo at alert 1", get("galejo", "peak_kb"), "MiB", box, "<= 0.45",
        1 / 1024)
    window = get("minimal Qt", "frame_peak_kb")
    for name in subjects:
        row("peak memory (VmHWM), first complete frame", name, get(name, "frame_peak_kb"), "MiB", window, "", 1 / 1024)

    lines = [rounds.header("galejo on Wayland", "on weston %s (headless, pixman, scale 1) at 120 dpi" % weston_version())
             + "; median, range, ratio to the minimal Qt program (at 1x).", "",
             "| figure | subject | median | range | ratio | goal |", "|---|---|---|---|---|---|"]
    lines += ["| %s | %s | %s | %s | %s | %s |" % r for r in rows]
    if samples.failures:
        lines += ["", samples.failure_line()]
    text = "\n".join(lines) + "\n"
    print(text)
    write_results(args.out, "wayland", "# galejo on Wayland beside the minimal Qt program\n\n" + text,
                  samples.figures, indent=1)
    plot(samples, list(subjects), os.path.join(args.out, "wayland.png"))


def weston_version():
    import subprocess
    out = subprocess.run(["weston", "--version"], capture_output=True, text=True).stdout.split()
    return out[-1] if out else "?"


if __name__ == "__main__":
    main()
