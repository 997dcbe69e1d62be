#!/usr/bin/env python3
"""A model of the image operations (depth and colour-space conversion, tone tables, alpha planes,
doubling, pixel compositing) written from their stated formulas with numpy. It makes random fixture
images and the results the operations must give, for the graphics tests to compare byte for byte.

    buffers.py cases <file>          every case of every operation, in the case format below
    buffers.py cube <function> <processor flags> <file>
                                     the conversion of every 24-bit pixel (the fourth byte set to a
                                     pattern) by one pixel function, as little-endian 32-bit words

Case file, little-endian: u32 count, then per case: text name, text operation, u32 n, n x i64
parameters (the first is the processor flag word), u32 m, m images before the operation, i32 result,
m images after it. Text: u32 length and bytes. Image: u32 present (0: none); u32 format, i32 bits,
i32 width, i32 height, u32 key, i32 palette count (-1: no palette), that many u32 entries, u32
flipped (rows bottom-up in memory), then the rows, (width x bits + 7) / 8 bytes each, row 0 first.
"""
import struct
import sys

import numpy as np

SSE = 8
COLOR, GREY, LUMA, LIGHT = 1, 2, 4, 6
PALETTED, KEYED, ALPHA = 0x1000000, 0x2000000, 0x4000000
NEAREST_DITHER_START = 0x2545F491
M32 = 0xFFFFFFFF

rng = np.random.RandomState(2027)


def tdiv(a, b):
    """Division truncating toward zero, elementwise, with the remainder of the same sign as a."""
    a = np.asarray(a, dtype=np.int64)
    b = np.asarray(b, dtype=np.int64)
    q = np.abs(a) // np.abs(b)
    q = np.where((a < 0) != (b < 0), -q, q)
    return q, a - q * b


