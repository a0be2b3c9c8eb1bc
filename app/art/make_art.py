#!/usr/bin/env python3
# Generates the window's artwork: background.bmp (300 x 200, 8-bit palette, RLE8-compressed,
# shown stretched over the 292 x 173 client area) and tolvane.ico (32 x 32, 16 colours, AND
# mask). The picture has fewer than 256 colours and long runs, so run-length coding keeps it at
# a few kilobytes instead of the 180 KB its 24-bit form takes inside TOLVANE.exe.
# Standard library only; the output is byte-for-byte the same on every run.
# Usage: make_art.py [output-folder]   (default: the folder of this script)
import os
import struct
import sys

# --- pixel fonts -----------------------------------------------------------
# 5 x 7 glyphs, one hex value per row, bit 4 = leftmost column.
FONT5 = {
    "A": (0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),
    "B": (0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),
    "C": (0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),
    "E": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),
    "F": (0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),
    "I": (0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),
    "L": (0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),
    "M": (0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),
    "N": (0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11),
    "O": (0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),
    "P": (0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),
    "R": (0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),
    "S": (0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),
    "T": (0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),
    "V": (0x11, 0x11, 0x11, 0x11, 0x0A, 0x0A, 0x04),
    ">": (0x10, 0x08, 0x04, 0x02, 0x04, 0x08, 0x10),
}
# 3 x 5 glyphs for the icon, bit 2 = leftmost column.
FONT3 = {
    "A": (2, 5, 7, 5, 5), "E": (7, 4, 6, 4, 7), "L": (4, 4, 4, 4, 7),
    "N": (5, 7, 7, 5, 5), "O": (7, 5, 5, 5, 7), "T": (7, 2, 2, 2, 2),
    "V": (5, 5, 5, 5, 2),
}
SPACE_ADVANCE = 4  # a blank is narrower than a letter (letters advance 6)


def TextWidth(text, sx):
    adv = sum(SPACE_ADVANCE if c == " " else 6 for c in text)
    return (adv - 1) * sx


# --- the background picture --------------------------------------------------
W, H = 300, 200
CLIENT_W, CLIENT_H = 292, 173


