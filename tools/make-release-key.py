#!/usr/bin/env python3
"""Makes the development Ed25519 key pair that signs the Release.sig files of a build without a release key
of its own.

    make-release-key.py <folder>

Writes <folder>/public.txt (a public= line, 64 hexadecimal digits) and <folder>/private.txt (a seed= line,
the 32-byte secret seed in hexadecimal, and the public= line), the folder 0700 and the private file 0600.
The public key is derived from the seed as RFC 8032 (5.1.5) gives it; the derivation is checked against the
RFC's first test vector before use. An existing key is kept."""
import hashlib
import os
import secrets
import sys

P = 2 ** 255 - 19
L = 2 ** 252 + 27742317777372353535851937790883648493
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def recover_x(y, sign):
    xx = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    x = pow(xx, (P + 3) // 8, P)
    if (x * x - xx) % P != 0:
        x = x * SQRT_M1 % P
    if x % 2 != sign:
        x = P - x
    return x


BASE_Y = 4 * pow(5, P - 2, P) % P
BASE = (recover_x(BASE_Y, 0), BASE_Y)


def add(a, b):
    (x1, y1), (x2, y2) = a, b
    t = D * x1 * x2 * y1 * y2 % P
    x3 = (x1 * y2 + x2 * y1) * pow(1 + t, P - 2, P) % P
    y3 = (y1 * y2 + x1 * x2) * pow(1 - t, P - 2, P) % P
    return (x3, y3)


def multiply(k, point):
    result = (0, 1)
    while k:
        if k & 1:
            result = add(result, point)
        point = add(point, point)
        k >>= 1
    return result


def public_key(seed):
    h = hashlib.sha512(seed).digest()
    a = int.from_bytes(h[:32], "little")
    a &= (1 << 254) - 8
    a |= 1 << 254
    x, y = multiply(a, BASE)
    return (y | ((x & 1) << 255)).to_bytes(32, "little")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-release-key.py <folder>")
    vector = bytes.fromhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
    if public_key(vector).hex() != "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a":
        sys.exit("make-release-key.py: the key derivation fails its test vector")
    folder = sys.argv[1]
    public, private = os.path.join(folder, "public.txt"), os.path.join(folder, "private.txt")
    if os.path.exists(public) and os.path.exists(private):
        return
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    seed = secrets.token_bytes(32)
    key = public_key(seed).hex()
    fd = os.open(private + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write("seed=%s\npublic=%s\n" % (seed.hex(), key))
    with open(public + ".new", "w") as out:
        out.write("public=%s\n" % key)
    os.replace(private + ".new", private)
    os.replace(public + ".new", public)


if __name__ == "__main__":
    main()
