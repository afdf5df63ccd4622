#!/usr/bin/env python3
"""Draws the program icon and writes resources/galejo.ico.

A document icon: a white sheet with ruled grey lines and a folded top-right
corner, and a blue badge with a white W at its upper left. The picture is
described once in unit coordinates (0..1, y down) and rendered at each size;
the ICO and its bitmaps are written byte by byte.

    python3 resources/icon/make_icon.py [output.ico] [--png-dir DIR]
    python3 resources/icon/make_icon.py --theme-dir DIR [--sizes 16,32,...]
    python3 resources/icon/make_icon.py --list theme|ico

The optional PNG files (one per image, drawn as Windows would show it on a
light background) are for looking at the result. With --theme-dir only the
desktop's icon theme files are written, DIR/NxN/apps/galejo.png, each the
picture at full colour with its alpha, as the 32-bit images of the ICO.

The sizes are listed here and nowhere else: --list prints the theme's sizes
or the ICO's images (SIZE-BPP), one a line, for the packaging, the tests and
the montage to read; Python code imports THEME_SIZES and IMAGES.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

WHITE = (255, 255, 255)
OUTLINE = (96, 96, 96)
FOLD = (208, 212, 220)
RULE = (150, 150, 150)
BADGE = (33, 84, 170)
BADGE_EDGE = (18, 50, 110)

# The sheet and its folded corner.
SHEET_LEFT, SHEET_RIGHT, SHEET_TOP, SHEET_BOTTOM = 0.22, 0.90, 0.04, 0.96
FOLD_SIZE = 0.24
# The badge: a rounded square with the letter drawn as four strokes.
BADGE_LEFT, BADGE_RIGHT, BADGE_TOP, BADGE_BOTTOM, BADGE_RADIUS = 0.04, 0.56, 0.12, 0.60, 0.08
W_POINTS = [(0.115, 0.22), (0.205, 0.50), (0.30, 0.30), (0.395, 0.50), (0.485, 0.22)]
# Ruled lines sit on whole pixel rows so they stay sharp:
# (first row, rows apart, count, rows thick) for each size.
RULES = {32: (15, 3, 5, 1), 48: (22, 5, 5, 1), 64: (29, 7, 5, 1), 128: (59, 13, 5, 2), 256: (118, 26, 5, 4)}


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def in_rounded_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) <= radius


def sample(x, y, size):
    """The colour of the picture at a point, or None where it is clear."""
    pixel = 1.0 / size
    # Strokes stay at least about one pixel wide at every size.
    edge = max(0.035, 1.0 * pixel)
    first, step, count, thick = RULES[size]
    rules_y = [(first + k * step + thick / 2) * pixel for k in range(count)]
    stroke = max(0.075, 1.6 * pixel)

    colour = None
    fold_x = SHEET_RIGHT - FOLD_SIZE
    fold_y = SHEET_TOP + FOLD_SIZE
    in_sheet = SHEET_LEFT <= x <= SHEET_RIGHT and SHEET_TOP <= y <= SHEET_BOTTOM
    # Past the diagonal the corner is folded away.
    beyond_fold = (x - fold_x) - (y - SHEET_TOP) > FOLD_SIZE - 1e-9 and x > fold_x and y < fold_y
    if in_sheet and not beyond_fold:
        colour = WHITE
        on_border = (x - SHEET_LEFT < edge or SHEET_RIGHT - x < edge or y - SHEET_TOP < edge
                     or SHEET_BOTTOM - y < edge)
        on_diagonal = segment_distance(x, y, fold_x, SHEET_TOP, SHEET_RIGHT, fold_y) < edge / 2 * 1.4
        if on_border or on_diagonal:
            colour = OUTLINE
        elif any(abs(y - ry) < thick * pixel / 2 for ry in rules_y) and SHEET_LEFT + 0.10 <= x <= SHEET_RIGHT - 0.10:
            colour = RULE
        # The folded flap: a triangle lying on the sheet under the diagonal.
        if fold_x <= x <= SHEET_RIGHT and SHEET_TOP <= y <= fold_y and (y - SHEET_TOP) >= (x - fold_x) - 1e-9:
            if segment_distance(x, y, fold_x, SHEET_TOP, SHEET_RIGHT, fold_y) < edge / 2 * 1.4:
                colour = OUTLINE
            elif x - fold_x < edge or fold_y - y < edge:
                colour = OUTLINE
            else:
                colour = FOLD

    if in_rounded_rect(x, y, BADGE_LEFT, BADGE_TOP, BADGE_RIGHT, BADGE_BOTTOM, BADGE_RADIUS):
        inner = in_rounded_rect(x, y, BADGE_LEFT + edge, BADGE_TOP + edge, BADGE_RIGHT - edge,
                                BADGE_BOTTOM - edge, max(BADGE_RADIUS - edge, 0.0))
        colour = BADGE if inner else BADGE_EDGE
        for (ax, ay), (bx, by) in zip(W_POINTS, W_POINTS[1:]):
            if segment_distance(x, y, ax, ay, bx, by) < stroke / 2:
                colour = WHITE
    return colour


# At 16 pixels a drawing scaled down smudges the letter, so the smallest
# images are drawn pixel by pixel: o outline, w paper, f folded corner,
# r ruled line, B badge edge, b badge, W the letter, . clear.
PIXELS_16 = [
    "...oooooooo.....",
    "...owwwwwwoo....",
    "BBBBBBBBBwofo...",
    "BWbbbbbWBwoffo..",
    "BWbbWbbWBwooooo.",
    "BWbbWbbWBwwwwwo.",
    "BbWbWbWbBwrrrwo.",
    "BbWbbbWbBwwwwwo.",
    "BBBBBBBBBwrrrwo.",
    "...owwwwwwwwwwo.",
    "...owrrrrrrrrwo.",
    "...owwwwwwwwwwo.",
    "...owrrrrrrrrwo.",
    "...owwwwwwwwwwo.",
    "...owrrrrrrwwwo.",
    "...oooooooooooo.",
]
PIXEL_COLOURS = {"o": OUTLINE, "w": WHITE, "f": FOLD, "r": RULE, "B": BADGE_EDGE, "b": BADGE, "W": WHITE}


def render(size, samples):
    """RGBA rows, top row first; samples x samples points per pixel."""
    if size == 16:
        return [[(0, 0, 0, 0) if c == "." else PIXEL_COLOURS[c] + (255,) for c in line] for line in PIXELS_16]
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = sample((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size, size)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            n = samples * samples
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / hits), round(g / hits), round(b / hits), round(255 * hits / n)))
        rows.append(row)
    return rows


# The sixteen colours every display can show.
VGA16 = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
         (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
         (255, 0, 255), (0, 255, 255), (255, 255, 255)]


def palette256():
    """The picture's own colours, a grey ramp and a 6x6x6 cube: 256 in all."""
    colours = [WHITE, OUTLINE, FOLD, RULE, BADGE, BADGE_EDGE, (0, 0, 0)]
    colours += [(v, v, v) for v in range(16, 256, 16) if (v, v, v) not in colours]
    levels = [0, 51, 102, 153, 204, 255]
    colours += [(r, g, b) for r in levels for g in levels for b in levels if (r, g, b) not in colours]
    colours = colours[:256]
    colours += [(0, 0, 0)] * (256 - len(colours))
    return colours


