"""The lossy layer of the ZAF model: frames of the block cosine and lapped transforms, key and
difference frames, written from chosen symbols, tables, parameters and motion tables.

Fixture format (one case after another):
  lossy NAME
  info HEX            the 68-byte image information
  depth BITS          the target's bits per pixel
  refs N              0: difference frames predict from the target itself; 1 or 2 references
  frame FLAGS HEADER  decode flags and the four header bytes
  quant HEX           the 128 quantisation entries
  params HEX          two parameters per macroblock of the grid
  types HEX           motion types (frame option bit 0 only)
  vectors HEX         stored motion vector bytes (frame option bit 0 only)
  symbols HEX         every grid row's symbols, one row after another
  pixels HEX          the target's rows after the frame, in coded row order
  end-frame
  end
  block KIND FLAGS COUNT   KIND dct or lot; COUNT blocks decoded one after another (lot: with one
  in HEX                   horizontal and one vertical state, both starting at zero)
  out HEX                  int16 little-endian values
  end
"""
import os
import random
import struct

T = [
    [16385, 16069, 15137, 13623, 11585, 9103, 6271, 3197],
    [16385, 13623, 6271, -3196, -11585, -16069, -15137, -9102],
    [16385, 9103, -6270, -16069, -11585, 3197, 15137, 13623],
    [16385, 3197, -15137, -9102, 11585, 13623, -6270, -16069],
    [16385, -3196, -15137, 9103, 11585, -13623, -6270, 16069],
    [16385, -9102, -6270, 16069, -11585, -3196, 15137, -13623],
    [16385, -13623, 6271, 3197, -11585, 16069, -15137, 9103],
    [16385, -16069, 15137, -13623, 11585, -9102, 6271, -3196],
]


def zigzag():
    order = []
    for d in range(15):
        cells = [(r, d - r) for r in range(8) if 0 <= d - r < 8]
        if d % 2 == 0:
            cells.reverse()
        order.extend(r * 8 + c for r, c in cells)
    return order


ZIGZAG = zigzag()


def i32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def sh(v, s):
    """A sum taken modulo 2^32 and shifted arithmetically."""
    return i32(v) >> s


def sat(v):
    return max(-32768, min(32767, v))


def sbyte(b):
    return b - 256 if b >= 128 else b


