#!/usr/bin/env python3
"""An independent model of the mixer's sample kernels.

Reads the cases the media tests wrote (inputs and the outputs our kernels gave) and recomputes every
output from the rules of the kernels: the PCM format conversion with its rate conversion, and the mix
with its volume factors, plain and in 16-bit steps. Exits 1 and prints the first differences when any
output differs.
"""
import struct
import sys


def volume_factor(bits):
    if bits & 0x7FFFFFFF == 0:
        return 0
    mantissa = (((bits & 0x7FFFFF) | 0x800000) + 0x80000) & ~0xFFFFF
    exponent = (bits >> 23) & 0xFF
    if exponent >= 134:
        factor = 65536
    else:
        shift = 134 - exponent
        factor = 0 if shift >= 32 else mantissa >> shift
        factor = min(factor, 65536)
    return -factor if bits & 0x80000000 else factor


def sat16(v):
    return -32768 if v < -32768 else (32767 if v > 32767 else v)


def read_frames(channels, bits, data):
    """Samples of the source as 16-bit stereo pairs."""
    out = []
    if bits == 8:
        s = [(b - 128) * 256 for b in data]
    else:
        s = list(struct.unpack("<%dh" % (len(data) // 2), data))
    if channels == 1:
        for v in s:
            out.append((v, v))
    else:
        for i in range(0, len(s) - 1, 2):
            out.append((s[i], s[i + 1]))
    return out


def write_frames(channels, bits, frames):
    if bits == 16:
        if channels == 2:
            flat = [v for f in frames for v in f]
        else:
            flat = [(l + r) >> 1 for l, r in frames]
        return struct.pack("<%dh" % len(flat), *flat)
    if channels == 2:
        return bytes(((v >> 8) + 128) & 0xFF for f in frames for v in f)
    return bytes((((l + r) >> 9) + 128) & 0xFF for l, r in frames)


def convert(dst, src, data, n):
    dch, dbits, drate = dst
    sch, sbits, srate = src
    if n == 0:
        return b""
    if (dch, dbits, drate) == (sch, sbits, srate):
        return data[: n * dch * dbits // 8]
    m = max(1, -(-n * srate // drate))
    frames = read_frames(sch, sbits, data)[:m]
    frames.append(frames[m - 1])
    if srate == drate:
        return write_frames(dch, dbits, frames[:n])
    lo, hi = min(srate, drate), max(srate, drate)
    k = 0
    while lo < hi:
        lo *= 2
        k += 1
    out = []
    if lo == hi:
        g = 1 << k
        if srate > drate:
            for j in range(n):
                block = frames[j * g:(j + 1) * g]
                out.append((sum(f[0] for f in block) >> k, sum(f[1] for f in block) >> k))
        else:
            step = [0, 0]
            counter = n - g
            i = 0
            while counter >= 0:
                a, b = frames[i], frames[i + 1]
                if counter != 0:
                    for c in range(2):
                        diff = b[c] - a[c]
                        s = diff >> k
                        if s < 0:
                            s += (diff >> (k - 1)) & 1
                        step[c] = s
                value = [a[0], a[1]]
                for _ in range(g):
                    out.append((value[0], value[1]))
                    for c in range(2):
                        value[c] = sat16(value[c] + step[c])
                counter -= g
                i += 1
            while len(out) < n:
                out.append(frames[i])
    else:
        step = (m << 16) // n
        pos = 0
        for _ in range(n):
            i, f = pos >> 16, pos & 0xFFFF
            a = frames[i]
            if f == 0:
                out.append(a)
            else:
                b = frames[i + 1]
                out.append(tuple(a[c] + (((f >> 4) * (b[c] - a[c])) >> 12) for c in range(2)))
            pos += step
    return write_frames(dch, dbits, out)


def mix(channels, bits, count, vector, vols, buf, src):
    factors = [volume_factor(vols[0]), volume_factor(vols[1]) if channels == 2 else volume_factor(vols[0])]
    if factors[0] == 0 and (channels == 1 or factors[1] == 0):
        return buf
    samples = count * channels
    if bits == 8:
        out = bytearray(buf)
        for i in range(samples):
            f = factors[i & 1] if channels == 2 else factors[0]
            out[i] = max(0, min(255, buf[i] + (((src[i] - 128) * f) >> 16)))
        return bytes(out)
    b = list(struct.unpack("<%dh" % samples, buf))
    s = list(struct.unpack("<%dh" % samples, src))
    unity = channels == 2 and factors[0] >= 0xFFF0 and factors[1] >= 0xFFF0
    done = 0
    if vector:
        whole = samples & ~7
        for i in range(whole):
            if unity:
                b[i] = sat16(b[i] + s[i])
            else:
                f = (factors[i & 1] if channels == 2 else factors[0]) >> 2
                p = (s[i] * f) >> 16
                p = sat16(p + p)
                p = sat16(p + p)
                b[i] = sat16(b[i] + p)
        done = whole
    for i in range(done, samples):
        if channels == 1:
            b[i] = sat16(b[i] + ((s[i] * (factors[0] >> 1)) >> 15))
        elif unity:
            b[i] = sat16(b[i] + s[i])
        else:
            b[i] = sat16(b[i] + (((s[i] >> 1) * factors[i & 1]) >> 15))
    return struct.pack("<%dh" % samples, *b)


def main(path):
    data = open(path, "rb").read()
    at = 0

    def take(n):
        nonlocal at
        chunk = data[at:at + n]
        at += n
        return chunk

    def u32():
        return struct.unpack("<I", take(4))[0]

    cases = failures = 0
    while at < len(data):
        kind = u32()
        cases += 1
        if kind == 0:
            dst = (u32(), u32(), u32())
            src = (u32(), u32(), u32())
            n = u32()
            source = take(u32())
            ours = take(u32())
            expected = convert(dst, src, source, n)
            label = "convert %s <- %s, %d frames" % (dst, src, n)
        else:
            channels, bits, count, vector, v0, v1 = (u32() for _ in range(6))
            length = u32()
            buf, src, ours = take(length), take(length), take(length)
            expected = mix(channels, bits, count, vector, (v0, v1), buf, src)
            label = "mix %d ch %d bits %d frames variant %d volumes %08X %08X" % (channels, bits, count, vector, v0, v1)
        if expected != ours:
            failures += 1
            if failures <= 5:
                first = next((i for i in range(min(len(expected), len(ours))) if expected[i] != ours[i]), None)
                print("%s: differs (lengths %d, %d; first byte %s)" % (label, len(expected), len(ours), first))
    print("%d cases, %d differ" % (cases, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
