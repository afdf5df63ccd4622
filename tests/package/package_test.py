"""The program as it is shipped: the installed layout, the Debian package,
the icon files and the Windows program file. One scenario per run:

    package_test.py SCENARIO --source-dir SRC --build-dir BUILD
                    [--deb-dir DIR] [--exe galejo.exe]

Scenarios: layout, deb, unpack, control, lintian, window, icons, windows_file,
windows_imports (for the file --exe names, 64- or 32-bit).
"deb" packs the .deb into --deb-dir; the scenarios after it read it there,
and "unpack" unpacks it into DIR/root as dpkg would install it.
"""

import configparser
import glob
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
sys.path.insert(0, os.path.join(HERE, "..", "qt"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "resources", "icon"))
from checks import check, equal  # noqa: E402
from desktop import Desktop, Failure  # noqa: E402
from icon_files import argb, ico_alpha, ico_bitmaps, ico_images, png_rgba, same_pixel, window_icons  # noqa: E402
from make_icon import IMAGES, THEME_SIZES  # noqa: E402
from program_test import TITLE  # noqa: E402
from scenarios import run_scenario  # noqa: E402
import windows_imports  # noqa: E402

APP_ID = "org.example.galejo"
# Every file the program installs, under the prefix.
LAYOUT = sorted(
    ["bin/galejo",
     "share/applications/galejo.desktop",
     "share/metainfo/%s.metainfo.xml" % APP_ID,
     "share/doc/galejo/copyright",
     "share/doc/galejo/changelog.gz",
     "share/man/man6/galejo.6.gz"]
    + ["share/icons/hicolor/%dx%d/apps/galejo.png" % (s, s) for s in THEME_SIZES])
# The sizes the window carries and the theme shares with the ICO: those of
# its full-colour images.
ALPHA_SIZES = sorted(size for size, bpp in IMAGES if bpp == 32)
WINDOWS_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "comctl32.dll", "uxtheme.dll", "msvcrt.dll"}
MAX_EXE_BYTES = 400 * 1024


def run(argv, env=None, ok_codes=(0,)):
    result = subprocess.run(argv, capture_output=True, text=True, env=env, timeout=300)
    if result.returncode not in ok_codes:
        raise Failure("%s failed (%d):\n%s%s" % (" ".join(argv), result.returncode, result.stdout, result.stderr))
    return result.stdout + result.stderr


def files_under(root):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return sorted(found)


# -- the installed layout ---------------------------------------------------

def check_desktop_entry(path):
    out = run(["desktop-file-validate", path])
    equal(out.strip(), "", "desktop-file-validate's findings")
    entry = configparser.RawConfigParser(delimiters=("=",))
    entry.optionxform = str
    entry.read(path, encoding="utf-8")
    fields = dict(entry["Desktop Entry"])
    for key, value in {"Type": "Application", "Name": TITLE, "Exec": "galejo", "Icon": "galejo",
                       "Terminal": "false", "StartupWMClass": "galejo"}.items():
        equal(fields.get(key), value, "desktop entry " + key)
    categories = fields.get("Categories", "").rstrip(";").split(";")
    check("Game" in categories and "Amusement" in categories, "categories: %r" % categories)
    return fields


def check_metainfo(path):
    out = run(["appstreamcli", "validate", "--no-net", path])
    check(not re.search(r"^[EW]:", out, re.M), "appstreamcli reports errors or warnings:\n" + out)
    root = ElementTree.parse(path).getroot()
    equal(root.get("type"), "desktop-application", "component type")
    equal(root.findtext("id"), APP_ID, "component id")
    launchable = root.find("launchable")
    equal((launchable.get("type"), launchable.text), ("desktop-id", "galejo.desktop"), "launchable")
    equal(root.find("project_license"), None, "a project_license")
    check(root.find("content_rating") is not None, "no content rating")
    image = root.find("screenshots/screenshot/image").text
    picture = os.path.basename(image)
    check(image.endswith("/docs/" + picture), "the screenshot is not one of docs/: " + image)
    return root


