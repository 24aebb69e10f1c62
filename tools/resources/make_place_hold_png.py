#!/usr/bin/python3
"""Writes the recorder's placeholder picture: a grey person outline on a dark
ground, 640x360 RGB. Usage: make_place_hold_png.py <out.png>"""
import struct
import sys
import zlib

W, H = 640, 360
GROUND = (0x2f, 0x2f, 0x2f)
FIGURE = (0x6a, 0x6a, 0x6a)


def inside(x, y):
    head = (x - 320) ** 2 + (y - 140) ** 2 <= 52 ** 2
    body = ((x - 320) / 120.0) ** 2 + ((y - 300) / 95.0) ** 2 <= 1.0 and y <= 300
    return head or body


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)


rows = bytearray()
for y in range(H):
    rows.append(0)  # no filter
    for x in range(W):
        rows.extend(FIGURE if inside(x, y) else GROUND)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
with open(sys.argv[1], "wb") as out:
    out.write(png)
