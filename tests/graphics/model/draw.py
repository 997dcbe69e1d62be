#!/usr/bin/env python3
"""Reference model of the 2D drawing context, written from the behaviour the drawing code must have,
pixel by pixel and without any of its shortcuts. The graphics tests write their cases to a JSON file,
run this model on it and compare the images and span tables it gives with the drawing code's, byte
for byte.

    draw.py CASES.json RESULTS.json

A case holds a context (target, second image, clip, origin, context flags, processor flags) and one
operation: an image draw, a shape (filled or framed) or a scan conversion. Images travel as hex text
of their rows packed without padding.
"""
import json
import math
import sys

import numpy as np

MMX, SSE = 2, 8
ALPHA, KEY = 0x4000000, 0x2000000
EMPTY = -0x80000000


# ---------------------------------------------------------------------------------------------- images

class Image:
    def __init__(self, d):
        self.w, self.h, self.bits = d["width"], d["height"], d["bits"]
        self.format = d["format"]
        self.key = d.get("key", 0)
        self.palette = d.get("palette")
        self.row_bytes = (self.w * self.bits + 7) // 8
        self.data = np.frombuffer(bytes.fromhex(d["pixels"]), dtype=np.uint8).copy()
        assert self.data.size == self.row_bytes * self.h

    def hex(self):
        return self.data.tobytes().hex()

    def get(self, x, y):
        o = y * self.row_bytes
        b = self.bits
        if b == 32:
            o += 4 * x
            return int(self.data[o]) | int(self.data[o + 1]) << 8 | int(self.data[o + 2]) << 16 | int(self.data[o + 3]) << 24
        if b == 24:
            o += 3 * x
            return int(self.data[o]) | int(self.data[o + 1]) << 8 | int(self.data[o + 2]) << 16
        if b == 16:
            o += 2 * x
            return int(self.data[o]) | int(self.data[o + 1]) << 8
        if b == 8:
            return int(self.data[o + x])
        if b == 4:
            v = int(self.data[o + x // 2])
            return (v >> 4) if x % 2 == 0 else (v & 15)
        if b == 1:
            return (int(self.data[o + x // 8]) >> (7 - x % 8)) & 1
        raise ValueError(b)

    def set(self, x, y, v):
        o = y * self.row_bytes
        b = self.bits
        if b == 32:
            for i in range(4):
                self.data[o + 4 * x + i] = (v >> (8 * i)) & 0xFF
        elif b == 24:
            for i in range(3):
                self.data[o + 3 * x + i] = (v >> (8 * i)) & 0xFF
        elif b == 16:
            self.data[o + 2 * x] = v & 0xFF
            self.data[o + 2 * x + 1] = (v >> 8) & 0xFF
        elif b == 8:
            self.data[o + x] = v & 0xFF
        elif b == 1:
            byte = int(self.data[o + x // 8])
            m = 0x80 >> (x % 8)
            self.data[o + x // 8] = (byte | m) if v & 1 else (byte & ~m & 0xFF)
        else:
            raise ValueError(b)


def byte(v, i):
    return (v >> (8 * i)) & 0xFF


def pack(b0, b1, b2, b3):
    return b0 | b1 << 8 | b2 << 16 | b3 << 24


def sat(v):
    return 0 if v < 0 else 255 if v > 255 else v


def rne(v):
    """Round to nearest, ties to even (Python's round on floats)."""
    return int(round(v))


# ------------------------------------------------------------------------------------------ tone tables

def tone_table(level, kind):
    t = []
    for i in range(256):
        if kind == 0:
            if level == 0:
                t.append(i)
            elif level < 0:
                lv = max(level, -256)
                t.append((i * (256 + lv)) >> 8)
            else:
                lv = min(level, 256)
                t.append(((lv - 1) * 256 + i * (256 - lv)) >> 8)
        elif kind == 1:
            lv = max(-256, min(256, level))
            t.append(((((lv >> 1) + 128 - (1 if lv >= 0 else 0)) * 256) - i * lv) >> 8)
        else:
            raise ValueError(kind)
    return t


# ---------------------------------------------------------------------------------- scan conversion

def clip_pass(pts, on_x, lo, hi, colors, sse):
    def cls(p):
        c = p[0] if on_x else p[1]
        return -1 if c < lo else 1 if c > hi else 0

    def mix(c0, c1, f):
        out = 0
        for i in range(4):
            a, b = byte(c0, i), byte(c1, i)
            v = a + (((b - a) * (f >> 1)) >> 7) if sse else a + (((b - a) * f) >> 8)
            out |= sat(v) << (8 * i)
        return out

    def meet(p, q, c):
        p0, q0 = (p[0], q[0]) if on_x else (p[1], q[1])
        p1, q1 = (p[1], q[1]) if on_x else (p[0], q[0])
        t = (c - p0) / (q0 - p0)
        other = p1 + t * (q1 - p1)
        xy = (c, other) if on_x else (other, c)
        if colors:
            f = rne(t * 256)
            cs = (mix(p[2], q[2], f), mix(p[3], q[3], f))
        else:
            cs = (0, 0)
        return (xy[0], xy[1]) + cs

    out = []
    prev = pts[-1]
    pc = cls(prev)
    for cur in pts:
        cc = cls(cur)
        if cc != pc:
            if pc != 0:
                out.append(meet(prev, cur, lo if pc < 0 else hi))
            out.append(meet(prev, cur, lo if cc < 0 else hi) if cc != 0 else cur)
        elif cc == 0:
            out.append(cur)
        prev, pc = cur, cc
    return out


def scan_convert(spans, clip, points, colors, pf):
    """Fills spans (a dict row -> entry) and gives (first, last) or None."""
    if len(points) < 3:
        return None
    for x, y in points:
        if not (math.isfinite(x) and math.isfinite(y)):
            return None
    sse = bool(pf & SSE)
    left, top, right, bottom = clip
    pts = []
    for i, (x, y) in enumerate(points):
        c = (colors[2 * i], colors[2 * i + 1]) if colors else (0, 0)
        pts.append((float(np.float32(x)), float(np.float32(y))) + c)
    pts = clip_pass(pts, False, float(top), float(bottom + 1), colors is not None, sse)
    if len(pts) >= 3:
        pts = clip_pass(pts, True, float(left), float(right + 1), colors is not None, sse)
    if len(pts) < 3:
        return None
    conv = []
    for x, y, c0, c1 in pts:
        x = min(max(x, float(left)), float(right + 1))
        y = min(max(y, float(top)), float(bottom + 1))
        conv.append([rne(x * 65536), rne(y), c0, c1])
    n = len(conv)
    topi = 0
    for i in range(n):
        if conv[i][1] < conv[topi][1]:
            topi = i

    def chan(c, i):
        return byte(c[2 + i // 4], i % 4)

    class Chain:
        pass

    def load(ch, p):
        ch.val = [chan(p, i) * 128 for i in range(8)]

    def setup(ch, other):
        while True:
            j = (ch.cur + ch.dir) % n
            if j == other.cur:
                return False
            a, b = conv[ch.cur], conv[j]
            if b[1] <= a[1]:
                ch.cur = j
                ch.x = b[0]
                load(ch, b)
                continue
            rows = b[1] - a[1]
            ch.x = a[0]
            d = b[0] - a[0]
            ch.step = (abs(d) // rows) * (1 if d >= 0 else -1)
            ch.rem = rows
            ch.target = j
            load(ch, a)
            ch.vstep = []
            for i in range(8):
                diff = (chan(b, i) - chan(a, i)) * 128
                s = rne(diff / rows)
                ch.vstep.append(max(-32768, min(32767, s)))
            return True

    L, R = Chain(), Chain()
    L.cur = R.cur = topi
    L.dir, R.dir = 1, -1
    L.x = R.x = conv[topi][0]
    load(L, conv[topi])
    load(R, conv[topi])
    L.rem = R.rem = 0
    if not setup(L, R) or not setup(R, L):
        return None
    first = conv[topi][1]
    first_stored = max(first, top)
    if first_stored > bottom:
        return None
    last = first - 1
    y = first
    while True:
        if y != first:
            for ch in (L, R):
                ch.x += ch.step
                ch.val = [v + s for v, s in zip(ch.val, ch.vstep)]
                ch.rem -= 1
        if top <= y <= bottom:
            ends = []
            for ch in (L, R):
                xi, fr = ch.x >> 16, ch.x & 0xFFFF
                if xi < left:
                    xi, fr = left, 0
                elif xi > right:
                    xi, fr = right, 0xFFFF
                cols = []
                for k in range(2):
                    c = 0
                    for i in range(4):
                        c |= sat(ch.val[4 * k + i] >> 7) << (8 * i)
                    cols.append(c)
                ends.append((xi, fr, cols))
            if ends[0][0] > ends[1][0]:
                ends.reverse()
            spans[y] = [ends[0][0], ends[0][1], ends[1][0], ends[1][1]] + ends[0][2] + ends[1][2]
            last = y
        if y >= bottom:
            break
        if L.rem == 0:
            L.cur = L.target
            if not setup(L, R):
                break
        if R.rem == 0:
            R.cur = R.target
            if not setup(R, L):
                break
        y += 1
    if last < first_stored:
        return None
    return first_stored, last


# ------------------------------------------------------------------------------------ the context

class Context:
    def __init__(self, d):
        self.target = Image(d["target"])
        self.second = Image(d["second"]) if d.get("second") else None
        self.clip = d.get("clip") or [0, 0, self.target.w - 1, self.target.h - 1]
        self.origin = d.get("origin", [0, 0])
        self.flags = d.get("contextFlags", 0) & 0x30
        self.pf = d["processorFlags"]
        self.spans = {}
        self.span_rows = None


# ------------------------------------------------------------------------------------ image drawing

EXPAND5 = [v * 255 // 31 for v in range(32)]
DODGE = [16384 // (255 - s) for s in range(255)] + [16384]


def fade(p, keep):
    return pack(*[(byte(p, i) * keep) >> 8 for i in range(4)])


def over(p, d):
    if p == 0:
        return d
    a = p >> 24
    if a == 0:
        return pack(sat(byte(d, 0) + byte(p, 0)), sat(byte(d, 1) + byte(p, 1)), sat(byte(d, 2) + byte(p, 2)), byte(d, 3))
    if a == 255:
        return p
    k = 256 - a
    cs = [sat(((byte(d, i) * k) >> 8) + byte(p, i)) for i in range(3)]
    return pack(cs[0], cs[1], cs[2], 255 - (((255 - byte(d, 3)) * k) >> 8))


def transparent(p, d, t):
    keep = 256 - t
    a = p >> 24
    if a == 0:
        if p == 0:
            return d
        return pack(*[sat(byte(d, i) + ((byte(p, i) * keep) >> 8)) for i in range(3)], byte(d, 3))
    a2 = (a * keep) >> 8
    k = 256 - a2
    cs = [sat(((byte(d, i) * k) >> 8) + ((byte(p, i) * keep) >> 8)) for i in range(3)]
    return pack(cs[0], cs[1], cs[2], 255 - (((255 - byte(d, 3)) * k) >> 8))


class Draw:
    """One prepared image draw."""

    def __init__(self, ctx, req):
        self.ctx = ctx
        self.req = req


def coverage_table(low, high, t, sse):
    t = min(t, 256)
    table = []
    for i in range(256):
        entry = ((i * (256 - t)) >> 8) << 24
        for ch in range(3):
            lo, hi = byte(low, ch), byte(high, ch)
            if sse:
                g = (lo * 256 + (i + 1) * (hi - lo)) >> 8
                v = (g * i * (256 - t)) >> 16
            else:
                g = (lo * 256 + i * (hi - lo)) >> 8
                m = g * i * (256 - t)
                v = (m >> 16) + ((m >> 15) & 1)
            entry |= sat(v) << (8 * ch)
        table.append(entry)
    return table


def fetch_pixel(src, x, y, F, table):
    """The row-buffer pixel of source pixel (x, y)."""
    b = src.bits
    v = src.get(x, y)
    if b == 32:
        return v if src.format & ALPHA else v | 0xFF000000
    if b == 24:
        return v | 0xFF000000
    if b == 16:
        return pack(EXPAND5[v & 31], EXPAND5[(v >> 5) & 31], EXPAND5[(v >> 10) & 31], 255)
    if b == 8:
        if F & 2:
            return table[v]
        if (src.format & KEY) and v == src.key:
            return 0
        return src.palette[v] | 0xFF000000
    raise ValueError(b)


def bilinear(src, sx, sy):
    lx, ly = src.w - 1, src.h - 1
    cl = lambda v, m: 0 if v < 0 else m if v > m else v
    x0, x1 = cl(sx >> 16, lx), cl((sx >> 16) + 1, lx)
    y0, y1 = cl(sy >> 16, ly), cl((sy >> 16) + 1, ly)
    fx, fy = (sx & 0xFFFF) >> 1, (sy & 0xFFFF) >> 1
    p00, p01, p10, p11 = src.get(x0, y0), src.get(x1, y0), src.get(x0, y1), src.get(x1, y1)
    out = 0
    for i in range(4):
        a, b, c, d = byte(p00, i), byte(p01, i), byte(p10, i), byte(p11, i)
        top = a + ((2 * (b - a) * fx) >> 16)
        bot = c + ((2 * (d - c) * fx) >> 16)
        out |= sat(top + ((2 * (bot - top) * fy) >> 16)) << (8 * i)
    if not (src.format & ALPHA):
        out |= 0xFF000000
    return out


def color_op(code, x, c, t, mmx):
    keep = 256 - t
    a = x >> 24
    if code == 0x80:
        if a == 0:
            r = x
        elif mmx:
            r = pack(*[sat(byte(x, i) + ((a * (byte(c, i) + 1)) >> 8)) for i in range(3)], a)
        elif a == 255:
            r = pack(*[sat(byte(x, i) + byte(c, i)) for i in range(3)], 255)
        else:
            r = pack(*[sat(byte(x, i) + ((byte(c, i) * (a + 1)) >> 8)) for i in range(3)], a)
    elif code == 0x82:
        if mmx:
            return pack(*[(byte(x, i) * (((byte(c, i) * keep) >> 8) + 1)) >> 8 for i in range(4)])
        r = pack(*[((byte(x, i) + 1) * byte(c, i)) >> 8 for i in range(4)])
    elif code == 0x88:
        if mmx:
            y = fade(x, keep) if t > 0 else x
            return pack(*[(byte(y, i) * (a + 1)) >> 8 for i in range(3)], byte(y, 3))
        if a == 0:
            r = 0
        elif a == 255:
            r = x
        else:
            r = pack(*[(byte(x, i) * (a + 1)) >> 8 for i in range(3)], a)
    elif code == 0x89:
        r = 0 if x == c else x
    else:
        raise ValueError(code)
    return fade(r, keep) if t > 0 else r


def blend_mode(mode, p, d, t):
    if mode == 0x80:
        return pack(*[sat(byte(d, i) + byte(p, i)) for i in range(3)], byte(d, 3))
    if mode == 0x81:
        return pack(*[max(0, byte(d, i) - byte(p, i)) for i in range(3)], byte(d, 3))
    if mode == 0x82:
        return pack(*[((byte(p, i) + 1) * byte(d, i)) >> 8 for i in range(3)], byte(d, 3))
    if mode == 0x83:
        return pack(*[sat((byte(d, i) * DODGE[byte(p, i)]) >> 6) for i in range(3)], byte(d, 3))
    if mode == 0x88:
        return pack(*[sat(((byte(d, i) * t) >> 8) + byte(p, i)) for i in range(4)])
    if mode == 0x89:
        a1 = (p >> 24) + 1
        return pack(*[sat(((byte(d, i) * a1) >> 8) + byte(p, i)) for i in range(3)], (byte(d, 3) * a1) >> 8)
    raise ValueError(mode)


def large(v):
    return not (abs(v) < 1.0 / 65536)


def clip_placement(clip, rect, px, py, w, h):
    x0 = y0 = 0
    x1, y1, left, top = w, h, 0, 0
    if rect is not None:
        left, top = rect[0], rect[1]
        x0, y0 = max(left, 0), max(top, 0)
        x1, y1 = rect[2] + 1, rect[3] + 1
    x1, y1 = min(x1, w), min(y1, h)
    cw, ch = x1 - x0, y1 - y0
    dx, dy = px + (x0 - left), py + (y0 - top)
    if dx + cw - 1 > clip[2]:
        cw = clip[2] - dx + 1
    if dy + ch - 1 > clip[3]:
        ch = clip[3] - dy + 1
    if dx < clip[0]:
        x0 += clip[0] - dx
        cw -= clip[0] - dx
        dx = clip[0]
    if dy < clip[1]:
        y0 += clip[1] - dy
        ch -= clip[1] - dy
        dy = clip[1]
    if cw <= 0 or ch <= 0:
        return None
    return x0, y0, cw, ch, dx, dy


def write_pixel(kind, ctx, F, p, tx, ty, t, mode, depth):
    """Combines row-buffer pixel p with target pixel (tx, ty) by the writer `kind`."""
    tgt, sec = ctx.target, ctx.second if F & 4 else None
    d = tgt.get(tx, ty)
    if tgt.bits == 24:
        d |= 0xFF000000
    if kind == "grey":
        grey = (byte(p, 0) + 2 * byte(p, 1) + byte(p, 2)) >> 2
        tgt.set(tx, ty, sat((((d + 1) * (255 - (p >> 24))) >> 8) + grey))
        return
    if kind == "blend":
        if sec is not None and depth > sec.get(tx, ty):
            return
        tgt.set(tx, ty, blend_mode(mode, p, d, t))
        if sec is not None and mode in (0x88, 0x89):
            sec.set(tx, ty, depth)
        return
    if kind == "depth":
        if depth > sec.get(tx, ty):
            return
        v = transparent(p, d, t)
        if p >> 24 == 255:
            sec.set(tx, ty, depth)
    elif kind == "transparency":
        v = transparent(p, d, t)
    elif kind == "over":
        v = over(p, d)
    else:
        v = p
    tgt.set(tx, ty, v & (0xFFFFFF if tgt.bits == 24 else 0xFFFFFFFF))


def draw_image(ctx, req):
    """Runs one image draw; gives (preparation result, run result)."""
    pf = ctx.pf
    mmx, sse = bool(pf & MMX), bool(pf & SSE)
    t = req.get("transparency", 0)
    if t >= 256:
        return 0, 0
    src = Image(req["image"])
    F = ctx.flags | req.get("flags", 0)
    if ctx.second is None:
        F &= ~4
    nx, ny = req.get("x", 0), req.get("y", 0)
    if F & 0x40 and ((nx & 0xFFFF) or (ny & 0xFFFF)):
        F |= 8
    m = req.get("matrix")
    if m is not None:
        m = [float(np.float32(v)) for v in m]
        if large(m[1]) or large(m[2]) or large(float(np.float32(m[0] - 1))) or large(float(np.float32(m[3] - 1))):
            F |= 8
    if F & 8 and m is None:
        m = [1.0, 0.0, 0.0, 1.0]
    rect = req.get("sourceRect")
    depth = req.get("depth", 0)
    param = req.get("param", 0)
    tgt = ctx.target
    d = tgt.bits
    src_alpha = bool(src.format & ALPHA)
    tgt_alpha = bool(tgt.format & ALPHA)
    ox, oy = ctx.origin

    if not F & 8:
        if F & 0x40:
            px = ox + (nx >> 16) + ((nx >> 15) & 1)
            py = oy + (ny >> 16) + ((ny >> 15) & 1)
        else:
            px, py = ox + nx, oy + ny
        place = clip_placement(ctx.clip, rect, px, py, src.w, src.h)
        if place is None:
            return 0, 0
        sx0, sy0, w, h, dx0, dy0 = place
        pixels = [(sx0 + i, sy0 + j, dx0 + i, dy0 + j) for j in range(h) for i in range(w)]
        return draw_placed(ctx, req, src, F, t, depth, param, pixels)

    # Transformed.
    for v in m:
        if not math.isfinite(v):
            return 0, 0
    det = m[0] * m[3] - m[1] * m[2]
    if not (abs(det) >= 1.0 / 65536):
        return 0, 0
    inv = [m[3] * 65536 / det, -m[1] * 65536 / det, -m[2] * 65536 / det, m[0] * 65536 / det]
    for v in inv:
        if not (math.isfinite(v) and abs(v) <= 2147483647.0):
            return 0, 0
    a, b, c, dd = [rne(v) for v in inv]
    vx, vy, vw, vh = 0, 0, src.w, src.h
    if rect is not None:
        if rect[0] >= src.w or rect[1] >= src.h:
            return 0, 0
        x0, y0 = max(rect[0], 0), max(rect[1], 0)
        if rect[2] < x0 or rect[3] < y0:
            return 0, 0
        vx, vy, vw, vh = x0, y0, min(rect[2] + 1, src.w) - x0, min(rect[3] + 1, src.h) - y0
    if F & 0x40:
        Px, Py = (ox << 16) + nx, (oy << 16) + ny
    else:
        Px, Py = (ox + nx) * 65536, (oy + ny) * 65536
    p0 = (Px / 65536, Py / 65536)
    lu, lv = math.hypot(m[0], m[1]), math.hypot(m[2], m[3])
    s1, s2 = lu * vw - 1, lv * vh - 1
    u = (m[0] / lu, m[1] / lu)
    v = (m[2] / lv, m[3] / lv)
    p1 = (p0[0] + s1 * u[0], p0[1] + s1 * u[1])
    p2 = (p1[0] + s2 * v[0], p1[1] + s2 * v[1])
    p3 = (p0[0] + s2 * v[0], p0[1] + s2 * v[1])
    quad = [(float(np.float32(q[0])), float(np.float32(q[1]))) for q in (p0, p1, p2, p3)]
    spans = {}
    rows = scan_convert(spans, ctx.clip, quad, None, pf)
    if rows is None:
        return 0, 0
    first, last = rows
    lim = 1 << 60
    y0v = first * 65536 - Py
    rx = max(-lim, min(lim, ((c * y0v) >> 16) - ((a * Px) >> 16)))
    ry = max(-lim, min(lim, ((dd * y0v) >> 16) - ((b * Px) >> 16)))
    samples = []
    for y in range(first, last + 1):
        e = spans[y]
        lastx = e[2] + (1 if e[3] >= 0x8000 else 0)
        lastx = min(lastx, ctx.clip[2])
        sx, sy = rx + a * e[0], ry + b * e[0]
        for x in range(e[0], lastx + 1):
            samples.append((sx, sy, x, y))
            sx += a
            sy += b
        rx += c
        ry += dd
    view = crop(src, vx, vy, vw, vh)
    return draw_staged(ctx, req, view, F, t, depth, param, samples, transformed=True)


def crop(src, x, y, w, h):
    out = Image({"width": w, "height": h, "bits": src.bits, "format": src.format, "key": src.key,
                 "palette": src.palette, "pixels": "00" * (((w * src.bits + 7) // 8) * h)})
    for j in range(h):
        for i in range(w):
            out.set(i, j, src.get(x + i, y + j))
    return out


def draw_placed(ctx, req, src, F, t, depth, param, pixels):
    pf = ctx.pf
    tgt = ctx.target
    d = tgt.bits
    s = src.bits
    if (F & 2) or (F & 0xFFFF0000):
        return draw_staged(ctx, req, src, F, t, depth, param, pixels, transformed=False)
    F = alpha_rule(F, src, tgt, keep_asked=False)
    keyed = bool(src.format & KEY)
    if s == 8:
        if d == 8:
            for sx, sy, tx, ty in pixels:
                v = src.get(sx, sy)
                if not (keyed and v == src.key):
                    tgt.set(tx, ty, v)
            return 0, 0
        if d not in (24, 32):
            return 0, -1
        if t == 0:
            for sx, sy, tx, ty in pixels:
                v = src.get(sx, sy)
                if keyed and v == src.key:
                    continue
                e = src.palette[v]
                if d == 32:
                    tgt.set(tx, ty, e if keyed else e | 0xFF000000)
                else:
                    tgt.set(tx, ty, e & 0xFFFFFF)
            return 0, 0
        t1, t3 = tone_table(t - 256, 0), tone_table(-t, 0)
        for sx, sy, tx, ty in pixels:
            v = src.get(sx, sy)
            if keyed and v == src.key:
                continue
            e = src.palette[v]
            dv = tgt.get(tx, ty)
            out = dv & ~0xFFFFFF & 0xFFFFFFFF
            for i in range(3):
                out |= (t3[byte(e, i)] + t1[byte(dv, i)]) << (8 * i)
            tgt.set(tx, ty, out)
        return 0, 0
    if t == 0 and not (F & 5):
        if s == d:
            if pf & SSE:
                set_alpha = s == 32 and (tgt.format & ALPHA) and not (src.format & ALPHA)
                for sx, sy, tx, ty in pixels:
                    v = src.get(sx, sy)
                    tgt.set(tx, ty, v | 0xFF000000 if set_alpha else v)
                return 0, 0
            if s in (24, 32) and src.format != tgt.format:
                converting_copy(src, tgt, pixels)
                return 0, 0
            for sx, sy, tx, ty in pixels:
                tgt.set(tx, ty, src.get(sx, sy))
            return 0, 0
        if (s, d) in ((24, 32), (32, 24)):
            converting_copy(src, tgt, pixels)
            return 0, 0
    return draw_staged(ctx, req, src, F, t, depth, param, pixels, transformed=False)


def converting_copy(src, tgt, pixels):
    keep = src.bits == 32 and (src.format & ALPHA)
    for sx, sy, tx, ty in pixels:
        v = src.get(sx, sy)
        a = (v >> 24) if keep else 255
        tgt.set(tx, ty, (v & 0xFFFFFF) | (a << 24) if tgt.bits == 32 else v & 0xFFFFFF)


def alpha_rule(F, src, tgt, keep_asked):
    sa, ta = bool(src.format & ALPHA), bool(tgt.format & ALPHA)
    if F & 1 and not sa and not keep_asked:
        F &= ~1
    if not F & 1 and sa and not ta:
        F |= 1
    return F


def draw_staged(ctx, req, src, F, t, depth, param, pixels, transformed):
    pf = ctx.pf
    mmx, sse = bool(pf & MMX), bool(pf & SSE)
    tgt = ctx.target
    d = tgt.bits
    s = src.bits
    table = None
    if F & 2:
        if s != 8:
            return 1, -1
        table = coverage_table(req.get("low", 0), req.get("high", 0), t, sse)
        if not transformed and d in (24, 32):
            blend = bool(F & 1)
            direct = None
            if (blend and d == 32) or (tgt.format & ALPHA):
                if not sse:
                    direct = "over-alpha"
            else:
                direct = "over" if blend else "add"
            if direct is not None:
                mask_direct(direct, src, tgt, table, pixels)
                return 0, 0
        if not F & 1:
            table = [e & 0xFFFFFF for e in table]
            F |= 1
        t = 0
    else:
        F = alpha_rule(F, src, tgt, keep_asked=transformed)
    if d not in (8, 24, 32):
        return (1, -1) if transformed else (0, convert_fallback())
    if s not in (8, 16, 24, 32):
        return 1, -1
    op = (F >> 16) & 0xFF
    if op not in (0x80, 0x82, 0x88, 0x89):
        op = 0
    if op == 0x89:
        F |= 1
    mode = F >> 24
    color_mmx = d == 32 and mmx
    if mode == 0:
        wt = 0 if op else t
        if F & 4:
            kind = "depth"
        elif wt > 0:
            kind = "transparency"
        elif F & 1:
            kind = "over"
        else:
            kind = "copy"
        if d == 8:
            kind = "grey"
        pre = None
    else:
        if d != 32:
            return 1, -1
        if mode not in (0x80, 0x81, 0x82, 0x83, 0x88, 0x89):
            return 1, -1
        kind = "blend"
        wt = t
        pre = None
        if t > 0 and op == 0:
            pre = "white" if mode == 0x82 else "fade"
    smooth = transformed and s == 32 and mmx and (F & 0x10) and not (F & 0x20)
    lx, ly = src.w - 1, src.h - 1
    for item in pixels:
        if transformed:
            sxf, syf, tx, ty = item
            if smooth:
                p = bilinear(src, sxf, syf)
            else:
                cx = 0 if (sxf >> 16) < 0 else min(sxf >> 16, lx)
                cy = 0 if (syf >> 16) < 0 else min(syf >> 16, ly)
                p = fetch_pixel(src, cx, cy, F, table)
        else:
            sx, sy, tx, ty = item
            p = fetch_pixel(src, sx, sy, F, table)
            if s == 32 and src.format & ALPHA and not (F & 0xFFFF0000):
                p = src.get(sx, sy)
        if op:
            p = color_op(op, p, param, t, color_mmx)
        if pre == "fade":
            p = fade(p, 256 - t)
        elif pre == "white":
            p = pack(*[255 - (((255 - byte(p, i)) * (256 - t)) >> 8) for i in range(4)])
        write_pixel(kind, ctx, F, p, tx, ty, wt if kind != "blend" else t, mode, depth)
    return 0, 0


def convert_fallback():
    raise NotImplementedError("targets of other depths are converted by the conversion code")


def mask_direct(kind, src, tgt, table, pixels):
    for sx, sy, tx, ty in pixels:
        v = src.get(sx, sy)
        if v == 0:
            continue
        e = table[v]
        dv = tgt.get(tx, ty)
        if kind == "add":
            out = (dv & 0xFF000000) | pack(*[sat(byte(dv, i) + byte(e, i)) for i in range(3)], 0)
        elif kind == "over":
            k = 255 - byte(e, 3)
            cs = []
            for i in range(3):
                m = byte(dv, i) * k + 127
                cs.append(sat(byte(e, i) + (m >> 8) + (((m >> 7) & 1) if i else 0)))
            out = pack(cs[0], cs[1], cs[2], 0)
        else:
            k = 256 - byte(e, 3)
            cs = []
            for i in range(3):
                m = byte(dv, i) * k
                cs.append(sat(byte(e, i) + (m >> 8) + ((m >> 7) & 1)))
            out = pack(cs[0], cs[1], cs[2], 255 - (((255 - byte(dv, 3)) * k) >> 8))
        tgt.set(tx, ty, out if tgt.bits == 32 else out & 0xFFFFFF)


# ------------------------------------------------------------------------------------------- shapes

def shape_rows(ctx, op):
    """The clipped rows {y: (left, right)} of a shape."""
    L, T, R, B = ctx.clip
    ox, oy = ctx.origin
    rows = {}
    kind = op["shape"]

    def store(y, l, r):
        if r < L or l > R:
            return False
        rows[y] = (max(l, L), min(r, R))
        return True

    if kind == "line":
        x0, y0, x1, y1 = op["points"]
        ax, ay, bx, by = x0 + ox, y0 + oy, x1 + ox, y1 + oy
        if ay > by:
            ax, ay, bx, by = bx, by, ax, ay
        if ay > B or by < T:
            return rows
        if ay < T:
            ax = rne(float(ax) + float(T - ay) / float(by - ay) * float(bx - ax))
            ay = T
        if by > B:
            bx = rne(float(ax) + float(B - ay) / float(by - ay) * float(bx - ax))
            by = B
        step = float(bx - ax) / float(by - ay + 1)
        p = float(ax)
        e = ax
        for y in range(ay, by + 1):
            p += step
            n = rne(p)
            if y == ay:
                l, r = min(e, n), max(e, n)
            elif e > n:
                l, r = n, e - 1
            elif e < n:
                l, r = e + 1, n
            else:
                l = r = e
            e = n
            if not store(y, l, r) and rows:
                break
    elif kind == "rectangle":
        l, t, r, b = op["rect"]
        l, r = sorted((l + ox, r + ox))
        t, b = sorted((t + oy, b + oy))
        if r < L or l > R or b < T or t > B:
            return rows
        for y in range(max(t, T), min(b, B) + 1):
            store(y, l, r)
    elif kind == "ellipse":
        cx, cy = op["centre"][0] + ox, op["centre"][1] + oy
        rx, ry = abs(op["radii"][0]), abs(op["radii"][1])
        top, bot = cy - ry, cy + ry
        if bot < T or top > B:
            return rows
        for y in range(max(top, T), min(bot, B) + 1):
            if ry == 0:
                w = rx
            else:
                dy = y - cy
                dd = dy + 0.5 if dy < 0 else dy - 0.5 if dy > 0 else 0.0
                w = rne(math.sqrt(float(ry) * float(ry) - dd * dd) * (float(rx) / float(ry)))
            if not store(y, cx - w, cx + w) and rows:
                break
    elif kind == "polygon":
        pts = [(float(np.float32(x + ox)), float(np.float32(y + oy))) for x, y in op["points"]]
        spans = {}
        res = scan_convert(spans, ctx.clip, pts, None, ctx.pf)
        if res is not None:
            for y, e in spans.items():
                rows[y] = (e[0], e[2])
    return rows


def shape_draw(ctx, op):
    rows = shape_rows(ctx, op)
    if not rows:
        return 0
    tgt = ctx.target
    d = tgt.bits
    color, t, flags = op["color"], op.get("transparency", 0), op.get("flags", 0)
    fill = op.get("fill", True)
    mmx = bool(ctx.pf & MMX)
    if flags & 1 and d not in (24, 32):
        flags &= ~1
    if flags & 1:
        k = max(0, min(256, 256 - t))
        c = [(byte(color, i) * k) >> 8 for i in range(4)]
        t1 = [(i * (256 - c[3])) >> 8 for i in range(256)]
        mode = "blend-mmx" if (fill and d == 32 and mmx) else "blend"
    elif flags & 0x100:
        tabs = [tone_table(byte(color, i) + (byte(color, i) >> 7), 1) for i in range(3)]
        mode = "tone"
    else:
        mode = "solid"

    def span(y, l, r):
        if mode == "solid":
            if d == 4 or d not in (1, 8, 16, 24, 32):
                return 1
            mask = {1: 1, 8: 0xFF, 16: 0xFFFF, 24: 0xFFFFFF, 32: 0xFFFFFFFF}[d]
            for x in range(l, r + 1):
                tgt.set(x, y, color & mask)
            return 0
        if d not in (24, 32):
            return 1
        for x in range(l, r + 1):
            dv = tgt.get(x, y)
            if mode == "tone":
                nv = (dv & 0xFF000000) | pack(tabs[0][byte(dv, 0)], tabs[1][byte(dv, 1)], tabs[2][byte(dv, 2)], 0)
            else:
                nv = pack(sat(t1[byte(dv, 0)] + c[0]), sat(t1[byte(dv, 1)] + c[1]), sat(t1[byte(dv, 2)] + c[2]), byte(dv, 3))
                if d == 32 and tgt.format & ALPHA:
                    nv = (nv & 0xFFFFFF) | ((255 - t1[255 - byte(dv, 3)]) << 24)
                elif mode == "blend-mmx":
                    nv = (nv & 0xFFFFFF) | ((((255 - byte(dv, 3)) * (256 - c[3])) >> 8) << 24)
            tgt.set(x, y, nv & (0xFFFFFF if d == 24 else 0xFFFFFFFF))
        return 0

    ys = sorted(rows)
    stop = 0
    if fill:
        for y in ys:
            stop = span(y, *rows[y])
            if stop:
                break
    else:
        pl = pr = 0
        for y in ys:
            l, r = rows[y]
            if y == ys[0]:
                stop = span(y, l, r)
            elif y == ys[-1]:
                stop = span(y, pl + 1 if pl < l else l, pr - 1 if pr > r else r)
            else:
                def piece(a, p):
                    return (a, p - 1) if a < p else (p + 1, a) if a > p else (a, a)
                a0, a1 = piece(l, pl)
                b0, b1 = piece(r, pr)
                if b0 < a1:
                    stop = span(y, a0, b1)
                else:
                    stop = span(y, a0, a1) or span(y, b0, b1)
            if stop:
                break
            pl, pr = l, r
    return 1 if (stop and mode == "tone") else 0


# --------------------------------------------------------------------------------------------- main

def run_case(case):
    ctx = Context(case["context"])
    op = case["op"]
    out = {}
    if op["kind"] == "image":
        prep, run = draw_image(ctx, op)
        out["prepare"], out["run"] = prep, run
    elif op["kind"] == "shape":
        out["run"] = shape_draw(ctx, op)
        out["rows"] = [[y, l, r] for y, (l, r) in sorted(shape_rows(ctx, op).items())]
    elif op["kind"] == "scan":
        spans = {}
        res = scan_convert(spans, ctx.clip, [tuple(p) for p in op["points"]], op.get("colors"), ctx.pf)
        out["spans"] = None if res is None else [[y] + spans[y] for y in range(res[0], res[1] + 1)]
    out["target"] = ctx.target.hex()
    out["second"] = ctx.second.hex() if ctx.second else ""
    return out


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    results = [run_case(c) for c in cases]
    with open(sys.argv[2], "w") as f:
        json.dump(results, f)


if __name__ == "__main__":
    main()
