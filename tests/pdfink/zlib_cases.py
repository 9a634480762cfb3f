#!/usr/bin/env python3
"""Writes DEFLATE test streams made by zlib into the directory given: DATA.raw
holds each data set and DATA__VARIANT.z its compressed forms. Covers every
block type (stored, fixed, dynamic), every level, raw and zlib-wrapped streams,
small windows, flushes that start new blocks, and random, text and repetitive data."""
import os
import random
import sys
import zlib

out = sys.argv[1]
rng = random.Random(1951)

words = [b"the", b"quick", b"brown", b"fox", b"BT", b"ET", b"Tj", b"0 0 612 792 re f", b"q", b"Q", b"1 0 0 1 72 720 cm"]
def text(n):
    parts, size = [], 0
    while size < n:
        w = rng.choice(words) + rng.choice([b" ", b"\n", b" ", b"  "])
        parts.append(w)
        size += len(w)
    return b"".join(parts)[:n]

data = {
    "empty": b"",
    "one": b"A",
    "random_small": rng.randbytes(300),
    "random_70k": rng.randbytes(70000),
    "text_small": text(500),
    "text_100k": text(100000),
    "runs": b"".join(bytes([rng.getrandbits(8)]) * rng.randint(1, 600) for _ in range(400)),
    "period7": b"abcdefg" * 5000,
    "skewed": bytes(rng.choice(b"aaaaaaaaaabbbbbcc d\n\x00\xff") for _ in range(50000)),
}

def write(name, comp):
    with open(os.path.join(out, name + ".z"), "wb") as f:
        f.write(comp)

strategies = {"default": zlib.Z_DEFAULT_STRATEGY, "fixed": zlib.Z_FIXED, "huffman": zlib.Z_HUFFMAN_ONLY,
              "rle": zlib.Z_RLE, "filtered": zlib.Z_FILTERED}
os.makedirs(out, exist_ok=True)
for dname, raw in data.items():
    with open(os.path.join(out, dname + ".raw"), "wb") as f:
        f.write(raw)
    for level in range(10):
        for sname, strategy in strategies.items():
            if sname != "default" and level not in (1, 6, 9):
                continue
            for wname, wbits in (("zlib", 15), ("raw", -15), ("win9", -9)):
                if wname != "zlib" and level not in (0, 6, 9):
                    continue
                c = zlib.compressobj(level, zlib.DEFLATED, wbits, 9 if level == 9 else 8, strategy)
                write("%s__l%d_%s_%s" % (dname, level, sname, wname), c.compress(raw) + c.flush())
    # Flushes in the middle: empty stored blocks and block boundaries.
    c = zlib.compressobj(6, zlib.DEFLATED, 15)
    third = len(raw) // 3
    comp = c.compress(raw[:third]) + c.flush(zlib.Z_SYNC_FLUSH) + c.compress(raw[third:2 * third])
    comp += c.flush(zlib.Z_FULL_FLUSH) + c.compress(raw[2 * third:]) + c.flush()
    write("%s__flushes" % dname, comp)
