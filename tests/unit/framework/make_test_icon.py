#!/usr/bin/env python3
"""Writes TestIcon.ico: one 32 x 32 image in 16 colours, a checkerboard, for icon resource 101."""
import struct
import sys

SIZE = 32


def encode():
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", v, v, v, 0) for v in range(0, 256, 17))
    colour = bytearray()
    for y in range(SIZE):
        for x in range(0, SIZE, 2):
            high = 15 if ((x // 4) + (y // 4)) % 2 else 4
            colour.append((high << 4) | high)
    mask = bytes(SIZE * SIZE // 8)  # fully opaque
    image = header + palette + bytes(colour) + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    with open(sys.argv[1] if len(sys.argv) > 1 else "TestIcon.ico", "wb") as f:
        f.write(encode())
