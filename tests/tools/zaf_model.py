#!/usr/bin/env python3
"""An independent model of ZAF media files and their lossless image code, for the media tests.

It builds images, codes them the other way round from the decoder (predictions and colour operations
undone block by block, symbols placed by the scatter tables) and writes, per case, the image
information, the operation byte and symbols of every block, the pixels a decoder must give and, for the
run-length gamma code, the coded frames and the whole file (container, header and stream records).
Frames of the adaptive codes are coded by the tests through the program's encode context from the
operation bytes and symbols given here.

The lossy layer (`zaf_model.py lossy FIXTURE [SEED_FOLDER]`) works from chosen coefficient symbols,
quantisation tables, parameters and motion tables: it writes what the tests code in the frame's order
(header, tables, parameters, motion tables, the symbols of every macroblock row) and the pixels a
decoder must give, from its own integer transforms, conversion, stores and prediction; and blocks of
coefficients with the outputs of both inverse block transforms.

usage: zaf_model.py FIXTURE [SEED_FOLDER]
FIXTURE is a text file of cases (format below); SEED_FOLDER, when given, receives the fuzzing seeds:
every whole file the model writes (NAME.zaf) and every first frame as 68 bytes of image information,
two flag bytes (0) and the coded frame (NAME.frame).

  case NAME
  info HEX              the 68-byte image information
  file-header HEX       the 20-byte file header
  description HEX       body of "descript" (optional)
  sequence HEX          body of "Sequence" (optional)
  palette HEX           a "Palette " record before the first frame (optional)
  frame ID WORD OPTION  a frame record: its id, header word and option byte
  ops HEX               operation bytes (blocks in coded order; 3 or more channels only)
  symbols HEX           every block's symbols in coded order
  coded HEX             the coded frame (gamma code only)
  pixels HEX            the frame's pixels in coded row order, as the target's depth stores them
  reduced HEX           the block-reduced pixels (first sample of every block)
  file HEX              the whole file (gamma code only)
  end
"""
import os
import random
import struct
import sys

KEY, DIFF = "ImageFrm", "DiffeFrm"


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def gamma(self, n):
        assert n >= 1
        k = n.bit_length() - 1
        if k == 0:
            self.put(0, 1)
            return
        self.put(1, 1)
        r = n - (1 << k)
        for i in range(k - 1, -1, -1):
            self.put((r >> i) & 1, 1)
            self.put(1 if i > 0 else 0, 1)

    def gamma_runs(self, data):
        """One run-length block: the zero flag of the first run, then runs of zero and non-zero bytes."""
        self.put(1 if data and data[0] != 0 else 0, 1)
        i = 0
        while i < len(data):
            zero = data[i] == 0
            j = i
            while j < len(data) and (data[j] == 0) == zero:
                j += 1
            self.gamma(j - i)
            if not zero:
                for b in data[i:j]:
                    self.put(1 if b >= 128 else 0, 1)
                    self.gamma(256 - b if b >= 128 else b)
            i = j

    def flush(self):
        bits = self.bits + [0] * (-len(self.bits) % 32)
        out = bytearray()
        for i in range(0, len(bits), 8):
            v = 0
            for b in bits[i:i + 8]:
                v = v << 1 | b
            out.append(v)
        return bytes(out)


def scatter_position(table, s, b, d):
    """Block-buffer position of symbol s under scatter table t (planes of b x b bytes, d channels)."""
    a = b * b
    if table == 0:
        return s
    if table == 1:
        c, rest = divmod(s, a)
        x, y = divmod(rest, b)
        return c * a + y * b + x
    if table == 2:
        p, c = divmod(s, d)
        return c * a + p
    q, c = divmod(s, d)
    x, y = divmod(q, b)
    return c * a + y * b + x


def colour_targets(op):
    """(base channel, channels it is added to) of a colour operation; base None for none."""
    base = {0: None, 1: 0, 2: 1, 3: 2}[(op >> 2) & 3]
    if base is None:
        return None, []
    others = [c for c in range(3) if c != base]
    return base, [others[k] for k in range(2) if op & (1 << k)]


