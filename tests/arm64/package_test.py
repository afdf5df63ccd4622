"""The arm64 package as the cross build leaves it, checked in the chroot that
built it (scripts/arm64-lane.sh):

    package_test.py --deb galejo_1.0_arm64.deb --build-dir BUILD [--epoch SECONDS]

- its name and control file say arm64, and the program in it is an arm64
  program, stripped;
- Depends names, for every library the program links, the arm64 package that
  holds it here (never a cross-compiler's copy), with the Qt version pins of
  this release, and apt can meet all of it from the release's arm64 archive;
- lintian finds no error and no warning;
- packed once more into another folder it is the same file, and every time in
  it is the one it was built for (the last commit's).
"""

import argparse
import glob
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
from checks import check, equal  # noqa: E402

TRIPLE = "aarch64-linux-gnu"
EM_AARCH64 = 183
LIBRARY_DIRS = ["/usr/lib/" + TRIPLE, "/lib/" + TRIPLE]


def run(argv, ok_codes=(0,)):
    result = subprocess.run(argv, capture_output=True, text=True, timeout=300)
    check(result.returncode in ok_codes,
          "%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode, result.stdout, result.stderr))
    return result.stdout


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).strip()


def elf_machine(path):
    with open(path, "rb") as f:
        header = f.read(20)
    equal(header[:4], b"\x7fELF", "%s is an ELF file" % path)
    return int.from_bytes(header[18:20], "little")


def arm64_owner(library):
    """The arm64 package that holds a library the program links, found where
    the arm64 loader looks."""
    for folder in LIBRARY_DIRS:
        path = os.path.join(folder, library)
        if os.path.exists(path):
            break
    else:
        check(False, "%s is in none of %s" % (library, LIBRARY_DIRS))
    paths = {path, os.path.realpath(path)}
    paths |= {p[4:] if p.startswith("/usr/") else "/usr" + p for p in list(paths)}
    result = subprocess.run(["dpkg-query", "-S"] + sorted(paths), capture_output=True, text=True)
    owners = set(re.findall(r"^([a-z0-9.+-]+):arm64: ", result.stdout, re.M))
    equal(len(owners), 1, "arm64 packages holding %s (%s)" % (library, result.stdout.strip()))
    return owners.pop()


def check_control(deb, program):
    version = field(deb, "Version")
    equal(os.path.basename(deb), "galejo_%s_arm64.deb" % version, "package file name")
    equal(field(deb, "Architecture"), "arm64", "architecture")
    equal(elf_machine(program), EM_AARCH64, "the packaged program's machine")
    sections = run(["readelf", "-S", "-W", program])
    check(" .symtab " not in sections and " .debug_info " not in sections, "the packaged program is not stripped")
    print("%s: Architecture arm64, an aarch64 program, stripped" % os.path.basename(deb))


def check_depends(deb, program):
    depends = [d.strip() for d in field(deb, "Depends").split(",")]
    names = {re.match(r"[a-z0-9.+-]+", d).group(0): d for d in depends}
    for name, dependency in names.items():
        check(":" not in dependency and "cross" not in name,
              "Depends names a package of another machine or a cross compiler's: %r" % dependency)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-d", program]))
    check(needed, "the program links no library")
    owners = {library: arm64_owner(library) for library in needed}
    for library, package in sorted(owners.items()):
        check(package in names, "Depends lacks %s, the arm64 package of %s: %r" % (package, library, depends))
        if library.startswith(("libc.so.", "libQt6")):
            check(re.fullmatch(re.escape(package) + r" \(>= [0-9][^)]*\)", names[package]),
                  "Depends has no versioned %s: %r" % (package, depends))
    # The exact Qt it was built with, by the version this release's arm64 Qt has.
    qt_version = run(["dpkg-query", "-W", "-f=${Version}", owners["libQt6Gui.so.6"] + ":arm64"]).strip()
    upstream = re.sub(r"^\d+:", "", qt_version).split("+")[0].split("-")[0]
    check(any(re.fullmatch(r"[a-z0-9.+-]+ \(= %s\)" % re.escape(upstream), d) for d in depends),
          "Depends pins no Qt of version %s: %r" % (upstream, depends))
    # Every dependency resolves in the release's arm64 archive (apt only
    # pretends to install).
    result = subprocess.run(["apt-get", "install", "--simulate", "-q", "--no-install-recommends", deb],
                            capture_output=True, text=True, timeout=300)
    check(result.returncode == 0, "apt cannot meet the package's Depends with arm64 packages:\n%s%s"
          % (result.stdout, result.stderr))
    check(re.search(r"^Inst galejo(:arm64)? .*\[arm64\]\)$", result.stdout, re.M),
          "apt would not install the package as arm64:\n" + result.stdout)
    print("Depends: %s" % ", ".join(depends))


def check_lintian(deb):
    result = subprocess.run(["lintian", "--allow-root", deb], capture_output=True, text=True, timeout=300)
    check(result.returncode in (0, 2), "lintian did not run (%d): %s" % (result.returncode, result.stderr))
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    equal(tags, [], "lintian errors and warnings")
    print("lintian: no error, no warning")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def check_reproducible(deb, build_dir, epoch):
    with tempfile.TemporaryDirectory(prefix="galejo-arm64-") as again:
        env = dict(os.environ)
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = str(epoch)
        result = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                                 "-B", again], capture_output=True, text=True, env=env, timeout=300)
        check(result.returncode == 0, "packing again failed:\n%s%s" % (result.stdout, result.stderr))
        repacked = glob.glob(os.path.join(again, "galejo_*_arm64.deb"))
        equal(len(repacked), 1, "packages packed again")
        equal(sha256(repacked[0]), sha256(deb), "sha256 of the package packed again")
    if epoch is not None:
        with tempfile.TemporaryDirectory(prefix="galejo-arm64-") as unpacked:
            tar = os.path.join(unpacked, "data.tar")
            with open(tar, "wb") as f:
                subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=f, check=True)
            with tarfile.open(tar) as members:
                times = {m.name: m.mtime for m in members.getmembers()}
        check(times, "the package holds no file")
        wrong = {name: t for name, t in times.items() if t != epoch}
        equal(wrong, {}, "members whose time is not %d" % epoch)
    print("packed again: the same file, sha256 %s%s"
          % (sha256(deb), "" if epoch is None else ", every time %d" % epoch))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--epoch", type=int, help="the time every file in the package must carry")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="galejo-arm64-") as root:
        run(["dpkg-deb", "-x", args.deb, root])
        program = os.path.join(root, "usr/bin/galejo")
        check_control(args.deb, program)
        check_depends(args.deb, program)
    check_lintian(args.deb)
    check_reproducible(args.deb, args.build_dir, args.epoch)


if __name__ == "__main__":
    main()
