#!/usr/bin/env python3
"""Expected matches of random selectors on random element trees, from a real CSS engine.

Usage: cssOracle.py SEED TREES SELECTORS_PER_TREE

The selectors keep to the subset where the GUI's greedy right-to-left matching equals CSS: tag, '*', one
class, id, [attr], [attr=val] (one test per name), commas, and chains of only ' ' or only '>'. They are matched by cssselect's
XML translator on an lxml tree. Brother links ('A + B': some child of B's parent matches A) are checked
with a predicate over the compounds' cssselect matches.

Output, one record a line:
  T n                      a tree of n nodes follows
  node parent tag class id attrs   (parent -1 for the root; '-' for none; attrs as k=v,k=v)
  S selector               then
  M i j ...                the matched node indices in ascending order
"""
import random
import sys

from lxml import etree
from lxml.cssselect import CSSSelector

TAGS = ['a', 'b', 'c', 'd']
CLASSES = ['x', 'y', 'z']
IDS = ['p', 'q']
ATTRS = ['k', 'm']
VALUES = ['v1', 'v2']


def make_tree(rnd):
    n = rnd.randint(3, 24)
    nodes = []
    for i in range(n):
        parent = -1 if i == 0 else rnd.randrange(i)
        cls = rnd.choice([None] + CLASSES)
        ident = rnd.choice([None, None] + IDS)
        attrs = {a: rnd.choice(VALUES) for a in ATTRS if rnd.random() < 0.4}
        nodes.append((parent, rnd.choice(TAGS), cls, ident, attrs))
    elems = []
    for parent, tag, cls, ident, attrs in nodes:
        e = etree.Element(tag) if parent < 0 else etree.SubElement(elems[parent], tag)
        if cls:
            e.set('class', cls)
        if ident:
            e.set('id', ident)
        for k, v in attrs.items():
            e.set(k, v)
        elems.append(e)
    return nodes, elems


def compound(rnd):
    while True:
        s = ''
        r = rnd.random()
        if r < 0.5:
            s += rnd.choice(TAGS)
        elif r < 0.6:
            s += '*'
        if rnd.random() < 0.3:
            s += '.' + rnd.choice(CLASSES)
        if rnd.random() < 0.1:
            s += '#' + rnd.choice(IDS)
        # Distinct names: a second test of one name replaces the first in the GUI.
        for a in rnd.sample(ATTRS, rnd.choice([0, 0, 0, 0, 0, 1, 1, 2])):
            s += '[%s]' % a if rnd.random() < 0.5 else '[%s=%s]' % (a, rnd.choice(VALUES))
        if s:
            return s


def selector(rnd):
    alts = []
    for _ in range(rnd.choice([1, 1, 2])):
        comb = rnd.choice([' ', ' > '])
        alts.append(comb.join(compound(rnd) for _ in range(rnd.choice([1, 2, 2, 3]))))
    return ', '.join(alts)


def matched(elems, sel):
    found = set(CSSSelector(sel, translator='xml')(elems[0].getroottree()))
    return [i for i, e in enumerate(elems) if e in found]


def main():
    seed, trees, per_tree = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    out = []
    for _ in range(trees):
        nodes, elems = make_tree(rnd)
        out.append('T %d' % len(nodes))
        for i, (parent, tag, cls, ident, attrs) in enumerate(nodes):
            a = ','.join('%s=%s' % kv for kv in sorted(attrs.items())) or '-'
            out.append('%d %d %s %s %s %s' % (i, parent, tag, cls or '-', ident or '-', a))
        for _ in range(per_tree):
            sel = selector(rnd)
            out.append('S ' + sel)
            out.append('M ' + ' '.join(map(str, matched(elems, sel))))
        # Brother links against the predicate.
        for _ in range(2):
            left, right = compound(rnd), compound(rnd)
            lm = set(matched(elems, left))
            rm = matched(elems, right)
            index = {e: i for i, e in enumerate(elems)}
            hits = [i for i in rm if elems[i].getparent() is not None and
                    any(index[c] in lm for c in elems[i].getparent())]
            out.append('S %s + %s' % (left, right))
            out.append('M ' + ' '.join(map(str, hits)))
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
