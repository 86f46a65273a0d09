#!/usr/bin/env python3
"""Writes Kelvan.ico: one 32 x 32 image in 16 colours (4 bits per pixel), the program's icon.

A dark rounded tile with a waveform passing through a bright effect box. Run it again after
changing the drawing; the .ico it writes is what the build uses.
"""
import math
import struct
import sys

SIZE = 32
# The standard 16-colour palette (blue, green, red, reserved).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
NAVY, GREY, CYAN, YELLOW, WHITE = 4, 8, 14, 11, 15


def draw():
    pixels = [[None] * SIZE for _ in range(SIZE)]  # None: transparent
    for y in range(SIZE):
        for x in range(SIZE):
            # Rounded tile with a 4-pixel corner radius.
            cx = min(max(x, 4), SIZE - 5)
            cy = min(max(y, 4), SIZE - 5)
            if (x - cx) ** 2 + (y - cy) ** 2 <= 16:
                pixels[y][x] = NAVY
    for y in range(10, 22):
        for x in range(11, 21):
            edge = y in (10, 21) or x in (11, 20)
            pixels[y][x] = YELLOW if edge else GREY
    previous = None
    for x in range(3, SIZE - 3):
        inside = 12 <= x <= 19
        amplitude = 2.5 if inside else 7.0
        y = int(round(16 + amplitude * math.sin((x - 3) * 2 * math.pi / 13)))
        # Join each column to the last one so that the stroke stays unbroken.
        top, bottom = (y, y) if previous is None else (min(y, previous), max(y, previous))
        for yy in range(top, bottom + 1):
            if 0 <= yy < SIZE and pixels[yy][x] is not None:
                pixels[yy][x] = WHITE if inside else CYAN
        previous = y
    return pixels


def encode(pixels):
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    colour_rows, mask_rows = [], []
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        row = pixels[y]
        colour = bytearray()
        for x in range(0, SIZE, 2):
            high = row[x] or 0
            low = row[x + 1] or 0
            colour.append((high << 4) | low)
        mask = bytearray(SIZE // 8)
        for x in range(SIZE):
            if row[x] is None:
                mask[x // 8] |= 0x80 >> (x % 8)
        colour_rows.append(bytes(colour))
        mask_rows.append(bytes(mask))
    image = header + palette + b"".join(colour_rows) + b"".join(mask_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    target = sys.argv[1] if len(sys.argv) > 1 else "Kelvan.ico"
    with open(target, "wb") as f:
        f.write(encode(draw()))
