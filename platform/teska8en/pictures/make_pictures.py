#!/usr/bin/env python3
"""Draws the pictures of the English language library (bitmaps, cursors, icons) as files.

Run once after a change; the files it writes are kept in the repository beside it. Every picture
is drawn from a few shapes so that the files can be made again exactly.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp_file(width, height, bits, rows, palette=None):
    """A BMP file; rows top to bottom, each a list of palette indexes or (r, g, b)."""
    stride = (width * bits + 31) // 32 * 4
    data = bytearray()
    for row in reversed(rows):
        line = bytearray()
        if bits == 24:
            for r, g, b in row:
                line += bytes((b, g, r))
        elif bits == 8:
            line += bytes(row)
        elif bits == 1:
            for x in range(0, width, 8):
                byte = 0
                for i in range(8):
                    if x + i < width and row[x + i]:
                        byte |= 0x80 >> i
                line.append(byte)
        line += bytes(stride - len(line))
        data += line
    colors = palette or []
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colors)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                         len(colors), 0)
    offset = 14 + len(header) + len(table)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + header + table + data


def mask_bits(width, rows):
    """1-bit rows (packed, 32-bit aligned) from truth values, top row last as DIBs store them."""
    stride = (width + 31) // 32 * 4
    out = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for x in range(0, width, 8):
            byte = 0
            for i in range(8):
                if x + i < width and row[x + i]:
                    byte |= 0x80 >> i
            line.append(byte)
        out += line + bytes(stride - len(line))
    return bytes(out)


def cursor_file(pixels, hotspot):
    """A 32x32 monochrome cursor from rows of '.' (transparent), '#' (black) and 'o' (white)."""
    size = 32
    xor = [[c == "o" for c in row] for row in pixels]
    andm = [[c == "." for c in row] for row in pixels]
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 1, 0, 0, 0, 0, 2, 0)
    image = header + bytes((0, 0, 0, 0, 255, 255, 255, 0)) + mask_bits(size, xor) + \
        mask_bits(size, andm)
    directory = struct.pack("<HHH", 0, 2, 1) + struct.pack(
        "<BBBBHHII", size, size, 2, 0, hotspot[0], hotspot[1], len(image), 22)
    return directory + image


def icon_file(images):
    """An icon file from (size, rows of (r, g, b, a)) images, 32 bits per pixel."""
    parts = []
    for size, rows in images:
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
        body = bytearray()
        for row in reversed(rows):
            for r, g, b, a in row:
                body += bytes((b, g, r, a))
        andm = mask_bits(size, [[a == 0 for (_, _, _, a) in row] for row in rows])
        parts.append((size, header + bytes(body) + andm))
    out = struct.pack("<HHH", 0, 1, len(parts))
    offset = 6 + 16 * len(parts)
    for size, image in parts:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return out + b"".join(image for _, image in parts)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# ---- Pictures ---------------------------------------------------------------------------------

def book_icon(size):
    """An open address book: a blue cover, white pages and a few lines of entries."""
    s = size / 32.0
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            fx, fy = x / s, y / s
            pixel = (0, 0, 0, 0)
            if 3 <= fx < 29 and 4 <= fy < 28:
                pixel = (24, 64, 160, 255)  # cover
            if 5 <= fx < 27 and 6 <= fy < 26 and not (15.5 <= fx < 16.5):
                pixel = (255, 255, 255, 255)  # pages
                if int(fy) % 4 == 1 and (7 <= fx < 14 or 18 <= fx < 25):
                    pixel = (96, 96, 96, 255)  # entries
            if 1 <= fx < 4 and 8 <= fy < 26 and int(fy) % 5 in (0, 1):
                pixel = (200, 160, 40, 255)  # tabs of the index
            row.append(pixel)
        rows.append(row)
    return rows


def glyph(rows_text):
    rows = [[c == "#" for c in line] for line in rows_text]
    return bmp_file(len(rows_text[0]), len(rows_text), 1, rows, [(0, 0, 0), (255, 255, 255)])


DOWN = ["#######",
        ".#####.",
        "..###..",
        "...#..."]
UPDOWN = ["...#...",
          "..###..",
          ".#####.",
          "#######",
          ".......",
          "#######",
          ".#####.",
          "..###..",
          "...#..."]


def canvas():
    return [["."] * 32 for _ in range(32)]


def draw_arrow(c):
    """The standard pointer at the top left, black with a white edge."""
    shape = ["o", "oo", "o#o", "o##o", "o###o", "o####o", "o#####o", "o######o", "o#######o",
             "o########o", "o#####oooo", "o##o##o", "o#o.o##o", "oo..o##o", "o....o##o",
             ".....o##o", "......oo"]
    for y, line in enumerate(shape):
        for x, ch in enumerate(line):
            if ch != ".":
                c[y][x] = ch


def draw_rect(c, x0, y0, x1, y1, edge="#", fill="o"):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            c[y][x] = edge if x in (x0, x1) or y in (y0, y1) else fill


def draw_cross(c, cx, cy, r):
    for d in range(-r, r + 1):
        for w in (0, 1):
            c[cy + d][cx + d + w] = "#"
            c[cy + d][cx - d + w] = "#"


def no_drop():
    c = canvas()
    cx, cy, r = 15, 15, 10
    for y in range(32):
        for x in range(32):
            d = math.hypot(x - cx, y - cy)
            if r - 2.5 <= d <= r + 0.5:
                c[y][x] = "#"
            elif r - 3.5 <= d < r - 2.5 or r + 0.5 < d <= r + 1.5:
                c[y][x] = "o"
    for t in range(-7, 8):
        for w in (-1, 0, 1):
            c[cy + t][cx + t + w] = "#"
    return c


def column_cursor(remove):
    c = canvas()
    draw_arrow(c)
    draw_rect(c, 12, 18, 28, 25)
    for y in range(19, 25):
        c[y][20] = "#"
    if remove:
        draw_cross(c, 20, 21, 3)
    return c


def entry_cursor(several, remove):
    c = canvas()
    draw_arrow(c)
    if several:
        draw_rect(c, 17, 15, 28, 23)
        draw_rect(c, 14, 18, 25, 26)
    draw_rect(c, 11, 21, 22, 29)
    for y in (23, 25, 27):
        for x in range(13, 21):
            c[y][x] = "#"
    if remove:
        draw_cross(c, 16, 25, 3)
    return c


def splash():
    """An 8-bit picture: a gradient sky of blues with an address book on it."""
    width, height = 400, 250
    palette = [(int(20 + 80 * i / 63), int(40 + 120 * i / 63), int(120 + 135 * i / 63))
               for i in range(64)]
    palette += [(255, 255, 255), (24, 64, 160), (96, 96, 96), (200, 160, 40)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    white, cover, ink, gold = 64, 65, 66, 67
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            p = min(63, int(63 * (x + y) / (width + height)))
            if 130 <= x < 270 and 50 <= y < 200:
                p = cover
                if 138 <= x < 262 and 58 <= y < 192 and not (198 <= x < 202):
                    p = white
                    if y % 12 in (3, 4) and (146 <= x < 190 or 210 <= x < 254):
                        p = ink
            if 120 <= x < 132 and 70 <= y < 185 and (y // 9) % 2 == 0:
                p = gold
            row.append(p)
        rows.append(row)
    return bmp_file(width, height, 8, rows, palette)


# ---- Small pictures of the lists and tabs ----------------------------------------------------

WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def shape_rows(size, inside):
    """Rows of truth values: which pixels of a size x size picture the shape covers."""
    return [[inside(x + 0.5, y + 0.5) for x in range(size)] for y in range(size)]


def person_shape(x, y, cx=8.0, scale=1.0):
    head = math.hypot((x - cx) / scale, (y - 5.0) / scale) <= 3.2
    body = y >= 9.5 and abs(x - cx) <= 5.5 * scale - max(0.0, 12.0 - y) * 0.8
    return head or (body and y <= 15.5)


def company_shape(x, y):
    return 2 <= x < 14 and 2 <= y < 16


def group_shape(x, y):
    return person_shape(x, y, 5.0, 0.75) or person_shape(x, y, 11.0, 0.75)


def picture(rows, fill, detail=None):
    """A 24-bit picture: the shape in its colour on white, with optional detail pixels."""
    out = []
    for y, row in enumerate(rows):
        line = []
        for x, on in enumerate(row):
            pixel = fill if on else WHITE
            if on and detail and detail(x, y):
                pixel = detail(x, y)
            line.append(pixel)
        out.append(line)
    return bmp_file(len(rows[0]), len(rows), 24, out)


def mask(rows):
    """Black over the figure, white around it."""
    return bmp_file(len(rows[0]), len(rows), 24, [[BLACK if on else WHITE for on in row]
                                                  for row in rows])


def company_windows(x, y):
    return (255, 255, 180) if x % 3 == 1 and y % 3 == 1 and 3 <= y < 14 else None


def funnel_shape(x, y):
    return (y < 5 and 0.5 <= x < 11.5 - 0.0) or (5 <= y < 11.5 and abs(x - 6.0) <= 6.5 - y * 0.6)


def tab_images():
    """Two 16-pixel images side by side on white: a personal book and the shared book."""
    rows = []
    for y in range(16):
        line = []
        for x in range(32):
            pixel = WHITE
            if x < 16:
                if 2 <= x < 14 and 2 <= y < 14:
                    pixel = (24, 64, 160)
                    if 4 <= x < 12 and 4 <= y < 12 and y % 3 != 0:
                        pixel = (240, 240, 240)
            else:
                gx = x - 16
                d = math.hypot(gx + 0.5 - 8, y + 0.5 - 8)
                if d <= 6.5:
                    pixel = (40, 120, 60) if (gx + y) % 5 < 2 else (60, 140, 220)
            line.append(pixel)
        rows.append(line)
    return bmp_file(32, 16, 24, rows)


def main():
    write("teska8.ico", icon_file([(32, book_icon(32)), (16, book_icon(16))]))
    write("teska8small.ico", icon_file([(16, book_icon(16))]))
    write("popdown.bmp", glyph(DOWN))
    write("popup.bmp", glyph(UPDOWN))
    cursors = {
        "nodrop.cur": (no_drop(), (15, 15)),
        "colmove.cur": (column_cursor(False), (0, 0)),
        "colremove.cur": (column_cursor(True), (0, 0)),
        "entries.cur": (entry_cursor(True, False), (0, 0)),
        "entry.cur": (entry_cursor(False, False), (0, 0)),
        "entriesremove.cur": (entry_cursor(True, True), (0, 0)),
        "entryremove.cur": (entry_cursor(False, True), (0, 0)),
    }
    for name, (pixels, hotspot) in cursors.items():
        write(name, cursor_file(["".join(row) for row in pixels], hotspot))
    write("splash.bmp", splash())
    person = shape_rows(16, person_shape)
    company = shape_rows(16, company_shape)
    group = shape_rows(16, group_shape)
    funnel = shape_rows(12, funnel_shape)
    write("person.bmp", picture(person, (40, 90, 170)))
    write("personmask.bmp", mask(person))
    write("company.bmp", picture(company, (120, 110, 100), company_windows))
    write("companymask.bmp", mask(company))
    write("group.bmp", picture(group, (170, 90, 40)))
    write("groupmask.bmp", mask(group))
    write("filteron.bmp", picture(funnel, (24, 64, 200)))
    write("filteronmask.bmp", mask(funnel))
    write("filteroff.bmp", picture(funnel, (150, 150, 150)))
    write("filteroffmask.bmp", mask(funnel))
    write("tabs.bmp", tab_images())


if __name__ == "__main__":
    main()