def PicRect(x, y, w, h):
    """A control rectangle in client pixels -> the picture pixels lying wholly under it
    (x0, y0, x1, y1 with exclusive ends), since the picture is stretched to the client."""
    return (-(-x * W // CLIENT_W), -(-y * H // CLIENT_H),
            (x + w) * W // CLIENT_W, (y + h) * H // CLIENT_H)


CLOSE = PicRect(248, 8, 33, 25)     # Image2
OPEN = PicRect(24, 40, 249, 41)     # Image3
CONVERT = PicRect(24, 80, 249, 41)  # Image4 (its first row is shared with Image3)
STATUS = PicRect(24, 120, 241, 21)  # Edit1 (covers the last row of Image4)

FACE = (192, 192, 192)
WHITE, LIGHT, SHADOW, BLACK = (255, 255, 255), (223, 223, 223), (128, 128, 128), (0, 0, 0)
NAVY, SKY = (0, 0, 128), (16, 132, 208)
RED = (208, 0, 0)
STRIPE_A, STRIPE_B = (180, 198, 224), (164, 184, 214)
INK, INK_LIGHT = (0, 0, 104), (240, 246, 255)
BAND = (96, 112, 136)
CREDIT = (72, 72, 88)

pix = [[FACE] * W for _ in range(H)]  # top row first


def Fill(x0, y0, x1, y1, col):
    for y in range(y0, y1):
        pix[y][x0:x1] = [col] * (x1 - x0)


def Bevel(x0, y0, x1, y1, topLeft, bottomRight, width=2):
    """Frame of the given width: top and left edges in one colour, bottom and right in
    the other. Two pixels at least, so the stretch to the client never drops a line."""
    for i in range(width):
        Fill(x0 + i, y0 + i, x1 - i, y0 + i + 1, topLeft)
        Fill(x0 + i, y0 + i, x0 + i + 1, y1 - i, topLeft)
        Fill(x0 + i, y1 - i - 1, x1 - i, y1 - i, bottomRight)
        Fill(x1 - i - 1, y0 + i + 1, x1 - i, y1 - i, bottomRight)


def Text(x, y, text, sx, sy, col):
    for c in text:
        if c == " ":
            x += SPACE_ADVANCE * sx
            continue
        for row, bits in enumerate(FONT5[c]):
            for colIdx in range(5):
                if bits & (0x10 >> colIdx):
                    Fill(x + colIdx * sx, y + row * sy, x + (colIdx + 1) * sx, y + (row + 1) * sy, col)
        x += 6 * sx


def CentredText(rect, text, sx, sy, col, shadow=None):
    x0, y0, x1, y1 = rect
    x = (x0 + x1 - TextWidth(text, sx)) // 2
    y = (y0 + y1 - 7 * sy) // 2
    if shadow:
        Text(x + 2, y + 2, text, sx, sy, shadow)
    Text(x, y, text, sx, sy, col)


def DrawBackground():
    # Bevelled outer edge.
    Bevel(0, 0, W, H, LIGHT, BLACK)
    Bevel(2, 2, W - 2, H - 2, WHITE, SHADOW)

    # Caption-like strip: sunken frame, navy-to-sky gradient, title, close button.
    sx0, sy0, sx1, sy1 = 6, 6, W - 6, 42
    Bevel(sx0, sy0, sx1, sy1, SHADOW, WHITE)
    for x in range(sx0 + 2, sx1 - 2):
        t = (x - sx0 - 2) / (sx1 - sx0 - 5)
        col = tuple(round(a + (b - a) * t) for a, b in zip(NAVY, SKY))
        Fill(x, sy0 + 2, x + 1, sy1 - 2, col)
    titleRect = (14, sy0 + 2, 14 + TextWidth("TOLVANE", 3), sy1 - 2)
    CentredText(titleRect, "TOLVANE", 3, 3, WHITE, shadow=NAVY)

    cx0, cy0, cx1, cy1 = CLOSE
    Fill(cx0, cy0, cx1, cy1, FACE)
    Bevel(cx0, cy0, cx1, cy1, WHITE, BLACK)
    ix0, iy0, ix1, iy1 = cx0 + 7, cy0 + 6, cx1 - 7, cy1 - 6  # a red cross inside it
    thick, ih = 4, iy1 - iy0
    for i in range(ih):
        dx = i * (ix1 - ix0 - thick) // (ih - 1)
        Fill(ix0 + dx, iy0 + i, ix0 + dx + thick, iy0 + i + 1, RED)
        Fill(ix1 - thick - dx, iy0 + i, ix1 - dx, iy0 + i + 1, RED)

    # Raised, striped panel holding the two button faces.
    px0, py0, px1, py1 = 6, 44, W - 6, STATUS[1] - 2
    for y in range(py0, py1):
        Fill(px0, y, px1, y + 1, STRIPE_A if (y // 3) % 2 == 0 else STRIPE_B)
    Bevel(px0, py0, px1, py1, WHITE, SHADOW)
    grooveY = CONVERT[1] - 2  # a groove where the two faces meet
    Fill(px0 + 10, grooveY, px1 - 10, grooveY + 2, SHADOW)
    Fill(px0 + 10, grooveY + 2, px1 - 10, grooveY + 4, WHITE)
    openFace = (OPEN[0], OPEN[1], OPEN[2], grooveY)
    convertFace = (CONVERT[0], grooveY + 4, CONVERT[2], STATUS[1])
    CentredText(openFace, "OPEN BSP FILE", 3, 4, INK, shadow=INK_LIGHT)
    CentredText(convertFace, "CONVERT TO MAP", 3, 4, INK, shadow=INK_LIGHT)

    # Plain band that the status field covers.
    Fill(px0, py1, px1, STATUS[3] + 4, BAND)

    # Credits along the bottom edge.
    CentredText((6, STATUS[3] + 4, W - 6, H - 4), "TOLVANE  BSP > MAP", 2, 2, CREDIT)


def Palette():
    """The picture's colours, sorted so the palette is the same on every run."""
    colours = sorted(set(c for row in pix for c in row))
    assert len(colours) <= 256, "the picture has more colours than an 8-bit palette holds"
    return colours


def Rle8Row(indices):
    """One row in BI_RLE8 coding, without its end-of-line mark: runs of two or more equal
    pixels as (count, index); stretches of three or more unequal pixels in absolute mode
    (0, count, indices, padded to an even length); a lone pixel as a run of one."""
    out = bytearray()
    i, n = 0, len(indices)

    def RunAt(j):
        k = j
        while k < n and k - j < 255 and indices[k] == indices[j]:
            k += 1
        return k - j

    while i < n:
        run = RunAt(i)
        if run >= 2:
            out += bytes((run, indices[i]))
            i += run
            continue
        j = i  # gather unequal pixels up to the next run of two or more
        while j < n and j - i < 255 and RunAt(j) < 2:
            j += 1
        if j - i >= 3:
            out += bytes((0, j - i)) + bytes(indices[i:j])
            if (j - i) % 2:
                out += b"\0"
        else:
            for k in range(i, j):
                out += bytes((1, indices[k]))
        i = j
    return out


def BmpBytes():
    colours = Palette()
    index = {c: i for i, c in enumerate(colours)}
    body = bytearray()
    rows = list(reversed(pix))  # bottom-up
    for y, row in enumerate(rows):
        body += Rle8Row([index[c] for c in row])
        body += b"\0\1" if y == len(rows) - 1 else b"\0\0"  # end of bitmap / of line
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 8, 1, len(body), 2835, 2835,
                       len(colours), len(colours))
    return header + info + palette + bytes(body)


# --- the icon ----------------------------------------------------------------
VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
OLIVE, IBLUE, IYELLOW, IWHITE = 3, 12, 11, 15


def IconPixels():
    """32 x 32 palette indices (None = transparent), top row first."""
    n = 32
    grid = [[None] * n for _ in range(n)]
    for y in range(n):
        for x in range(n):
            d2 = (2 * x - 31) ** 2 + (2 * y - 31) ** 2  # distance from the centre, doubled
            if d2 <= 31 ** 2:
                if d2 > 29 ** 2:
                    grid[y][x] = OLIVE  # rim, so the disc stands out on white
                elif 12 <= y < 20:
                    grid[y][x] = IWHITE  # the band behind the lettering
                else:
                    grid[y][x] = IYELLOW if (y // 4) % 2 == 0 else IWHITE
    word = "TOLVANE"
    x = (n - (len(word) * 4 - 1)) // 2
    for c in word:
        for row, bits in enumerate(FONT3[c]):
            for colIdx in range(3):
                if bits & (4 >> colIdx):
                    grid[13 + row][x + colIdx] = IBLUE
        x += 4
    return grid


def IcoBytes():
    grid = IconPixels()
    xor, andMask = bytearray(), bytearray()
    for row in reversed(grid):  # bottom-up, like a bitmap
        idx = [0 if p is None else p for p in row]
        xor += bytes((idx[i] << 4) | idx[i + 1] for i in range(0, 32, 2))
        bits = 0
        for p in row:
            bits = (bits << 1) | (1 if p is None else 0)
        andMask += struct.pack(">I", bits)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in VGA)
    info = struct.pack("<IiiHHIIiiII", 40, 32, 64, 1, 4, 0, len(xor) + len(andMask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + bytes(andMask)
    head = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", 32, 32, 16, 0, 1, 4, len(image), 6 + 16)
    return head + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    DrawBackground()
    with open(os.path.join(out, "background.bmp"), "wb") as f:
        f.write(BmpBytes())
    with open(os.path.join(out, "tolvane.ico"), "wb") as f:
        f.write(IcoBytes())


if __name__ == "__main__":
    main()
