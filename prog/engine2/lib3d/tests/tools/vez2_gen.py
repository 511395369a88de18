#!/usr/bin/env python3
"""Writes VeZ2 texture packs for the tests, good and broken, with the bytes a reader must get back.

Usage: vez2_gen.py OUT_DIR

Good packs are NAME.vez2; for every texture T of them NAME.T.ref (T without "*", "$" as "_") holds its data
in forward order (of a difference texture: its level 0 blocks once decoded against its base); cache_src/main.vez2cache.bin is main's header cache. Broken packs are bad_*.vez2, each a good pack with one
fault. Every field of the format is written: the spare prefix word, the unread slice bytes and records'
run-time fields hold markers a reader must ignore.
"""

import os
import random
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dezo_gen import (FLG_ARRAY, FLG_CUBE, FLG_GENMIP_BOX, FLG_KEEP_SYSMEM_COPY, FLG_LINEAR_SPACE, FLG_REVERSED_MIPS,  # noqa: E402
                      FLG_SPLIT_HQ_PART, FLG_VOLUME, COMPR, header, pack, paired_fixture)

ARGB = 21
NO_NAME = 0x80000000


def surf(w, h, level):
    return max(w >> level, 1) * max(h >> level, 1) * 4


def chain(w, h, levels, seed, depth=1, faces=1):
    """Forward levels of an ARGB texture, each as its faces or slices."""
    rnd = random.Random(seed)
    out = []
    for lv in range(levels):
        d = max(depth >> lv, 1) if depth > 1 else 1
        out.append(bytes(rnd.randrange(256) for _ in range(surf(w, h, lv) * d * faces)))
    return out


class Tex:
    def __init__(self, name, hdr, data, ref):
        self.name, self.hdr, self.data, self.ref = name, hdr, data, ref


def tex(name, w, h, levels, seed, kind="stored", flags=0, reverse=False, depth=0, hq_levels=0, store_levels=None,
        lq=0, mq=0, uq=0):
    n = store_levels if store_levels is not None else levels
    slices = depth if flags & FLG_VOLUME else 1
    lv = chain(w, h, n, seed, slices)
    fwd = b"".join(lv)
    stored = b"".join(reversed(lv)) if reverse else fwd
    flags |= (FLG_REVERSED_MIPS if reverse else 0) | (COMPR[kind] << 29)
    packed = pack(stored, kind)
    psz = len(packed) if kind in ("zstd", "lzma", "oodle", "zlib") else 0
    hdr = header(ARGB, flags, w, h, levels, depth=depth, bpp=32, mem_sz=len(stored), packed_sz=psz, hq_levels=hq_levels,
                 lq=lq, mq=mq, uq=uq)
    return Tex(name, hdr, packed, fwd)


