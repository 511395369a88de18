#!/usr/bin/env python3
"""Double-precision reference of the state-code shader functions.

Reads lines "id time a0 a1 a2 a3 [v1 v2 v3]" (time: the integer shader time; for vector operands
a0..a3 is the vector and v1.. nothing) and writes one line of four values per case.
"""
import math
import sys

TIMES = [1.0, 0.66, 0.8, 1.0, 0.66, 0.8, 1.0, 0.66, 0.8, 1.0, 1.0]
MIN_P = [1.0, 1.0, 1.5, 1.25, 1.0, 1.5, 1.25, 1.0, 1.5, 1.25, 1.0]
MAX_P = [1.0, 1.5, 1.25, 1.0, 1.5, 1.25, 1.0, 1.5, 1.25, 1.0, 1.0]


def phase(t, period, offset):
    seconds = t * 0.0001
    if period < 4e-19:
        return seconds
    x = (seconds + offset) / period
    return x - math.floor(x)


def wind(p):
    total = sum(TIMES)
    bounds, run = [], 0.0
    for t in TIMES:
        run += t
        bounds.append(run / total)
    k = next((i for i, c in enumerate(bounds) if p <= c), 0)
    start = bounds[k - 1] if k else 0.0
    x = (p - start) / (bounds[k] - start)
    return [x, (1 - x) * MIN_P[k] + x * MAX_P[k], 0.0, 0.0]


def compute(fid, t, a):
    if fid == 0:
        return [phase(t, a[0], a[1])]
    if fid == 1:
        return [math.sin(a[0])]
    if fid == 2:
        return [math.cos(a[0])]
    if fid == 3:
        return [math.pow(a[0], a[1])]
    if fid == 4:
        return [a[2] if a[0] < 0 else a[1]]
    if fid == 5:
        return [math.sqrt(a[0]) if a[0] > 0 else 0.0]
    if fid == 6:
        return [min(a[0], a[1])]
    if fid == 7:
        return [max(a[0], a[1])]
    if fid == 8:
        ga, gb, n = int(a[1]), int(a[2]), int(a[3])
        f = int(a[0] * (n - 1))
        return [math.fmod(f, ga) / ga, int(f / gb) / gb, 0.0, 0.0]
    if fid == 9:
        return wind(phase(t, a[0], a[1]))
    if fid == 10:
        p, k = phase(t, a[0], a[1]), a[2]
        d = 2 * p if p <= 0.5 else 2 - 2 * p
        return [(1 - d * d) * (1 - k) + k]
    if fid == 11:
        return [math.pow(a[i], a[4]) for i in range(4)]
    if fid == 12:
        return [math.pow(a[i], 2.2) for i in range(3)] + [a[3]]
    raise ValueError(fid)


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    vals = compute(int(parts[0]), int(parts[1]), [float(x) for x in parts[2:]])
    print(" ".join("%.9g" % v for v in (vals + [0.0] * 4)[:4]))
