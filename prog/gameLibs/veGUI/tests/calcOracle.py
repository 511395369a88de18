#!/usr/bin/env python3
"""Expected values for the expression calculator, computed by Python's own evaluation.

Lines:
  C <tab> expr <tab> value <tab> scale   constant expressions (scale: the largest intermediate magnitude)
  L <tab> expr <tab> sizes <tab> value   linear forms after substituting the object's sizes
  F <tab> expr <tab> value               integer division against math.floor(a / b)
"""
import math
import random


def lit(rnd):
    if rnd.random() < 0.5:
        return str(rnd.randint(0, 1000))
    v = rnd.randint(0, 99999) / 100.0
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    if '.' in s and s.startswith('0.') and rnd.random() < 0.3:
        s = s[1:]  # '.75'
    return s


def gen_const(rnd, depth):
    """Returns (text, value, scale) or None when a divisor is too close to 0 for float arithmetic."""
    if depth <= 0 or rnd.random() < 0.3:
        t = lit(rnd)
        v = float(t)
        return t, v, abs(v)
    a = gen_const(rnd, depth - 1)
    b = gen_const(rnd, depth - 1)
    if a is None or b is None:
        return None
    op = rnd.choice('+-*/')
    at, bt = a[0], b[0]
    if rnd.random() < 0.4 or (op in '*/' and any(c in at for c in '+-*/')):
        at = '(' + at + ')'
    bt = '(' + bt + ')' if op in '-*/' or rnd.random() < 0.3 else bt
    if op in '*/' and rnd.random() < 0.2:
        bt = '-' + bt
        bv = -b[1]
    else:
        bv = b[1]
    av = a[1]
    if op == '/':
        if abs(bv) < 1 or b[2] > 100 * abs(bv):
            return None
        v = av / bv
    elif op == '*':
        v = av * bv
    elif op == '+':
        v = av + bv
    else:
        v = av - bv
    sp = rnd.choice(['', ' '])
    scale = max(a[2], b[2], abs(v))
    if scale > 1e7:
        return None
    return at + sp + op + sp + bt, v, scale


VARS = ['pw', 'ph', 'w', 'h', 'sw']


def gen_linear(rnd, env, depth):
    """Returns (text, value) of a linear form."""
    if depth <= 0 or rnd.random() < 0.35:
        var = rnd.choice(VARS + ['num'])
        if var == 'num':
            t = lit(rnd)
            return t, float(t)
        k = rnd.choice([None, '2', '0.5', '3', '1.25', '10%'])
        if k is None:
            return var, env[var]
        if k.endswith('%'):
            return k + var, env[var] * float(k[:-1]) / 100.0
        return rnd.choice([k + var, k + '*' + var, var + '*' + k]), env[var] * float(k)
    a = gen_linear(rnd, env, depth - 1)
    kind = rnd.random()
    if kind < 0.2:
        d = rnd.choice(['2', '4', '5', '8'])
        return '(' + a[0] + ') / ' + d, a[1] / float(d)
    if kind < 0.3:
        return '-(' + a[0] + ')', -a[1]
    b = gen_linear(rnd, env, depth - 1)
    op = rnd.choice('+-')
    bt = '(' + b[0] + ')' if op == '-' else b[0]
    return a[0] + ' ' + op + ' ' + bt, a[1] + b[1] if op == '+' else a[1] - b[1]


def main():
    rnd = random.Random(112)
    n = 0
    while n < 20000:
        g = gen_const(rnd, rnd.randint(1, 5))
        if g is None:
            continue
        print('C\t%s\t%r\t%r' % (g[0], g[1], g[2]))
        n += 1
    for _ in range(2000):
        s = [rnd.randint(50, 2000), rnd.randint(50, 2000)] + [rnd.randint(0, 20) for _ in range(4)] + \
            [rnd.randint(1, 500), rnd.randint(1, 500)] + [rnd.randint(0, 15) for _ in range(4)] + [rnd.randint(640, 3840)]
        W, H, pl, pt, pr, pb, w, h, ml, mt, mr, mb, sw = s
        env = {'pw': W - pl - pr - ml - mr, 'ph': H - pt - pb - mt - mb, 'w': w, 'h': h, 'sw': sw}
        t, v = gen_linear(rnd, env, rnd.randint(1, 4))
        print('L\t%s\t%s\t%r' % (t, ' '.join(map(str, s)), v))
    for _ in range(500):
        a = rnd.randint(-1000, 1000)
        b = rnd.choice([-1, 1]) * rnd.randint(1, 100)
        bt = str(b) if b > 0 else '(%d)' % b
        print('F\t%d \\ %s\t%d' % (a, bt, math.floor(a / b)))


if __name__ == '__main__':
    main()