def build(texs, extra_names=(), tight=False, gaps=None):
    """A pack of the textures (sorted here); extra_names adds entries without a name. tight puts the name table
    right behind the three slices, over the unread run-time slot, as the resource patcher's tests write it. gaps maps a
    name to the number of unused bytes written after its data."""
    texs = sorted(texs, key=lambda t: t.name.encode())
    entries = [(None, header(ARGB, 0, 4, 4, 1, bpp=32, mem_sz=64), b"\0" * 64) for _ in extra_names] + \
              [(t.name, t.hdr, t.data) for t in texs]
    n = len(entries)
    names_ofs = 48 if tight else 64  # the dump head, then the 8 spare bytes, then 8 of padding
    hdr_ofs = names_ofs + 8 * n
    rec_ofs = hdr_ofs + 32 * n
    str_ofs = rec_ofs + 24 * n
    strings = b""
    name_at = []
    for nm, _, _ in entries:
        if nm is None:
            name_at.append(NO_NAME | 0x1234)
        else:
            name_at.append(str_ofs + len(strings))
            strings += nm.encode() + b"\0"
    dump_size = str_ofs + len(strings)
    pos = (16 + dump_size + 15) & ~15
    data = b""
    recs = []
    for nm, _, d in entries:
        recs.append((pos + len(data), len(d)))
        data += d + b"\0" * ((-len(d)) % 8) + b"\0" * (gaps or {}).get(nm, 0)
    dump = bytearray(dump_size)
    for k, (ofs, cnt) in enumerate(((names_ofs, n), (hdr_ofs, n), (rec_ofs, n))):
        struct.pack_into("<IIII", dump, 16 * k, ofs, cnt, 0xDEADBEEF, 0xFEEDFACE)
    if not tight:
        struct.pack_into("<Q", dump, 48, 0x1122334455667788)  # the run-time factory slot
    for i, (nm, h, _) in enumerate(entries):
        struct.pack_into("<II", dump, names_ofs + 8 * i, name_at[i], 0xABCD0000 + i)
        dump[hdr_ofs + 32 * i: hdr_ofs + 32 * i + 32] = h
        struct.pack_into("<QiIII", dump, rec_ofs + 24 * i, 0x5555AAAA5555AAAA, 77, recs[i][0], recs[i][1], 0xC0FFEE)
    dump[str_ofs:] = strings
    prefix = struct.pack("<4sIII", b"VeZ2", 2, 0x600DF00D, dump_size)
    body = prefix + bytes(dump)
    body += b"\0" * (pos - len(body))
    return bytearray(body + data), (names_ofs, hdr_ofs, rec_ofs, str_ofs)


