#!/usr/bin/env python3
"""Writes DEZo texture files for the tests, with the bytes a reader must get back.

Usage: dezo_gen.py OUT_DIR [--big]

For every fixture NAME it writes NAME.dezo and, for the good ones, NAME.ref: the expected texture bytes in
the image's layout (faces or slices outermost, then levels; rows of whole blocks, block rows padded to the
image's round-up pitch with zero blocks). Pixels come from PNG files drawn here and decoded back by Pillow;
DXT blocks are cut from DDS files written by nvcompress (its 128-byte header skipped), and NAME.rgba of a
drawn DXT fixture holds nvdecompress's picture of level 0 as R, G, B, A bytes. --big adds the 2048 x 2048 RGBA files of the benchmark.
"""

import io
import lzma
import math
import os
import struct
import subprocess
import sys
import zlib

import zstandard
from PIL import Image

LABEL = 0x6F5A4544
FLG_CUBE = 0x800
FLG_VOLUME = 0x1000
FLG_GENMIP_BOX = 0x2000
FLG_LINEAR_SPACE = 0x8000
FLG_KEEP_SYSMEM_COPY = 0x10000
FLG_NEED_PAIRED_BASETEX = 0x20000
FLG_REVERSED_MIPS = 0x40000
FLG_SPLIT_HQ_PART = 0x80000
FLG_PVRTC_ASTC_SIZES = 0x100000
FLG_ARRAY = 0x200000
COMPR = {"stored": 0, "zstd": 1, "lzma": 2, "oodle": 3, "zlib": 4, "kind5": 5, "kind6": 6, "kind7": 7}


def fourcc(s):
    return struct.unpack("<I", s.encode())[0]


def header(fmt, flags, w, h, levels, depth=0, bpp=0, block_shift=0, mem_sz=0, packed_sz=0, hq_levels=0, lq=0, mq=0, uq=0):
    return struct.pack("<IIIHHBBHHBBII", LABEL, fmt, flags, w, h, levels, hq_levels, depth, bpp,
                       (mq << 4) | lq, (uq << 4) | block_shift, mem_sz, packed_sz)


def surface_size(w, h, level, bpp, block_shift):
    if block_shift == 0:
        return max(w >> level, 1) * max(h >> level, 1) * bpp // 8
    return (max(w >> (level + 2), 1) * max(h >> (level + 2), 1)) << block_shift


def pack(data, kind):
    if kind == "zlib":
        return zlib.compress(data, 9)
    if kind == "zstd":
        return zstandard.ZstdCompressor(level=3, write_content_size=True).compress(data)
    if kind == "lzma":
        alone = lzma.compress(data, format=lzma.FORMAT_ALONE)
        return alone[:5] + alone[13:]  # properties, then the raw stream without the size field
    if kind == "oodle":
        return b"\x8c\x06" + data[:64]  # never decoded: only its refusal is tested
    return data


def dezo(fmt, flags, w, h, levels, data, kind="stored", **kw):
    flags |= COMPR[kind] << 29
    if kind in ("stored", "kind5", "kind6", "kind7"):
        return header(fmt, flags, w, h, levels, mem_sz=len(data), **kw) + data
    packed = pack(data, kind)
    return header(fmt, flags, w, h, levels, mem_sz=len(data), packed_sz=len(packed), **kw) + packed


