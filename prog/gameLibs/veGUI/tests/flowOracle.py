#!/usr/bin/env python3
"""Expected boxes of random flows of fixed-size children, from the closed formulas of line layout.

Along a line: x0 = pad + interval0 + l0, xi = x(i-1) + w(i-1) + max(r(i-1), li) + interval_i.
Across: a line starts at pad (the first) or at the previous line's start + its thickness + the break gap;
a child sits max(0, t - carried) below its line start, where carried is the largest top margin of the
previous line (0 for the first); a line's thickness is the largest t + h + b - min(carried, t).
The automatic parent size is the longest line (l0 + sum w + sum of collapsed gaps + r_last) plus the
paddings, the sum of all intervals added to the width, and across the sum of thicknesses and gaps.

One case per line:
  flow padL padT padR padB parentW parentH n, then per child: w h ml mt mr mb interval break x y
flow is 16 (h-flow: lines run along x) or 32 (v-flow: along y, and the break is the column break).
"""
import random
import sys


def gen_case(rnd):
    vertical = rnd.random() < 0.5
    pad = [rnd.randint(0, 12) for _ in range(4)]  # l t r b
    n = rnd.randint(1, 12)
    multi = rnd.random() < 0.6
    kids = []
    for i in range(n):
        w, h = rnd.randint(1, 80), rnd.randint(1, 60)
        m = [rnd.randint(0, 15) if rnd.random() < 0.6 else 0 for _ in range(4)]
        iv = rnd.randint(1, 9) if rnd.random() < 0.2 else 0
        brk = -1
        if multi and rnd.random() < 0.3:
            brk = rnd.choice([0, 0, rnd.randint(1, 8)])
        kids.append([w, h] + m + [iv, brk])
    return vertical, pad, kids


def solve(vertical, pad, kids):
    # along/across views: a = along the line, c = across
    if vertical:
        pa0, pc0, pa1, pc1 = pad[1], pad[0], pad[3], pad[2]
    else:
        pa0, pc0, pa1, pc1 = pad[0], pad[1], pad[2], pad[3]
    lines = [[]]
    gaps = []
    for i, k in enumerate(kids):
        if k[7] >= 0:
            lines.append([])
            gaps.append(k[7])
        lines[-1].append(i)

    def view(k):
        w, h, ml, mt, mr, mb, iv = k[:7]
        if vertical:
            return dict(sa=h, sc=w, la=mt, ra=mb, lc=ml, rc=mr, iv=iv)
        return dict(sa=w, sc=h, la=ml, ra=mr, lc=mt, rc=mb, iv=iv)

    pos = [None] * len(kids)
    line_start = pc0
    carried = 0
    longest = 0
    across_total = 0
    for li, line in enumerate(lines):
        if li > 0:
            line_start += thickness + gaps[li - 1]
            across_total += gaps[li - 1]
        thickness = 0
        prev = None
        length = 0
        for i in line:
            v = view(kids[i])
            if prev is None:
                xa = pa0 + v['iv'] + v['la']
                length = v['la'] + v['sa']
            else:
                pv = view(kids[prev])
                xa = pos[prev][0] + pv['sa'] + max(pv['ra'], v['la']) + v['iv']
                length += max(pv['ra'], v['la']) + v['sa']
            xc = line_start + max(0, v['lc'] - carried)
            thickness = max(thickness, v['lc'] + v['sc'] + v['rc'] - min(carried, v['lc']))
            pos[i] = (xa, xc)
            prev = i
        if prev is not None:
            length += view(kids[prev])['ra']
        longest = max(longest, length)
        across_total += thickness
        carried = max([view(kids[i])['lc'] for i in line] or [0])
    size_a = pa0 + pa1 + longest
    size_c = pc0 + pc1 + across_total
    intervals = sum(k[6] for k in kids)
    if vertical:
        pw, ph = size_c + intervals, size_a
        pos = [(c, a) for a, c in pos]
    else:
        pw, ph = size_a + intervals, size_c
    return pw, ph, pos


def main():
    rnd = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 8812)
    for _ in range(3000):
        vertical, pad, kids = gen_case(rnd)
        pw, ph, pos = solve(vertical, pad, kids)
        out = [32 if vertical else 16] + pad + [pw, ph, len(kids)]
        for k, p in zip(kids, pos):
            out += k + list(p)
        print(' '.join(str(v) for v in out))


if __name__ == '__main__':
    main()
