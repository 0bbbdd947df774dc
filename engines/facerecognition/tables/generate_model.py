#!/usr/bin/env python3
"""Writes the generated projection table model.bin: int16[560][2080],
row-major, little-endian.

Each row is a pseudo-random Gaussian direction made deterministic by a fixed
seed, with these properties:
  - over every group of 16 bins (one block, one cell) the entries sum to 0, so
    the part that every histogram shares (each group counts 225) projects to 0;
  - the Euclidean length is 10000 within +-1 (integer rounding);
  - every entry lies within -1844..1810, so |output| <= 29250 * 1844 / 2048
    < 32767 and no output can wrap int16.
A trained table replaces model.bin with the same shape and properties.
Usage: generate_model.py [output path]
"""
import math
import struct
import sys

ROWS, COLS, GROUP = 560, 2080, 16
LENGTH = 10000
LOW, HIGH = -1844, 1810
SEED = 0x0F4CE5EED


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & 0xFFFFFFFFFFFFFFFF
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & 0xFFFFFFFFFFFFFFFF
        return z ^ (z >> 31)

    def uniform(self):
        # (0, 1], never 0
        return ((self.next() >> 11) + 1) / float(1 << 53)

    def gauss_pair(self):
        r = math.sqrt(-2.0 * math.log(self.uniform()))
        t = 2.0 * math.pi * self.uniform()
        return r * math.cos(t), r * math.sin(t)


def row(rng):
    g = []
    while len(g) < COLS:
        g.extend(rng.gauss_pair())
    g = g[:COLS]
    for s in range(0, COLS, GROUP):
        mean = sum(g[s:s + GROUP]) / GROUP
        for k in range(s, s + GROUP):
            g[k] -= mean
    scale = LENGTH / math.sqrt(sum(v * v for v in g))
    for _ in range(50):
        e = round_zero_sum(g, scale)
        sq = sum(v * v for v in e)
        if (LENGTH - 1) ** 2 <= sq <= (LENGTH + 1) ** 2:
            return e
        scale *= LENGTH / math.sqrt(sq)
    raise SystemExit("row length did not settle")


def round_zero_sum(g, scale):
    """Rounds scale * g to integers whose group sums are exactly 0."""
    e = []
    for s in range(0, COLS, GROUP):
        exact = [scale * v for v in g[s:s + GROUP]]
        part = [int(math.floor(x + 0.5)) for x in exact]
        excess = sum(part)
        # Move the entries whose rounding went furthest in the excess's direction.
        order = sorted(range(GROUP), key=lambda k: part[k] - exact[k], reverse=excess > 0)
        for k in order[:abs(excess)]:
            part[k] -= 1 if excess > 0 else -1
        e.extend(part)
    return e


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "model.bin"
    rng = SplitMix64(SEED)
    data = bytearray()
    for _ in range(ROWS):
        e = row(rng)
        if min(e) < LOW or max(e) > HIGH:
            raise SystemExit("entry out of range")
        data += struct.pack("<%dh" % COLS, *e)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