# Where the closest of the sixteen would change the picture (a teal badge),
# the colour it means instead.
VGA16_CHOICE = {BADGE: (0, 0, 255), BADGE_EDGE: (0, 0, 128), FOLD: (192, 192, 192), RULE: (128, 128, 128)}


def nearest(colour, palette):
    if palette is VGA16 and colour in VGA16_CHOICE:
        return VGA16.index(VGA16_CHOICE[colour])
    return min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def opaque(rows):
    """Palette images know no partial alpha: edges are blended on white and
    pixels less than half covered are left to the mask."""
    out = []
    for row in rows:
        line = []
        for r, g, b, a in row:
            if a < 128:
                line.append(None)
            else:
                line.append(tuple(round((c * a + 255 * (255 - a)) / 255) for c in (r, g, b)))
        out.append(line)
    return out


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def and_mask(size, clear):
    """1 bpp, bottom row first: a set bit lets the background through."""
    rows = []
    for y in reversed(range(size)):
        bits = bytearray((size + 7) // 8)
        for x in range(size):
            if clear(x, y):
                bits[x // 8] |= 0x80 >> (x % 8)
        rows.append(padded(bytes(bits)))
    return b"".join(rows)


def dib(size, bpp, rows):
    """A BITMAPINFOHEADER, palette, colour bits and mask as an ICO holds them."""
    if bpp == 32:
        palette = []
        pixels = b"".join(padded(b"".join(bytes((b, g, r, a)) for r, g, b, a in rows[y]))
                          for y in reversed(range(size)))
        mask = and_mask(size, lambda x, y: rows[y][x][3] == 0)
    else:
        palette = VGA16 if bpp == 4 else palette256()
        solid = opaque(rows)
        index = [[0 if c is None else nearest(c, palette) for c in line] for line in solid]
        lines = []
        for y in reversed(range(size)):
            if bpp == 4:
                packed = bytearray((size + 1) // 2)
                for x, i in enumerate(index[y]):
                    packed[x // 2] |= i << (4 if x % 2 == 0 else 0)
            else:
                packed = bytearray(index[y])
            lines.append(padded(bytes(packed)))
        pixels = b"".join(lines)
        mask = and_mask(size, lambda x, y: solid[y][x] is None)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bpp, 0, len(pixels) + len(mask), 0, 0,
                         len(palette), 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + table + pixels + mask


# (size, bits per pixel), in the order the icon group lists them.
IMAGES = [(32, 4), (16, 4), (48, 8), (32, 8), (16, 8), (48, 32), (32, 32), (16, 32)]


def shown(size, bpp, rows):
    """What the image looks like on a light grey background, as RGB rows."""
    back = (236, 236, 236)
    if bpp == 32:
        return [[tuple(round((c * a + k * (255 - a)) / 255) for c, k in zip((r, g, b), back))
                 for r, g, b, a in line] for line in rows]
    palette = VGA16 if bpp == 4 else palette256()
    return [[back if c is None else palette[nearest(c, palette)] for c in line] for line in opaque(rows)]


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_file(width, height, colour_type, raw):
    """A PNG of 8-bit samples; raw holds each row behind its filter byte.
    Nothing in it depends on when or where it was written."""
    return (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def write_png(path, rgb_rows, scale):
    raw = b""
    for line in rgb_rows:
        row = b"".join(bytes(c) * scale for c in line)
        raw += b"".join(b"\0" + row for _ in range(scale))
    Path(path).write_bytes(png_file(len(rgb_rows[0]) * scale, len(rgb_rows) * scale, 2, raw))


def write_rgba_png(path, rows):
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in line) for line in rows)
    Path(path).write_bytes(png_file(len(rows[0]), len(rows), 6, raw))


# The sizes a desktop's icon theme looks for.
THEME_SIZES = [16, 32, 48, 64, 128, 256]


def write_theme(theme_dir, sizes):
    for size in sizes:
        if size not in RULES and size != 16:
            raise SystemExit(f"make_icon: no drawing for {size} pixels")
        folder = theme_dir / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        # Drawn just as the ICO's 32-bit image of that size.
        write_rgba_png(folder / "galejo.png", render(size, 4))


def main(argv):
    out = Path(__file__).resolve().parent.parent / "galejo.ico"
    png_dir = None
    theme_dir = None
    sizes = THEME_SIZES
    args = list(argv)
    if args[:1] == ["--list"] and len(args) == 2:
        listed = {"theme": [str(s) for s in THEME_SIZES], "ico": [f"{s}-{b}" for s, b in IMAGES]}
        if args[1] not in listed:
            raise SystemExit("make_icon: --list theme or --list ico")
        print("\n".join(listed[args[1]]))
        return
    while args:
        arg = args.pop(0)
        if arg == "--png-dir":
            png_dir = Path(args.pop(0))
        elif arg == "--theme-dir":
            theme_dir = Path(args.pop(0))
        elif arg == "--sizes":
            sizes = [int(v) for v in args.pop(0).split(",")]
        else:
            out = Path(arg)
    if theme_dir is not None:
        write_theme(theme_dir, sizes)
        return

    images = []
    for size, bpp in IMAGES:
        # Sixteen colours look best crisp; the others are smoothed.
        rows = render(size, 1 if bpp == 4 else 4)
        images.append((size, bpp, dib(size, bpp, rows)))
        if png_dir is not None:
            png_dir.mkdir(parents=True, exist_ok=True)
            write_png(png_dir / f"icon-{size}-{bpp}bpp.png", shown(size, bpp, rows), 8)

    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, bits in images:
        colours = 16 if bpp == 4 else 0
        data += struct.pack("<BBBBHHII", size, size, colours, 0, 1, bpp, len(bits), offset)
        offset += len(bits)
    data += b"".join(bits for _, _, bits in images)
    out.write_bytes(data)
    print(f"{out}: {len(images)} images, {len(data)} bytes")


if __name__ == "__main__":
    main(sys.argv[1:])
