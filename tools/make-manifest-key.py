#!/usr/bin/env python3
"""Makes the development key pair that signs the manifests of a build without a manifest key of its own.

    make-manifest-key.py <folder>

Writes <folder>/public.txt (exponent= and modulus= lines, decimal) and <folder>/private.txt (the same and a
private= line), the folder 0700 and the private file 0600. The modulus is the product of two 255-bit primes
whose top two bits are set, so it has 510 bits and 154 decimal digits. An existing key is kept."""
import os
import secrets
import sys

SMALL_PRIMES = [p for p in range(3, 2000, 2) if all(p % q for q in range(3, int(p ** 0.5) + 1, 2))]


def probably_prime(n, rounds=64):
    if n < 2:
        return False
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = 2 + secrets.randbelow(n - 3)
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def prime(bits):
    while True:
        n = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if probably_prime(n):
            return n


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-manifest-key.py <folder>")
    folder = sys.argv[1]
    public, private = os.path.join(folder, "public.txt"), os.path.join(folder, "private.txt")
    if os.path.exists(public) and os.path.exists(private):
        return
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    e = 65537
    while True:
        p, q = prime(255), prime(255)
        phi = (p - 1) * (q - 1)
        if p != q and phi % e != 0 and len(str(p * q)) == 154:
            break
    n, d = p * q, pow(e, -1, phi)
    fd = os.open(private + ".new", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as out:
        out.write("exponent=%d\nmodulus=%d\nprivate=%d\n" % (e, n, d))
    with open(public + ".new", "w") as out:
        out.write("exponent=%d\nmodulus=%d\n" % (e, n))
    os.replace(private + ".new", private)
    os.replace(public + ".new", public)


if __name__ == "__main__":
    main()
