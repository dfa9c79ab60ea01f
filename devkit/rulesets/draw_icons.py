#!/usr/bin/env python3
"""Draws the rule-set icons: a coloured rounded square with one or two white
letters, written as PNG into assets/images/tag/. Standard library only; the
letters come from the small bitmap font below, corners and letter edges are
smoothed by drawing at four times the size and averaging.

    draw_icons.py            write the icons
    draw_icons.py --check    fail when an icon differs from what would be drawn
"""
import pathlib
import struct
import sys
import zlib

HERE = pathlib.Path(__file__).resolve().parent
OUTPUT = HERE.parent.parent / "assets" / "images" / "tag"
SIZE = 96
SCALE = 4

# file name (as the rule-set table names it), letters, background colour
ICONS = [
    ("microsoft.png", "MS", (0x00, 0x78, 0xD4)),
    ("Apple.png", "A", (0x55, 0x55, 0x5A)),
    ("google.png", "G", (0x34, 0xA8, 0x53)),
    ("Games.png", "GA", (0x7B, 0x1F, 0xA2)),
    ("gf.png", "GF", (0x00, 0x89, 0x7B)),
    ("netflix.png", "N", (0xC6, 0x28, 0x28)),
    ("Disney.png", "D", (0x1A, 0x23, 0x7E)),
    ("maxcdn.png", "MX", (0x31, 0x1B, 0x92)),
    ("prime_video.png", "PV", (0x00, 0x8C, 0xC8)),
    ("appletv.png", "TV", (0x26, 0x26, 0x2B)),
    ("youtube.png", "YT", (0xE5, 0x39, 0x35)),
    ("tiktok.png", "TT", (0x21, 0x21, 0x21)),
    ("bilibili.png", "BB", (0x29, 0xB6, 0xF6)),
    ("AI.png", "AI", (0xF5, 0x7C, 0x00)),
    ("tg.png", "TG", (0x03, 0x9B, 0xE5)),
]

# 5 x 7 glyphs, one text per row, '#' set.
FONT = {
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
    "F": ["#####", "#....", "#....", "####.", "#....", "#....", "#...."],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "N": ["#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"],
    "P": ["####.", "#...#", "#...#", "####.", "#....", "#....", "#...."],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
    "Y": ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
}


def inside_rounded_square(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def letter_mask(text, big):
    """The set of big-pixel cells covered by the letters, centred."""
    cell = big // (8 if len(text) == 1 else 13)
    width = (len(text) * 6 - 1) * cell
    left = (big - width) // 2
    top = (big - 7 * cell) // 2
    covered = set()
    for i, ch in enumerate(text):
        for row, bits in enumerate(FONT[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    x0 = left + (i * 6 + col) * cell
                    y0 = top + row * cell
                    for yy in range(y0, y0 + cell):
                        for xx in range(x0, x0 + cell):
                            covered.add((xx, yy))
    return covered


def draw(text, colour):
    big = SIZE * SCALE
    radius = big * 0.22
    letters = letter_mask(text, big)
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter type: none
        for x in range(SIZE):
            shape = ink = 0
            for sy in range(y * SCALE, (y + 1) * SCALE):
                for sx in range(x * SCALE, (x + 1) * SCALE):
                    if inside_rounded_square(sx + 0.5, sy + 0.5, big, radius):
                        shape += 1
                        if (sx, sy) in letters:
                            ink += 1
            samples = SCALE * SCALE
            alpha = round(255 * shape / samples)
            if shape:
                white = ink / shape
                pixel = [round(c + (255 - c) * white) for c in colour]
            else:
                pixel = [0, 0, 0]
            row += bytes(pixel + [alpha])
        rows.append(bytes(row))
    return png(SIZE, SIZE, b"".join(rows))


def png(width, height, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    check = "--check" in sys.argv[1:]
    OUTPUT.mkdir(parents=True, exist_ok=True)
    stale = []
    for name, text, colour in ICONS:
        data = draw(text, colour)
        target = OUTPUT / name
        if check:
            if not target.exists() or target.read_bytes() != data:
                stale.append(name)
        else:
            target.write_bytes(data)
    if stale:
        sys.exit("out of date (run draw_icons.py): " + ", ".join(stale))
    print(f"{len(ICONS)} icons {'checked' if check else 'written'} in {OUTPUT}")


if __name__ == "__main__":
    main()