def layout(args):
    with tempfile.TemporaryDirectory(prefix="galejo-install-") as destdir:
        prefix = "/opt/galejo-test"
        env = dict(os.environ, DESTDIR=destdir)
        run(["cmake", "--install", args.build_dir, "--prefix", prefix], env=env)
        root = destdir + prefix
        equal(files_under(destdir), [os.path.relpath(os.path.join(root, f), destdir) for f in LAYOUT],
              "installed files")
        check(os.access(os.path.join(root, "bin/galejo"), os.X_OK), "bin/galejo is not executable")
        check_desktop_entry(os.path.join(root, "share/applications/galejo.desktop"))
        meta = check_metainfo(os.path.join(root, "share/metainfo/%s.metainfo.xml" % APP_ID))
        image = meta.find("screenshots/screenshot/image").text
        check(os.path.exists(os.path.join(args.source_dir, "docs", os.path.basename(image))),
              "the screenshot's picture is not in docs/: " + image)
        for size in THEME_SIZES:
            width, height, _ = png_rgba(os.path.join(root, "share/icons/hicolor/%dx%d/apps/galejo.png" % (size, size)))
            equal((width, height), (size, size), "the %d pixel theme icon's size" % size)
        with open(os.path.join(root, "share/doc/galejo/copyright")) as f:
            text = f.read()
        check("The galejo developers" in text and "no license" in text, "copyright file:\n" + text)


# -- the Debian package ------------------------------------------------------

def the_deb(args):
    found = glob.glob(os.path.join(args.deb_dir, "galejo_*_amd64.deb"))
    equal(len(found), 1, "packages in " + args.deb_dir)
    return found[0]


def deb(args):
    for old in glob.glob(os.path.join(args.deb_dir, "*.deb")):
        os.remove(old)
    run(["cpack", "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", args.deb_dir])
    print(the_deb(args))


def unpack(args):
    root = os.path.join(args.deb_dir, "root")
    run(["rm", "-rf", root])
    run(["dpkg", "-x", the_deb(args), root])
    print(os.path.join(root, "usr/bin/galejo"))


def control_field(path, name):
    return run(["dpkg-deb", "-f", path, name]).strip()


def library_packages(binary):
    """The packages the program's own libraries (its NEEDED entries) come
    from on this system, as dpkg names them: what the package must depend on,
    whatever each release calls it (libqt6core6 or libqt6core6t64)."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run(["readelf", "-d", binary]))
    found = dict(re.findall(r"^\s*(\S+) => (/\S+)", run(["ldd", binary]), re.M))
    owners = {}
    for library in needed:
        check(library in found, "%s: %s is not found on this system" % (binary, library))
        path = found[library]
        # The same file, listed under /lib or /usr/lib as its package has it.
        paths = [path, os.path.realpath(path), path[4:] if path.startswith("/usr/") else "/usr" + path]
        result = subprocess.run(["dpkg-query", "-S"] + paths, capture_output=True, text=True)
        packages = re.findall(r"^([a-z0-9.+-]+)(?::\w+)?: ", result.stdout, re.M)
        check(packages, "no package owns %s (%s)" % (library, path))
        owners[library] = packages[0]
    return owners


def control(args):
    path = the_deb(args)
    info = run(["dpkg-deb", "-I", path])
    version = control_field(path, "Version")
    equal(os.path.basename(path), "galejo_%s_amd64.deb" % version, "package file name")
    equal(control_field(path, "Package"), "galejo", "package name")
    equal(control_field(path, "Architecture"), "amd64", "architecture")
    depends = [d.strip() for d in control_field(path, "Depends").split(",")]
    names = {re.match(r"[a-z0-9.+-]+", d).group(0): d for d in depends}
    with tempfile.TemporaryDirectory(prefix="galejo-deb-") as root:
        run(["dpkg", "-x", path, root])
        owners = library_packages(os.path.join(root, "usr/bin/galejo"))
    for library, package in sorted(owners.items()):
        check(package in names, "Depends lacks %s, the package of %s: %s\n%s" % (package, library, depends, info))
        # Versions come from the libraries' symbols files, which only
        # dpkg-shlibdeps reads; the C library's and Qt's have them.
        if library.startswith(("libc.so.", "libQt6")):
            check(re.fullmatch(re.escape(package) + r" \(>= [0-9][^)]*\)", names[package]),
                  "Depends has no versioned %s: %s\n%s" % (package, depends, info))
    # The program reaches into Qt's private parts, so it runs on the Qt it was
    # built with alone, which this release's Qt names by an exact version.
    qt = owners.get("libQt6Gui.so.6")
    qt_version = run(["dpkg-query", "-W", "-f=${Version}", qt]).strip() if qt else ""
    upstream = re.sub(r"^\d+:", "", qt_version).split("+")[0].split("-")[0]
    check(upstream and any(re.fullmatch(r"[a-z0-9.+-]+ \(= %s\)" % re.escape(upstream), d) for d in depends),
          "Depends pins no Qt of this system's version %r: %r" % (upstream, depends))
    check("fonts-liberation2" in names, "Depends lacks the font package: %r" % depends)
    check("qt6-wayland" in names, "Depends lacks Qt's Wayland plugin: %r" % depends)
    check(re.fullmatch(r"libwayland-client0 \(>= [0-9][^)]*\)", names.get("libwayland-client0", "")),
          "Depends has no versioned libwayland-client0: %r" % depends)

    with tempfile.TemporaryDirectory(prefix="galejo-deb-") as root:
        run(["dpkg", "-x", path, root])
        equal(files_under(root), ["usr/" + f for f in LAYOUT], "files in the package")
        sections = run(["readelf", "-S", "-W", os.path.join(root, "usr/bin/galejo")])
        for section in (".symtab", ".debug_info", ".debug_line"):
            check(" %s " % section not in sections, "the packaged binary keeps " + section)
        meta = ElementTree.parse(os.path.join(root, "usr/share/metainfo/%s.metainfo.xml" % APP_ID)).getroot()
        equal(meta.find("releases/release").get("version"), version, "the metainfo's newest release")
        changelog = run(["sh", "-c", 'gzip -dc "$0" | head -1', os.path.join(root, "usr/share/doc/galejo/changelog.gz")])
        equal(changelog.split()[1], "(%s)" % version, "the changelog's newest version")


def lintian(args):
    path = the_deb(args)
    result = subprocess.run(["lintian", "--allow-root", path], capture_output=True, text=True, timeout=300)
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    errors = [t for t in tags if t.startswith("E:")]
    warnings = [t for t in tags if t.startswith("W:")]
    # 2 says it found errors; 1 that it could not check the package.
    check(result.returncode in (0, 2), "lintian did not run (%d): %s" % (result.returncode, result.stderr))
    equal(errors, [], "lintian errors")
    equal(warnings, [], "lintian warnings")


def window(args):
    """The packaged program, unpacked as dpkg would put it, carries the
    desktop entry's window class and the icon at 16, 32 and 48 pixels: the
    same images as the package's theme icons of those sizes."""
    with tempfile.TemporaryDirectory(prefix="galejo-deb-") as root:
        run(["dpkg", "-x", the_deb(args), root])
        entry = check_desktop_entry(os.path.join(root, "usr/share/applications/galejo.desktop"))
        with Desktop(dpi=120) as desktop:
            program = desktop.launch(os.path.join(root, "usr/bin/galejo"))
            xid = program.window(TITLE)
            wm_class = re.findall(r'"([^"]*)"', desktop.prop(xid, "WM_CLASS"))
            equal(len(wm_class), 2, "WM_CLASS parts")
            equal(wm_class[1], entry["StartupWMClass"], "the window's class against StartupWMClass")
            icons = window_icons(desktop, xid)
        equal(sorted(icons), [(s, s) for s in ALPHA_SIZES], "_NET_WM_ICON sizes")
        for size in ALPHA_SIZES:
            _, _, rows = png_rgba(os.path.join(root, "usr/share/icons/hicolor/%dx%d/apps/galejo.png" % (size, size)))
            bad = [i for i, (a, b) in enumerate(zip(icons[(size, size)], argb(rows))) if not same_pixel(a, b)]
            check(not bad, "the window's %d pixel icon differs from the theme icon at %d pixels" % (size, len(bad)))


