#!/usr/bin/env python3
"""Independent model of the engine's Blowfish-RC4 cipher.

Written from the cipher's description, not from the C++ code; it produces the
expected vectors that zbllCipherTest.cpp embeds. The Blowfish tables are
computed here from pi, and the standard byte order is checked against the
published Blowfish ECB vectors before any engine vector is printed.

Run: python3 tests/foundation/cipher_model.py
"""

import struct

M32 = 0xFFFFFFFF


def pi_hex_words(count):
    """The first `count` 32-bit words of pi's hexadecimal fraction."""
    bits = count * 32 + 64
    one = 1 << bits

    def arctan_inv(x):
        total, term, k, x2 = 0, one // x, 1, x * x
        sign = 1
        while term:
            total += sign * (term // k)
            term //= x2
            k += 2
            sign = -sign
        return total

    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    frac = pi - 3 * one
    frac >>= 64  # drop the guard bits
    return [(frac >> (32 * (count - 1 - i))) & M32 for i in range(count)]


WORDS = pi_hex_words(18 + 4 * 256)
P_INIT = WORDS[:18]
S_INIT = [WORDS[18 + 256 * b: 18 + 256 * (b + 1)] for b in range(4)]


class Blowfish:
    """Blowfish with the three byte-order choices as flags.

    standard: block words big-endian, S1 indexed by the most significant
    byte, first key byte most significant. engine: all three the other way.
    """

    def __init__(self, key, engine=True):
        self.engine = engine
        self.P = list(P_INIT)
        self.S = [list(s) for s in S_INIT]
        n = len(key)
        for i in range(18):
            b = [key[(4 * i + t) % n] for t in range(4)]
            if engine:
                w = b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24
            else:
                w = b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]
            self.P[i] ^= w
        l = r = 0
        for i in range(0, 18, 2):
            l, r = self.enc(l, r)
            self.P[i], self.P[i + 1] = l, r
        for s in range(4):
            for i in range(0, 256, 2):
                l, r = self.enc(l, r)
                self.S[s][i], self.S[s][i + 1] = l, r

    def F(self, x):
        a, b, c, d = x & 255, (x >> 8) & 255, (x >> 16) & 255, x >> 24
        if not self.engine:
            a, b, c, d = d, c, b, a
        S1, S2, S3, S4 = self.S
        return ((((S1[a] + S2[b]) & M32) ^ S3[c]) + S4[d]) & M32

    def _run(self, l, r, p):
        l ^= p[0]
        for i in range(1, 17):
            if i % 2:
                r ^= self.F(l) ^ p[i]
            else:
                l ^= self.F(r) ^ p[i]
        return r ^ p[17], l

    def enc(self, l, r):
        return self._run(l, r, self.P)

    def dec(self, l, r):
        return self._run(l, r, self.P[::-1])

    def words(self, block8):
        fmt = "<II" if self.engine else ">II"
        return struct.unpack(fmt, block8)

    def block(self, l, r):
        fmt = "<II" if self.engine else ">II"
        return struct.pack(fmt, l, r)

    def enc_block(self, block8):
        return self.block(*self.enc(*self.words(block8)))


