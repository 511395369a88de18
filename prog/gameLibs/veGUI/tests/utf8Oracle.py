#!/usr/bin/env python3
"""UTF-8 encodings of every code point from 0 to 0x110000 by Python's codec, one line of hex per code point;
"-" where the codec refuses (surrogates, beyond the Unicode range)."""
import sys


def main():
    out = []
    for cp in range(0x110001):
        try:
            out.append(chr(cp).encode('utf-8').hex())
        except (UnicodeEncodeError, ValueError):
            out.append('-')
    sys.stdout.write('\n'.join(out) + '\n')


main()
