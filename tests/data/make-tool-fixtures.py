#!/usr/bin/env python3
"""Writes the small animations the tool tests use:
tool-anim.gif: 8x6 screen, 3 frames (a full red frame, then a 4x3 blue square at
  (2,1) disposed to background, then a 2x2 green square at (5,3) with a
  transparent index); NETSCAPE2.0 loop count 3; delays 10, 20, 30 cs.
tool-anim.png: the same animation as an animated PNG (RGBA, blend over, the
  GIF's disposal 2 as dispose-to-background, the transparent pixel as alpha 0),
  delays 100, 200, 300 ms, 4 plays as the GIF's loop count: both compose to the
  same frames.
tool-quadrants.bmp: 64x32, 24 bits, four 32x16 quadrants (top left black, top
  right white, bottom left red, bottom right blue): it shows every turn and
  mirror, and survives JPEG unchanged in the middle of each quadrant.
readme-huge.png: a 33000x33000 1-bit grey PNG in 69 bytes: its 32-bit frame
  needs more than 4 GiB, which a host sizing its buffer in 32 bits gets wrong.
GIF image data uses 9-bit codes with a clear code before every 254 pixels, so no
compressor is needed."""
import struct
import sys
import zlib

W, H = 8, 6
RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 255, 0)
FRAMES = [  # x, y, w, h, colour index, delay (cs), disposal
    (0, 0, 8, 6, 1, 10, 1),
    (2, 1, 4, 3, 2, 20, 2),
    (5, 3, 2, 2, 3, 30, 1),
]


def lzw_uncompressed(indices):
    codes, bits = [], []
    for i in range(0, len(indices), 254):
        codes.append(256)
        codes.extend(indices[i:i + 254])
    codes.append(257)
    acc = nbits = 0
    out = bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += 9
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        part = data[i:i + 255]
        out += bytes([len(part)]) + part
    return bytes(out) + b"\0"


def gif():
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", W, H, 0xF1, 0, 0))
    for rgb in [(0, 0, 0), RED, BLUE, GREEN]:
        out += bytes(rgb)
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 3) + b"\0"
    for n, (x, y, w, h, colour, delay, disposal) in enumerate(FRAMES):
        transparent = n == 2
        flags = disposal << 2 | (1 if transparent else 0)
        out += b"\x21\xF9\x04" + struct.pack("<BHB", flags, delay, 0) + b"\0"
        out += b"\x2C" + struct.pack("<HHHHB", x, y, w, h, 0)
        pixels = [colour] * (w * h)
        if transparent:
            pixels[0] = 0  # transparent index 0: the pixel keeps what was there
        out += b"\x08" + sub_blocks(lzw_uncompressed(pixels))
    return bytes(out + b"\x3B")


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png():
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    out += chunk(b"acTL", struct.pack(">II", len(FRAMES), 4))  # the GIF's 3 repeats: 4 plays
    seq = 0
    for n, (x, y, w, h, colour, delay, disposal) in enumerate(FRAMES):
        rgb = [None, RED, BLUE, GREEN][colour]
        pixels = [bytes(rgb + (255,))] * (w * h)
        if n == 2:
            pixels[0] = bytes(4)
        rows = b"".join(b"\0" + b"".join(pixels[r * w:(r + 1) * w]) for r in range(h))
        dispose = 1 if disposal == 2 else 0
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, delay * 10, 1000, dispose, 1))
        seq += 1
        data = zlib.compress(rows)
        if n == 0:
            out += chunk(b"IDAT", data)
        else:
            out += chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    out += chunk(b"IEND", b"")
    return bytes(out)


def quadrants_bmp():
    w, h = 64, 32
    black, white, red, blue = b"\0\0\0", b"\xff\xff\xff", b"\0\0\xff", b"\xff\0\0"  # B, G, R
    rows = []
    for y in range(h):  # top-down, a negative height in the header
        left, right = (black, white) if y < h // 2 else (red, blue)
        rows.append(left * (w // 2) + right * (w // 2))
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, w, -h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def huge_png():
    out = bytearray(b"\x89PNG\r\n\x1a\n")
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", 33000, 33000, 1, 0, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(b"\0" * 64))
    out += chunk(b"IEND", b"")
    return bytes(out)


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    open(f"{folder}/tool-anim.gif", "wb").write(gif())
    open(f"{folder}/tool-anim.png", "wb").write(png())
    open(f"{folder}/tool-quadrants.bmp", "wb").write(quadrants_bmp())
    open(f"{folder}/readme-huge.png", "wb").write(huge_png())
