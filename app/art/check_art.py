#!/usr/bin/env python3
# Checks that the committed artwork is what make_art.py produces today, byte for byte,
# and that both files carry the formats the program expects:
# background.bmp 300 x 200, 24 bits, uncompressed, bottom-up; tolvane.ico one 32 x 32 4-bit image.
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def Read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def CheckBmp(data):
    magic, size, _, _, offset = struct.unpack_from("<2sIHHI", data, 0)
    hsize, w, h, planes, bpp, comp, imgSize = struct.unpack_from("<IiiHHII", data, 14)
    assert magic == b"BM" and size == len(data), "background.bmp: bad file header"
    assert hsize == 40 and offset == 54, "background.bmp: unexpected header layout"
    assert (w, h, planes, bpp, comp) == (300, 200, 1, 24, 0), \
        "background.bmp: %dx%d, %d bpp, compression %d" % (w, h, bpp, comp)
    assert imgSize == 900 * 200 and len(data) == 54 + imgSize, "background.bmp: wrong pixel size"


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
    CheckBmp(Read(HERE, "background.bmp"))
    CheckIco(Read(HERE, "tolvane.ico"))
    print("artwork ok")


if __name__ == "__main__":
    main()