def rdiv(a, b):
    """a / b truncated, plus 1 when the remainder exceeds b / 2."""
    q, r = tdiv(a, b)
    return q + (r > np.asarray(b) // 2)


def sround(a, n):
    """a >> n (arithmetic) plus the last bit shifted out."""
    a = np.asarray(a, dtype=np.int64)
    return (a >> n) + ((a >> (n - 1)) & 1)


def clamp(v, lo=0, hi=255):
    return np.minimum(np.maximum(v, lo), hi)


class Image:
    def __init__(self, fmt, bits, width, height, pixels=None, palette=None, key=0, flipped=False):
        self.format, self.bits, self.width, self.height = fmt, bits, width, height
        self.key, self.flipped = key, flipped
        self.palette = None if palette is None else np.array(palette, dtype=np.uint32)
        if pixels is None:
            limit = (1 << bits) if bits < 32 else (1 << 32)
            pixels = rng.randint(0, limit, size=(height, width), dtype=np.uint64)
        self.pixels = np.array(pixels, dtype=np.uint64).reshape(height, width)

    def copy(self):
        return Image(self.format, self.bits, self.width, self.height, self.pixels.copy(),
                     None if self.palette is None else self.palette.copy(), self.key, self.flipped)

    def channel(self, k):
        return ((self.pixels >> np.uint64(8 * k)) & np.uint64(255)).astype(np.int64)

    def set_channels(self, channels, keep_fourth=False):
        value = np.zeros((self.height, self.width), dtype=np.uint64)
        for k, c in enumerate(channels):
            value |= (np.asarray(c, dtype=np.int64).astype(np.uint64) & np.uint64(255)) << np.uint64(8 * k)
        mask = np.uint64((1 << self.bits) - 1)
        self.pixels = value & mask

    def rows(self):
        out = bytearray()
        for y in range(self.height):
            row = self.pixels[y]
            if self.bits >= 8:
                n = self.bits // 8
                data = np.zeros((self.width, n), dtype=np.uint8)
                for k in range(n):
                    data[:, k] = (row >> np.uint64(8 * k)) & np.uint64(255)
                out += data.tobytes()
            else:
                per = 8 // self.bits
                packed = bytearray((self.width * self.bits + 7) // 8)
                for x in range(self.width):
                    shift = 8 - self.bits * (x % per + 1)
                    packed[x // per] |= int(row[x]) << shift
                out += packed
        return bytes(out)

    def encode(self):
        count = -1 if self.palette is None else len(self.palette)
        head = struct.pack('<IIiiiIi', 1, self.format, self.bits, self.width, self.height, self.key, count)
        pal = b'' if self.palette is None else self.palette.astype('<u4').tobytes()
        return head + pal + struct.pack('<I', 1 if self.flipped else 0) + self.rows()


def encode(image):
    return struct.pack('<I', 0) if image is None else image.encode()


def text(s):
    b = s.encode()
    return struct.pack('<I', len(b)) + b


cases = []


def add(name, op, params, before, result, after):
    assert len(before) == len(after)
    blob = text(name) + text(op) + struct.pack('<I', len(params))
    blob += b''.join(struct.pack('<q', int(p)) for p in params)
    blob += struct.pack('<I', len(before)) + b''.join(encode(i) for i in before)
    blob += struct.pack('<i', result) + b''.join(encode(i) for i in after)
    cases.append(blob)


def random_palette(count):
    return rng.randint(0, 1 << 24, size=count, dtype=np.uint64).astype(np.uint32)


# ---- colour-space pixel conversions (words 0xAARRGGBB; the fourth byte is kept) ----

def split(p):
    p = np.asarray(p, dtype=np.int64)
    return p & 255, (p >> 8) & 255, (p >> 16) & 255, (p >> 24) & 255


def join(b0, b1, b2, b3):
    return ((np.asarray(b0, np.int64) & 255) | (np.asarray(b1, np.int64) & 255) << 8 |
            (np.asarray(b2, np.int64) & 255) << 16 | (np.asarray(b3, np.int64) & 255) << 24)


def color_to_luma_chroma(p, flags):
    B, G, R, A = split(p)
    if flags & SSE:
        def mulhi(lane, c):
            return (lane * c) >> 16  # signed high product

        def sat16(v):
            return clamp(v, -32768, 32767)
        lanes = [B << 7, G << 7, R << 7]
        coef = [(2048, 8192, -1365), (9557, -5461, -6372), (4779, -2731, 7737)]
        out = []
        for k in range(3):
            s = sat16(mulhi(lanes[0], coef[0][k]) + mulhi(lanes[1], coef[1][k]))
            s = sat16(s + mulhi(lanes[2], coef[2][k]))
            s = sat16((s >> 5) + (0, 128, 128)[k])
            out.append(clamp(s))
        return join(out[0], out[1], out[2], A)
    Y = np.minimum(255, (32 * B + 149 * G + 75 * R) >> 8)
    Cb = clamp((128 * B - 85 * G - 43 * R + 32768) >> 8)
    Cr = clamp((-21 * B - 100 * G + 121 * R + 32768) >> 8)
    return join(Y, Cb, Cr, A)


def luma_chroma_to_color(p, flags=0):
    Y, Cb, Cr, A = split(p)
    c = 3 * Cr - 384
    b = 3 * Cb - 384
    R = clamp(Y + sround(c, 1))
    G = clamp(Y - sround(c, 2) - sround(b, 3))
    B = clamp(Y + sround(7 * Cb - 896, 2))
    return join(B, G, R, A)


def color_to_lightness_hue(p, flags=0):
    B, G, R, A = split(p)
    hi = np.maximum(np.maximum(R, G), B)
    lo = np.minimum(np.minimum(R, G), B)
    s_ = 128 * hi + 127 * lo
    first = s_ <= 32640
    L1 = (s_ * 257 + 32768) >> 16
    L2 = tdiv((s_ - 65025) * 128, 32385)[0] + 255
    L = np.where(first, L1, L2)
    safeL = np.where(L == 0, 1, L)
    S1 = np.where((L == 0) | (hi == lo), 0, tdiv((L - lo) * 255, safeL)[0])
    den = np.where(L == 255, -128, (L - 255) * 128)
    S2 = np.where((L == 255) | (hi == lo), 0, tdiv((128 * lo - 127 * L) * 256, den)[0])
    S = np.where(first, S1, S2)
    x = [R, G, B]
    # To lightness 128 (lightness 255 cannot be scaled and keeps its channels).
    low = (L > 0) & (L <= 128)
    high = (L > 128) & (L < 255)
    f_low = rdiv(32768, np.where(low, L, 1))
    f_high = rdiv(32768, np.where(high, 255 - L, 1))
    x = [np.where(low, (v * f_low) >> 8, np.where(high, 255 + (((v - 255) * f_high) >> 8), v)) for v in x]
    nz = S != 0
    f = rdiv(65280, np.where(nz, S, 1))
    x = [np.where(nz, 128 + rdiv((v - 128) * f, 256), v) for v in x]
    r, g, b = x
    red = (r >= g) & (r >= b)
    green = ~red & (r < g) & (g >= b)
    base = np.where(red, 0, np.where(green, 85, 171))
    one = np.where(red, g, np.where(green, b, r))
    two = np.where(red, b, np.where(green, r, g))
    H = np.where(one >= two, base + sround(one * 43, 8), base - sround(two * 43, 8))
    return join(L, S, H, A)


def lightness_hue_to_color(p, flags=0):
    L, S, H, A = split(p)
    dist = [np.where(H > 128, 256 - H, H), np.abs(H - 85), np.abs(H - 170)]
    out = []
    for x in dist:
        t = clamp(((86 - x) * 1518) >> 8) - 128
        v = ((t * S) >> 8) + 128
        out.append(np.where(L <= 128, (v * L) >> 7, 255 + (((v - 255) * (255 - L)) >> 7)))
    return join(out[2], out[1], out[0], A)


PIXEL_FUNCTIONS = {
    'ColorToLumaChroma': color_to_luma_chroma,
    'LumaChromaToColor': luma_chroma_to_color,
    'ColorToLightnessHue': color_to_lightness_hue,
    'LightnessHueToColor': lightness_hue_to_color,
}


def cube_input(start, count):
    i = np.arange(start, start + count, dtype=np.int64)
    return i | (((i * 7) ^ 0x5A) & 255) << 24


# ---- ConvertImageFormat ----

def is_color_depth(bits):
    return bits in (24, 32)


def entry(image, index):
    index = np.asarray(index, dtype=np.int64)
    pal = image.palette.astype(np.int64)
    inside = index < len(pal)
    return np.where(inside, pal[np.where(inside, index, 0)], 0)


def convert(d, s, flags):
    """The destination after the conversion and the result."""
    if d.width != s.width or d.height != s.height:
        return 1
    ds, ss = d.format & 0xFFFFFF, s.format & 0xFFFFFF
    sp = s.pixels.astype(np.int64)
    if ds == GREY and ss == COLOR and d.bits == 8 and is_color_depth(s.bits):
        B, G, R = s.channel(0), s.channel(1), s.channel(2)
        d.pixels = (((3 * G + 2 * R + B) * 10922 + 32768) >> 16).astype(np.uint64)
        return 0
    if ds == GREY or ss == GREY or (ds == COLOR and ss == COLOR):
        return convert_depth(d, s)
    if ds != COLOR and ss != COLOR:
        return 1
    if not (is_color_depth(d.bits) and is_color_depth(s.bits)):
        return 1
    if ds == LUMA:
        fn = color_to_luma_chroma
    elif ds == LIGHT:
        fn = color_to_lightness_hue
    elif ss == LUMA:
        fn = luma_chroma_to_color
    elif ss == LIGHT:
        fn = lightness_hue_to_color
    else:
        return 1
    v = fn(sp, flags)
    d.pixels = (v & ((1 << d.bits) - 1)).astype(np.uint64)
    return 0


def store(d, v):
    v = np.asarray(v, dtype=np.int64) & M32
    d.pixels = (v & ((1 << d.bits) - 1) if d.bits < 32 else v).astype(np.uint64)


def convert_depth(d, s):
    sp = s.pixels.astype(np.int64)
    keyed = bool(s.format & KEYED)
    d_alpha = bool(d.format & ALPHA)
    if s.bits == 8 and is_color_depth(d.bits):
        if s.palette is None:
            return 1
        e = entry(s, sp)
        if d.bits == 24:
            store(d, e)
        elif d_alpha:
            store(d, np.where(keyed & (sp == s.key), 0, e | 0xFF000000))
        else:
            store(d, e)
        return 0
    if s.bits == 16 and is_color_depth(d.bits):
        ch = [(sp >> (5 * k)) & 31 for k in range(3)]
        ch = [(v << 3) | (v >> 2) for v in ch]
        store(d, ch[0] | ch[1] << 8 | ch[2] << 16)
        return 0
    if d.bits == 16 and is_color_depth(s.bits):
        state = 0x87654321
        word = 16
        out = np.zeros((d.height, d.width), dtype=np.int64)
        step = s.bits // 8
        for y in range(d.height):
            for x in range(d.width):
                value = 0
                for k in range(3):
                    state = (state * 9 - 0x7BC54AC7) & M32
                    c = (int(sp[y, x]) >> (8 * k)) & 255
                    word = ((c & 7) << 29) | (word >> 3)
                    v = (c >> 3) + (1 if state < word else 0)
                    value |= min(v, 31) << (5 * k)
                word = step
                out[y, x] = value
        store(d, out)
        return 0
    if s.bits in (4, 1):
        if s.palette is None:
            return 1
        if is_color_depth(d.bits):
            v = entry(s, sp) | (0xFF000000 if d_alpha else 0)
        else:
            v = sp
        store(d, np.where(keyed & (sp == s.key), 0, v))
        return 0
    if is_color_depth(s.bits) and is_color_depth(d.bits):
        if s.format & ALPHA:
            v = sp if s.bits == 32 else sp & 0xFFFFFF
        else:
            v = (sp & 0xFFFFFF) | 0xFF000000
        store(d, v)
        return 0
    # Everything else, pixel by pixel.
    paletted = bool(s.format & PALETTED) and s.palette is not None
    if paletted:
        v = entry(s, sp) | 0xFF000000
        v = np.where(sp < len(s.palette), v, 0)
    elif not (s.format & ALPHA):
        v = sp | 0xFF000000
    else:
        v = sp
    v = np.where(keyed & (sp == s.key), 0, v)
    B, G, R = v & 255, (v >> 8) & 255, (v >> 16) & 255
    if d.format == GREY:
        store(d, np.minimum(255, ((B + 2 * R + 3 * G) * 43) >> 8))
    elif (d.format & PALETTED) and d.palette is not None:
        pal = d.palette.astype(np.int64)
        pb, pg, pr = pal & 255, (pal >> 8) & 255, (pal >> 16) & 255
        state = NEAREST_DITHER_START
        out = np.zeros((d.height, d.width), dtype=np.int64)
        for y in range(d.height):
            for x in range(d.width):
                dist = (pb - B[y, x]) ** 2 + (pg - G[y, x]) ** 2 + (pr - R[y, x]) ** 2
                best = second = 0x3FFFF
                bi = si = 0
                for i, dv in enumerate(dist.tolist()):
                    if dv < best:
                        second, si = best, bi
                        best, bi = dv, i
                    elif dv < second:
                        second, si = dv, i
                state = (state * 5 + 0x351A29F3) & M32
                out[y, x] = si if (state & 0x3FFFF) < best else bi
        store(d, out)
    else:
        store(d, v)
    return 0


# The formats the conversion cases combine: (format word, bits, palette entries or None).
KINDS = [
    (COLOR, 24), (COLOR, 32), (ALPHA | COLOR, 32), (ALPHA | COLOR, 24), (KEYED | COLOR, 32),
    (COLOR, 16), (KEYED | COLOR, 16),
    (PALETTED | COLOR, 8), (KEYED | PALETTED | COLOR, 8), (PALETTED | COLOR, 4),
    (KEYED | PALETTED | COLOR, 4), (PALETTED | COLOR, 1), (KEYED | PALETTED | COLOR, 1),
    (GREY, 8), (KEYED | GREY, 8), (GREY, 24), (COLOR, 8),
    (LUMA, 24), (LUMA, 32), (LIGHT, 24), (LIGHT, 32), (0, 32), (LUMA, 8),
]


def make(kind, width, height, flipped, palette_count=None):
    fmt, bits = kind
    palette = None
    if bits <= 8:
        count = (1 << bits) if palette_count is None else palette_count
        palette = random_palette(count) if fmt & PALETTED else np.arange(count, dtype=np.uint32) * 0x010101
    image = Image(fmt, bits, width, height, palette=palette, flipped=flipped)
    if fmt & KEYED:
        image.key = int(image.pixels[0, 0]) if bits <= 16 else int(image.pixels[0, 0])
        image.pixels[1::3, ::2] = image.key  # enough key pixels to see
    return image


def convert_cases():
    for flags in (0, 2, 0x1A):
        for di, dk in enumerate(KINDS):
            for si, sk in enumerate(KINDS):
                w, h = 11 + (di + si) % 7, 3 + (di * si) % 3
                d = make(dk, w, h, (di + si) % 2 == 1)
                s = make(sk, w, h, si % 3 == 0)
                after = d.copy()
                result = convert(after, s, flags)
                if result != 0:
                    after = d.copy()
                add('convert %x/%d from %x/%d' % (dk[0], dk[1], sk[0], sk[1]), 'convert', [flags],
                    [d, s], result, [after, s.copy()])
    # A paletted source without a palette; a palette shorter than the indices; sizes that differ.
    for sk in [(PALETTED | COLOR, 8), (PALETTED | COLOR, 4), (PALETTED | COLOR, 1), (GREY, 8)]:
        d = make((ALPHA | COLOR, 32), 9, 2, False)
        s = make(sk, 9, 2, False)
        s.palette = None
        add('convert without palette %x/%d' % sk, 'convert', [0], [d, s], 1, [d.copy(), s.copy()])
        s = make(sk, 9, 2, False, palette_count=1)
        after = d.copy()
        add('convert short palette %x/%d' % sk, 'convert', [0], [d, s], convert(after, s, 0), [after, s.copy()])
    for dk, sk in [((PALETTED | COLOR, 8), (COLOR, 16)), ((COLOR, 16), (PALETTED | COLOR, 8))]:
        d = make(dk, 9, 2, False)
        s = make(sk, 9, 2, False, palette_count=5)
        s.format |= PALETTED
        after = d.copy()
        add('convert general short palette', 'convert', [0], [d, s], convert(after, s, 0), [after, s.copy()])
    for dw, dh in [(8, 3), (9, 2)]:
        d = make((COLOR, 32), dw, dh, False)
        s = make((COLOR, 24), 9, 3, False)
        add('convert sizes differ', 'convert', [0], [d, s], 1, [d.copy(), s.copy()])
    # Grey from pure colours.
    s = Image(COLOR, 24, 4, 1, pixels=[[0xFFFFFF, 0x0000FF, 0xFF0000, 0x00FF00]])
    d = Image(GREY, 8, 4, 1, pixels=[[7, 7, 7, 7]], palette=np.arange(256) * 0x010101)
    after = d.copy()
    convert(after, s, 0)
    assert after.pixels.tolist() == [[255, 42, 85, 127]], after.pixels
    add('grey of pure colours', 'convert', [0], [d, s], 0, [after, s.copy()])


# ---- tone tables ----

def tone_table(level, kind):
    i = np.arange(256, dtype=np.int64)
    if kind == 0:
        if level < 0:
            return (i * (256 + max(level, -256))) >> 8
        if level > 0:
            v = min(level, 256)
            return ((v - 1) * 256 + i * (256 - v)) >> 8
        return i
    if kind == 1:
        v = min(max(level, -256), 256)
        return ((((v >> 1) + 128 - (1 if v >= 0 else 0)) * 256) - i * v) >> 8
    if kind == 2:
        return clamp(i + level)
    return None


def table_image(values):
    return Image(GREY, 8, 256, 1, pixels=np.asarray(values, dtype=np.int64).reshape(1, 256) & 255)


def tone_cases():
    levels = list(range(-300, 301)) + [-(1 << 31), (1 << 31) - 1]
    for kind in (0, 1, 2, 3, -1):
        for level in levels if kind in (0, 1, 2) else [0, 5]:
            blank = table_image(np.full(256, 0xAA))
            table = tone_table(level, kind)
            add('tone %d %d' % (kind, level), 'tone', [0, level, kind], [blank],
                1 if table is None else 0, [blank.copy() if table is None else table_image(table)])
    edge = {(0, 1): [127] * 256, (256, 1): [255 - i for i in range(256)],
            (-100, 2): [max(0, i - 100) for i in range(256)], (-128, 0): [i // 2 for i in range(256)]}
    for (level, kind), want in edge.items():
        assert tone_table(level, kind).tolist() == want
    assert tone_table(128, 0)[0] == 127 and tone_table(128, 0)[255] == 254
    for bits in (8, 24, 32):
        for flipped in (False, True):
            tables = [rng.randint(0, 256, size=256) for _ in range(4)]
            s = Image(COLOR, bits, 13, 3, flipped=flipped)
            d = Image(COLOR, bits, 13, 3, flipped=not flipped)
            after = d.copy()
            ch = [s.channel(k) for k in range(bits // 8)]
            after.set_channels([tables[k][c] for k, c in enumerate(ch)])
            add('tone tables %d' % bits, 'tone_tables', [0], [d, s] + [table_image(t) for t in tables], 0,
                [after, s.copy()] + [table_image(t) for t in tables])
            levels4 = [int(v) for v in rng.randint(-300, 300, size=4)]
            after = d.copy()
            after.set_channels([tone_table(levels4[k], 0)[c] for k, c in enumerate(ch)])
            add('tone levels %d' % bits, 'tone_levels', [0] + levels4, [d, s], 0, [after, s.copy()])
    tables = [rng.randint(0, 256, size=256) for _ in range(4)]
    for dk, sk, size in [((COLOR, 16), (COLOR, 16), (5, 2)), ((COLOR, 32), (COLOR, 32), (6, 2)),
                         ((COLOR, 8), (COLOR, 32), (5, 2)), ((COLOR, 32), (COLOR, 24), (5, 2))]:
        d = Image(dk[0], dk[1], size[0], size[1])
        s = Image(sk[0], sk[1], 5, 2)
        add('tone tables refused', 'tone_tables', [0], [d, s] + [table_image(t) for t in tables], 1,
            [d.copy(), s.copy()] + [table_image(t) for t in tables])


# ---- alpha planes ----

def r8(x):
    """x >> 8 plus the last bit shifted out."""
    return (x >> 8) + ((x >> 7) & 1)


def merge(d, color, plane, flags, offset, scale, pflags):
    sse = bool(pflags & SSE)
    if color is None or plane is None:
        if d.bits != 32 or d.format != (ALPHA | COLOR):
            return 1
        B, G, R, A = [d.channel(k) for k in range(4)]
        if sse:
            ch = [(c * (A + 1)) >> 8 for c in (B, G, R)]
        else:
            ch = [(c * A * 257 + 32768) >> 16 for c in (B, G, R)]
        d.set_channels(ch + [A])
        return 0
    if d.bits != 32 or plane.bits != 8 or color.bits not in (24, 32):
        return 1
    w = min(d.width, color.width, plane.width)
    h = min(d.height, color.height, plane.height)
    d.format = ALPHA | COLOR
    sse = sse and color.bits == 32
    own_alpha = color.bits == 32 and bool(color.format & ALPHA)
    c = [color.channel(k)[:h, :w] for k in range(4)]
    p = plane.pixels[:h, :w].astype(np.int64)
    if flags & 6 or own_alpha:
        add_ = offset if flags & 2 else 0
        factor = scale if flags & 4 else 16
        prod = p * factor
        a = clamp((prod >> 4) + (0 if sse else ((prod >> 3) & 1)) + add_)
        own = c[3] if own_alpha else np.full_like(a, 255)
        if sse:
            ch = [(x * a + 255) >> 8 for x in c[:3]]
            fourth = (own * a + 255) >> 8 if own_alpha else a
        else:
            t = own * a
            fourth = r8(t + (t >> 8)) if own_alpha else a
            ch = [np.where(a == 0, 0, np.where(a == 255, x, r8(x * a))) for x in c[:3]]
            fourth = np.where(a == 0, 0, np.where(a == 255, own, fourth))
        out = ch + [fourth]
    elif flags & 1:
        if sse:
            ch = [(x * (p + 1)) >> 8 for x in c[:3]]
        else:
            ch = [np.where(p == 0, 0, np.where(p == 255, x, (x * p * 257 + 32768) >> 16)) for x in c[:3]]
        out = ch + [p]
    else:
        out = c[:3] + [p]
    value = np.zeros((h, w), dtype=np.int64)
    for k, x in enumerate(out):
        value |= (np.asarray(x, dtype=np.int64) & 255) << (8 * k)
    d.pixels = d.pixels.copy()
    d.pixels[:h, :w] = value.astype(np.uint64)
    return 0


def merge_cases():
    for pflags in (0, 2, 0x1A):
        for flags in range(8):
            for cbits, cfmt in [(24, COLOR), (32, COLOR), (32, ALPHA | COLOR)]:
                for offset, scale in [(0, 16), (-40, 20), (35, 9), (300, -5), (-(1 << 31), (1 << 31) - 1)]:
                    dw, dh = 9 + flags % 3, 4
                    d = Image(COLOR, 32, dw, dh, flipped=flags % 2 == 1)
                    col = Image(cfmt, cbits, 10, 3 + offset % 2)
                    plane = Image(GREY, 8, 11, 4, palette=np.arange(256) * 0x010101)
                    plane.pixels[0, :4] = [0, 255, 1, 254]
                    after = d.copy()
                    result = merge(after, col, plane, flags, offset, scale, pflags)
                    add('merge %d %x/%d %d %d' % (flags, cfmt, cbits, offset, scale), 'merge',
                        [pflags, flags, offset, scale, 3], [d, col, plane], result, [after, col.copy(), plane.copy()])
        for fmt, bits in [(ALPHA | COLOR, 32), (COLOR, 32), (ALPHA | COLOR | KEYED, 32), (ALPHA | COLOR, 24)]:
            d = Image(fmt, bits, 13, 3)
            after = d.copy()
            result = merge(after, None, None, 0, 0, 0, pflags)
            add('premultiply %x/%d' % (fmt, bits), 'merge', [pflags, 0, 0, 0, 0], [d, None, None], result,
                [after, None, None])
        for dk, ck, pk in [((COLOR, 24), (COLOR, 24), (GREY, 8)), ((COLOR, 32), (COLOR, 16), (GREY, 8)),
                           ((COLOR, 32), (COLOR, 24), (GREY, 16))]:
            d = Image(dk[0], dk[1], 5, 2)
            col = Image(ck[0], ck[1], 5, 2)
            plane = Image(pk[0], pk[1], 5, 2)
            add('merge refused', 'merge', [pflags, 1, 0, 16, 3], [d, col, plane], 1, [d.copy(), col.copy(), plane.copy()])


def split_alpha(color, plane, s, flags):
    if s.bits != 32:
        return 1
    if plane is not None and (plane.bits != 8 or (plane.width, plane.height) != (s.width, s.height)):
        return 1
    if color is not None and (color.bits not in (24, 32) or (color.width, color.height) != (s.width, s.height)):
        return 1
    c = [s.channel(k) for k in range(4)]
    a = c[3]
    if plane is not None:
        plane.pixels = a.astype(np.uint64)
    if color is not None:
        if flags & 1:
            inv = np.where(a == 0, 0, (1 << 24) // np.where(a == 0, 1, a))
            ch = [np.where(a == 255, x, np.where(a == 0, 0, np.minimum(255, (x * inv) >> 16))) for x in c[:3]]
        else:
            ch = c[:3]
        fourth = color.channel(3)
        color.set_channels(ch + ([fourth] if color.bits == 32 else []))
    return 0


def split_cases():
    for flags in (0, 1):
        for cbits in (24, 32):
            for which in (3, 1, 2, 0):
                s = Image(ALPHA | COLOR, 32, 12, 3)
                s.pixels[0, :3] = [0x00ABCDEF, 0xFF123456, 0x01010101]
                col = Image(COLOR, cbits, 12, 3) if which & 1 else None
                plane = Image(GREY, 8, 12, 3) if which & 2 else None
                ac = None if col is None else col.copy()
                ap = None if plane is None else plane.copy()
                result = split_alpha(ac, ap, s, flags)
                add('split %d %d %d' % (flags, cbits, which), 'split', [0, flags], [col, plane, s], result,
                    [ac, ap, s.copy()])
    for ck, pk, sk, size in [((COLOR, 16), (GREY, 8), (COLOR, 32), (5, 2)), ((COLOR, 24), (GREY, 24), (COLOR, 32), (5, 2)),
                             ((COLOR, 24), (GREY, 8), (COLOR, 24), (5, 2)), ((COLOR, 24), (GREY, 8), (COLOR, 32), (6, 2))]:
        col = Image(ck[0], ck[1], 5, 2)
        plane = Image(pk[0], pk[1], 5, 2)
        s = Image(sk[0], sk[1], size[0], size[1])
        add('split refused', 'split', [0, 1], [col, plane, s], 1, [col.copy(), plane.copy(), s.copy()])


# ---- doubling and compositing ----

def enlarge(d, s, pflags):
    if d.bits != s.bits or s.bits not in (8, 16, 24, 32):
        return 3
    if d.width != 2 * s.width or d.height != 2 * s.height:
        return 3
    sp = s.pixels.astype(np.int64)
    out = np.zeros((d.height, d.width), dtype=np.int64)
    if s.bits == 32 and pflags & SSE:
        def avg(a, b):
            r = 0
            for k in range(4):
                r |= ((((a >> (8 * k)) & 255) + ((b >> (8 * k)) & 255) + 1) >> 1) << (8 * k)
            return r
        w = s.width
        grouped = w - w % 4
        for y in range(s.height):
            for k in range(w):
                if k < grouped:
                    out[2 * y, 2 * k + 1] = sp[y, k]
                    out[2 * y, 2 * k] = avg(sp[y, k - 1] if k > 0 else sp[y, 0], sp[y, k])
                else:
                    out[2 * y, 2 * k] = out[2 * y, 2 * k + 1] = sp[y, k]
        ow = 2 * w
        go = ow - ow % 8
        for y in range(s.height - 1):
            out[2 * y + 1, :go] = avg(out[2 * y, :go], out[2 * y + 2, :go])
            out[2 * y + 1, go:] = out[2 * y, go:]
        out[-1] = out[-2]
    else:
        out = np.repeat(np.repeat(sp, 2, axis=0), 2, axis=1)
    d.pixels = out.astype(np.uint64)
    return 0


def enlarge_cases():
    for pflags in (0, 2, 0x1A):
        for bits in (8, 16, 24, 32):
            for w in range(1, 12):
                h = 1 + w % 3
                s = Image(COLOR, bits, w, h, flipped=w % 2 == 0)
                d = Image(COLOR, bits, 2 * w, 2 * h, flipped=w % 3 == 0)
                after = d.copy()
                result = enlarge(after, s, pflags)
                add('enlarge %d %d' % (bits, w), 'enlarge', [pflags], [d, s], result, [after, s.copy()])
        for dsize, dbits in [((8, 4), 24), ((7, 4), 32), ((8, 5), 32), ((8, 4), 4)]:
            d = Image(COLOR, dbits, dsize[0], dsize[1])
            s = Image(COLOR, 32 if dbits != 4 else 4, 4, 2)
            add('enlarge refused', 'enlarge', [pflags], [d, s], 3, [d.copy(), s.copy()])


def composite(under, over, pflags):
    U = split(under)
    O = split(over)
    k = 255 - O[3]

    def scale(x):
        return (x * k * 257) >> 16 if pflags & SSE else (x * k + 128) >> 8
    ch = [np.minimum(255, O[i] + scale(U[i])) for i in range(3)]
    alpha = 255 - scale(255 - U[3])
    return join(ch[0], ch[1], ch[2], alpha)


def composite_cases():
    n = 4096
    under = rng.randint(0, 1 << 32, size=n, dtype=np.uint64).astype(np.int64)
    over = rng.randint(0, 1 << 32, size=n, dtype=np.uint64).astype(np.int64)
    # Premultiplied over pixels (colours not above alpha) and the ends of the alpha range.
    oa = over >> 24
    oa[:256] = np.arange(256)
    oa[256:512] = 255
    oa[512:768] = 0
    over = join(*(np.minimum(x, oa) for x in split(over)[:3]), oa)
    for pflags in (0, 2, 0x1A):
        u = Image(ALPHA | COLOR, 32, 64, 64, pixels=under.reshape(64, 64))
        o = Image(ALPHA | COLOR, 32, 64, 64, pixels=over.reshape(64, 64))
        blank = Image(ALPHA | COLOR, 32, 64, 64, pixels=np.zeros((64, 64)))
        result = Image(ALPHA | COLOR, 32, 64, 64, pixels=composite(under, over, pflags).reshape(64, 64))
        add('composite', 'composite', [pflags], [blank, u, o], 0, [result, u.copy(), o.copy()])


def main():
    if sys.argv[1] == 'cube':
        fn = PIXEL_FUNCTIONS[sys.argv[2]]
        flags = int(sys.argv[3], 0)
        chunk = 1 << 20
        with open(sys.argv[4], 'wb') as f:
            for start in range(0, 1 << 24, chunk):
                out = fn(cube_input(start, chunk), flags) & M32
                f.write(out.astype('<u4').tobytes())
        return
    convert_cases()
    tone_cases()
    merge_cases()
    split_cases()
    enlarge_cases()
    composite_cases()
    with open(sys.argv[2], 'wb') as f:
        f.write(struct.pack('<I', len(cases)))
        for c in cases:
            f.write(c)


if __name__ == '__main__':
    main()
