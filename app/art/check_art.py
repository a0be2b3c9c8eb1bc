#!/usr/bin/env python3
# Checks that the committed artwork is what make_art.py produces today, byte for byte,
# that both files carry the formats the program expects (background.bmp 300 x 200, 8-bit
# palette, RLE8, bottom-up; tolvane.ico one 32 x 32 4-bit image), and that the compressed
# picture, decoded here on its own, gives exactly the pixels make_art.py draws.
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def Read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def DecodeRle8(data, offset, width, height, palette):
    """Decodes BI_RLE8 pixel data into rows of (r, g, b), top row first; every mark is
    checked against the row and the data it must stay within."""
    rows = [[None] * width for _ in range(height)]
    x, y, i = 0, 0, offset  # y counts from the bottom row
    while True:
        assert i + 2 <= len(data), "background.bmp: pixel data ends without an end mark"
        count, value = data[i], data[i + 1]
        i += 2
        if count > 0:
            assert y < height and x + count <= width, "background.bmp: run past the row at %d" % i
            rows[height - 1 - y][x:x + count] = [palette[value]] * count
            x += count
        elif value == 0:  # end of line
            assert x == width, "background.bmp: row %d holds %d pixels" % (y, x)
            x, y = 0, y + 1
        elif value == 1:  # end of bitmap
            assert x == width and y == height - 1, "background.bmp: ends early at row %d" % y
            assert i == len(data), "background.bmp: data after the end mark"
            return rows
        else:
            assert value >= 3, "background.bmp: a position jump, which leaves pixels undefined"
            assert y < height and x + value <= width and i + value <= len(data), \
                "background.bmp: absolute run past the row or the data at %d" % i
            rows[height - 1 - y][x:x + value] = [palette[v] for v in data[i:i + value]]
            x += value
            i += value + (value % 2)


def CheckBmp(data):
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    hsize, w, h, planes, bpp, comp, imgSize, _, _, used, _ = struct.unpack_from(
        "<IiiHHIIiiII", data, 14)
    assert magic == b"BM" and size == len(data), "background.bmp: bad file header"
    assert (w, h, planes, bpp, comp) == (300, 200, 1, 8, 1), \
        "background.bmp: %dx%d, %d bpp, compression %d" % (w, h, bpp, comp)
    assert hsize == 40 and 0 < used <= 256 and offset == 54 + 4 * used, \
        "background.bmp: unexpected header layout"
    assert offset + imgSize == len(data), "background.bmp: wrong pixel data size"
    palette = [(data[p + 2], data[p + 1], data[p]) for p in range(54, offset, 4)]
    return DecodeRle8(data, offset, w, h, palette)


def CheckIco(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind, count) == (0, 1, 1), "tolvane.ico: not a one-image icon"
    w, h, colours, _, planes, bpp, length, offset = struct.unpack_from("<BBBBHHII", data, 6)
    assert (w, h, colours, planes, bpp) == (32, 32, 16, 1, 4), "tolvane.ico: bad directory entry"
    assert offset == 22 and offset + length == len(data), "tolvane.ico: bad image extent"
    hsize, bw, bh, bplanes, bbpp, comp = struct.unpack_from("<IiiHHI", data, offset)
    assert (hsize, bw, bh, bplanes, bbpp, comp) == (40, 32, 64, 1, 4, 0), \
        "tolvane.ico: image header is not 32x32 4bpp with AND mask"
    assert length == 40 + 16 * 4 + 32 * 16 + 32 * 4, "tolvane.ico: wrong image size"


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([sys.executable, os.path.join(HERE, "make_art.py"), tmp], check=True)
        for name in ("background.bmp", "tolvane.ico"):
            assert Read(tmp, name) == Read(HERE, name), \
                "%s differs from what make_art.py generates; rerun it and commit" % name
    pixels = CheckBmp(Read(HERE, "background.bmp"))
    sys.path.insert(0, HERE)
    import make_art
    make_art.DrawBackground()
    assert pixels == make_art.pix, "background.bmp: decoded pixels differ from the drawing"
    CheckIco(Read(HERE, "tolvane.ico"))
    print("artwork ok")


if __name__ == "__main__":
    main()
