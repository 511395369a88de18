#!/usr/bin/env python3
"""Pictures of the GUI scene: each drawn by the DEZo generator's pattern, saved as PNG and converted from
Pillow's decoding of that PNG into a one-level DEZo texture. Arguments: the output folder, then triples of
name, width and height."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../lib3d/tests/tools"))
from dezo_gen import FLG_LINEAR_SPACE, dezo, pattern_png, rgba_bytes  # noqa: E402


def main():
    out = sys.argv[1]
    args = sys.argv[2:]
    for i in range(0, len(args), 3):
        name, w, h = args[i], int(args[i + 1]), int(args[i + 2])
        img = pattern_png(os.path.join(out, name + ".png"), w, h, i // 3 + 1, alpha=False)
        with open(os.path.join(out, name + ".dezo"), "wb") as f:
            f.write(dezo(21, FLG_LINEAR_SPACE, w, h, 1, rgba_bytes(img, "bgra"), "zlib", bpp=32))


if __name__ == "__main__":
    main()