def idct(x, s1, s2, reduced):
    if reduced:
        x = [x[i] if (i // 8) < 4 and (i % 8) < 4 else 0 for i in range(64)]
    a = [[sat(sh(sum(x[i * 8 + k] * T[r][k] for k in range(8)), s1)) for i in range(8)] for r in range(8)]
    y = [[sat(sh(sum(a[i][k] * T[r][k] for k in range(8)), s2)) for i in range(8)] for r in range(8)]
    return [y[r][c] for r in range(8) for c in range(8)]


def lot(x, h, v, reduced):
    x = list(x)
    for u in range(8):
        x1, x3, x5, x7 = x[8 + u], x[24 + u], x[40 + u], x[56 + u]
        t = sh(7931 * x5 + 31794 * x7, 11)
        x[56 + u] = sat(sh(7931 * x7 - 31794 * x5, 13))
        a = x3 << 4
        w = sh(15103 * a + 29080 * t, 15)
        x[40 + u] = sat(sh(15103 * t - 29080 * a, 17))
        b = x1 << 4
        x[8 + u] = sat(sh(22236 * b + 24068 * w, 17))
        x[24 + u] = sat(sh(22236 * w - 24068 * b, 17))
    for p in range(4):
        for u in range(8):
            e, o = 4 * x[16 * p + u], x[16 * p + 8 + u]
            s, d = e + o, e - o
            prev = v[16 * p + u]
            v[16 * p + u] = sat(s)
            x[16 * p + u] = sat(prev + d)
            x[16 * p + 8 + u] = sat(prev - d)
    for r in range(8):
        q = x[8 * r:8 * r + 8]
        t = sh(7931 * q[5] + 31794 * q[7], 15)
        q[7] = sat(sh(7931 * q[7] - 31794 * q[5], 15))
        w = sh(15103 * q[3] + 29080 * t, 15)
        q[5] = sat(sh(15103 * t - 29080 * q[3], 15))
        n = sh(22236 * q[1] + 24068 * w, 15)
        q[3] = sat(sh(22236 * w - 24068 * q[1], 15))
        q[1] = sat(n)
        for k in range(4):
            e, o = q[2 * k], q[2 * k + 1]
            s, d = e + o, e - o
            prev = h[8 * r + 2 * k]
            h[8 * r + 2 * k] = sat(s)
            q[2 * k] = sat((prev + d) >> 1)
            q[2 * k + 1] = sat((prev - d) >> 1)
        x[8 * r:8 * r + 8] = q
    return idct(x, 16, 17, reduced)


def factors(q, p):
    e = (p >> 1) + 3
    out = []
    for entry in q:
        v = entry + 1
        if e >= 0:
            v = (v << e) if e < 32 else 0
            v &= 0xFFFFFFFF
            if p & 1:
                v += v >> 1
        else:
            if p & 1:
                v += v >> 1
            v = v >> -e if -e < 32 else 0
        out.append(v & 0xFFFF)
    return out


class Layout:
    def __init__(self, channels, half):
        self.channels, self.half = channels, half
        if channels == 1:
            self.count = 4
        elif half:
            self.count = 6 if channels == 3 else 10
        else:
            self.count = 4 * channels

    def place(self, b):
        """(plane, quadrant or None, table, horizontal state, vertical state) of block b."""
        if self.half and b == 4:
            return 1, None, 1, 2, 2
        if self.half and b == 5:
            return 2, None, 1, 4, 4
        if self.half and b >= 6:
            plane, quad = 3, b - 6
        else:
            plane, quad = b // 4, b % 4
        return plane, quad, 1 if plane in (1, 2) else 0, 2 * plane + quad // 2, 2 * plane + quad % 2

    def dc_groups(self):
        groups = [(0, [1, 2, 3])]
        if not self.half:
            for g in range(4, self.count, 4):
                groups.append((g, [g + 1, g + 2, g + 3]))
        elif self.count == 10:
            groups.append((6, [7, 8, 9]))
        return groups


def clamp(v, lo, hi):
    return lo if v < lo else hi if v > hi else v


def avg(a, b):
    return (a + b + 1) >> 1


class Frame:
    pass


def decode_frame(case, frame, target, refs):
    """Runs the frame over the target (rows of pixel byte lists, coded order); refs: the first and
    second references (None for none, 'self' for the target)."""
    w, hgt = case.width, case.height
    channels, half, bpp = case.channels, case.half, case.depth // 8
    lay = Layout(channels, half)
    flags = frame.flags
    if flags & 0x200:
        flags &= ~0x100
    reduced = bool(flags & 0x100)
    diff = bool(flags & 2)
    lapped = case.transform == 5 and frame.header[2] != 1
    mx, my = -(-w // 16), -(-hgt // 16)
    gx, gy = mx + (1 if lapped else 0), my + (1 if lapped else 0)
    # Motion records.
    records = None
    if diff and channels > 1:
        n = mx * my
        if frame.header[1] & 1:
            types, vec = list(frame.types), [list(frame.vectors[4 * k:4 * k + 4]) for k in range(n)]
        else:
            types, vec = [1] * n, [[0] * 4 for _ in range(n)]
        for i in range(1, my):
            for j in range(mx):
                vec[i * mx + j] = [(a + b) & 255 for a, b in zip(vec[i * mx + j], vec[(i - 1) * mx + j])]
        for i in range(my):
            for j in range(1, mx):
                vec[i * mx + j] = [(a + b) & 255 for a, b in zip(vec[i * mx + j], vec[i * mx + j - 1])]
        first = refs[0] if refs[0] is not None else "self"
        second = refs[1]
        records = []
        for i in range(my):
            for j in range(mx):
                t = types[i * mx + j]
                d = [sbyte(b) for b in vec[i * mx + j]]
                rec = []
                for use, dx, dy, ref in ((t in (1, 2), d[0], d[1], first), (t in (255, 2), d[2], d[3], second)):
                    if not use or ref is None:
                        rec.append(None)
                        continue
                    x1, y1 = 16 * j + (dx >> 1), 16 * i + (dy >> 1)
                    if x1 < 0 or y1 < 0 or x1 + 16 > w or y1 + 16 > hgt:
                        x1, y1 = 16 * j, 16 * i
                    rec.append((ref, x1, y1, (dy & 1) * 2 + (dx & 1)))
                records.append(rec)
    vstate = [[[0] * 64 for _ in range(8)] for _ in range(gx)]
    sym = frame.symbols
    per = 64 * lay.count
    for i in range(gy):
        hstate = [[0] * 64 for _ in range(8)]
        planes = [[[0] * (16 * mx) for _ in range(16)] for _ in range(4)]
        for j in range(gx):
            s = sym[(i * gx + j) * per:(i * gx + j + 1) * per]
            params = frame.params[2 * (i * gx + j):2 * (i * gx + j) + 2]
            tables = [factors(frame.quant[64 * k:64 * k + 64], sbyte(params[k])) for k in range(2)]
            dc = list(s[:lay.count])
            if not lapped:
                for base, others in lay.dc_groups():
                    for b in others:
                        dc[b] = (dc[b] + dc[base]) & 255
            blocks = []
            for b in range(lay.count):
                plane, quad, table, hs, vs = lay.place(b)
                coef = [0] * 64
                for k in range(64):
                    v = sbyte(dc[b] if k == 0 else s[k * lay.count + b])
                    coef[ZIGZAG[k]] = sat((v * tables[table][k]) >> 3)
                if lapped:
                    out = lot(coef, hstate[hs], vstate[j][vs], reduced)
                else:
                    out = idct(coef, 14, 16, reduced)
                blocks.append(out)
            cj, ci = (j - 1, i - 1) if lapped else (j, i)
            if cj < 0 or ci < 0:
                continue
            for b in range(lay.count):
                plane, quad, _, _, _ = lay.place(b)
                signed = plane in (1, 2) or diff
                c = [clamp(v, -128, 127) if signed else clamp(v, 0, 255) for v in blocks[b]]
                if quad is not None:
                    for y in range(8):
                        for x in range(8):
                            planes[plane][(quad // 2) * 8 + y][16 * cj + (quad % 2) * 8 + x] = c[8 * y + x]
                    continue
                for y in range(16):
                    if reduced:
                        r = c[8 * (y // 2):8 * (y // 2) + 8]
                    elif y % 2 == 0:
                        r = c[8 * (y // 2):8 * (y // 2) + 8]
                    elif y == 15:
                        r = c[56:64]
                    else:
                        r = [avg(c[8 * ((y - 1) // 2) + m], c[8 * ((y + 1) // 2) + m]) for m in range(8)]
                    for m in range(8):
                        planes[plane][y][16 * cj + 2 * m] = r[m]
                        planes[plane][y][16 * cj + 2 * m + 1] = r[m] if reduced else avg(r[max(m - 1, 0)], r[m])
        if lapped and i == 0:
            continue
        mrow = i - 1 if lapped else i
        for y in range(min(16, hgt - 16 * mrow)):
            ty = 16 * mrow + y
            row = target[ty]
            if channels == 1:
                for x in range(w):
                    v = planes[0][y][x]
                    row[x] = clamp(row[x] + 2 * v, 0, 255) if diff else v
                continue
            if diff:
                for j in range(mx):
                    count = min(16, w - 16 * j)
                    narrow = count < 16
                    preds = []
                    for src in records[mrow * mx + j]:
                        if src is None:
                            preds.append(None)
                            continue
                        ref, x1, y1, mode = src
                        image = target if ref == "self" else ref
                        if reduced or narrow:
                            mode = 0
                        sy = y1 + y
                        qy = min(sy + 1, hgt - 1)
                        px = []
                        for k in range(count):
                            xa, xb = x1 + k, min(x1 + k + 1, w - 1)
                            pix = []
                            for c in range(bpp):
                                a = image[sy][xa * bpp + c]
                                if mode == 0:
                                    v = a
                                elif mode == 1:
                                    v = avg(a, image[sy][xb * bpp + c])
                                elif mode == 2:
                                    v = avg(a, image[qy][xa * bpp + c])
                                else:
                                    v = avg(avg(a, image[sy][xb * bpp + c]),
                                            avg(image[qy][xa * bpp + c], image[qy][xb * bpp + c]))
                                pix.append(v)
                            px.extend(pix)
                        preds.append(px)
                    a, b = preds
                    if a is None and b is None:
                        out = [0] * (count * bpp)
                    elif a is not None and b is not None:
                        out = [(p >> 1) + (q >> 1) if narrow else avg(p, q) for p, q in zip(a, b)]
                    else:
                        out = a if a is not None else b
                    row[16 * j * bpp:(16 * j + count) * bpp] = out
            for x in range(w):
                l, cb, cr = planes[0][y][x], planes[1][y][x], planes[2][y][x]
                bgr = [l + ((7 * cb) >> 2), l - ((3 * cb + 6 * cr) >> 3), l + ((3 * cr) >> 1)]
                if diff:
                    for c in range(3):
                        row[x * bpp + c] = clamp(row[x * bpp + c] + 2 * clamp(bgr[c], -128, 127), 0, 255)
                    if case.alpha:
                        row[x * bpp + 3] = clamp(row[x * bpp + 3] + 2 * planes[3][y][x], 0, 255)
                else:
                    for c in range(3):
                        row[x * bpp + c] = clamp(bgr[c], 0, 255)
                    if case.alpha:
                        row[x * bpp + 3] = planes[3][y][x] & 255


class LossyCase:
    def __init__(self, name, width, height, channels, half, transform, depth, refs=1):
        self.name, self.width, self.height = name, width, abs(height)
        self.signed_height = height
        self.channels, self.half, self.transform, self.depth, self.refs = channels, half, transform, depth, refs
        self.alpha = channels == 4 and depth == 32
        self.frames = []

    def info(self):
        fmt = 2 if self.channels == 1 else (0x4000001 if self.channels == 4 else 1)
        bits = 8 if self.channels == 1 else self.depth
        sampling = 0x40101 if self.half else 0x40404
        return struct.pack("<IIiIiiIII16sI12s", 0x20100, self.transform, -4, fmt, self.width, self.signed_height,
                           bits, 0, sampling, b"", 3, b"")

    def write(self, out):
        out.write("lossy %s\n" % self.name)
        out.write("info %s\n" % self.info().hex())
        out.write("depth %d\n" % self.depth)
        out.write("refs %d\n" % self.refs)
        for f in self.frames:
            out.write("frame %x %s\n" % (f.flags, bytes(f.header).hex()))
            for key in ("quant", "params", "types", "vectors", "symbols"):
                value = getattr(f, key, None)
                if value is not None:
                    out.write("%s %s\n" % (key, bytes(value).hex()))
            out.write("pixels %s\n" % b"".join(bytes(r) for r in f.pixels).hex())
            out.write("end-frame\n")
        out.write("end\n")


def random_frame(rnd, case, flags, options=0, override=0, strong=False):
    f = Frame()
    f.flags, f.header = flags, [40, options, override, 0]
    lapped = case.transform == 5 and override != 1
    mx, my = -(-case.width // 16), -(-case.height // 16)
    gx, gy = mx + lapped, my + lapped
    lay = Layout(case.channels, case.half)
    diff = bool(flags & 2)
    f.quant = [rnd.randrange(256) if strong else rnd.randrange(4, 40) for _ in range(128)]
    f.params = [(rnd.randrange(-128, 128) if strong else rnd.randrange(-4, 5)) & 255 for _ in range(2 * gx * gy)]
    syms = []
    for _ in range(gx * gy):
        for k in range(64):
            for b in range(lay.count):
                if strong:
                    v = rnd.randrange(256)
                elif k == 0:
                    v = rnd.randrange(-20, 20) & 255 if diff else rnd.randrange(256)
                elif k < 10 and rnd.random() < 0.4:
                    v = rnd.randrange(-12, 13) & 255
                else:
                    v = 0
                syms.append(v)
    f.symbols = syms
    if options & 1:
        f.types = [rnd.choice((0, 1, 1, 2, 255)) for _ in range(mx * my)]
        vec = []
        for _ in range(mx * my):
            for _ in range(4):
                vec.append(rnd.choice((0, 0, 1, 2, 3, 255, 254, 253, 127, 129)))
        f.vectors = vec
    return f


def build(case, rnd, plans):
    """plans: (flags, options, override, strong) per frame; the first frame starts from zeros."""
    bpp = case.depth // 8
    previous = []
    current = [[0] * (case.width * bpp) for _ in range(case.height)]
    for flags, options, override, strong in plans:
        f = random_frame(rnd, case, flags, options, override, strong)
        target = [list(r) for r in current]
        refs = [None, None]
        if flags & 2:
            if case.refs >= 1:
                refs[0] = previous[-1]
            if case.refs >= 2 and len(previous) >= 2:
                refs[1] = previous[-2]
        decode_frame(case, f, target, refs)
        f.pixels = target
        case.frames.append(f)
        previous.append([list(r) for r in target])
        current = target
    return case


def cases(rnd):
    out = []
    key = (0x400, 0, 0, False)
    for transform in (1, 5):
        for half in (False, True):
            for channels, depth in ((1, 8), (3, 24), (3, 32), (4, 32)):
                name = "t%d-%s-c%d-%d" % (transform, "420" if half else "444", channels, depth)
                c = LossyCase(name, 40, 23, channels, half, transform, depth, refs=1)
                out.append(build(c, rnd, [key, (0x402, 1, 0, False), (0x402, 0, 0, False)]))
    # Two references, reduced and full detail, a transform override, the wrap of large values.
    for transform in (1, 5):
        c = LossyCase("t%d-two-refs" % transform, 35, 33, 3, True, transform, 32, refs=2)
        out.append(build(c, rnd, [key, (0x402, 1, 0, False), (0x402, 1, 0, False), (0x502, 1, 0, False)]))
        c = LossyCase("t%d-detail" % transform, 24, 17, 4, False, transform, 32)
        out.append(build(c, rnd, [(0x500, 0, 0, False), (0x700, 0, 0, False), (0x400, 0, 1, False),
                                  (0x400, 0, 0, False)]))
        c = LossyCase("t%d-strong" % transform, 16, 16, 3, False, transform, 24)
        out.append(build(c, rnd, [(0x400, 0, 0, True), (0x402, 1, 0, True)]))
        c = LossyCase("t%d-self" % transform, 33, 20, 3, False, transform, 24, refs=0)
        out.append(build(c, rnd, [key, (0x402, 1, 0, False)]))
        c = LossyCase("t%d-bottom-up" % transform, 21, -18, 3, True, transform, 24)
        out.append(build(c, rnd, [key, (0x402, 1, 0, False)]))
    return out


def block_cases(rnd):
    out = []
    for kind in ("dct", "lot"):
        for flags in (0, 0x100):
            blocks = []
            for n in range(12):
                if n % 3 == 0:
                    b = [rnd.choice((-32768, -32767, 32767, 32766, rnd.randrange(-32768, 32768))) for _ in range(64)]
                elif n % 3 == 1:
                    b = [rnd.randrange(-2048, 2048) for _ in range(64)]
                else:
                    b = [rnd.randrange(-64, 64) if rnd.random() < 0.3 else 0 for _ in range(64)]
                blocks.append(b)
            h, v = [0] * 64, [0] * 64
            outs = [idct(b, 14, 16, flags & 0x100) if kind == "dct" else lot(b, h, v, flags & 0x100) for b in blocks]
            out.append((kind, flags, blocks, outs))
    return out


def main(argv):
    rnd = random.Random(3021)
    all_cases = cases(rnd)
    with open(argv[0], "w") as f:
        for c in all_cases:
            c.write(f)
        for kind, flags, blocks, outs in block_cases(rnd):
            f.write("block %s %x %d\n" % (kind, flags, len(blocks)))
            f.write("in %s\n" % b"".join(struct.pack("<64h", *b) for b in blocks).hex())
            f.write("out %s\n" % b"".join(struct.pack("<64h", *b) for b in outs).hex())
            f.write("end\n")
    return 0