def put(b, ofs, fmt, *v):
    struct.pack_into(fmt, b, ofs, *v)
    return b


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    refs = {}

    def save(name, texs, **kw):
        b, layout = build(texs, **kw)
        with open(os.path.join(out, name + ".vez2"), "wb") as f:
            f.write(b)
        for t in texs:
            refs[name + "." + t.name] = t.ref
        return b, layout

    # Every compression kind, both orders, a volume and an array that generate their mips, Oodle, no-name entry,
    # and a split texture whose part lives in the same pack.
    main_texs = [
        tex("plain*", 16, 8, 3, 1, lq=1, mq=2, uq=3),
        tex("rev_zlib*", 16, 8, 3, 2, "zlib", reverse=True),
        tex("lzma*", 8, 8, 4, 3, "lzma"),
        tex("zstd*", 32, 4, 2, 4, "zstd"),
        tex("vol*", 8, 8, 4, 5, flags=FLG_VOLUME | FLG_GENMIP_BOX, depth=4, store_levels=1),
        tex("arr*", 8, 8, 4, 6, flags=FLG_ARRAY | FLG_GENMIP_BOX, depth=3, store_levels=1),
        tex("oodle*", 8, 8, 1, 7, "oodle"),
        tex("same*", 4, 4, 3, 8, flags=FLG_SPLIT_HQ_PART, hq_levels=2),
        tex("same$hq*", 16, 16, 2, 9, "zstd"),
        tex("skip$tq*", 4, 4, 1, 10),
    ]
    good, layout = save("main", main_texs, extra_names=[None])
    # Its header cache, for a read-only image: the prefix and the index as the pack holds them.
    os.makedirs(os.path.join(out, "cache_src"), exist_ok=True)
    with open(os.path.join(out, "cache_src", "main.vez2cache.bin"), "wb") as f:
        f.write(good[:16 + struct.unpack_from("<I", good, 12)[0]])

    # Split textures across packs: base pack, part pack (one part generates its mips, one does not fit, one
    # has no base).
    save("split_base", [tex("s*", 8, 8, 4, 11, flags=FLG_SPLIT_HQ_PART, hq_levels=2, lq=1, uq=1),
                        tex("g*", 4, 4, 3, 12, flags=FLG_SPLIT_HQ_PART, hq_levels=2),
                        tex("m*", 8, 8, 4, 13, hq_levels=1),
                        tex("f*", 8, 8, 4, 24, hq_levels=1)])
    save("split_hq", [tex("s$hq*", 32, 32, 2, 14, "lzma", reverse=True),
                      tex("g$hq*", 16, 16, 2, 15, flags=FLG_GENMIP_BOX, store_levels=1),
                      tex("m$hq*", 32, 32, 1, 16),
                      tex("none$hq*", 16, 16, 2, 17),
                      tex("f$hq*", 32, 32, 2, 25)])
    # Data of b* starts 40000 bytes after a*'s end, c*'s 30000 after b*'s: two read ranges.
    save("gaps", [tex("a*", 8, 8, 1, 26), tex("b*", 8, 8, 1, 27), tex("c*", 8, 8, 1, 28)], gaps={"a*": 40000, "b*": 30000})
    # A split texture as a writer of split packs lays it out: the part's header carries the split flag.
    save("split2_base", [tex("t*", 8, 8, 4, 29, hq_levels=2)])
    save("split2_hq", [tex("t$hq*", 32, 32, 2, 30, "zstd", flags=FLG_SPLIT_HQ_PART)])
    # Array slices: three that fit (64 x 64, 2 levels), and one for each way a slice may not fit.
    save("arr_slices", [tex("sa*", 64, 64, 2, 31), tex("sb*", 64, 64, 2, 32, "zstd"), tex("sc*", 64, 64, 2, 33, "zlib"),
                        tex("more*", 64, 64, 3, 34), tex("fewer*", 64, 64, 1, 35), tex("small*", 32, 32, 2, 36),
                        tex("lin*", 64, 64, 2, 37, flags=FLG_LINEAR_SPACE), tex("hqd*", 64, 64, 2, 38, hq_levels=1),
                        tex("cube*", 64, 64, 2, 39, flags=FLG_CUBE, depth=0)])
    loose = tex("loose*", 64, 64, 2, 40)
    with open(os.path.join(out, "loose.dezo"), "wb") as f:
        f.write(loose.hdr + loose.data)
    refs["loose"] = loose.ref
    with open(os.path.join(out, "junk.dezo"), "wb") as f:
        f.write(b"NotDEZo!" * 8)
    save("only_orphans", [tex("orphan$hq*", 16, 16, 2, 18)])
    # The same names as main's first texture, for conflicts and patches.
    save("patch", [tex("plain*", 16, 8, 2, 19)])
    # A base 512x512 and parts of 2048x2048 with 2 levels (fits) and 1 level (does not).
    save("big_base", [Tex("big*", header(ARGB, 0, 512, 512, 1, bpp=32, hq_levels=2, mem_sz=16), b"\0" * 16, b""),
                      Tex("big1*", header(ARGB, 0, 512, 512, 1, bpp=32, hq_levels=1, mem_sz=16), b"\0" * 16, b"")])
    big_hq = [Tex("big$hq*", header(ARGB, 0, 2048, 2048, 2, bpp=32, mem_sz=16), b"\0" * 16, b""),
              Tex("big1$hq*", header(ARGB, 0, 2048, 2048, 1, bpp=32, mem_sz=16), b"\0" * 16, b"")]
    save("big_hq", big_hq)
    save("empty", [])
    # Replacements of split_base's "s*": one that fits its part, one that does not.
    save("patch_s", [tex("s*", 8, 8, 4, 22, flags=FLG_SPLIT_HQ_PART, hq_levels=2, lq=2, mq=1)])
    save("patch_s_small", [tex("s*", 4, 4, 3, 23)])
    # Headers as the patcher's tests write them (label, format and size only) in a tight index.
    save("tight", [Tex("t1*", header(ARGB, 0, 4, 4, 0), b"abcd", b"abcd"), Tex("t2*", header(ARGB, 0, 8, 8, 0), b"efgh", b"efgh")],
         tight=True)

    # Difference textures: "?S<base>" names the base, whose managed name is "<base>*". b* keeps its level 0 in
    # system memory and precedes its diff d1 in the file; zb* (the same base) follows its diff a; nc* keeps no
    # copy; nobase is not in the pack; s names itself, p and r each other.
    os.makedirs(os.path.join(out, "diff_src"), exist_ok=True)
    paired = paired_fixture(os.path.join(out, "diff_src"))

    def dz(name, fixture, drop_flags=0):
        d, r = paired[fixture]
        h = bytearray(d[:32])
        struct.pack_into("<I", h, 8, struct.unpack_from("<I", h, 8)[0] & ~drop_flags)
        return Tex(name, bytes(h), d[32:], r)

    save("diff", [dz("b*", "paired_base"), dz("d1*?Sb", "paired_diff_bc1"), dz("a*?Szb", "paired_diff_bc3"),
                  dz("zb*", "paired_base"), dz("nc*", "paired_base", FLG_KEEP_SYSMEM_COPY), dz("x*?Snc", "paired_diff_bc1"),
                  dz("n*?Snobase", "paired_diff_bc1"), dz("s*?Ss", "paired_diff_bc1"), dz("p*?Sr", "paired_diff_bc1"),
                  dz("r*?Sp", "paired_diff_bc1")])

    for name, data in refs.items():
        if data:
            with open(os.path.join(out, name.replace("*", "").replace("$", "_").replace("?", "_") + ".ref"), "wb") as f:
                f.write(data)

    # Broken packs: each one fault in a copy of main.
    names_ofs, hdr_ofs, rec_ofs, str_ofs = layout
    dump_size = struct.unpack_from("<I", good, 12)[0]
    n = struct.unpack_from("<I", good, 16 + 4)[0]
    last_rec = 16 + rec_ofs + 24 * (n - 1)
    broken = {
        "short_prefix": bytes(good[:10]),
        "short_index": bytes(good[:16 + dump_size // 2]),
        "bad_label": bytes(put(bytearray(good), 0, "<I", 0x325A6557)),
        "bad_version": bytes(put(bytearray(good), 4, "<I", 3)),
        "huge_index": bytes(put(bytearray(good), 12, "<I", 0xFFFFFFF0)),
        "tiny_index": bytes(put(bytearray(good), 12, "<I", 40)),
        "count_mismatch": bytes(put(bytearray(good), 16 + 16 + 4, "<I", n - 1)),
        "names_outside": bytes(put(bytearray(good), 16, "<I", dump_size - 8)),
        "records_outside": bytes(put(bytearray(good), 16 + 32, "<I", 0xFFFFFFF0)),
        "name_outside": bytes(put(bytearray(good), 16 + names_ofs + 8, "<I", dump_size + 100)),
        "unsorted": bytes(put(bytearray(good), 16 + names_ofs + 8, "<I",
                              struct.unpack_from("<I", good, 16 + names_ofs + 8 * (n - 1))[0])),
        "data_past_end": bytes(put(bytearray(good), last_rec + 12, "<I", len(good) - 4)),
        "data_wraps": bytes(put(bytearray(good), last_rec + 12, "<II", 0xFFFFFF00, 0x200)),
        "levels_17": bytes(put(bytearray(good), 16 + hdr_ofs + 32 * 1 + 16, "<B", 17)),
        "memsz_over_record": bytes(put(bytearray(good), 16 + hdr_ofs + 32 * 1 + 24, "<I", 0x7FFF0000)),
    }
    # The unended name: the last name runs to the index's end without a NUL.
    b = bytearray(good)
    b[16 + dump_size - 1] = ord("x")
    broken["name_unended"] = bytes(b)
    # A sound index over broken packed data.
    b = bytearray(good)
    ofs, size = struct.unpack_from("<II", good, last_rec + 12)
    b[ofs + 6: ofs + size] = b"\xff" * (size - 6)
    broken["zstd_data"] = bytes(b)
    for name, data in broken.items():
        with open(os.path.join(out, "bad_" + name + ".vez2"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