class RC4:
    def __init__(self, key):
        self.S = list(range(256))
        if key:
            buf = (key * (256 // len(key) + 1))[:256]
            j = 0
            for i in range(256):
                j = (j + self.S[i] + buf[i]) & 255
                self.S[i], self.S[j] = self.S[j], self.S[i]
        self.org = list(self.S)
        self.i = self.j = 0

    def _pass(self, code):
        j = 0
        for i in range(256):
            j = (j + self.S[i] + code[i % len(code)]) & 255
            self.S[i], self.S[j] = self.S[j], self.S[i]

    def reset(self, code):
        self.S = list(self.org)
        self._pass(code)
        self.i = self.j = 0

    def mix(self, data):
        self._pass(data)

    def byte(self):
        self.i = (self.i + 1) & 255
        self.j = (self.j + self.S[self.i]) & 255
        self.S[self.i], self.S[self.j] = self.S[self.j], self.S[self.i]
        return self.S[(self.S[self.i] + self.S[self.j]) & 255]

    def keystream(self):
        b = [self.byte() for _ in range(4)]
        return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24


class BlowfishRC4:
    def __init__(self, key):
        self.rc4 = RC4(key)
        self.bf = Blowfish(key if key else b" ")
        self.chk = [0, 0]
        self.ksf = [0, 0]
        self.ivl = self.ivr = 0

    def reset_iv(self, ivl, ivr):
        code = b""
        for i in range(32):
            a, b = self.bf.enc(ivl, i)
            code += struct.pack("<II", a, ivr ^ b)
        self.rc4.reset(code)
        self.chk = [0, 0]
        self.ksf = [self.rc4.keystream(), self.rc4.keystream()]
        self.ivl, self.ivr = ivl, ivr

    def encode(self, data):
        out = b""
        for o in range(0, len(data), 8):
            p0, p1 = struct.unpack("<II", data[o:o + 8])
            x0, x1 = self.bf.enc(p0 ^ self.ivl, p1 ^ self.ivr)
            k0 = self.rc4.keystream()
            k1 = self.rc4.keystream()
            c0, c1 = x0 ^ k0, x1 ^ k1
            out += struct.pack("<II", c0, c1)
            self.ivl, self.ivr = c0, c1
            self.chk[0] ^= p0
            self.chk[1] ^= p1
        return out

    def decode(self, data):
        out = b""
        for o in range(0, len(data), 8):
            c0, c1 = struct.unpack("<II", data[o:o + 8])
            k0 = self.rc4.keystream()
            k1 = self.rc4.keystream()
            x0, x1 = self.bf.dec(c0 ^ k0, c1 ^ k1)
            p0, p1 = x0 ^ self.ivl, x1 ^ self.ivr
            out += struct.pack("<II", p0, p1)
            self.ivl, self.ivr = c0, c1
            self.chk[0] ^= p0
            self.chk[1] ^= p1
        return out

    def final(self):
        m0 = self.chk[0] ^ self.rc4.keystream()
        m1 = self.chk[1] ^ self.rc4.keystream()
        m0, m1 = self.bf.enc(m0, m1)
        return struct.pack("<II", m0 ^ self.ksf[0], m1 ^ self.ksf[0])


def H(data):
    h = bytes(16)
    full = len(data) // 28
    for c in range(full):
        h = BlowfishRC4(data[28 * c: 28 * c + 28]).encode(h)
    return BlowfishRC4(data[28 * full:] + b"\x80").encode(h)


def derive_key(pwd, salt, label):
    return H(salt) + H(label) + H(pwd)


def mix(bf, t):
    blocks = [list(struct.unpack("<II", t[8 * i: 8 * i + 8])) for i in range(32)]
    chain = (0, 0)
    for count in (32, 31):
        for i in range(count):
            l, r = blocks[i][0] ^ chain[0], blocks[i][1] ^ chain[1]
            blocks[i] = list(bf.enc(l, r))
            chain = tuple(blocks[i])
    return b"".join(struct.pack("<II", *b) for b in blocks)


def xor_keystream(rc4, data):
    out = b""
    for o in range(0, len(data), 4):
        (w,) = struct.unpack("<I", data[o:o + 4])
        out += struct.pack("<I", w ^ rc4.keystream())
    return out


def alt_encode(bf, data):
    mixer = RC4(b"")
    for o in range(256, len(data), 256):
        mixer.mix(data[o:o + 128])
    t = xor_keystream(mixer, data[:256])
    t = mix(bf, t)
    d0 = mix(bf, t)
    return d0 + xor_keystream(RC4(t), data[256:])


class FixedRandom:
    """A test's fixed random source: byte n of its stream is (29 n + 7) mod 256."""

    def __init__(self):
        self.n = 0

    def take(self, count):
        out = bytes((29 * (self.n + i) + 7) & 255 for i in range(count))
        self.n += count
        return out


def tagged_binary(data):
    return b"\x0a" + struct.pack("<i", len(data)) + data


def tagged_string8(text):
    return b"\x06" + bytes([len(text)]) + text


WRAP_NAME = b"BlowfishRC4"


def wrap(key, data, rnd):
    """A wrapped key: name, 16-byte salt, IV, enciphered payload, check value.

    The payload is the data as one binary value, zero-padded to 8 bytes; the
    cipher is keyed from (key, salt, name). Random bytes: salt, then IV."""
    payload = tagged_binary(data)
    payload += bytes(-len(payload) % 8)
    salt = rnd.take(16)
    c = BlowfishRC4(derive_key(key, salt, WRAP_NAME))
    iv = rnd.take(8)
    c.reset_iv(*struct.unpack("<II", iv))
    ct = c.encode(payload)
    mac = c.final()
    return (tagged_string8(WRAP_NAME) + tagged_binary(salt) + tagged_binary(iv)
            + tagged_binary(ct) + tagged_binary(mac))


def unwrap(key, wrapped):
    """The data, or None for a wrong key."""
    pos = 0

    def value(tag):
        nonlocal pos
        assert wrapped[pos] == tag
        if tag == 6:
            n = wrapped[pos + 1]
            pos += 2
        else:
            (n,) = struct.unpack("<i", wrapped[pos + 1:pos + 5])
            pos += 5
        pos += n
        return wrapped[pos - n:pos]

    name, salt, iv, ct, mac = value(6), value(10), value(10), value(10), value(10)
    c = BlowfishRC4(derive_key(key, salt, name))
    c.reset_iv(*struct.unpack("<II", iv))
    plain = c.decode(ct)
    if c.final() != mac:
        return None
    (n,) = struct.unpack("<i", plain[1:5])
    assert plain[0] == 10 and not any(plain[5 + n:])
    return plain[5:5 + n]


def secured_packet(key, rnd, msg_id, code, data, text=None):
    """A tunnel packet: IV, check value, then enciphered id, code, length,
    data, for a reply with error texts the UTF-16 text with its count, and
    zero padding to a multiple of 8. The IV is the source's next 8 bytes."""
    body = struct.pack("<iii", msg_id, code, len(data)) + data
    if text is not None:
        t = text.encode("utf-16-le")
        body += struct.pack("<i", len(t) // 2) + t
    body = body + bytes((-(16 + len(body))) % 8)
    iv = rnd.take(8)
    ivl, ivr = struct.unpack("<II", iv)
    c = BlowfishRC4(key)
    c.reset_iv(ivl, ivr)
    ct = c.encode(body)
    return iv + c.final() + ct


def hexs(b):
    return b.hex().upper()


def check_published_vectors():
    vectors = [
        ("0000000000000000", "0000000000000000", "4EF997456198DD78"),
        ("FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"),
        ("3000000000000000", "1000000000000001", "7D856F9A613063F2"),
        ("1111111111111111", "1111111111111111", "2466DD878B963C9D"),
        ("0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"),
        ("FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"),
        ("7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"),
        ("0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"),
        ("0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"),
        ("FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"),
    ]
    for k, p, c in vectors:
        bf = Blowfish(bytes.fromhex(k), engine=False)
        assert hexs(bf.enc_block(bytes.fromhex(p))) == c, (k, p, c)
    assert P_INIT[0] == 0x243F6A88 and S_INIT[3][255] == 0x3AC372E6


def main():
    check_published_vectors()

    print("// Engine-order Blowfish: key, plain block, cipher block")
    for key in [b"", b"A", b"kServer!", b"0123456789abc", bytes(range(56)),
                bytes(range(72)), bytes(range(72)) + b"ignored"]:
        pt = bytes.fromhex("0123456789ABCDEF")
        print(f'{{"{hexs(key)}", "{hexs(Blowfish(key if key else b" ").enc_block(pt))}"}},')

    print("// Transport: key, IVl, IVr, plaintext, ciphertext, MAC")
    plain = bytes((i * 7 + 3) & 255 for i in range(40))
    for key, ivl, ivr in [(b"transport key", 0x01234567, 0x89ABCDEF),
                          (b"", 0, 0),
                          (bytes(range(100)), 0xFFFFFFFF, 0x00000001)]:
        c = BlowfishRC4(key)
        c.reset_iv(ivl, ivr)
        ct = c.encode(plain)
        mac = c.final()
        d = BlowfishRC4(key)
        d.reset_iv(ivl, ivr)
        assert d.decode(ct) == plain and d.final() == mac
        print(f'{{"{hexs(key)}", 0x{ivl:08X}u, 0x{ivr:08X}u, "{hexs(plain)}",\n "{hexs(ct)}", "{hexs(mac)}"}},')

    print("// Fresh cipher without IV: key, 16 zero bytes encoded")
    print(hexs(BlowfishRC4(b"fresh").encode(bytes(16))))

    print("// DeriveKey: pwd, salt (28 bytes), label -> key; then a block under it")
    pwd, salt, label = b"secret password", bytes(range(0x40, 0x40 + 28)), b"user key"
    dk = derive_key(pwd, salt, label)
    c = BlowfishRC4(dk)
    c.reset_iv(1, 2)
    ct = c.encode(b"ABCDEFGH")
    print(hexs(dk), hexs(ct), hexs(c.final()))
    print("// H over a 28-byte salt alone, steps: chunk, then the single byte 0x80")
    print(hexs(H(salt)))
    print("// DeriveKey with empty pwd, salt and label")
    print(hexs(derive_key(b"", b"", b"")))

    print("// Alternative mode with the Blowfish of key 'alt mode key'")
    bf = BlowfishRC4(b"alt mode key").bf
    data = bytes((i * 13 + 5) & 255 for i in range(768))
    print(hexs(alt_encode(bf, data)))
    print("// ... 256 bytes only")
    print(hexs(alt_encode(bf, data[:256])))

    print("// Key wrapping, each case with a fresh FixedRandom: password or key, data, wrapped")
    rnd = FixedRandom()
    key = rnd.take(64)
    w = wrap("Vorlind".encode(), key, rnd)
    assert len(w) == 137 and unwrap(b"Vorlind", w) == key and unwrap(b"vorlind", w) is None
    print("// New 64-byte key under \"Vorlind\" (the key: the stream's first 64 bytes)")
    print(f'"{hexs(w)}"')
    text = "Tab\u00e4lle \u20ac".encode("utf-16-le")
    w = wrap(key, text, FixedRandom())
    assert unwrap(key, w) == text
    print(f'// The text "Tab\\u00e4lle \\u20ac" under that key\n"{hexs(w)}"')
    w = wrap(b" ", b"", FixedRandom())
    assert len(w) == 13 + 21 + 13 + 13 + 13 and unwrap(b" ", w) == b""
    print(f'// Nothing under the empty password (a single space)\n"{hexs(w)}"')
    pwd, data = "p\u00e4ss \u20ac".encode(), bytes(range(100, 120))
    w = wrap(pwd, data, FixedRandom())
    assert unwrap(pwd, w) == data
    print(f'// Bytes 100..119 under "p\\u00e4ss \\u20ac" (UTF-8)\n"{hexs(w)}"')

    print("// Tunnel packets under key 'kServer tunnel', IVs from one FixedRandom")
    rnd = FixedRandom()
    for name, args in [("request, no data", (290, 3000, b"")),
                       ("request, 4 bytes", (290, 3000, bytes([1, 2, 3, 4]))),
                       ("reply with an empty error text", (290, 0, b"abc", "")),
                       ("reply with error text", (290, 8706, b"", "End \u20ac"))]:
        print(f'// {name}\n"{hexs(secured_packet(b"kServer tunnel", rnd, *args))}"')


if __name__ == "__main__":
    main()
