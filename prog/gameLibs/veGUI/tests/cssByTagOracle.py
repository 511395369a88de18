#!/usr/bin/env python3
"""Brute-force oracle of the scene's rule lookup by tag, independent of the C++ index.

Usage: cssByTagOracle.py SEED RULES TAGS
Prints a random sheet, one "RULE <selector>" line per rule (alternatives separated by ", "), then for every tag
name of the pool (some never named by a rule) one "TAG <name> <rule indices>" line: the rules, in sheet order,
that have an alternative whose own element names that tag or names no tag or "*".
"""
import random
import sys


def main():
    seed, nrules, ntags = (int(a) for a in sys.argv[1:4])
    rnd = random.Random(seed)
    tags = ['t%d' % i for i in range(ntags)]

    def compound():
        kind = rnd.randrange(7)
        tag = rnd.choice(tags)
        if kind == 0:
            return '*', None
        if kind == 1:
            return '.c%d' % rnd.randrange(5), None
        if kind == 2:
            return '%s.c%d' % (tag, rnd.randrange(5)), tag
        if kind == 3:
            return '#i%d' % rnd.randrange(5), None
        return tag, tag

    rules = []
    for _ in range(nrules):
        alts = []
        for _ in range(1 + (rnd.randrange(4) == 0) + (rnd.randrange(8) == 0)):
            text, tag = compound()
            if rnd.randrange(5) == 0:  # a parent in front: the object's own element is the last one
                text = rnd.choice(tags) + ' ' + text
            alts.append((text, tag))
        rules.append(alts)
    for alts in rules:
        print('RULE ' + ', '.join(t for t, _ in alts))
    for tag in tags + ['unnamed']:
        hit = [i for i, alts in enumerate(rules) if any(t is None or t == tag for _, t in alts)]
        print('TAG %s %s' % (tag, ' '.join(str(i) for i in hit)))


main()
