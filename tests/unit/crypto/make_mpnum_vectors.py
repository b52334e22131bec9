#!/usr/bin/env python3
"""Writes data/mpnum_vectors.txt: results computed with Python's integers for
the multi-precision differential test. Each line is an operation word and
hexadecimal operands and results; a fixed seed keeps the file stable."""
import os
import random

rng = random.Random(20261215)


def rand_bits(bits):
    if bits == 0:
        return 0
    shape = rng.randrange(4)
    if shape == 0:
        return (1 << bits) - 1          # all ones: carries everywhere
    if shape == 1:
        return 1 << (bits - 1)          # a single top bit
    return rng.getrandbits(bits) | (1 << (bits - 1))


def sizes(limit, count):
    out = [1, 31, 32, 33, 63, 64, 65, 1600, 1632, 1633, 1664, limit]
    while len(out) < count:
        out.append(rng.randrange(1, limit + 1))
    return out


def h(v):
    return format(v, "x")


lines = []
for bits in sizes(8192, 60):
    a = rand_bits(bits)
    b = rand_bits(rng.randrange(1, 8193))
    lines.append(f"add {h(a)} {h(b)} {h(a + b)}")
    hi, lo = max(a, b), min(a, b)
    lines.append(f"sub {h(hi)} {h(lo)} {h(hi - lo)}")
    lines.append(f"mul {h(a)} {h(b)} {h(a * b)}")
    c = rand_bits(rng.randrange(0, 8193))
    lines.append(f"muladd {h(a)} {h(b)} {h(c)} {h(a * b + c)}")
for bits in sizes(8192, 60):
    a = rand_bits(bits)
    b = rand_bits(rng.randrange(1, bits + 1))
    lines.append(f"divmod {h(a)} {h(b)} {h(a // b)} {h(a % b)}")
    m = rand_bits(rng.randrange(2, 8193))
    lines.append(f"modmul {h(a)} {h(b)} {h(m)} {h(a * b % m)}")
# Modular powers: odd (Montgomery) and even moduli; long exponents only up to
# 4096 bits and two at 8192 so that the sanitizer build stays quick.
for bits in sizes(8192, 60):
    m = rand_bits(bits)
    if rng.randrange(3) == 0:
        m |= 1
    if m < 2:
        m = 3
    base = rng.getrandbits(bits + 7)
    ebits = bits if bits <= 4096 else 64
    e = rand_bits(rng.randrange(0, ebits + 1))
    lines.append(f"modexp {h(base)} {h(e)} {h(m)} {h(pow(base, e, m))}")
for bits in (8192, 8192):
    m = rand_bits(bits) | 1
    base = rng.getrandbits(bits)
    e = rand_bits(bits)
    lines.append(f"modexp {h(base)} {h(e)} {h(m)} {h(pow(base, e, m))}")
for bits in sizes(8192, 50):
    m = rand_bits(bits)
    if m < 2:
        m = 7
    a = rng.getrandbits(bits + 3)
    try:
        inv = pow(a, -1, m)
        lines.append(f"modinv {h(a)} {h(m)} {h(inv)}")
    except ValueError:
        lines.append(f"modinv {h(a)} {h(m)} none")

path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "mpnum_vectors.txt")
with open(path, "w") as f:
    f.write("\n".join(lines) + "\n")
