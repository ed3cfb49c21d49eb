#!/usr/bin/env python3
"""Writes rsa_block_vectors.txt: the "111"-marker RSA block scheme worked out on binary texts with Python's
own integers, independently of the C++ code, for public numbers only (the textbook key n = 61 * 53 and odd
numbers whose factors nobody keeps). Each line: op exponent modulus input-hex output-hex ("-" for none), with op "enc" or
"dec" (decryption raising each block to the exponent given). Run it again only to add cases."""
import random


def bits_of(data):
    return "".join(format(b, "08b") for b in data)


def bytes_of(text):
    text = "0" * (-len(text) % 8) + text
    return bytes(int(text[i:i + 8], 2) for i in range(0, len(text), 8))


def encrypt(data, e, n):
    k = n.bit_length()
    bits = "111" + bits_of(data)
    bits = "0" * (-len(bits) % (k - 1)) + bits
    out = ""
    for i in range(0, len(bits), k - 1):
        m = int(bits[i:i + k - 1], 2)
        c = 0 if m == 0 else pow(m, e, n)
        out += format(c, "0%db" % k)
    out = out.lstrip("0") or "0"
    return bytes_of(out)


def decrypt(data, d, n):
    k = n.bit_length()
    bits = bits_of(data).lstrip("0")
    bits = "0" * (-len(bits) % k) + bits
    out = ""
    for i in range(0, len(bits), k):
        c = int(bits[i:i + k], 2)
        m = 0 if c == 0 else pow(c, d, n)
        b = format(m, "b")
        out += "0" * (-len(b) % (k - 1)) + b
    while out[:3] != "111" and len(out) > 3:
        out = out[1:]
    return bytes_of(out[3:])


def hx(data):
    return data.hex() or "-"


def main():
    rnd = random.Random(20240611)
    lines = []
    textbook = (17, 2753, 3233)  # e, d, n = 61 * 53
    texts = [b"", b"\x00", b"A", b"\x00\x01", b"Hi!", b"\xff" * 5, bytes(range(16))]
    for t in texts:
        c = encrypt(t, textbook[0], textbook[2])
        assert decrypt(c, textbook[1], textbook[2]) == t
        lines.append("enc %d %d %s %s" % (textbook[0], textbook[2], hx(t), hx(c)))
        lines.append("dec %d %d %s %s" % (textbook[1], textbook[2], hx(c), hx(t)))
    # Odd moduli of the sizes the suite meets and larger, with e = 65537 and random exponents for "dec".
    for bits in (64, 65, 127, 510, 512, 1024, 2048):
        n = rnd.getrandbits(bits) | (1 << (bits - 1)) | 1
        for length in (0, 1, 31, 32, 64, 200):
            t = bytes(rnd.getrandbits(8) for _ in range(length))
            lines.append("enc 65537 %d %s %s" % (n, hx(t), hx(encrypt(t, 65537, n))))
        d = rnd.getrandbits(bits) | 1
        for length in (0, 1, bits // 8, bits // 4 + 3):
            c = bytes(rnd.getrandbits(8) for _ in range(length))
            lines.append("dec %d %d %s %s" % (d, n, hx(c), hx(decrypt(c, d, n))))
    # Tiny moduli: blocks of one and two bits.
    for n in (2, 3, 5, 7):
        for t in (b"", b"\x80", b"\x5a\xa5"):
            lines.append("enc 3 %d %s %s" % (n, hx(t), hx(encrypt(t, 3, n))))
    with open("rsa_block_vectors.txt", "w") as f:
        f.write("# op exponent modulus input-hex output-hex (made by make_rsa_block_vectors.py)\n")
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
