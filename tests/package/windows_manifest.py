"""What a Windows program file tells Windows before any of its code runs:
the versions in its PE header and the application manifest among its
resources. One scenario per run, on the file --exe names (64- or 32-bit):

    windows_manifest.py header   --source-dir SRC --exe galejo.exe
    windows_manifest.py manifest --source-dir SRC --exe galejo.exe

The header is read from the file's own bytes, so no tool's way of printing
it matters; the manifest is taken out with wrestool and read as XML.
"""

import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

sys.dont_write_bytecode = True  # keep the source folder clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
from checks import check, equal  # noqa: E402
from desktop import Failure  # noqa: E402
from scenarios import run_scenario  # noqa: E402
import windows_imports  # noqa: E402
from package_test import MAX_EXE_BYTES, named_oldest_windows  # noqa: E402

MACHINES = {0x8664: "x86_64", 0x14c: "i686"}
SUBSYSTEM_WINDOWS_GUI = 2
# The ids a manifest names a Windows release by, as Microsoft gives them.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10",
}
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"


def pe_header(path):
    """The fields of the file's COFF and optional headers the loader decides by."""
    with open(path, "rb") as f:
        data = f.read(4096)
    check(data[:2] == b"MZ", "%s is no MZ file" % path)
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "%s has no PE signature" % path)
    machine = struct.unpack_from("<H", data, pe + 4)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    check(magic in (0x10B, 0x20B), "unknown optional header magic %#x" % magic)
    # PE32 and PE32+ differ before these fields (a base of data, a wider
    # image base) by the same 4 bytes, so they sit at the same offsets.
    os_version = struct.unpack_from("<HH", data, optional + 40)
    image_version = struct.unpack_from("<HH", data, optional + 44)
    subsystem_version = struct.unpack_from("<HH", data, optional + 48)
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    return {"machine": MACHINES.get(machine, hex(machine)), "pe32plus": magic == 0x20B,
            "os_version": os_version, "image_version": image_version,
            "subsystem_version": subsystem_version, "subsystem": subsystem}


def header(args):
    """The header asks for the oldest Windows the README names for the file
    (the one its imports need): an older one refuses it before loading it."""
    fields = pe_header(args.exe)
    arch = fields["machine"]
    check(arch in MACHINES.values(), "%s is for machine %s" % (args.exe, arch))
    equal(fields["pe32plus"], arch == "x86_64", "PE32+ for the 64-bit file only")
    named = named_oldest_windows(args.source_dir, arch)
    wanted = windows_imports.RELEASES[named]
    print("%s: Windows %s (%d.%d) in the README; header OS %d.%d, subsystem %d.%d" % (
        arch, named, wanted[0], wanted[1], *fields["os_version"], *fields["subsystem_version"]))
    equal(fields["subsystem"], SUBSYSTEM_WINDOWS_GUI, "subsystem (Windows GUI)")
    equal(fields["subsystem_version"], wanted, "the %s file's subsystem version" % arch)
    equal(fields["os_version"], wanted, "the %s file's operating system version" % arch)
    size = os.path.getsize(args.exe)
    print("%s: %d bytes" % (arch, size))
    check(size <= MAX_EXE_BYTES, "the %s galejo.exe is %d bytes, more than %d" % (arch, size, MAX_EXE_BYTES))


def embedded_manifest(exe):
    listing = subprocess.run(["wrestool", "-l", exe], capture_output=True, text=True, check=True).stdout
    manifests = [line for line in listing.splitlines() if line.startswith("--type=24 ")]
    check(len(manifests) == 1, "%s holds %d manifests:\n%s" % (exe, len(manifests), listing))
    # Resource 1 is the one Windows applies to a program as it starts it.
    check(manifests[0].startswith("--type=24 --name=1 "), "the manifest is not resource 1: " + manifests[0])
    return subprocess.run(["wrestool", "-x", "--raw", "--type=24", "--name=1", exe],
                          capture_output=True, check=True).stdout


def manifest(args):
    """The manifest gives the program the current common controls, says it
    reads the density once, for the whole system, and names the Windows
    releases from the oldest its imports allow to the newest."""
    arch = pe_header(args.exe)["machine"]
    data = embedded_manifest(args.exe)
    with open(os.path.join(args.source_dir, "resources", "galejo.manifest"), "rb") as f:
        equal(data, f.read(), "the %s file's manifest against resources/galejo.manifest" % arch)
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        raise Failure("the manifest is not well-formed XML: %s" % error)
    equal(root.tag, "{%s}assembly" % ASM_V1, "the manifest's root")
    equal(root.get("manifestVersion"), "1.0", "manifestVersion")

    controls = [identity for identity in root.iterfind(
        "{0}dependency/{0}dependentAssembly/{0}assemblyIdentity".format("{%s}" % ASM_V1))
        if identity.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1, "the manifest asks for the common controls %d times" % len(controls))
    wanted = {"type": "win32", "version": "6.0.0.0", "publicKeyToken": "6595b64144ccf1df"}
    equal({key: controls[0].get(key, "").lower() if key == "type" else controls[0].get(key) for key in wanted},
          wanted, "the common controls the manifest asks for")
    machine = {"x86_64": "amd64", "i686": "x86"}[arch]
    check(controls[0].get("processorArchitecture") in ("*", machine),
          "the common controls are asked for the machine %s" % controls[0].get("processorArchitecture"))

    settings = root.findall("{%s}application/{%s}windowsSettings" % (ASM_V3, ASM_V3))
    check(len(settings) == 1, "%d windowsSettings in the manifest" % len(settings))
    aware = [element.text.strip() for element in settings[0].iter("{%s}dpiAware" % SETTINGS_2005)]
    # "true" alone is system-aware; "true/pm" or "per monitor" would promise
    # a rescale on every move to another screen, which the program never does.
    equal(aware, ["true"], "dpiAware")
    check(not list(settings[0].iter("{%s}dpiAwareness" % SETTINGS_2016)),
          "a dpiAwareness element overrides dpiAware on Windows 10")

    levels = [element.get("level") for element in root.iter("{%s}requestedExecutionLevel" % ASM_V3)]
    equal(levels, ["asInvoker"], "the execution level")

    ids = [element.get("Id").lower() for element in root.iterfind(
        "{0}compatibility/{0}application/{0}supportedOS".format("{%s}" % COMPATIBILITY))]
    unknown = [i for i in ids if i not in SUPPORTED_OS]
    check(not unknown, "unknown supportedOS ids: %s" % unknown)
    named = named_oldest_windows(args.source_dir, arch)
    releases = windows_imports.RELEASES
    wanted_releases = sorted((r for r in SUPPORTED_OS.values() if releases[r] >= releases[named]), key=releases.get)
    equal(sorted((SUPPORTED_OS[i] for i in ids), key=releases.get), wanted_releases,
          "the %s file's supported Windows, from Windows %s (README.md)" % (arch, named))
    print("%s: common controls 6, system-aware density, Windows %s" % (arch, ", ".join(wanted_releases)))


def options(parser):
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--exe", required=True)


if __name__ == "__main__":
    run_scenario({"header": header, "manifest": manifest}, options)
