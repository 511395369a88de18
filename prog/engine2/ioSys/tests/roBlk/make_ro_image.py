#!/usr/bin/python3
"""Writes read-only block images for the tests to stdout, laid out with struct."""
import struct
import sys

T_STR, T_INT, T_REAL, T_P2, T_P3, T_P4, T_IP2, T_IP3, T_BOOL, T_COLOR, T_TM, T_I64 = range(1, 13)
GARBAGE8 = b"\xee" * 8


class Block:
    def __init__(self, name, params=(), children=(), own_table=True):
        self.name, self.params, self.children, self.own_table = name, list(params), list(children), own_table


def value_bytes(ptype, v):
    if ptype == T_STR:
        return v.encode() + b"\0"
    fmt = {T_P2: "<2f", T_P3: "<3f", T_P4: "<4f", T_IP2: "<2i", T_IP3: "<3i", T_TM: "<12f", T_I64: "<q"}[ptype]
    return struct.pack(fmt, *(v if isinstance(v, (list, tuple)) else [v]))


def word(ptype, v):
    if ptype == T_INT:
        return struct.pack("<i", v)
    if ptype == T_REAL:
        return struct.pack("<f", v)
    if ptype == T_BOOL:
        return struct.pack("<I", 0xABCDEF00 | (1 if v else 0))  # only the low byte counts
    if ptype == T_COLOR:
        return struct.pack("<I", v)
    return None


def build(root, extra_names=()):
    names = set(extra_names)
    order, queue = [root], [root]
    while queue:
        b = queue.pop(0)
        if b.name is not None:
            names.add(b.name)
        for p in b.params:
            names.add(p[0])
        queue.extend(b.children)
    names = sorted(names, key=lambda s: s.encode())
    ids = {n: i for i, n in enumerate(names)}

    # block records: root first, then each block's children as one consecutive run (breadth first)
    rec_ofs, child_ofs, nxt = {id(root): 0}, {}, 48
    queue = [root]
    while queue:
        b = queue.pop(0)
        child_ofs[id(b)] = nxt if b.children else 0x7777
        for c in b.children:
            rec_ofs[id(c)] = nxt
            nxt += 48
        queue.extend(b.children)
    table = nxt
    entries = table + 16
    params_at = entries + 8 * len(names)
    param_ofs, cur, blocks = {}, params_at, []
    queue = [root]
    while queue:
        b = queue.pop(0)
        blocks.append(b)
        param_ofs[id(b)] = cur if b.params else 0x5555
        cur += 8 * len(b.params)
        queue.extend(b.children)
    data = bytearray()
    data_at = cur

    def put(raw):
        at = data_at + len(data)
        data.extend(raw)
        while len(data) % 4:
            data.append(0)
        return at

    name_ofs = [put(n.encode() + b"\0") for n in names]
    param_bytes = bytearray()
    for b in blocks:
        for (n, t, v) in b.params:
            w = word(t, v)
            if w is None:
                w = struct.pack("<i", put(value_bytes(t, v)) - table)
            param_bytes += w + struct.pack("<HH", ids[n], t)

    img = bytearray(data_at) + data
    for b in blocks:
        o = rec_ofs[id(b)]
        rec = struct.pack("<Ii", param_ofs[id(b)], len(b.params)) + GARBAGE8
        rec += struct.pack("<Ii", child_ofs[id(b)], len(b.children)) + GARBAGE8
        rec += struct.pack("<i", table if b.own_table else -1) + b"\xee" * 4
        rec += struct.pack("<ii", ids[b.name] if b.name is not None else -1, 0)
        img[o:o + 48] = rec
    img[table:table + 16] = struct.pack("<Ii", entries, len(names)) + GARBAGE8
    for i, o in enumerate(name_ofs):
        img[entries + 8 * i:entries + 8 * i + 8] = struct.pack("<i", o) + b"\xee" * 4
    img[params_at:params_at + len(param_bytes)] = param_bytes
    return bytes(img)


def scenario(name):
    if name == "tree":
        leaf = Block("leaf", [("v", T_I64, -5000000000), ("s", T_STR, "deep text")])
        a1 = Block("a", [("x", T_INT, 1), ("x", T_INT, 2), ("r", T_REAL, 0.25)], [leaf])
        a2 = Block("a", [("p2", T_P2, (1.5, -2)), ("ip3", T_IP3, (1, 2, 3))])
        b = Block("b", [("on", T_BOOL, True), ("off", T_BOOL, False), ("c", T_COLOR, 0x80102030)],
                  [Block("empty", [], [])])
        root = Block(None, [
            ("name", T_STR, "root text"), ("x", T_INT, -7), ("p3", T_P3, (1, 2, 3)),
            ("p4", T_P4, (1, 2, 3, 4)), ("ip2", T_IP2, (-1, 9)), ("tm", T_TM, list(range(12))),
            ("x", T_INT, 8),
        ], [a1, b, a2])
        return build(root)
    if name == "one_name":
        return build(Block(None, [("only", T_INT, 3)], [Block("only", [], [], own_table=False)]))
    if name == "zero_counts":
        return build(Block(None, [], []), extra_names=["n"])
    if name == "dup_types":
        return build(Block(None, [("k", T_INT, 1), ("k", T_STR, "two"), ("z", T_INT, 5)]))
    if name == "bad_type":
        img = bytearray(build(Block(None, [("a", T_INT, 1), ("b", T_INT, 2), ("c", T_INT, 3)])))
        params = struct.unpack_from("<I", img, 0)[0]
        struct.pack_into("<H", img, params + 8 + 6, 13)  # second param: an unknown type
        struct.pack_into("<H", img, params + 16 + 6, 0)  # third: type 0
        return bytes(img)
    raise SystemExit("unknown scenario " + name)


if __name__ == "__main__":
    sys.stdout.buffer.write(scenario(sys.argv[1]))
