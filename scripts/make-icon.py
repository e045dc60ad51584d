#!/usr/bin/env python3
"""Draws the application icon and writes resources/tindrel.ico.

Eight images: 48, 32, 24 and 16 pixels square, each once with an 8-bit palette (transparency by the
AND mask) and once in 32-bit colour with alpha. Only the standard library is used, so the icon can be
rebuilt anywhere: python3 scripts/make-icon.py
"""
import os
import struct

SIZES = (48, 32, 24, 16)
SUPERSAMPLE = 4


def inside_rounded_square(x, y, size, radius):
    """True when the point lies inside a square of the given size with rounded corners."""
    if x < 0 or y < 0 or x >= size or y >= size:
        return False
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_bar(x, y, left, top, right, bottom):
    """A horizontal bar with round ends."""
    radius = (bottom - top) / 2.0
    if y < top or y > bottom:
        return False
    cy = (top + bottom) / 2.0
    cx = min(max(x, left + radius), right - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shade(x, y, size):
    """Colour of one sample point: screen with a blue-to-black gradient, a dark frame and two caption lines."""
    unit = size / 48.0
    if not inside_rounded_square(x, y, size, 9 * unit):
        return None
    if not inside_rounded_square(x - 3 * unit, y - 3 * unit, size - 6 * unit, 7 * unit):
        return (20, 24, 40)
    t = (x + y) / (2.0 * size)
    screen = (int(40 * (1 - t)), int(70 * (1 - t)), int(235 * (1 - t) + 40 * t))
    if inside_bar(x, y, 9 * unit, 26 * unit, 39 * unit, 32 * unit):
        return (250, 250, 250)
    if inside_bar(x, y, 15 * unit, 35 * unit, 33 * unit, 41 * unit):
        return (250, 230, 60)
    # a small light spot in the upper left of the screen
    if (x - 14 * unit) ** 2 + (y - 14 * unit) ** 2 <= (4 * unit) ** 2:
        return (120, 170, 255)
    return screen


def render(size):
    """ARGB pixels, rows top to bottom, with supersampled edges."""
    pixels = []
    n = SUPERSAMPLE
    for row in range(size):
        line = []
        for col in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    colour = shade(col + (sx + 0.5) / n, row + (sy + 0.5) / n, size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a:
                line.append((a * 255 // (n * n), r // a, g // a, b // a))
            else:
                line.append((0, 0, 0, 0))
        pixels.append(line)
    return pixels


def palette_256():
    """A 6x6x6 colour cube followed by 40 greys."""
    colours = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colours += [(int(i * 255 / 39),) * 3 for i in range(40)]
    return colours


def nearest(colours, rgb):
    return min(range(len(colours)),
               key=lambda i: sum((colours[i][k] - rgb[k]) ** 2 for k in range(3)))


def and_mask(pixels, size):
    """1 bit per pixel, set where the pixel is transparent; rows bottom-up, padded to 32 bits."""
    stride = ((size + 31) // 32) * 4
    data = bytearray()
    for line in reversed(pixels):
        row = bytearray(stride)
        for col, (a, _, _, _) in enumerate(line):
            if a < 128:
                row[col // 8] |= 0x80 >> (col % 8)
        data += row
    return bytes(data)


def bitmap_header(size, bits, image_bytes, colours_used):
    return struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, image_bytes, 0, 0, colours_used, 0)


def image_8bit(pixels, size):
    colours = palette_256()
    stride = ((size + 3) // 4) * 4
    xor = bytearray()
    cache = {}
    for line in reversed(pixels):
        row = bytearray(stride)
        for col, (a, r, g, b) in enumerate(line):
            if a >= 128:
                key = (r, g, b)
                if key not in cache:
                    cache[key] = nearest(colours, key)
                row[col] = cache[key]
        xor += row
    mask = and_mask(pixels, size)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)
    return bitmap_header(size, 8, len(xor) + len(mask), 256) + table + bytes(xor) + mask


def image_32bit(pixels, size):
    xor = bytearray()
    for line in reversed(pixels):
        for (a, r, g, b) in line:
            xor += struct.pack("<BBBB", b, g, r, a)
    mask = and_mask(pixels, size)
    return bitmap_header(size, 32, len(xor) + len(mask), 0) + bytes(xor) + mask


def main():
    images = []
    for size in SIZES:
        pixels = render(size)
        images.append((size, 8, image_8bit(pixels, size)))
        images.append((size, 32, image_32bit(pixels, size)))
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    body = b""
    for size, bits, data in images:
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "tindrel.ico")
    with open(target, "wb") as f:
        f.write(directory + body)


if __name__ == "__main__":
    main()
