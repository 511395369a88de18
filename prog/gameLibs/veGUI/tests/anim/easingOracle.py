#!/usr/bin/python3
# Reference values of the 21 easing functions at 2,001 points in [-0.5, 1.7], computed with mpmath at 60
# digits from the same single-precision constants, each narrowed to single precision. Prints one line per
# function: the index, then the bit patterns of the values in hex.
import struct
from mpmath import mp, mpf, sin, cos, fmod, fabs

mp.dps = 60


def f32(v):
    return struct.unpack('<f', struct.pack('<f', float(v)))[0]


def bits(v):
    return struct.unpack('<I', struct.pack('<f', f32(v)))[0]


TWO_PI = mpf(f32(6.2831855))
FOUR_PI = mpf(f32(12.566371))
PI = mpf(f32(3.1415927))
TOOTH = mpf(f32(0.0125))
INV_09 = mpf(1.0 / 0.9)  # the double nearest 1/0.9


def coefs(p1, p2):
    c = f32(3.0 * p1)
    b = f32(f32(3.0 * f32(p2 - p1)) - c)
    a = f32(f32(1.0 - c) - b)
    return mpf(a), mpf(b), mpf(c)


def solve(x, p1x, p1y, p2x, p2y):
    x = mpf(x)
    ax, bx, cx = coefs(f32(p1x), f32(p2x))
    ay, by, cy = coefs(f32(p1y), f32(p2y))
    eps = mpf(f32(1e-6))
    sx = lambda t: ((ax * t + bx) * t + cx) * t
    dx = lambda t: (3 * ax * t + 2 * bx) * t + cx
    sy = lambda t: ((ay * t + by) * t + cy) * t

    def param():
        t = x
        for _ in range(8):
            e = sx(t) - x
            if fabs(e) < eps:
                return t
            d = dx(t)
            if fabs(d) < eps:
                break
            t = t - e / d
        lo, hi, t = mpf(0), mpf(1), x
        if t < lo:
            return lo
        if t > hi:
            return hi
        while lo < hi:
            e = sx(t)
            if fabs(e - x) < eps:
                return t
            if x > e:
                lo = t
            else:
                hi = t
            t = lo + (hi - lo) * mpf('0.5')
        return t

    return mpf(f32(sy(param())))


def blink(x):
    return 10 * x if x < mpf(0.1) else 1 + (mpf(0.1) - x) * INV_09


def func(i, t):
    a = fabs(mpf(t))
    x = min(a, mpf(1))
    sq = lambda v: mpf(f32(mpf(f32(v)) ** 2))
    base = lambda: sq(4 * x) if x < mpf('0.25') else mpf(1)
    table = {
        0: lambda: x,
        1: lambda: x * x,
        2: lambda: 1 - (1 - a) ** 2,
        3: lambda: 1 - (1 - 2 * a) ** 2 if x < mpf('0.5') else mpf(1),
        4: lambda: 2 * x * x if x <= mpf('0.5') else 1 - 2 * (1 - a) ** 2,
        5: lambda: x ** 3,
        6: lambda: 1 - (1 - a) ** 3,
        7: lambda: base() + (1 - x) * sin(TWO_PI * sq(x)),
        8: lambda: base() + mpf(0.1) * (1 - x) * sin(TWO_PI * sq(x)),
        9: lambda: mpf(0) if x <= mpf('0.5') else 4 * (x - mpf('0.5')) ** 2,
        10: lambda: 80 * fmod(x, TOOTH),
        11: lambda: (cos(FOUR_PI * x) + 1) * mpf('0.5'),
        12: lambda: (1 - cos(FOUR_PI * x)) * mpf('0.5'),
        13: lambda: blink(x),
        14: lambda: (sin(PI * (2 * x - mpf('0.5'))) + 1) * mpf('0.5'),
        15: lambda: 4 * x if x <= mpf('0.25') else mpf(1),
        16: lambda: mpf(0) if x <= mpf('0.75') else 4 * (x - mpf('0.75')),
        17: lambda: blink(x) * (mpf('0.75') + mpf('0.25') * sin(PI * (80 * x - mpf('0.5')))) if x < mpf('0.5') else blink(x),
        18: lambda: blink(x) * (mpf('0.75') + mpf('0.25') * cos(PI * (40 * x - mpf('0.5')))) if x < mpf('0.5') else blink(x),
        19: lambda: solve(f32(x), 0.16, 0, 0, 1),
        20: lambda: 1 - solve(f32(1 - x), 0.55, 0, 0.32, 1.42),
    }
    return table[i]()


points = [f32(-0.5 + k * 0.0011) for k in range(2001)]
for i in range(21):
    print(i, ' '.join('%08x' % bits(func(i, t)) for t in points))
