#!/usr/bin/env python3
"""Recomputes the expected tables of stringPoolTest.cpp independently of the C++ code.

Prints the hash cases (seeded random byte strings, high bytes included) and the built-in string offsets,
which are the running sum of the lengths of the texts in table order, terminators included.
"""
import random

BUILTINS = ['', '*', '~', '0', '1', '#', '!#', 'no', 'yes', 'all', 'none', 'hide', 'auto', 'scroll', 'hidden',
            'v-flow', 'h-flow', 'vertical', 'horizontal', 'static', 'table', 'absolute', 'relative', 'fixed', 'root',
            'stretch', 'expand', 'repeat', 'no-repeat', 'pw-w', 'ph-h', 'sw-w', 'sh-h', '(sw-w)/2,(sh-h)/2',
            '(pw-w)/2,(ph-h)/2', 'w/2,h/2', 'tr', 'td', 'reverse', 'center', 'top', 'left', 'bottom', 'right',
            'repeat-x', 'repeat-y', 'aspect-ratio', 'inside', 'part', 'expand-svg', 'repeat-svg']


def signed(c):
    return c - 256 if c > 127 else c


def pool_hash(b):
    h = signed(b[0]) & 0xFFFFFFFF
    for c in b:
        h = (h * 0x7FF986A3 + signed(c)) & 0xFFFFFFFF
    return h


def main():
    random.seed(86)
    cases = [bytes(random.randint(1, 255) for _ in range(n)) for n in (1, 2, 3, 5, 8, 13, 21, 40)]
    cases += [b'*', b'yes', b'\x80', b'\xff\xfe']
    for b in cases:
        print('  {"%s", 0x%08Xu},' % (''.join('\\x%02x' % c for c in b), pool_hash(b)))
    offset, offsets = 1, [0]
    for t in BUILTINS[1:]:
        offsets.append(offset)
        offset += len(t) + 1
    print(', '.join('{%d, "%s"}' % (o, t) for o, t in zip(offsets, BUILTINS)))
    print('end', offset)


if __name__ == '__main__':
    main()
