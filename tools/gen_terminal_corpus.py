#!/usr/bin/env python3
"""Writes the fixed host-output corpus of the terminal benchmark.

Usage: tools/gen_terminal_corpus.py OUTPUT_DIR [MEGABYTES]

Four files of about MEGABYTES each (default 4), the same bytes on every run:
  ascii.txt       plain ASCII lines of prose and listings, CR LF endings
  sgr.txt         colour-heavy output: an SGR change on most cells, 16 and 256 colours
  utf8.txt        UTF-8 with CJK ideographs, Hangul, accented Latin and combining marks
  fullscreen.txt  a full-screen program redrawing an 80x24 screen: cursor
                  addressing, erase-to-end-of-line, a status line, scrolling regions
"""
import os
import random
import sys

WORDS = ("the quick brown fox jumps over lazy dog terminal session output line buffer "
         "screen scroll region cursor escape sequence host client remote shell").split()


def ascii_text(rng, size):
    out = []
    total = 0
    while total < size:
        if rng.random() < 0.3:
            line = "-rw-r--r-- 1 user group %8d Dec 15 20:%02d file_%05d.txt" % (
                rng.randrange(10 ** 7), rng.randrange(60), rng.randrange(10 ** 5))
        else:
            line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 14)))
        line += "\r\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode("ascii")


def sgr_text(rng, size):
    out = []
    total = 0
    while total < size:
        parts = []
        for _ in range(rng.randrange(20, 70)):
            kind = rng.random()
            if kind < 0.4:
                parts.append("\033[%d;%dm" % (30 + rng.randrange(8), 40 + rng.randrange(8)))
            elif kind < 0.7:
                parts.append("\033[38;5;%dm" % rng.randrange(256))
            elif kind < 0.85:
                parts.append("\033[1;4m" if rng.random() < 0.5 else "\033[0m")
            parts.append(chr(rng.randrange(0x21, 0x7F)))
        line = "".join(parts) + "\033[0m\r\n"
        out.append(line)
        total += len(line)
    return "".join(out).encode("ascii")


def utf8_text(rng, size):
    cjk = [chr(c) for c in range(0x4E00, 0x4E00 + 2000)]
    hangul = [chr(c) for c in range(0xAC00, 0xAC00 + 500)]
    latin = list("àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿšžœ")
    marks = [chr(c) for c in range(0x300, 0x315)]
    out = []
    total = 0
    while total < size:
        cells = 0
        parts = []
        while cells < 76:
            kind = rng.random()
            if kind < 0.45:
                parts.append(rng.choice(cjk))
                cells += 2
            elif kind < 0.6:
                parts.append(rng.choice(hangul))
                cells += 2
            elif kind < 0.8:
                parts.append(rng.choice(latin))
                cells += 1
            elif kind < 0.9:
                parts.append(rng.choice("aeiou") + rng.choice(marks))
                cells += 1
            else:
                parts.append(" ")
                cells += 1
        line = "".join(parts) + "\r\n"
        data = line.encode("utf-8")
        out.append(data)
        total += len(data)
    return b"".join(out)


def fullscreen_text(rng, size):
    out = ["\033[?1049h\033[1;23r"]
    total = 0
    frame = 0
    while total < size:
        parts = ["\033[H"]
        for row in range(1, 24):
            if rng.random() < 0.6:
                text = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 11)))[:79]
                colour = "\033[7m" if row == 1 else "\033[3%dm" % rng.randrange(8)
                parts.append("\033[%d;1H%s%s\033[m\033[K" % (row, colour, text))
        if frame % 5 == 0:
            parts.append("\033[23;1H\n\033[22;1H\033[1mscrolled %d\033[m" % frame)
        parts.append("\033[24;1H\033[7m -- frame %6d -- \033[m\033[K\033[%d;%dH" % (
            frame, rng.randrange(1, 24), rng.randrange(1, 80)))
        chunk = "".join(parts)
        out.append(chunk)
        total += len(chunk)
        frame += 1
    out.append("\033[?1049l")
    return "".join(out).encode("ascii")


def main():
    target = sys.argv[1]
    size = int(float(sys.argv[2]) * 1024 * 1024) if len(sys.argv) > 2 else 4 * 1024 * 1024
    os.makedirs(target, exist_ok=True)
    makers = {"ascii.txt": ascii_text, "sgr.txt": sgr_text, "utf8.txt": utf8_text, "fullscreen.txt": fullscreen_text}
    for index, (name, make) in enumerate(makers.items()):
        data = make(random.Random(20261215 + index), size)
        with open(os.path.join(target, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