# -- the icon files ----------------------------------------------------------

def icon_list(ico_path):
    """(width, bits per pixel) of each image, in the file's order."""
    out = run(["icotool", "-l", ico_path])
    images = []
    for line in out.splitlines():
        fields = dict(re.findall(r"--(\S+)=(\S+)", line))
        check(fields.get("width") == fields.get("height"), "a non-square image: " + line)
        images.append((int(fields["width"]), int(fields["bit-depth"])))
    return images


def check_icon_group(ico_path, what):
    equal(icon_list(ico_path), IMAGES, what + "'s images")
    for size, (alphas, clear) in ico_alpha(ico_path).items():
        # The alpha channel itself says what is clear, as the mask does for
        # systems that ignore it.
        check(0 in alphas and 255 in alphas, "%s: the %d pixel 32-bit image has a flat alpha channel" % (what, size))
        check(all((a == 0) == c for a, c in zip(alphas, clear)),
              "%s: the %d pixel 32-bit image's alpha and mask disagree" % (what, size))
        # Drawn smooth above 16 pixels, where the picture's edges are blended.
        if size > 16:
            check(any(0 < a < 255 for a in alphas), "%s: the %d pixel 32-bit image has no partial alpha" % (what, size))


def icons(args):
    """One picture behind every icon file: the renderer gives the shipped ICO
    byte for byte, and its 32-bit images are the theme icons of their sizes."""
    shipped = os.path.join(args.source_dir, "resources", "galejo.ico")
    check_icon_group(shipped, "resources/galejo.ico")
    renderer = os.path.join(args.source_dir, "resources", "icon", "make_icon.py")
    with tempfile.TemporaryDirectory(prefix="galejo-icon-") as work:
        fresh = os.path.join(work, "galejo.ico")
        run([sys.executable, renderer, fresh])
        with open(fresh, "rb") as a, open(shipped, "rb") as b:
            check(a.read() == b.read(), "resources/galejo.ico is not what the renderer draws; run make_icon.py")
    theme = os.path.join(args.build_dir, "packaging", "hicolor")
    images = ico_images(shipped)
    for size in ALPHA_SIZES:
        _, _, rows = png_rgba(os.path.join(theme, "%dx%d/apps/galejo.png" % (size, size)))
        equal(argb(rows), images[(size, size)][1], "the %d pixel theme icon against the ICO's 32-bit image" % size)


