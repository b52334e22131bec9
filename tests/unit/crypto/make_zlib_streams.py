#!/usr/bin/env python3
"""Writes data/zlib_streams.txt: payload corpora and streams made from them
by Python's zlib, flushed after every packet as an SSH peer does. Lines:
  plain NAME HEX
  stream NAME PLAIN LEVEL STRATEGY PACKET HEX..   (one HEX per packet)
"""
import os
import random
import zlib

rng = random.Random(1950)
words = b"the quick brown fox jumps over lazy dogs while packets fly $ ls -la /usr/bin\r\n".split(b" ")
text = b" ".join(rng.choice(words) for _ in range(900))
binary = bytes(rng.getrandbits(8) for _ in range(2500))
zeros = bytes(6000)
mixed = b"".join(bytes([rng.getrandbits(8)]) * rng.randrange(1, 300) for _ in range(60)) + text[:700]
corpora = {"text": text, "binary": binary, "zeros": zeros, "mixed": mixed}

strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE, "filtered": zlib.Z_FILTERED}
lines = [f"plain {name} {data.hex()}" for name, data in corpora.items()]
for name, data in corpora.items():
    for level, strategy, packet in [(0, "default", 700), (1, "default", 1000), (6, "default", 512),
                                    (9, "default", 3000), (6, "fixed", 800), (6, "huffman", 1500),
                                    (6, "rle", 900), (9, "filtered", 400)]:
        c = zlib.compressobj(level, zlib.DEFLATED, 15, 8, strategies[strategy])
        packets = []
        for i in range(0, len(data), packet):
            packets.append(c.compress(data[i:i + packet]) + c.flush(zlib.Z_SYNC_FLUSH))
        lines.append(f"stream {name}-{level}-{strategy} {name} " + " ".join(p.hex() for p in packets))
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "zlib_streams.txt")
with open(path, "w") as f:
    f.write("\n".join(lines) + "\n")
