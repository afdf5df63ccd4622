#!/usr/bin/env python3
"""Gives every member of a .deb the mode dpkg-deb gives it, 0644.

cpack takes the members' modes from the files it wrote for them, so the
package would otherwise depend on the umask of whoever built it.

    deb_member_modes.py PACKAGE.deb
"""
import sys
from pathlib import Path

MAGIC = b"!<arch>\n"
HEADER = 60
MODE = slice(40, 48)
SIZE = slice(48, 58)


def normalise(data):
    if not data.startswith(MAGIC):
        raise ValueError("not an ar archive")
    out = bytearray(data)
    offset = len(MAGIC)
    while offset < len(data):
        header = data[offset:offset + HEADER]
        if len(header) < HEADER or header[58:60] != b"`\n":
            raise ValueError(f"broken member header at byte {offset}")
        out[offset + MODE.start:offset + MODE.stop] = b"100644".ljust(8)
        size = int(header[SIZE].decode("ascii").strip())
        offset += HEADER + size + size % 2
    return bytes(out)


def main(paths):
    for path in map(Path, paths):
        path.write_bytes(normalise(path.read_bytes()))


if __name__ == "__main__":
    main(sys.argv[1:])
