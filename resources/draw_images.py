#!/usr/bin/env python3
"""Draws the program's icons and toolbar bitmaps into resources/.

Pure Python (no imaging library): each picture is a small pixel painter,
written out as 24-bit BMP (toolbars) or 32-bit ICO (icons). Run it again after
changing a picture; the outputs are committed.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
GREY = (192, 192, 192)  # toolbar background, mapped to the button face colour


class Canvas:
    def __init__(self, w, h, fill):
        self.w, self.h = w, h
        self.px = [[fill for _ in range(w)] for _ in range(h)]

    def rect(self, x0, y0, x1, y1, c):
        for y in range(max(0, y0), min(self.h, y1 + 1)):
            for x in range(max(0, x0), min(self.w, x1 + 1)):
                self.px[y][x] = c

    def frame(self, x0, y0, x1, y1, c):
        self.rect(x0, y0, x1, y0, c)
        self.rect(x0, y1, x1, y1, c)
        self.rect(x0, y0, x0, y1, c)
        self.rect(x1, y0, x1, y1, c)

    def dot(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c


def bmp24(canvas):
    row = (canvas.w * 3 + 3) & ~3
    data = b""
    for y in range(canvas.h - 1, -1, -1):
        line = b"".join(struct.pack("BBB", b, g, r) for (r, g, b, *rest) in canvas.px[y])
        data += line + b"\0" * (row - canvas.w * 3)
    header = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(header) + len(data), 0, 0, 54) + header + data


def ico32(canvases):
    entries, images = b"", b""
    offset = 6 + 16 * len(canvases)
    for c in canvases:
        pixels = b""
        for y in range(c.h - 1, -1, -1):
            for p in c.px[y]:
                r, g, b, a = p if len(p) == 4 else (*p, 255)
                pixels += struct.pack("BBBB", b, g, r, a)
        mask_row = ((c.w + 31) // 32) * 4
        mask = b"\0" * (mask_row * c.h)
        header = struct.pack("<IiiHHIIiiII", 40, c.w, c.h * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
        image = header + pixels + mask
        entries += struct.pack("<BBBBHHII", c.w, c.h, 0, 0, 1, 32, len(image), offset)
        images += image
        offset += len(image)
    return struct.pack("<HHH", 0, 1, len(canvases)) + entries + images


def terminal_icon(size, accent):
    clear = (0, 0, 0, 0)
    c = Canvas(size, size, clear)
    s = size / 32.0
    c.rect(int(1 * s), int(3 * s), int(30 * s), int(28 * s), (60, 60, 70, 255))
    c.rect(int(3 * s), int(7 * s), int(28 * s), int(26 * s), (12, 16, 24, 255))
    c.rect(int(3 * s), int(4 * s), int(28 * s), int(5 * s), (*accent, 255))
    # the prompt: ">" and a cursor block
    for i in range(int(5 * s)):
        c.rect(int(6 * s) + i, int(11 * s) + i, int(7 * s) + i, int(11 * s) + i, (90, 230, 120, 255))
        c.rect(int(6 * s) + i, int(19 * s) - i, int(7 * s) + i, int(19 * s) - i, (90, 230, 120, 255))
    c.rect(int(14 * s), int(18 * s), int(20 * s), int(19 * s), (90, 230, 120, 255))
    return c


def pane_icon(size):
    c = Canvas(size, size, (0, 0, 0, 0))
    c.rect(1, 2, size - 2, size - 3, (240, 240, 240, 255))
    c.frame(1, 2, size - 2, size - 3, (60, 90, 150, 255))
    for y in range(5, size - 4, 3):
        c.rect(4, y, size - 5, y, (60, 90, 150, 255))
    return c


def toolbar(colour):
    """Eight 16x15 buttons: New, Open, Save, Cut, Copy, Paste, Print (restart), About."""
    c = Canvas(16 * 9, 15, GREY)
    dark = (0, 0, 0)
    white = (255, 255, 255)
    blue = (0, 0, 128) if not colour else (40, 90, 200)
    yellow = (128, 128, 0) if not colour else (230, 190, 40)

    def page(x, y):
        c.rect(x, y, x + 8, y + 11, white)
        c.frame(x, y, x + 8, y + 11, dark)

    # 0 New
    page(3, 1)
    # 1 Open: a folder
    c.rect(16 + 1, 5, 16 + 13, 12, yellow)
    c.frame(16 + 1, 5, 16 + 13, 12, dark)
    c.rect(16 + 2, 3, 16 + 6, 4, yellow)
    # 2 Save: a disk
    c.rect(32 + 2, 1, 32 + 13, 13, blue)
    c.rect(32 + 4, 2, 32 + 11, 6, white)
    c.rect(32 + 5, 9, 32 + 10, 13, (160, 160, 160))
    # 3 Cut: scissors
    for i in range(7):
        c.dot(48 + 4 + i, 1 + i, dark)
        c.dot(48 + 11 - i, 1 + i, dark)
    c.frame(48 + 2, 8, 48 + 6, 12, blue)
    c.frame(48 + 9, 8, 48 + 13, 12, blue)
    # 4 Copy: two pages
    page(64 + 1, 0)
    page(64 + 6, 3)
    # 5 Paste: a clipboard
    c.rect(80 + 2, 2, 80 + 12, 13, yellow)
    c.frame(80 + 2, 2, 80 + 12, 13, dark)
    c.rect(80 + 5, 1, 80 + 9, 3, (160, 160, 160))
    page(80 + 6, 6)
    # 6 Print, which restarts the session: a circular arrow
    for x, y in [(5, 3), (6, 2), (7, 2), (8, 2), (9, 2), (10, 3), (11, 4), (12, 5), (12, 6), (12, 7), (12, 8),
                 (11, 9), (10, 10), (9, 11), (8, 11), (7, 11), (6, 11), (5, 10), (4, 9), (3, 8), (3, 7)]:
        c.rect(96 + x, y, 96 + x, y + 1, (0, 128, 0) if colour else dark)
    c.rect(96 + 1, 5, 96 + 5, 6, (0, 128, 0) if colour else dark)
    c.rect(96 + 3, 3, 96 + 4, 7, (0, 128, 0) if colour else dark)
    # 7 About: a question mark
    for x, y in [(6, 2), (7, 1), (8, 1), (9, 1), (10, 2), (10, 3), (10, 4), (9, 5), (8, 6), (8, 7), (8, 8)]:
        c.rect(112 + x - 1, y, 112 + x, y + 1, blue)
    c.rect(112 + 7, 11, 112 + 8, 12, blue)
    return c


def menu_images():
    """The menu-image toolbar's eight pictures: the window list, cascade, tile,
    then the tree pane's commands (connect, new, edit, delete, properties)."""
    c = Canvas(16 * 8, 15, GREY)
    dark = (0, 0, 0)
    white = (255, 255, 255)
    blue = (40, 90, 200)

    def window(x, y, w, h):
        c.rect(x, y, x + w, y + h, white)
        c.frame(x, y, x + w, y + h, dark)
        c.rect(x + 1, y + 1, x + w - 1, y + 2, blue)

    # 0 the window list: two windows, one behind the other
    window(1, 1, 9, 7)
    window(5, 5, 9, 8)
    # 1 cascade: three stepped windows
    for i in range(3):
        window(16 + 1 + 3 * i, 1 + 3 * i, 8, 6)
    # 2 tile: two windows side by side
    window(32 + 1, 2, 6, 10)
    window(32 + 8, 2, 6, 10)
    # 3 connect: a plug's arrow into a box
    c.frame(48 + 8, 3, 48 + 14, 11, dark)
    c.rect(48 + 1, 7, 48 + 8, 7, (0, 128, 0))
    for i in range(3):
        c.rect(48 + 5 + i, 4 + i, 48 + 5 + i, 10 - i, (0, 128, 0))
    # 4 new: a sheet with a star
    c.rect(64 + 3, 1, 64 + 11, 13, white)
    c.frame(64 + 3, 1, 64 + 11, 13, dark)
    c.rect(64 + 10, 0, 64 + 14, 4, (230, 190, 40))
    # 5 edit: a pencil
    for i in range(9):
        c.rect(80 + 3 + i, 11 - i, 80 + 4 + i, 12 - i, (230, 190, 40))
    c.rect(80 + 2, 12, 80 + 3, 13, dark)
    # 6 delete: a red cross
    for i in range(10):
        c.rect(96 + 3 + i, 2 + i, 96 + 4 + i, 2 + i, (200, 30, 30))
        c.rect(96 + 12 - i, 2 + i, 96 + 13 - i, 2 + i, (200, 30, 30))
    # 7 properties: a sheet with lines
    c.rect(112 + 2, 1, 112 + 13, 13, white)
    c.frame(112 + 2, 1, 112 + 13, 13, dark)
    for y in (4, 7, 10):
        c.rect(112 + 4, y, 112 + 11, y, blue)
    return c


