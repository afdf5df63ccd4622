"""The arm64 program as apt installed it in a minimal arm64 chroot, run there
under qemu-user and met as on the amd64 desktop: the real-window scenarios of
tests/qt/program_test.py, each on a private X server of this machine whose
socket (with the whole of /tmp, where each desktop keeps its buses, cookie
and runtime folder) is bound into the chroot. Everything runs in network,
mount and process namespaces of its own, with only lo up.

    program_test.py --root CHROOT [SCENARIO...]   (default: every one)
    program_test.py --list                        the scenarios, one a line

The chroot holds the package and, in /opt/galejo-tests, the arm64 builds of
the scenarios' two helpers (scripts/arm64-lane.sh puts them there). The
program starts and draws several times slower under emulation, so every wait
of the scenarios is given TIME_SCALE times as long; what they check is what
the program did (ticks counted, boxes in order), as on amd64.
"""

import argparse
import os
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
AMD64_SUITE = os.path.join(HERE, "..", "qt", "program_test.py")
HELPERS = "/opt/galejo-tests"
TIME_SCALE = 4
# One scenario, emulated, with its desktop's start and stop.
SCENARIO_LIMIT = 600
INSIDE = "GALEJO_ARM64_NAMESPACE"
# Debian's own, with the accessibility modules.
PYTHON = "/usr/bin/python3"


def amd64_scenarios():
    listed = subprocess.run([PYTHON, AMD64_SUITE, "--list"], capture_output=True, text=True, check=True)
    return listed.stdout.split()


def run_one(argv):
    """In the scenario's own process: the amd64 suite with its waits scaled."""
    sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
    sys.path.insert(0, os.path.join(HERE, "..", "qt"))
    import desktop
    import program_test
    plain = desktop.wait_for

    def scaled(what, probe, timeout=10.0, interval=0.02):
        return plain(what, probe, timeout * TIME_SCALE, interval)

    for module in list(sys.modules.values()):
        if getattr(module, "wait_for", None) is plain:
            module.wait_for = scaled
    # Each window the scenarios meet is the emulated program's: the process
    # that shows it runs qemu's arm64 interpreter.
    found = program_test.MainWindow.__init__

    def emulated(window, program):
        found(window, program)
        runs = os.readlink("/proc/%d/exe" % program.pid)
        if "qemu-aarch64" not in os.path.basename(runs):
            raise desktop.Failure("the window's process %d runs %s, not qemu's arm64 interpreter"
                                  % (program.pid, runs))

    program_test.MainWindow.__init__ = emulated
    sys.argv = [AMD64_SUITE] + argv
    program_test.main()


def launcher(folder, root, name, program):
    """A program file this machine's desktops start: the arm64 one in the
    chroot, in the same process (so its windows carry the pid the desktop
    started), under qemu by the kernel's binfmt entry."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec /usr/sbin/chroot "%s" "%s" "$@"\n' % (root, program))
    os.chmod(path, stat.S_IRWXU | stat.S_IRGRP | stat.S_IXGRP | stat.S_IROTH | stat.S_IXOTH)
    return path


def mount_chroot(root):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for argv in (["mount", "-t", "proc", "proc", root + "/proc"],
                 ["mount", "--rbind", "/dev", root + "/dev"],
                 ["mount", "--rbind", "/tmp", root + "/tmp"]):
        subprocess.run(argv, check=True)


def run_all(root, scenarios):
    mount_chroot(root)
    failed = []
    with tempfile.TemporaryDirectory(prefix="galejo-arm64-") as folder:
        program = launcher(folder, root, "galejo", "/usr/bin/galejo")
        no_timer = launcher(folder, root, "galejo-no-timer", HELPERS + "/no-timer/galejo")
        common = ["--program", program, "--no-timer-program", no_timer,
                  "--slow-clock", HELPERS + "/libgalejo_slow_clock.so", "--release"]
        for name in scenarios:
            started = time.monotonic()
            try:
                result = subprocess.run([PYTHON, os.path.abspath(__file__), "--one", name] + common,
                                        capture_output=True, text=True, timeout=SCENARIO_LIMIT)
                status, output = result.returncode, result.stdout + result.stderr
            except subprocess.TimeoutExpired as e:
                status, output = "timeout", "%s%s" % (e.stdout or "", e.stderr or "")
            took = time.monotonic() - started
            if status == 0:
                print("arm64 %-28s passed  %5.1f s" % (name, took), flush=True)
            else:
                failed.append(name)
                print("arm64 %-28s FAILED  %5.1f s (%s)\n%s" % (name, took, status, output), flush=True)
    print("arm64 scenarios: %d passed, %d failed%s" % (len(scenarios) - len(failed), len(failed),
                                                       (": " + " ".join(failed)) if failed else ""))
    return 1 if failed else 0


def main():
    if sys.argv[1:2] == ["--one"]:
        run_one(sys.argv[2:])
        return 0
    if sys.argv[1:] == ["--list"]:
        print("\n".join(amd64_scenarios()))
        return 0
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("scenarios", nargs="*")
    args = parser.parse_args()
    known = amd64_scenarios()
    unknown = [s for s in args.scenarios if s not in known]
    if unknown:
        parser.error("no scenario %s" % " ".join(unknown))
    if os.environ.get(INSIDE) != "1":
        # Mounts, network and processes of its own: nothing mounted or
        # started here outlives the run, even a scenario cut short.
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "--net",
                               "--pid", "--fork", "--mount-proc",
                               PYTHON, os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode
    return run_all(os.path.abspath(args.root), args.scenarios or known)


if __name__ == "__main__":
    sys.exit(main())
