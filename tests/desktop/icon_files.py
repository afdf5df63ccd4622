"""The program's icon as the suites read it back: the ICO file's images, the
theme's PNG files, and the icons a window carries in _NET_WM_ICON. Pixels
are ARGB values, row by row from the top, unless said otherwise."""

import struct
import zlib

from checks import check

ICON_FILE_HEADER = "<HHH"
ICON_ENTRY = "<BBBBHHII"


def ico_entries(data):
    """(width, height, bits per pixel, bitmap bytes) of each image of an ICO
    file, in the file's order; a width or height of 0 means 256."""
    _, _, count = struct.unpack(ICON_FILE_HEADER, data[:6])
    entries = []
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack(ICON_ENTRY, data[6 + 16 * i:22 + 16 * i])
        entries.append((w or 256, h or 256, bpp, data[offset:offset + size]))
    return entries


def read_ico(path):
    with open(path, "rb") as f:
        return ico_entries(f.read())


def ico_images(path):
    """Each size in the icon file at its deepest colour depth, by size:
    (bits per pixel, non-premultiplied ARGB pixels for a 32-bit image, or
    None for the others)."""
    best = {}
    for w, h, bpp, bitmap in read_ico(path):
        if (w, h) in best and best[(w, h)][0] >= bpp:
            continue
        argb = None
        header = struct.unpack("<IiiHH", bitmap[:16])
        if header[0] == 40 and header[4] == 32:
            rows = []
            for r in range(h):
                row = bitmap[40 + r * w * 4:40 + (r + 1) * w * 4]
                rows.append([b[3] << 24 | b[2] << 16 | b[1] << 8 | b[0] for b in
                             (row[c * 4:c * 4 + 4] for c in range(w))])
            argb = [v for row in reversed(rows) for v in row]
        best[(w, h)] = (bpp, argb)
    return best


def ico_alpha(path):
    """For each 32-bit image, by width: its alpha values and the transparency
    mask behind them, both bottom row first."""
    found = {}
    for w, _, bpp, bitmap in read_ico(path):
        if bpp != 32:
            continue
        pixels = bitmap[40:40 + w * w * 4]
        stride = (w + 31) // 32 * 4
        mask_bits = bitmap[40 + w * w * 4:40 + w * w * 4 + stride * w]
        clear = [bool(mask_bits[y * stride + x // 8] & (0x80 >> x % 8)) for y in range(w) for x in range(w)]
        found[w] = (list(pixels[3::4]), clear)
    return found


def ico_bitmaps(path):
    """Each image's bitmap, as stored, in the file's order."""
    return [bitmap for *_, bitmap in read_ico(path)]


def png_rgba(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, "%s: unexpected PNG format %r" % (path, header))
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * channels:x * channels + channels]) + (() if channels == 4 else (255,))
                     for x in range(width)])
        previous = line
    return width, height, rows


def argb(rows):
    return [a << 24 | r << 16 | g << 8 | b for row in rows for r, g, b, a in row]


def window_icons(desktop, window):
    """The icons a window carries, by size."""
    out = desktop.run(["xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"])
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons, i = {}, 0
    while i + 2 <= len(values):
        w, h = values[i], values[i + 1]
        icons[(w, h)] = values[i + 2:i + 2 + w * h]
        i += 2 + w * h
    return icons


def same_pixel(a, b):
    """Same alpha, and the same colour up to what storing it premultiplied
    by that alpha loses; fully transparent pixels have no colour."""
    alpha = a >> 24
    if alpha != b >> 24:
        return False
    if alpha == 0:
        return True
    slack = 255 // alpha + 1
    return all(abs((a >> s & 255) - (b >> s & 255)) <= slack for s in (0, 8, 16))