class Info:
    def __init__(self, width, height, bits, fmt, arch, degree, version=None):
        self.width, self.height, self.bits, self.format = width, height, bits, fmt
        self.arch, self.degree = arch, degree
        self.version = version if version is not None else (0x20100 if arch == -1 else 0x20200)
        if fmt & 0xFFFFFF == 2 or bits <= 8:
            self.channels = 1
        else:
            self.channels = 4 if fmt & 0x4000000 else 3
        self.block = 1 << degree
        self.across = -(-width // self.block)
        self.down = -(-abs(height) // self.block)

    def pack(self):
        return struct.pack("<IIiIiiIII16sI12s", self.version, 0x03020000, self.arch, self.format, self.width,
                           self.height, self.bits, 0, 0, b"", self.degree, b"")


def code_frame(info, planes, ops):
    """Symbols of every block of the padded planes (channel, row, column) under the operation bytes."""
    b, d, a = info.block, info.channels, info.block * info.block
    line = [[0] * (b * d) for _ in range(info.across)]
    symbols = []
    codes = []
    for i in range(info.down):
        left = [0] * (b * d)
        for j in range(info.across):
            if d >= 3:
                op = ops[i * info.across + j]
            else:
                op = 0xC0 if info.format == 2 else 0
            codes.append(op)
            v = [planes[c][i * b + y][j * b + x] for c in range(d) for y in range(b) for x in range(b)]
            h = list(v)
            if op & 0x80:
                for c in range(d):
                    for x in range(b):
                        above = line[j][c * b + x]
                        for y in range(b):
                            h[c * a + y * b + x] = (v[c * a + y * b + x] - above) & 255
                            above = v[c * a + y * b + x]
                        line[j][c * b + x] = above
            s = list(h)
            for q in range(b * d):
                row = h[q * b:(q + 1) * b]
                if op & 0x40:
                    prev = left[q]
                    for x in range(b):
                        s[q * b + x] = (row[x] - prev) & 255
                        prev = row[x]
                left[q] = row[b - 1]
            base, targets = colour_targets(op & 15) if d >= 3 else (None, [])
            for c in targets:
                for k in range(a):
                    s[c * a + k] = (s[c * a + k] - s[base * a + k]) & 255
            table = (op >> 4) & 3
            symbols.extend(s[scatter_position(table, n, b, d)] for n in range(a * d))
    return codes, symbols


def header_word(arch, option):
    kind, width = {-1: (1, 0), -4: (8, 8), -16: (16, 8)}[arch]
    return kind << 24 | option << 8 | width


def gamma_frame(info, codes, symbols, option):
    """The whole coded frame under the run-length gamma code."""
    w = BitWriter()
    w.put(header_word(-1, option), 32)
    n = info.channels * info.block * info.block
    if option and info.channels >= 3:
        for op in codes:
            w.put(op & 15, 4)
    w.put(0, 1)  # start bit
    if option:
        w.gamma_runs(symbols)  # one run-length block for the frame
    else:
        for k, op in enumerate(codes):
            if info.channels >= 3:
                w.put(op & 15, 4)
            w.gamma_runs(symbols[k * n:(k + 1) * n])
    return w.flush()


def stored_pixels(info, planes):
    """The image's pixels in coded row order, as the target of the image's own depth stores them."""
    out = bytearray()
    for y in range(abs(info.height)):
        for x in range(info.width):
            ch = [planes[c][y][x] for c in range(info.channels)]
            if info.bits == 8:
                out.append(ch[0])
            elif info.bits == 16:
                out += struct.pack("<H", (ch[2] & 31) << 10 | (ch[1] & 31) << 5 | (ch[0] & 31))
            elif info.bits == 24:
                out += bytes(ch[:3])
            else:
                out += bytes(ch[:4] if info.format == 0x4000001 else ch[:3] + [0])
    return bytes(out)


def reduced_pixels(info, planes):
    sub = Info.__new__(Info)
    sub.__dict__.update(info.__dict__)
    sub.width, sub.height = info.across, info.down
    grid = [[[planes[c][i * info.block][j * info.block] for j in range(info.across)] for i in range(info.down)]
            for c in range(info.channels)]
    return stored_pixels(sub, grid)


def padded_planes(info, rnd, kind, frame):
    """Planes of the padded image (whole blocks): gradients, flat areas and noise by kind."""
    w, h = info.across * info.block, info.down * info.block
    planes = []
    for c in range(info.channels):
        plane = []
        for y in range(h):
            row = []
            for x in range(w):
                if kind == "noise":
                    v = rnd.randrange(256)
                elif kind == "gradient":
                    v = (x * 7 + y * 3 + c * 50 + frame * 11 + rnd.randrange(5)) & 255
                else:  # flat areas with edges
                    v = ((x // 5 + y // 3 + frame) % 3) * 80 + c * 20
                row.append(v)
            plane.append(row)
        planes.append(plane)
    return planes


def record(rid, body):
    return rid.encode() + struct.pack("<Q", len(body)) + body


def container(header_records, stream_records):
    head = b"Varni\x1a\x00\x00" + struct.pack("<II", 0x03000100, 0) + b"Varni Rasterized Image".ljust(48, b"\0")
    return head + record("Header  ", header_records) + record("Stream  ", stream_records)


class Case:
    def __init__(self, name, info):
        self.name, self.info = name, info
        self.frames = []  # (id, word, option, codes, symbols, coded, pixels, reduced)
        self.palette = None
        self.description = None
        self.sequence = None
        self.total_time = 0
        self.header_frames = None

    def file_header(self):
        count = self.header_frames if self.header_frames is not None else len(self.frames)
        flags = 0x1 | (0x10 if self.palette is not None else 0)
        return struct.pack("<IIIII", 0x20100, flags, 0, count, self.total_time)

    def whole_file(self):
        header = record("FileHdr ", self.file_header()) + record("ImageInf", self.info.pack())
        if self.description is not None:
            header += record("descript", self.description)
        if self.sequence is not None:
            header += record("Sequence", self.sequence)
        stream = b""
        if self.palette is not None:
            stream += record("Palette ", self.palette)
        for f in self.frames:
            stream += record(f[0], f[5])
        return container(header, stream)

    def write(self, out):
        out.write("case %s\n" % self.name)
        out.write("info %s\n" % self.info.pack().hex())
        out.write("file-header %s\n" % self.file_header().hex())
        if self.description is not None:
            out.write("description %s\n" % self.description.hex())
        if self.sequence is not None:
            out.write("sequence %s\n" % self.sequence.hex())
        if self.palette is not None:
            out.write("palette %s\n" % self.palette.hex())
        for rid, word, option, codes, symbols, coded, pixels, reduced in self.frames:
            out.write("frame %s %08x %d\n" % (rid, word, option))
            out.write("ops %s\n" % (bytes(codes) if self.info.channels >= 3 else b"").hex())
            out.write("symbols %s\n" % bytes(symbols).hex())
            if coded:
                out.write("coded %s\n" % coded.hex())
            out.write("pixels %s\n" % pixels.hex())
            out.write("reduced %s\n" % reduced.hex())
        if self.info.arch == -1:
            out.write("file %s\n" % self.whole_file().hex())
        out.write("end\n")


def make_case(name, info, rnd, frames=1, kind="gradient", ops=None, option=0):
    case = Case(name, info)
    if info.format & 0x1000000:
        case.palette = bytes(b for i in range(256) for b in (rnd.randrange(256), rnd.randrange(256), i, 0))
    previous = None
    blocks = info.across * info.down
    for n in range(frames):
        planes = padded_planes(info, rnd, kind, n)
        coded_planes = planes
        rid = KEY
        if previous is not None:
            rid = DIFF
            if info.bits in (24, 32):
                # A difference frame adds its values to the previous frame's bytes (three of them for
                # 32 bits without alpha, whose fourth byte stays).
                coded_planes = [[[(planes[c][y][x] - previous[c][y][x]) & 255 for x in range(len(planes[c][y]))]
                                 for y in range(len(planes[c]))] for c in range(info.channels)]
        if ops is not None:
            frame_ops = ops
        elif info.arch == -1:
            frame_ops = [0xC0 | rnd.randrange(16) for _ in range(blocks)]
        else:
            frame_ops = [rnd.randrange(256) for _ in range(blocks)]
        codes, symbols = code_frame(info, coded_planes, frame_ops)
        coded = gamma_frame(info, codes, symbols, option) if info.arch == -1 else b""
        case.frames.append((rid, header_word(info.arch, option), option, codes, symbols, coded,
                            stored_pixels(info, planes), reduced_pixels(info, planes)))
        previous = planes
    return case


def cases():
    rnd = random.Random(20061)
    out = []
    depths = [("paletted", 8, 0x1000001), ("grey", 8, 2), ("grey-alpha", 8, 0x4000002), ("rgb16", 16, 1),
              ("rgb24", 24, 1), ("rgb32", 32, 1), ("argb32", 32, 0x4000001)]
    sizes = [(13, 7, 2), (5, -3, 1), (17, -9, 3), (8, 8, 3)]
    for arch in (-1, -4, -16):
        for k, (dname, bits, fmt) in enumerate(depths):
            for s, (w, h, degree) in enumerate(sizes):
                kind = ("noise", "gradient", "flat")[(k + s) % 3]
                info = Info(w, h, bits, fmt, arch, degree)
                out.append(make_case("a%d-%s-%dx%d-n%d" % (-arch, dname, w, h, degree), info, rnd, kind=kind))
        # Every operation byte the code can carry, one per block.
        info = Info(32, -32, 24, 1, arch, 1)
        ops = list(range(256)) if arch != -1 else [0xC0 | (i & 15) for i in range(256)]
        rnd.shuffle(ops)
        out.append(make_case("a%d-all-ops" % -arch, info, rnd, kind="noise", ops=ops))
        info = Info(11, 6, 32, 0x4000001, arch, 2)
        ops = list(range(256))[:info.across * info.down] if arch != -1 else None
        out.append(make_case("a%d-all-ops-alpha" % -arch, info, rnd, kind="noise", ops=ops))
        # Lossless difference frames.
        for dname, bits, fmt in (("rgb24", 24, 1), ("rgb32", 32, 1), ("argb32", 32, 0x4000001), ("paletted", 8, 0x1000001)):
            info = Info(19, -10, bits, fmt, arch, 2)
            out.append(make_case("a%d-diff-%s" % (-arch, dname), info, rnd, frames=3, kind="gradient"))
    # The operation table of option bit 0: 4 bits a block under the gamma code (the frame one
    # run-length block), Huffman symbols before the start bit under the adaptive Huffman code.
    for arch in (-1, -4):
        for dname, bits, fmt in (("rgb24", 24, 1), ("grey", 8, 2)):
            info = Info(14, 9, bits, fmt, arch, 2)
            out.append(make_case("a%d-table-%s" % (-arch, dname), info, rnd, kind="gradient", option=1))
    # An animation with a play sequence and a description.
    info = Info(9, 5, 24, 1, -1, 2)
    anim = make_case("animation", info, rnd, frames=5, kind="flat")
    text = "#hot-spot\r\n12,34\r\n#resolution\r\n96\r\n"
    anim.description = b"\xff\xfe" + text.encode("utf-16-le")
    anim.sequence = struct.pack("<8I", 0, 3, 1, 1, 7, 2, 4, 1)
    anim.total_time = 700
    out.append(anim)
    # A header that counts more frames than the stream holds.
    short = make_case("missing-frames", Info(6, 4, 32, 1, -1, 2), rnd, frames=2)
    short.header_frames = 4
    out.append(short)
    return out


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "lossy":
        import zaf_lossy_model
        return zaf_lossy_model.main(sys.argv[2:])
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    all_cases = cases()
    with open(sys.argv[1], "w") as f:
        for c in all_cases:
            c.write(f)
    if len(sys.argv) > 2:
        os.makedirs(sys.argv[2], exist_ok=True)
        for c in all_cases:
            if c.info.arch == -1:
                with open(os.path.join(sys.argv[2], c.name + ".zaf"), "wb") as g:
                    g.write(c.whole_file())
                with open(os.path.join(sys.argv[2], c.name + ".frame"), "wb") as g:
                    g.write(c.info.pack() + b"\0\0" + c.frames[0][5])
    return 0


if __name__ == "__main__":
    sys.exit(main())