def windows_file(args):
    exe = args.exe
    size = os.path.getsize(exe)
    check(size <= MAX_EXE_BYTES, "galejo.exe is %d bytes, more than %d" % (size, MAX_EXE_BYTES))
    headers = run(["x86_64-w64-mingw32-objdump", "-p", exe])
    dlls = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    check(dlls and dlls <= WINDOWS_DLLS, "galejo.exe imports %s" % sorted(dlls - WINDOWS_DLLS or dlls))
    equal(re.search(r"^Subsystem\s+(\S+)", headers, re.M).group(1), "00000002", "subsystem (Windows GUI)")
    equal(re.search(r"^Time/Date\s+(.*)$", headers, re.M).group(1).strip(), "Thu Jan  1 00:00:00 1970",
          "link time stamp")
    symbols = run(["x86_64-w64-mingw32-objdump", "-t", exe])
    check(not re.search(r"^\[\s*\d+\]", symbols, re.M), "galejo.exe keeps its symbol table")
    check(".debug_" not in run(["x86_64-w64-mingw32-objdump", "-h", exe]), "galejo.exe keeps debug data")

    resources = run(["wrestool", "-l", exe])
    check("--type=16" not in resources, "galejo.exe has a version resource:\n" + resources)
    check(re.search(r"--type=14 --name='MAINICON'", resources), "no MAINICON icon group:\n" + resources)
    with tempfile.TemporaryDirectory(prefix="galejo-exe-") as work:
        ico = os.path.join(work, "mainicon.ico")
        with open(ico, "wb") as f:
            f.write(subprocess.run(["wrestool", "-x", "--type=14", "--name=MAINICON", exe],
                                   capture_output=True, check=True).stdout)
        check_icon_group(ico, "galejo.exe's MAINICON")
        shipped = ico_bitmaps(os.path.join(args.source_dir, "resources", "galejo.ico"))
        check(ico_bitmaps(ico) == shipped, "galejo.exe's MAINICON images are not resources/galejo.ico's")


def named_oldest_windows(source_dir, arch):
    """The oldest Windows the README names for the file of that architecture:
    its row in the table of Windows files, "(x86_64)" or "(i686)"."""
    with open(os.path.join(source_dir, "README.md")) as f:
        rows = [line for line in f if line.startswith("|") and "(%s)" % arch in line]
    check(len(rows) == 1, "README.md has %d rows for the %s Windows file" % (len(rows), arch))
    found = re.search(r"\| Windows (\S+)( x64)? \|", rows[0])
    check(found and found.group(1) in windows_imports.RELEASES, "no Windows release in README.md's row: " + rows[0])
    return found.group(1)


def windows_imports_of(args):
    """What the README says is the oldest Windows the file runs on is the
    newest release any of its imports needs, and its header asks for none
    newer."""
    headers = windows_imports.dump(args.exe)
    arch = windows_imports.architecture(headers)
    named = named_oldest_windows(args.source_dir, arch)
    found = windows_imports.imports(headers)
    check(len(found) > 20, "only %d imports read from %s" % (len(found), args.exe))
    unknown = sorted("%s %s" % f for f in found if windows_imports.release_of(*f) is None)
    check(not unknown, "%s imports what tests/package/windows_imports.py does not place: %s" % (arch, unknown))
    releases = windows_imports.RELEASES
    needed = max((windows_imports.release_of(*f) for f in found), key=releases.get)
    newest = sorted("%s %s" % f for f in found if windows_imports.release_of(*f) == needed)
    equal(named, needed, "the oldest Windows of the %s file (README.md), against its imports %s" % (arch, newest))
    check(windows_imports.subsystem_version(headers) <= releases[named],
          "the %s file's header asks for Windows %s" % (arch, windows_imports.subsystem_version(headers)))


def options(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--deb-dir")
    parser.add_argument("--exe")


def main():
    scenarios = {f.__name__: f for f in (layout, deb, unpack, control, lintian, window, icons, windows_file)}
    scenarios["windows_imports"] = windows_imports_of
    run_scenario(scenarios, options)


if __name__ == "__main__":
    main()
