#!/usr/bin/env python3
"""Reference composer for GUI pixel tests: draws a scene described by a table into an RGB PNG, without any
of the renderer's code. Boxes, textured panels and pictures with Pillow, text from FreeType's glyph bitmaps
placed where hb-shape puts them, rounded boxes from an analytic coverage mask.

The table (JSON) is {"size": [w, h], "background": [r, g, b], "ops": [...]}; every op may carry a "clip"
[x0, y0, x1, y1] (pixels outside are left alone). Ops:
  {"op": "box", "rect": [x0, y0, x1, y1], "color": [r, g, b, a]}
  {"op": "image", "rect": [x0, y0, x1, y1], "png": path}      texels 1:1 from the file, blended by alpha
  {"op": "checker", "rect": [...], "cell": n, "colors": [[r, g, b, a], [r, g, b, a]]}
  {"op": "text", "font": path, "px": h, "pen": [x, y], "text": s, "color": [r, g, b, a]}
  {"op": "rounded_box", "rect": [...], "radius": r, "color": [r, g, b, a]}
A second output names a mask where pixels on anti-aliased edges of rounded boxes are 255. Outputs ending in
".raw" are written as bare rows of bytes (RGB, or one byte for the mask) for programs without a PNG reader.
"""
import json
import math
import subprocess
import sys

import freetype
from PIL import Image

FT_LOAD_FORCE_AUTOHINT = 32


def blend(px, x, y, c, cov, clip, w, h):
    if cov <= 0 or x < 0 or y < 0 or x >= w or y >= h:
        return
    if clip and not (clip[0] <= x < clip[2] and clip[1] <= y < clip[3]):
        return
    a = c[3] / 255.0 * cov
    r, g, b = px[x, y]
    px[x, y] = tuple(int(round(c[i] * a + v * (1 - a))) for i, v in enumerate((r, g, b)))


def shape(font, size, text):
    out = subprocess.check_output(["hb-shape", "--font-funcs=ft", "--ft-load-flags=32", "--font-size=%d" % (size * 64),
                                   "--font-ppem=%d" % size, "--script=latn", "--language=ru", "--direction=ltr",
                                   "--output-format=json", "--show-extents", "--no-glyph-names", font, text])
    return json.loads(out.decode())


def text(px, op, w, h, clip):
    face = freetype.Face(op["font"])
    face.set_pixel_sizes(0, op["px"])
    x, y = op["pen"]
    pen = 0
    for g in shape(op["font"], op["px"], op["text"]):
        if g["w"] and g["h"]:
            gx = x + int((pen + g["dx"] + 32) / 64) + int(round(g["xb"] / 64.0))
            gy = y + int((g["dy"] + 32) / 64) - int(round(g["yb"] / 64.0))
            face.load_glyph(g["g"], FT_LOAD_FORCE_AUTOHINT | freetype.FT_LOAD_RENDER)
            bm = face.glyph.bitmap
            buf = bm.buffer
            for r in range(bm.rows):
                for c in range(bm.width):
                    blend(px, gx + c, gy + r, op["color"], buf[r * bm.pitch + c] / 255.0, clip, w, h)
        pen += g["ax"]


def rounded_coverage(x, y, rect, rad, n=16):
    """Area of the pixel (x, y) inside the rounded rectangle, on an n x n grid of sample points."""
    x0, y0, x1, y1 = rect
    inside = 0
    for j in range(n):
        sy = y + (j + 0.5) / n
        for i in range(n):
            sx = x + (i + 0.5) / n
            if not (x0 <= sx <= x1 and y0 <= sy <= y1):
                continue
            cx = min(max(sx, x0 + rad), x1 - rad)
            cy = min(max(sy, y0 + rad), y1 - rad)
            if (sx - cx) ** 2 + (sy - cy) ** 2 <= rad * rad:
                inside += 1
    return inside / float(n * n)


def main():
    table = json.load(open(sys.argv[1]))
    w, h = table["size"]
    img = Image.new("RGB", (w, h), tuple(table.get("background", (0, 0, 0))))
    edges = Image.new("L", (w, h), 0)
    px, ep = img.load(), edges.load()
    for op in table["ops"]:
        clip = op.get("clip")
        kind = op["op"]
        if kind in ("box", "checker", "image", "rounded_box"):
            x0, y0, x1, y1 = op["rect"]
        if kind == "box":
            for y in range(int(y0), int(y1)):
                for x in range(int(x0), int(x1)):
                    blend(px, x, y, op["color"], 1.0, clip, w, h)
        elif kind == "checker":
            for y in range(int(y0), int(y1)):
                for x in range(int(x0), int(x1)):
                    k = ((x - int(x0)) // op["cell"] + (y - int(y0)) // op["cell"]) & 1
                    blend(px, x, y, op["colors"][k], 1.0, clip, w, h)
        elif kind == "image":
            pic = Image.open(op["png"]).convert("RGBA")
            pp = pic.load()
            for y in range(int(y1 - y0)):
                for x in range(int(x1 - x0)):
                    blend(px, int(x0) + x, int(y0) + y, pp[x, y], 1.0, clip, w, h)
        elif kind == "text":
            text(px, op, w, h, clip)
        elif kind == "rounded_box":
            rad = op["radius"]
            for y in range(int(math.floor(y0)), int(math.ceil(y1))):
                for x in range(int(math.floor(x0)), int(math.ceil(x1))):
                    cov = rounded_coverage(x, y, op["rect"], rad)
                    blend(px, x, y, op["color"], cov, clip, w, h)
                    if 0 < cov < 1 and 0 <= x < w and 0 <= y < h:
                        ep[x, y] = 255
        else:
            raise SystemExit("unknown op %r" % kind)
    save(img, sys.argv[2])
    if len(sys.argv) > 3:
        save(edges, sys.argv[3])


def save(img, path):
    if path.endswith(".raw"):
        with open(path, "wb") as f:
            f.write(img.tobytes())
    else:
        img.save(path)


if __name__ == "__main__":
    main()