def pane_toolbar(colour):
    """The tree pane's one button, New Connection: a plug."""
    c = Canvas(16, 15, GREY)
    dark = (0, 0, 0)
    body = (0, 0, 128) if not colour else (40, 90, 200)
    c.rect(4, 5, 10, 10, body)
    c.frame(4, 5, 10, 10, dark)
    c.rect(11, 6, 14, 6, dark)
    c.rect(11, 9, 14, 9, dark)
    c.rect(1, 7, 3, 8, dark)
    return c


MAGENTA = (255, 0, 255)


def tree_images(colour):
    """The tree's two 16x16 pictures: a folder, a named entry."""
    c = Canvas(32, 16, MAGENTA)
    dark = (0, 0, 0)
    yellow = (128, 128, 0) if not colour else (230, 190, 40)
    c.rect(1, 5, 14, 13, yellow)
    c.frame(1, 5, 14, 13, dark)
    c.rect(2, 3, 7, 4, yellow)
    c.frame(2, 3, 7, 5, dark)
    c.rect(16 + 2, 2, 16 + 13, 13, (255, 255, 255))
    c.frame(16 + 2, 2, 16 + 13, 13, dark)
    for y in (5, 8, 11):
        c.rect(16 + 4, y, 16 + 11, y, (0, 0, 128) if not colour else (40, 90, 200))
    return c


def main():
    with open(os.path.join(HERE, "toolbar.bmp"), "wb") as f:
        f.write(bmp24(toolbar(False)))
    with open(os.path.join(HERE, "toolbar_hc.bmp"), "wb") as f:
        f.write(bmp24(toolbar(True)))
    with open(os.path.join(HERE, "menu_images_hc.bmp"), "wb") as f:
        f.write(bmp24(menu_images()))
    for name, picture in (("pane_toolbar.bmp", pane_toolbar(False)), ("pane_toolbar_hc.bmp", pane_toolbar(True)),
                          ("tree_images.bmp", tree_images(False)), ("tree_images_hc.bmp", tree_images(True))):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(bmp24(picture))
    with open(os.path.join(HERE, "tolvane.ico"), "wb") as f:
        f.write(ico32([terminal_icon(32, (40, 90, 200)), terminal_icon(16, (40, 90, 200))]))
    with open(os.path.join(HERE, "session.ico"), "wb") as f:
        f.write(ico32([terminal_icon(32, (200, 120, 40)), terminal_icon(16, (200, 120, 40))]))
    with open(os.path.join(HERE, "pane.ico"), "wb") as f:
        f.write(ico32([pane_icon(16)]))


if __name__ == "__main__":
    main()
