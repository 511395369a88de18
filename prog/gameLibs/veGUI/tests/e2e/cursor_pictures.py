#!/usr/bin/env python3
"""Cursor pictures of the end-to-end scene: opaque squares of four flat quadrants, saved as PNG (for the
reference composer) and converted from Pillow's decoding of that PNG into one-level DEZo textures (for the
picture manager). Arguments: the output folder, then groups of name, size and four colours as RRGGBB."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../engine2/lib3d/tests/tools"))
from dezo_gen import FLG_LINEAR_SPACE, dezo, rgba_bytes  # noqa: E402
from PIL import Image  # noqa: E402


def main():
    out = sys.argv[1]
    args = sys.argv[2:]
    for i in range(0, len(args), 6):
        name, size = args[i], int(args[i + 1])
        colours = [tuple(int(c[k:k + 2], 16) for k in (0, 2, 4)) + (255,) for c in args[i + 2:i + 6]]
        img = Image.new("RGBA", (size, size))
        px = img.load()
        half = size // 2
        for y in range(size):
            for x in range(size):
                px[x, y] = colours[(y >= half) * 2 + (x >= half)]
        path = os.path.join(out, name + ".png")
        img.save(path)
        img = Image.open(path).convert("RGBA")
        with open(os.path.join(out, name + ".dezo"), "wb") as f:
            f.write(dezo(21, FLG_LINEAR_SPACE, size, size, 1, rgba_bytes(img, "bgra"), "zlib", bpp=32))


if __name__ == "__main__":
    main()
