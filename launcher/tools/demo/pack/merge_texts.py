#!/usr/bin/env python3
"""Writes the pack's localization table: the launcher's landed table followed by the demo texts. Both must
have the same header; a key that appears twice anywhere fails, since the lookup would keep only one text.
Arguments: landed table, demo table, output."""
import sys


def rows(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\r\n") for line in f]
    return lines[0], [line for line in lines[1:] if line.strip()]


def main():
    landed_head, landed = rows(sys.argv[1])
    demo_head, demo = rows(sys.argv[2])
    if landed_head != demo_head:
        sys.exit("%s: header %r differs from %r" % (sys.argv[2], demo_head, landed_head))
    seen = {}
    for path, table in ((sys.argv[1], landed), (sys.argv[2], demo)):
        for line in table:
            key = line.split(";", 1)[0]
            if key in seen:
                sys.exit("%s: duplicate key %r (first in %s)" % (path, key, seen[key]))
            seen[key] = path
    with open(sys.argv[3], "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join([landed_head] + landed + demo) + "\n")


if __name__ == "__main__":
    main()
