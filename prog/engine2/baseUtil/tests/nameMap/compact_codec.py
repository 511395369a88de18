# Independent codec of the compact hashed name-map form, used as an oracle by the tests.
#   encode <B> <le|be> <names.hex> <out.bin>   names one per line in hex
#   decode <le|be> <in.bin> <out.hex>          writes the bucket count, then the names in stream order
import struct
import sys


def djb2(b):
    h = 5381
    for c in b:
        h = (h * 33 + c) & 0xFFFFFFFF
    return h


def prefix(n):
    if n < 0x80:
        return bytes([n])
    if n < 0x4000:
        return bytes([0x80 | (n >> 8), n & 0xFF])
    return bytes([0xC0 | (n >> 16), (n >> 8) & 0xFF, n & 0xFF])


def encode(nbuckets, le, names):
    buckets = [[] for _ in range(nbuckets)]
    for n in names:
        b = buckets[djb2(n) % nbuckets]
        if n not in b:
            b.append(n)
    total = sum(len(b) for b in buckets)
    e = '<' if le else '>'
    code = 0 if total == 0 else 1 if total < 256 else 2 if total < 65536 else 3
    out = struct.pack(e + 'H', nbuckets | (code << 14))
    if code == 0:
        out += b'\0\0'
        return out
    out += struct.pack(e + {1: 'B', 2: 'H', 3: 'I'}[code], total)
    for b in buckets:
        for n in b:
            out += prefix(len(n)) + n
    out += b'\0' * (-len(out) % 4)
    return out


def decode(le, data):
    e = '<' if le else '>'
    (hdr,) = struct.unpack_from(e + 'H', data, 0)
    code, nb = hdr >> 14, hdr & 0x3FFF
    if code == 0:
        return nb, []
    fmt = {1: 'B', 2: 'H', 3: 'I'}[code]
    (total,) = struct.unpack_from(e + fmt, data, 2)
    pos = 2 + struct.calcsize(fmt)
    names = []
    for _ in range(total):
        b0 = data[pos]
        if b0 < 0x80:
            n, pos = b0, pos + 1
        elif b0 & 0xC0 == 0x80:
            n, pos = ((b0 & 0x3F) << 8) | data[pos + 1], pos + 2
        else:
            n, pos = ((b0 & 0x3F) << 16) | (data[pos + 1] << 8) | data[pos + 2], pos + 3
        names.append(data[pos:pos + n])
        pos += n
    assert pos + (-pos % 4) == len(data), "padding"
    return nb, names


def main():
    if sys.argv[1] == 'encode':
        nb, le = int(sys.argv[2]), sys.argv[3] == 'le'
        with open(sys.argv[4]) as f:
            names = [bytes.fromhex(l.strip()) for l in f if l.strip() != '' or l == '\n']
        with open(sys.argv[5], 'wb') as f:
            f.write(encode(nb, le, names))
    else:
        le = sys.argv[2] == 'le'
        with open(sys.argv[3], 'rb') as f:
            nb, names = decode(le, f.read())
        with open(sys.argv[4], 'w') as f:
            f.write('%d\n' % nb)
            for n in names:
                f.write(n.hex() + '\n')


main()
