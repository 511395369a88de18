#!/usr/bin/env python3
"""Reference screens of the demo pack, written by hand from the pack's design note (pack/rovuza/README.md),
never from its scene file. Each screen is a table for the reference composer (prog/testSupport/refcompose),
which draws it.

  screens.py <screen> <out image> <out mask> [key=value ...]

Screens: not-installed, downloading, paused, resumed, ready, updated. Values: progress=P, version=V,
news=title|title|title (no news: the spinner), speed=text. The mask (one byte a pixel, 255 = not compared)
covers the speed line while a download runs; paused, the line is empty and compared. Outputs ending in
".raw" are bare rows of bytes.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

import freetype

HERE = os.path.dirname(os.path.abspath(__file__))
COMPOSE = os.path.join(HERE, "../../../../../prog/testSupport/refcompose/compose.py")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
W, H = 800, 600

TEXT_PX, TITLE_PX = 16, 28


def argb(c):
    return [(c >> 16) & 255, (c >> 8) & 255, c & 255, (c >> 24) & 255]


BG = 0xFF1B1F24
NEWS_BG = 0xFF252B33
ITEM_BG = 0xFF2F3640
WHITE = 0xFFFFFFFF
TEXT = 0xFFE0E4E8
DIM = 0xFFA0A8B0
LINK = 0xFF6FA8DC
BAR_BG = 0xFF3A424C
BAR_FILL = 0xFF4CAF50
BUTTON = 0xFF2F6FB0
PLAY = 0xFF2E8B57
GREY = 0xFF3A424C
GREY_TEXT = 0xFF7A828C


def metrics(px):
    """The height the GUI centres a line on: the face's ascent less its descent at the size."""
    face = freetype.Face(FONT)
    face.set_pixel_sizes(0, px)
    m = face.size
    return int(round(m.ascender / 64.0)) - int(round(-m.descender / 64.0))


def advance(text, px):
    """The line's width as the GUI measures it: the shaped advances, whole pixels."""
    sys.path.insert(0, os.path.dirname(COMPOSE))
    import compose
    return int(sum(g["ax"] for g in compose.shape(FONT, px, text)) / 64.0)


def text_op(ops, rect, text, color, px, align="left"):
    """Text placed as the GUI's text element places it: that height centred in the box."""
    if not text:
        return
    cap = metrics(px)
    x0, y0, x1, y1 = rect
    width = advance(text, px)
    x = x0 if align == "left" else x0 + max(0, int((x1 - x0 - width) * 0.5))
    base = y0 + int(math.floor(((y1 - y0) + cap) * 0.5 + 0.5))
    ops.append({"op": "text", "font": FONT, "px": px, "pen": [x, base], "text": text, "color": argb(color)})


def area_op(ops, top_left, text, color, px):
    """The first line of a text area: its height less its descent is the face's ascent, and the baseline lies one
    pixel below that, from the area's top."""
    face = freetype.Face(FONT)
    face.set_pixel_sizes(0, px)
    ascent = int(round(face.size.ascender / 64.0))
    x, y = top_left
    ops.append({"op": "text", "font": FONT, "px": px, "pen": [x, y + ascent + 1], "text": text, "color": argb(color)})


def box(ops, rect, color):
    ops.append({"op": "box", "rect": list(rect), "color": argb(color)})


def button(ops, left, label, enabled, color=BUTTON):
    rect = (left, 532, left + 160, 572)
    box(ops, rect, color if enabled else GREY)
    text_op(ops, rect, label, WHITE if enabled else GREY_TEXT, TEXT_PX, "center")


# What each screen shows: state line, bar, speed line, buttons (design note, "Texts of every state"). The
# speed line shows while bytes arrive, so a running download's may be there or not; paused it is empty.
SCREENS = {
    "not-installed": dict(state="Not installed", bar=0, install=("Install", True), pause=None, speed=False, play=False),
    "downloading": dict(state="Downloading {progress}%", install=("{installLabel}", False), pause="Pause", speed=True,
                        play=False),
    "paused": dict(state="Paused {progress}%", install=("{installLabel}", False), pause="Resume", speed=False, play=False),
    "resumed": dict(state="Downloading {progress}%", install=("{installLabel}", False), pause="Pause", speed=True,
                    play=False),
    "ready": dict(state="Ready", bar=100, install=("Update", True), pause=None, speed=False, play=True),
    "updated": dict(state="Ready", bar=100, install=("Update", True), pause=None, speed=False, play=True),
}


def table(screen, values):
    spec = SCREENS[screen]
    progress = int(values.get("progress", spec.get("bar", 0)))
    version = values.get("version", "")
    fill = {"progress": progress, "installLabel": "Update" if version else "Install"}
    ops = []
    text_op(ops, (40, 24, 760, 64), "Demo Game", WHITE, TITLE_PX)
    box(ops, (40, 80, 760, 280), NEWS_BG)
    news = [t for t in values.get("news", "").split("|") if t]
    if news:
        for n, title in enumerate(news):
            top = 88 + 60 * n
            box(ops, (48, top, 748, top + 56), ITEM_BG)
            text_op(ops, (60, top + 16, 736, top + 40), title, TEXT, TEXT_PX)
        text_op(ops, (40, 288, 240, 308), "More news", LINK, TEXT_PX)
    else:
        text_op(ops, (48, 88, 748, 112), "Loading news...", DIM, TEXT_PX)
    area_op(ops, (40, 322), spec["state"].format(**fill), TEXT, TEXT_PX)
    box(ops, (40, 460, 440, 476), BAR_BG)
    if progress > 0:
        box(ops, (40, 460, 40 + int(400 * min(progress, 100) / 100.0), 476), BAR_FILL)
    if spec["speed"]:
        text_op(ops, (460, 456, 760, 480), values.get("speed", ""), DIM, TEXT_PX)
    if version:
        text_op(ops, (40, 488, 760, 512), "Installed version: " + version, DIM, TEXT_PX)
    label, enabled = spec["install"]
    button(ops, 40, label.format(**fill), enabled)
    if spec["pause"]:
        button(ops, 220, spec["pause"], True)
    button(ops, 600, "Play", spec["play"], PLAY)
    mask = [[460, 456, 760, 480]] if spec["speed"] else []
    return {"size": [W, H], "background": argb(BG)[:3], "ops": ops}, mask


def write_mask(path, rects):
    data = bytearray(W * H)
    for x0, y0, x1, y1 in rects:
        for y in range(y0, y1):
            data[y * W + x0:y * W + x1] = b"\xff" * (x1 - x0)
    if path.endswith(".raw"):
        with open(path, "wb") as f:
            f.write(bytes(data))
    else:
        from PIL import Image
        Image.frombytes("L", (W, H), bytes(data)).save(path)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in SCREENS:
        sys.exit(__doc__)
    values = dict(a.split("=", 1) for a in sys.argv[4:])
    tab, mask = table(sys.argv[1], values)
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(tab, f)
        name = f.name
    try:
        subprocess.check_call([sys.executable, COMPOSE, name, sys.argv[2]])
    finally:
        os.unlink(name)
    write_mask(sys.argv[3], mask)


if __name__ == "__main__":
    main()
