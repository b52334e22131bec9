#!/usr/bin/env python3
"""Test-only writer of private-key files for the key-file reader's tests.

Reads an RSA or DSA key that `openssl genpkey` (or `ssh-keygen -m PEM`) made
and writes it in one of the formats the client reads:
  v2    the text format, version 2 (Private-MAC over every field)
  v1    the text format, version 1 (Private-MAC over the private blob)
  v1h   version 1 with the plain Private-Hash
  ssh1  the binary SSH-1 RSA key file
With --passphrase the private part is encrypted (AES-256-CBC for the text
formats, the SSH-1 triple-DES arrangement for ssh1). Needs Python's
`cryptography` package; the client itself never uses this script.
"""
import argparse
import base64
import hashlib
import hmac
import os
import struct

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import dsa, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older releases
    TripleDES = algorithms.TripleDES

MAC_LABEL = b"kevra-private-key-file-mac-key"


def string(b):
    return struct.pack(">I", len(b)) + b


def mpint(n):
    if n == 0:
        return string(b"")
    raw = n.to_bytes((n.bit_length() + 8) // 8, "big")
    return string(raw)


def ssh1_number(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def blobs(key):
    if isinstance(key, rsa.RSAPrivateKey):
        pn, priv = key.public_key().public_numbers(), key.private_numbers()
        p, q = priv.p, priv.q
        public = string(b"ssh-rsa") + mpint(pn.e) + mpint(pn.n)
        private = mpint(priv.d) + mpint(p) + mpint(q) + mpint(pow(q, -1, p))
        return "ssh-rsa", public, private
    pn = key.public_key().public_numbers()
    par = pn.parameter_numbers
    public = string(b"ssh-dss") + mpint(par.p) + mpint(par.q) + mpint(par.g) + mpint(pn.y)
    private = mpint(key.private_numbers().x)
    return "ssh-dss", public, private


def b64_lines(data):
    text = base64.b64encode(data).decode()
    return [text[i:i + 64] for i in range(0, len(text), 64)]


def write_text(key, version, passphrase, comment, hash_only):
    alg, public, private = blobs(key)
    encryption = "aes256-cbc" if passphrase else "none"
    if passphrase:
        private += os.urandom((-len(private)) % 16)
    if version == 1:
        covered = private
    else:
        covered = b"".join(string(x) for x in (alg.encode(), encryption.encode(), comment.encode(), public, private))
    if hash_only:
        mac_name, mac = "Private-Hash", hashlib.sha1(covered).hexdigest()
    else:
        mac_key = hashlib.sha1(MAC_LABEL + (passphrase.encode() if passphrase else b"")).digest()
        mac_name, mac = "Private-MAC", hmac.new(mac_key, covered, hashlib.sha1).hexdigest()
    if passphrase:
        p = passphrase.encode()
        cipher_key = (hashlib.sha1(b"\0\0\0\0" + p).digest() + hashlib.sha1(b"\0\0\0\1" + p).digest())[:32]
        enc = Cipher(algorithms.AES(cipher_key), modes.CBC(bytes(16))).encryptor()
        private = enc.update(private) + enc.finalize()
    pub_lines, priv_lines = b64_lines(public), b64_lines(private)
    out = [f"Kevra-User-Key-File-{version}: {alg}", f"Encryption: {encryption}", f"Comment: {comment}",
           f"Public-Lines: {len(pub_lines)}", *pub_lines, f"Private-Lines: {len(priv_lines)}", *priv_lines,
           f"{mac_name}: {mac}"]
    return ("\n".join(out) + "\n").encode()


def des_cbc(key8, data, encrypt):
    cipher = Cipher(TripleDES(key8 * 3), modes.CBC(bytes(8)))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def write_ssh1(key, passphrase, comment, swap_primes):
    pn, priv = key.public_key().public_numbers(), key.private_numbers()
    p, q = (priv.q, priv.p) if swap_primes else (priv.p, priv.q)
    check = os.urandom(2)
    body = check + check + ssh1_number(priv.d) + ssh1_number(pow(q, -1, p)) + ssh1_number(q) + ssh1_number(p)
    body += bytes((-len(body)) % 8)
    if passphrase:
        k = hashlib.md5(passphrase.encode()).digest()
        body = des_cbc(k[:8], body, True)
        body = des_cbc(k[8:], body, False)
        body = des_cbc(k[:8], body, True)
    head = b"SSH PRIVATE KEY FILE FORMAT 1.1\n\0" + bytes([3 if passphrase else 0]) + bytes(4)
    head += struct.pack(">I", pn.n.bit_length()) + ssh1_number(pn.n) + ssh1_number(pn.e)
    head += string(comment.encode())
    return head + body


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--format", choices=["v2", "v1", "v1h", "ssh1"], required=True)
    ap.add_argument("--in", dest="source", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--passphrase")
    ap.add_argument("--comment", default="")
    ap.add_argument("--swap-primes", action="store_true", help="ssh1: store the smaller prime as p")
    args = ap.parse_args()
    with open(args.source, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if args.format == "ssh1":
        data = write_ssh1(key, args.passphrase, args.comment, args.swap_primes)
    else:
        data = write_text(key, 1 if args.format.startswith("v1") else 2, args.passphrase, args.comment,
                          args.format == "v1h")
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