def pattern_png(path, w, h, seed, alpha=True):
    """Draws a picture, saves it as PNG and returns Pillow's decoding of that file (RGBA)."""
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            r = (x * 255 // max(w - 1, 1) + seed * 37) & 255
            g = (y * 255 // max(h - 1, 1) + seed * 91) & 255
            b = ((x ^ y) * 29 + seed * 53) & 255
            a = ((x + y) * 17 + 40 + seed * 11) & 255 if alpha else 255
            px[x, y] = (r, g, b, a)
    img.save(path)
    return Image.open(path).convert("RGBA")


def rgba_bytes(img, order):
    out = bytearray()
    for r, g, b, a in img.getdata():
        c = {"r": r, "g": g, "b": b, "a": a}
        out += bytes(c[k] for k in order)
    return bytes(out)


def rep5(v):
    return (v << 3) | (v >> 2)


def rep6(v):
    return (v << 2) | (v >> 4)


def pix16(img, d3d):
    """Stored 16-bit texels and the B, G, R, A bytes the driver widens them into."""
    stored, wide = bytearray(), bytearray()
    for r, g, b, a in img.getdata():
        if d3d == 23:
            p = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3)
            wide += bytes((rep5(b >> 3), rep6(g >> 2), rep5(r >> 3), 255))
        elif d3d == 25:
            p = ((1 if a >= 128 else 0) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
            wide += bytes((rep5(b >> 3), rep5(g >> 3), rep5(r >> 3), 255 if a >= 128 else 0))
        else:  # 26 A4R4G4B4, 30 X4R4G4B4
            p = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)
            wide += bytes(((b >> 4) * 17, (g >> 4) * 17, (r >> 4) * 17, (a >> 4) * 17))
        stored += struct.pack("<H", p)
    return bytes(stored), bytes(wide)


def uncompressed_levels(tmp, name, w, h, levels, fmt, seed):
    """(stored level bytes, expected image bytes) per level."""
    out = []
    for lev in range(levels):
        lw, lh = max(w >> lev, 1), max(h >> lev, 1)
        img = pattern_png(os.path.join(tmp, "%s_%d_%d.png" % (name, seed, lev)), lw, lh, seed * 16 + lev)
        if fmt == 21:
            b = rgba_bytes(img, "bgra")
            out.append((b, b))
        elif fmt == 32:
            b = rgba_bytes(img, "rgba")
            out.append((b, b))
        elif fmt == 50:
            b = bytes(v for v in img.convert("L").getdata())
            out.append((b, b))
        else:
            out.append(pix16(img, fmt))
    return out


def smooth_png(path, w, h):
    """A picture with smooth shading and soft detail, as photographs have; saved as PNG."""
    img = Image.new("RGBA", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            u, v = x / w, y / h
            r = 90 + 80 * u + 30 * math.sin(v * 6)
            g = 60 + 120 * v + 25 * math.sin(u * 5 + v * 2)
            b = 140 - 60 * u + 20 * math.cos((u + v) * 7)
            a = 255 - 100 * u * v
            px[x, y] = tuple(max(0, min(255, int(c))) for c in (r, g, b, a))
    img.save(path)


def nvcompress_blocks(tmp, name, img_w, img_h, kind, keep_w_blocks, keep_h_blocks, levels, smooth=False):
    """Blocks of a DDS from nvcompress: (stored DEZo level bytes, expected image level bytes) per level;
    the image rows are round-up block rows, the blocks the DEZo level lacks are zero."""
    png = os.path.join(tmp, name + ".png")
    if smooth:
        smooth_png(png, img_w, img_h)
    else:
        pattern_png(png, img_w, img_h, 3, alpha=(kind == "bc3"))
    dds = os.path.join(tmp, name + ".dds")
    args = ["nvcompress", "-" + kind]
    if levels == 1:
        args.append("-nomips")
    subprocess.run(args + [png, dds], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    data = open(dds, "rb").read()[128:]
    bs = 8 if kind == "bc1" else 16
    pos, out = 0, []
    for lev in range(levels):
        lw, lh = max(img_w >> lev, 1), max(img_h >> lev, 1)
        bw, bh = (lw + 3) // 4, (lh + 3) // 4
        full = data[pos:pos + bw * bh * bs]
        pos += bw * bh * bs
        kw, kh = max(keep_w_blocks >> lev, 1), max(keep_h_blocks >> lev, 1)
        stored = b"".join(full[y * bw * bs:(y * bw + kw) * bs] for y in range(kh))
        image = bytearray(bw * bh * bs)
        for y in range(kh):
            image[y * bw * bs:(y * bw + kw) * bs] = full[y * bw * bs:(y * bw + kw) * bs]
        out.append((stored, bytes(image)))
    tga = os.path.join(tmp, name + ".tga")  # nvdecompress writes it beside the DDS
    subprocess.run(["nvdecompress", dds], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out, Image.open(tga).convert("RGBA")


def paired_fixture(tmp):
    """The paired base and its DXT1 and DXT5 differences: name -> (DEZo bytes, expected level 0 blocks)."""
    lin = FLG_LINEAR_SPACE
    out = {}
    base_lv, _ = nvcompress_blocks(tmp, "paired_base", 16, 16, "bc1", 4, 4, 1)
    base = base_lv[0][0]
    out["paired_base"] = (dezo(fourcc("DXT1"), lin | FLG_GENMIP_BOX | FLG_KEEP_SYSMEM_COPY, 16, 16, 5, base + struct.pack("<I", 0),
                               "stored", block_shift=3), base)
    nblk = 16
    for kind, fmt in (("bc1", fourcc("DXT1")), ("bc3", fourcc("DXT5"))):
        tlv, _ = nvcompress_blocks(tmp, "paired_target_" + kind, 16, 16, kind, 4, 4, 1, smooth=True)
        bs = 8 if kind == "bc1" else 16
        target = bytearray(tlv[0][0])
        has = [i % 3 != 0 for i in range(nblk)]
        for i in range(nblk):
            if not has[i]:  # the base block in the target's format
                b = base[i * 8:i * 8 + 8]
                target[i * bs:i * bs + bs] = b if bs == 8 else b"\xff\xff" + bytes(6) + b
        mask = sum(1 << i for i in range(nblk) if has[i])
        rec = struct.pack("<IIII", 0, 0, 0, has.count(False)) + struct.pack("<I", mask)

        def sub565(t, b):
            return ((t & 0xF800) - (b & 0xF800)) & 0xF800 | ((t & 0x07E0) - (b & 0x07E0)) & 0x07E0 | ((t & 0x1F) - (b & 0x1F)) & 0x1F

        if bs == 16:  # alpha records as they are: a DXT1 base has no alpha to add to
            rec += b"".join(bytes(target[i * 16:i * 16 + 8]) for i in range(nblk) if has[i])
        for i in range(nblk):
            if has[i]:
                t = bytes(target[i * bs + bs - 8:i * bs + bs])
                b = base[i * 8:i * 8 + 8]
                e = [sub565(struct.unpack_from("<H", t, k)[0], struct.unpack_from("<H", b, k)[0]) for k in (0, 2)]
                rec += struct.pack("<HH", *e) + bytes(x ^ y for x, y in zip(t[4:], b[4:]))
        out["paired_diff_" + kind] = (dezo(fmt, lin | FLG_GENMIP_BOX | FLG_NEED_PAIRED_BASETEX, 16, 16, 5, rec, "stored",
                                           block_shift=3 if kind == "bc1" else 4), bytes(target))
    return out


def write(out_dir, name, data, ref=None):
    with open(os.path.join(out_dir, name + ".dezo"), "wb") as f:
        f.write(data)
    if ref is not None:
        with open(os.path.join(out_dir, name + ".ref"), "wb") as f:
            f.write(ref)


def main():
    out_dir = sys.argv[1]
    big = "--big" in sys.argv[2:]
    tmp = os.path.join(out_dir, "src")
    os.makedirs(tmp, exist_ok=True)
    bpp = {21: 32, 32: 32, 50: 8, 23: 16, 25: 16, 26: 16, 30: 16}

    # 2D chains of every uncompressed format, in both orders and every compression kind.
    argb = uncompressed_levels(tmp, "argb", 32, 16, 6, 21, 1)
    fwd = b"".join(s for s, _ in argb)
    rev = b"".join(s for s, _ in reversed(argb))
    ref = b"".join(e for _, e in argb)
    lin = FLG_LINEAR_SPACE
    for kind in ("stored", "zlib", "lzma", "zstd", "kind5", "kind6", "kind7"):
        write(out_dir, "argb_fwd_" + kind, dezo(21, lin | 0x33, 32, 16, 6, fwd, kind, bpp=32), ref)
        write(out_dir, "argb_rev_" + kind, dezo(21, lin | FLG_REVERSED_MIPS, 32, 16, 6, rev, kind, bpp=32), ref)
    for fmt, name in ((32, "abgr"), (50, "l8"), (23, "r565"), (25, "a1r5g5b5"), (26, "a4r4g4b4"), (30, "x4r4g4b4")):
        lv = uncompressed_levels(tmp, name, 16, 8, 3, fmt, 2)
        write(out_dir, name + "_zlib", dezo(fmt, lin, 16, 8, 3, b"".join(s for s, _ in lv), "zlib", bpp=bpp[fmt]),
              b"".join(e for _, e in lv))

    # DXT from nvcompress: full chains, one level, and NPOT levels that keep the round-down block counts.
    for kind, fmt in (("bc1", fourcc("DXT1")), ("bc3", fourcc("DXT5"))):
        shift = 3 if kind == "bc1" else 4
        for name, w, h, levels in (("%s_64" % kind, 64, 64, 7), ("%s_32x16_1" % kind, 32, 16, 1)):
            lv, _ = nvcompress_blocks(tmp, name, w, h, kind, w // 4, h // 4, levels)
            write(out_dir, name, dezo(fmt, lin, w, h, levels, b"".join(s for s, _ in lv), "zstd", block_shift=shift),
                  b"".join(e for _, e in lv))
        lv, pic = nvcompress_blocks(tmp, "%s_draw" % kind, 64, 64, kind, 16, 16, 1)
        write(out_dir, "%s_draw" % kind, dezo(fmt, lin, 64, 64, 1, lv[0][0], "stored", block_shift=shift), lv[0][1])
        with open(os.path.join(out_dir, "%s_draw.rgba" % kind), "wb") as f:
            f.write(rgba_bytes(pic, "rgba"))
    lv, _ = nvcompress_blocks(tmp, "bc1_npot", 22, 18, "bc1", 5, 4, 1)
    write(out_dir, "bc1_npot", dezo(fourcc("DXT1"), lin, 22, 18, 1, lv[0][0], "stored", block_shift=3), lv[0][1])

    # Cubes: 8 x 8, 4 levels, face-major forward and level-major reversed.
    faces = [uncompressed_levels(tmp, "cube", 8, 8, 4, 21, 10 + f) for f in range(6)]
    cfwd = b"".join(s for face in faces for s, _ in face)
    crev = b"".join(faces[f][lev][0] for lev in reversed(range(4)) for f in range(6))
    cref = b"".join(e for face in faces for _, e in face)
    write(out_dir, "cube_fwd_zlib", dezo(21, lin | FLG_CUBE, 8, 8, 4, cfwd, "zlib", bpp=32), cref)
    write(out_dir, "cube_rev_stored", dezo(21, lin | FLG_CUBE | FLG_REVERSED_MIPS, 8, 8, 4, crev, "stored", bpp=32), cref)

    # Volumes: 8 x 8 x 4, 3 levels; level l holds max(4 >> l, 1) slices.
    vol = []
    for lev in range(3):
        slices = [uncompressed_levels(tmp, "vol%d" % lev, 8 >> lev, 8 >> lev, 1, 21, 30 + lev * 4 + z)[0][0]
                  for z in range(max(4 >> lev, 1))]
        vol.append(b"".join(slices))
    write(out_dir, "vol_fwd_lzma", dezo(21, lin | FLG_VOLUME, 8, 8, 3, b"".join(vol), "lzma", depth=4, bpp=32), b"".join(vol))
    write(out_dir, "vol_rev_zstd", dezo(21, lin | FLG_VOLUME | FLG_REVERSED_MIPS, 8, 8, 3, b"".join(reversed(vol)), "zstd",
                                        depth=4, bpp=32), b"".join(vol))

    # One level of 64 x 64 to draw.
    dr = uncompressed_levels(tmp, "argb_draw", 64, 64, 1, 21, 50)
    write(out_dir, "argb_draw", dezo(21, lin, 64, 64, 1, dr[0][0], "zlib", bpp=32), dr[0][1])

    # A 2D slice for arrays (16 x 16, 5 levels).
    sl = uncompressed_levels(tmp, "slice", 16, 16, 5, 21, 40)
    write(out_dir, "slice_zlib", dezo(21, lin, 16, 16, 5, b"".join(s for s, _ in sl), "zlib", bpp=32),
          b"".join(e for _, e in sl))

    # Layout 7: generated chains store level 0 and a word (and with the Kaiser filter its alpha and stretch).
    FLG_GENMIP_KAISER = 0x4000
    g0 = argb[0][0]
    write(out_dir, "genmip_box", dezo(21, lin | FLG_GENMIP_BOX, 32, 16, 6, g0 + struct.pack("<I", 0), "zlib", bpp=32))
    write(out_dir, "genmip_kaiser", dezo(21, lin | FLG_GENMIP_KAISER, 32, 16, 6, g0 + struct.pack("<Iff", 0, 4.0, 1.0), "zlib",
                                         bpp=32))
    # Layout 8: a DXT1 difference against a paired base: four words, the mask of blocks with a record, the
    # colour records of the marked blocks (here every other block of 8 x 8 pixels' 4 blocks).
    n = (8 >> 2) * (8 >> 2)
    mask = 0b0101
    diff = struct.pack("<IIII", 0, 0, 0, n - bin(mask).count("1")) + struct.pack("<I", mask) + bytes(range(16))
    write(out_dir, "paired_dxt1", dezo(fourcc("DXT1"), lin | FLG_GENMIP_BOX | FLG_NEED_PAIRED_BASETEX, 8, 8, 2, diff, "stored",
                                       block_shift=3))

    # Generated chains of DXT level 0 from nvcompress, of a smooth picture; the reference is nvdecompress's
    # picture of level 0 (NAME.rgba), which the test filters itself.
    for kind, fmt in (("bc1", fourcc("DXT1")), ("bc3", fourcc("DXT5"))):
        lv, pic = nvcompress_blocks(tmp, "genmip_%s" % kind, 64, 64, kind, 16, 16, 1, smooth=True)
        write(out_dir, "genmip_%s" % kind, dezo(fmt, lin | FLG_GENMIP_BOX, 64, 64, 7, lv[0][0] + struct.pack("<I", 0), "zlib",
                                                block_shift=3 if kind == "bc1" else 4), lv[0][0])
        with open(os.path.join(out_dir, "genmip_%s.rgba" % kind), "wb") as f:
            f.write(rgba_bytes(pic, "rgba"))
    # The box chain of the RGBA file above, by the plain rule: truncated averages of whole pairs.
    box = [argb[0][0]]
    bw, bh = 32, 16
    while len(box) < 6:
        src, dw, dh = box[-1], max(bw // 2, 1), max(bh // 2, 1)
        out = bytearray(dw * dh * 4)
        for y in range(dh):
            for x in range(dw):
                for c in range(4):
                    px = [src[((2 * y + j) * bw + 2 * x + i) * 4 + c] for j in range(2 if bh > 1 else 1) for i in range(2 if bw > 1 else 1)]
                    out[(y * dw + x) * 4 + c] = sum(px) // len(px)
        box.append(bytes(out))
        bw, bh = dw, dh
    with open(os.path.join(out_dir, "genmip_box.ref"), "wb") as f:
        f.write(b"".join(box))

    # A paired base (DXT1 with its level 0 kept in system memory) and two differences against it, DXT1 and
    # DXT5; every third block equals the base and has no record. NAME.ref holds the target's level 0 blocks.
    for name, (data, ref) in paired_fixture(tmp).items():
        write(out_dir, name, data, ref)

    # Refusals and broken files (no reference).
    good = open(os.path.join(out_dir, "argb_fwd_zlib.dezo"), "rb").read()
    write(out_dir, "oodle", dezo(21, lin, 32, 16, 6, fwd, "oodle", bpp=32))
    write(out_dir, "bad_short", good[:20])
    write(out_dir, "bad_label", b"DEZx" + good[4:])
    write(out_dir, "bad_levels17", header(21, lin, 32, 16, 17, bpp=32, mem_sz=len(fwd)) + fwd)
    write(out_dir, "bad_w0", header(21, lin, 0, 16, 6, bpp=32, mem_sz=len(fwd)) + fwd)
    write(out_dir, "bad_w65535", header(21, lin, 65535, 16, 6, bpp=32, mem_sz=len(fwd)) + fwd)
    packed = pack(fwd, "zlib")
    write(out_dir, "bad_packed_past_end",
          header(21, lin | (4 << 29), 32, 16, 6, bpp=32, mem_sz=len(fwd), packed_sz=len(packed) + 4096) + packed)
    for kind in ("zlib", "zstd", "lzma"):
        whole = dezo(21, lin, 32, 16, 6, fwd, kind, bpp=32)
        write(out_dir, "bad_trunc_" + kind, whole[:32 + (len(whole) - 32) // 2])
    # Packed data the decoders reject (the sizes stay right): a reserved zstd block type, LZMA bytes inverted.
    whole = bytearray(dezo(21, lin, 32, 16, 6, fwd, "zstd", bpp=32))
    fhd = whole[32 + 4]
    single = (fhd >> 5) & 1
    frame_header = 1 + (1 - single) + (0, 1, 2, 4)[fhd & 3] + (single, 2, 4, 8)[fhd >> 6]
    whole[32 + 4 + frame_header] |= 0x06  # block type 3 is reserved
    write(out_dir, "bad_corrupt_zstd", bytes(whole))
    whole = bytearray(dezo(21, lin, 32, 16, 6, fwd, "lzma", bpp=32))
    for i in range(32 + 5, len(whole), 7):
        whole[i] ^= 0xFF
    write(out_dir, "bad_corrupt_lzma", bytes(whole))
    write(out_dir, "bad_stored_short", dezo(21, lin, 32, 16, 6, fwd, "stored", bpp=32)[:-100])
    write(out_dir, "bad_memsz_small", header(21, lin, 32, 16, 6, bpp=32, mem_sz=100) + fwd[:100])

    if big:
        img = pattern_png(os.path.join(out_dir, "big.png"), 2048, 2048, 7)
        data = rgba_bytes(img, "bgra")
        for kind in ("zlib", "zstd"):
            write(out_dir, "big_" + kind, dezo(21, lin, 2048, 2048, 1, data, kind, bpp=32))


if __name__ == "__main__":
    main()
