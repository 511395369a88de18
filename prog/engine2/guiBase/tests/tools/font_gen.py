#!/usr/bin/env python3
"""Writes font binary files for the tests: "VFB" 5 and 6 and "VFz" 7 files with glyph records, character
pages, pair kerning, dynamic glyph groups and DEZo textures, plus broken variants. The "VFz" dumps are
liblzma's "alone" output (with its end marker) without the size field.

Usage: font_gen.py OUT_DIR

The sample font ("sample") is the one the tests know by heart:
  ht 20, ascent 15, descent 5, lineSpacing 22, originX 1, originY -15
  glyph 0 default (0,0,8,12) dx 9          glyph 1 'A' (0,2,10,14) dx 11, kerning
  glyph 2 ' ' dx 5                          glyph 3 char 9 (1,1,2,3) dx 7
  glyph 4 'V' (0,2,10,14) dx 10, 20 pairs   glyph 5 'E' empty box, group 3, kerning bit
  glyph 6 U+0416 group 1 (0,0,12,14) dx 13
  page 0: chars 9..0x5A; page 1: no array; page 4: 0x410..0x417
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../lib3d/tests/tools"))
from dezo_gen import dezo, pack  # noqa: E402

HDR = 640


def align(b, n=16):
    return b + b"\0" * (-len(b) % n)


def sample_font(name="sample", ht=20, extra_glyphs=0, ntex=0):
    glyphs = [
        (0, 0, 8, 12, 9, 0, 0x00),
        (0, 2, 10, 14, 11, 0, 0x80),
        (0, 0, 0, 0, 5, 0, 0x00),
        (1, 1, 2, 3, 7, 0, 0x00),
        (0, 2, 10, 14, 10, 0, 0x80),
        (3, 3, 3, 3, 6, 0, 0x83),
        (0, 0, 12, 14, 13, 255, 0x01),
    ]
    glyphs += [(0, 0, 4, 4, 4, 0, 0)] * extra_glyphs
    page0 = [0xFFFF] * (0x5A - 9 + 1)
    page0[0] = 3
    page0[0x20 - 9] = 2
    page0[ord("A") - 9] = 1
    page0[ord("V") - 9] = 4
    page0[ord("E") - 9] = 5
    page4 = [0xFFFF] * 8
    page4[6] = 6
    pages = [(9, page0), None, None, None, (0x10, page4)]
    kern = {1: [(ord("V"), -2), (ord("W"), 0x7FFF)],
            4: [(ord("a") + i, 0x7FFF if i == 4 else i - 10) for i in range(20)],
            5: [(ord("A"), 3)]}
    return dict(name=name, ht=ht, ascent=15, descent=5, lineSpacing=22, originX=1, originY=-15, glyphs=glyphs,
                pages=pages, kern=kern, ntex=ntex)


def dump(f, break_what=None):
    """One font dump (without its size word). break_what names a fault to build in."""
    ng = len(f["glyphs"])
    uv = f.get("uv") or [(0, 0, 0, 0)] * ng
    glyph_tab = b"".join(struct.pack("<ffffBBBBhBB", *uv[i], *g) for i, g in enumerate(f["glyphs"]))
    kern_idx, kern_data = [], []
    for g in range(ng):
        kern_idx.append(len(kern_data))
        for code, corr in f["kern"].get(g, []):
            kern_data.append((code & 0xFFFF) | ((corr & 0xFFFF) << 16))
    kern_idx.append(len(kern_data))
    has_kern = bool(f["kern"])

    body = b""
    ofs = {}

    def put(key, data):
        nonlocal body
        body = align(body)
        ofs[key] = HDR + len(body)
        body += data

    put("glyph", glyph_tab)
    put("pages", b"\0" * 16 * len(f["pages"]))
    put("tex", b"\0" * 16 * f["ntex"])
    if has_kern:
        put("kidx", struct.pack("<%dH" % len(kern_idx), *kern_idx))
        put("kdata", struct.pack("<%dI" % len(kern_data), *kern_data))
    page_ofs = []
    for i, p in enumerate(f["pages"]):
        if p is None:
            page_ofs.append(None)
            continue
        arr = list(p[1])
        if break_what == "glyphidx" and i == 0:
            arr[1] = ng + 5
        put("page%d" % i, struct.pack("<%dH" % len(arr), *arr))
        page_ofs.append(ofs["page%d" % i])
    put("name", f["name"].encode() + b"\0")

    data = bytearray(align(b"\0" * HDR + body))
    for i, p in enumerate(f["pages"]):
        o = ofs["pages"] + 16 * i
        struct.pack_into("<iiii", data, o, -1 if p is None else page_ofs[i], 0, 0 if p is None else p[0],
                         0 if p is None else len(p[1]))

    def slot(at, key, count):
        struct.pack_into("<II", data, at, ofs.get(key, 0) if count else 0, count)

    nglyph = ng
    slot(0, "glyph", nglyph)
    slot(16, "pages", len(f["pages"]))
    slot(32, "tex", f["ntex"])
    struct.pack_into("<iiiiii", data, 48, f["ht"], f["ascent"], f["descent"], f["lineSpacing"], f["originX"],
                     f["originY"])
    struct.pack_into("<i", data, 584, ofs["name"])
    struct.pack_into("<I", data, 600, 1)
    struct.pack_into("<I", data, 604, 1 if has_kern else 0)
    if has_kern:
        slot(608, "kidx", len(kern_idx))
        slot(624, "kdata", len(kern_data))
    if break_what == "glyph_ofs":
        struct.pack_into("<II", data, 0, len(data) - 24, 2)
    if break_what == "kernidx":
        struct.pack_into("<H", data, ofs["kidx"] + 2, len(kern_data) + 9)
    if break_what == "name":
        struct.pack_into("<i", data, 584, len(data) + 100)
    if break_what == "pages_ofs":
        struct.pack_into("<II", data, 16, 0xFFFFFFF0, 3)
    return bytes(data)


def block(content, flags=0):
    return struct.pack("<I", len(content) | (flags << 30)) + content


def texture(i):
    px = bytes(((i * 40 + k) & 0xFF) for k in range(4 * 4 * 4))
    return dezo(21, 0, 4, 4, 1, px, bpp=32)


def pixel_font(one_byte=False):
    """One 16 x 16 grey texture whose texel (x, y) is (x * 16 + y * 7 + 30) & 255, and glyphs A and B mapped
    onto parts of it, for drawing them pixel for pixel; an L8 texture with one_byte."""
    f = sample_font("pix8" if one_byte else "pix", ntex=1)
    f["glyphs"][1] = (0, 2, 6, 10, 8, 0, 0x80)   # 'A': texels (2, 3)-(8, 11)
    f["glyphs"][4] = (1, 1, 6, 8, 7, 0, 0x80)    # 'V': texels (9, 1)-(14, 8)
    uv = [(0, 0, 0, 0)] * len(f["glyphs"])
    uv[1] = (2 / 16, 3 / 16, 8 / 16, 11 / 16)
    uv[4] = (9 / 16, 1 / 16, 14 / 16, 8 / 16)
    f["uv"] = uv
    px = b""
    for y in range(16):
        for x in range(16):
            v = (x * 16 + y * 7 + 30) & 0xFF
            px += bytes((v,)) if one_byte else bytes((v, v, v, 255))
    f["textures"] = [dezo(50, 0, 16, 16, 1, px, bpp=8) if one_byte else dezo(21, 0, 16, 16, 1, px, bpp=32)]
    return f


def groups_block(version, groups):
    out = b""
    if version == 6:
        out += struct.pack("<H", len(groups))
    for name, pix, flags in groups:
        nb = name.encode()
        out += struct.pack("<I", len(nb)) + nb + b"\0" * (-len(nb) % 4) + struct.pack("<hBB", pix, flags, 0)
    return block(out)


def font_file(label, fonts, groups=(), break_what=None, vfz_count_override=None, lzma_dict=None):
    ntex = fonts[0]["ntex"]
    out = label + struct.pack("<i", len(fonts))
    if label == b"VFz\x07":
        out += struct.pack("<I", len(groups) if vfz_count_override is None else vfz_count_override)
    for f in fonts:
        d = dump(f, break_what)
        size = len(d)
        if break_what == "huge":
            size = 0x7FFFFFF0
        if label == b"VFz\x07":
            z = pack(struct.pack("<I", size) + d, "lzma")
            if lzma_dict is not None:  # the dictionary size the properties announce
                z = z[:1] + struct.pack("<I", lzma_dict) + z[5:]
            out += block(z)
        else:
            out += struct.pack("<I", size) + d
    textures = fonts[0].get("textures") or [texture(i) for i in range(ntex)]
    out += block(b"".join(block(t) for t in textures))
    if label == b"VFB\x06" or (label == b"VFz\x07" and groups):
        out += groups_block(6 if label == b"VFB\x06" else 7, groups)
    return out


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as fp:
        fp.write(data)


def main():
    out = sys.argv[1]
    two = [sample_font("sample"), sample_font("second", ht=30)]
    grp = [("DejaVuSans.ttf", 16, 1), ("DejaVuSans-Bold.ttf", 24, 0)]
    write(out + "/v5.bin", font_file(b"VFB\x05", two))
    write(out + "/v6.bin", font_file(b"VFB\x06", two, grp))
    write(out + "/v6_nogrp.bin", font_file(b"VFB\x06", two, []))
    write(out + "/v6_big.bin", font_file(b"VFB\x06", two, [("bigsans.ttf", 16, 1)]))
    write(out + "/z7.bin", font_file(b"VFz\x07", two))
    write(out + "/z7_grp.bin", font_file(b"VFz\x07", two, grp))
    write(out + "/z7_dict4g.bin", font_file(b"VFz\x07", two, lzma_dict=0xFFFFFFFF))
    write(out + "/unknown.bin", b"VFB\x04" + font_file(b"VFB\x05", two)[4:])
    write(out + "/short.bin", b"VFB\x05\x01")
    write(out + "/zero.bin", b"VFB\x05" + struct.pack("<i", 0) + b"\0" * 8)
    # Dumps above 128 KiB in total: 2 x 3000 extra glyphs of 24 bytes.
    big = [sample_font("big0", extra_glyphs=3000), sample_font("big1", extra_glyphs=3000)]
    write(out + "/big.bin", font_file(b"VFB\x05", big))
    write(out + "/bigz.bin", font_file(b"VFz\x07", big))
    # Height-specific files.
    write(out + "/sel/B.1080.bin", font_file(b"VFB\x05", [sample_font("B1080")]))
    write(out + "/sel/B.bin", font_file(b"VFB\x05", [sample_font("Bplain")]))
    write(out + "/sel2/B.720.bin", font_file(b"VFB\x05", [sample_font("B720")]))
    write(out + "/sel2/B.bin", font_file(b"VFB\x05", [sample_font("Bplain")]))
    write(out + "/sel3/B.bin", font_file(b"VFB\x05", [sample_font("Bplain")]))
    for h in (480, 1024, 1050, 2160):
        write(out + "/near/B.%d.bin" % h, font_file(b"VFB\x05", [sample_font("h%d" % h)]))
    nopage = sample_font("nopage0")
    nopage["pages"] = [None, (0, [1])]
    write(out + "/nopage0.bin", font_file(b"VFB\x05", [nopage]))
    # Textures (for the driver's tests).
    write(out + "/tex.bin", font_file(b"VFB\x06", [sample_font("t0", ntex=2), sample_font("t1", ntex=2)], grp))
    write(out + "/pix.bin", font_file(b"VFB\x05", [pixel_font()]))
    write(out + "/pix8.bin", font_file(b"VFB\x06", [pixel_font(one_byte=True)], grp))
    # Broken dumps.
    for what in ("glyph_ofs", "glyphidx", "kernidx", "name", "pages_ofs", "huge"):
        write(out + "/bad_%s.bin" % what, font_file(b"VFB\x05", two, break_what=what))
        write(out + "/badz_%s.bin" % what, font_file(b"VFz\x07", two, break_what=what))
    whole = font_file(b"VFB\x05", two)
    write(out + "/trunc.bin", whole[:len(whole) // 3])
    wholez = font_file(b"VFz\x07", two)
    write(out + "/truncz.bin", wholez[:len(wholez) // 3])


if __name__ == "__main__":
    main()
