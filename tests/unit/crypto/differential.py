#!/usr/bin/env python3
"""Differential test of the engine's hashes, MACs and ciphers against
independent implementations (Python's hashlib and hmac, the cryptography
package), on random inputs fed in random pieces.

Usage: differential.py <oracle tool> [emulator ...]
"""
import hashlib
import hmac
import os
import random
import subprocess
import sys
import warnings

warnings.filterwarnings("ignore")
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4, Blowfish, TripleDES
except ImportError:  # older releases keep them in the main module
    from cryptography.hazmat.primitives.ciphers.algorithms import ARC4, Blowfish, TripleDES

rng = random.Random(int(os.environ.get("CRYPTO_DIFF_SEED", "20261215")))


def run(algo, mode, key, iv, data, encrypt=True):
    c = Cipher(algo(key), mode)
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def ctr_by_ecb(algo, key, iv, data, block):
    """SDCTR with a big-endian counter of the block size, through ECB."""
    counter = int.from_bytes(iv, "big")
    stream = b""
    while len(stream) < len(data):
        stream += run(algo, modes.ECB(), key, None, counter.to_bytes(block, "big"))
        counter = (counter + 1) % (1 << (8 * block))
    return bytes(a ^ b for a, b in zip(data, stream))


def swap_words(b):
    return b"".join(b[i:i + 4][::-1] for i in range(0, len(b), 4))


def des3_inner_cbc(key24, data):
    zero = bytes(8)
    k1, k2, k3 = key24[0:8], key24[8:16], key24[16:24]
    out = run(TripleDES, modes.CBC(zero), k1, None, data)
    out = run(TripleDES, modes.CBC(zero), k2, None, out, encrypt=False)
    return run(TripleDES, modes.CBC(zero), k3, None, out)


def expected(alg, key, iv, data):
    if alg in ("md5", "sha1", "sha256", "sha512"):
        return hashlib.new(alg, data).hexdigest()
    if alg.startswith("hmac-"):
        return hmac.new(key, data, alg[5:]).hexdigest()
    if alg.startswith("aes") and alg.endswith("-cbc"):
        return run(algorithms.AES, modes.CBC(iv), key, None, data).hex()
    if alg.startswith("aes") and alg.endswith("-ctr"):
        return run(algorithms.AES, modes.CTR(iv), key, None, data).hex()
    if alg == "3des-cbc":
        return run(TripleDES, modes.CBC(iv), key, None, data).hex()
    if alg == "3des-ctr":
        return ctr_by_ecb(TripleDES, key, iv, data, 8).hex()
    if alg == "des-cbc":
        return run(TripleDES, modes.CBC(iv), key, None, data).hex()
    if alg == "blowfish-cbc":
        return run(Blowfish, modes.CBC(iv), key, None, data).hex()
    if alg == "blowfish-ctr":
        return ctr_by_ecb(Blowfish, key, iv, data, 8).hex()
    if alg.startswith("arcfour"):
        stream = Cipher(ARC4(key), mode=None).encryptor().update(bytes(1536) + data)
        return stream[1536:].hex()
    if alg == "ssh1-3des":
        return des3_inner_cbc(key[:24], data).hex()
    if alg == "ssh1-des":
        return run(TripleDES, modes.CBC(bytes(8)), key[:8], None, data).hex()
    if alg == "ssh1-blowfish":
        return swap_words(run(Blowfish, modes.CBC(bytes(8)), key, None, swap_words(data))).hex()
    raise ValueError(alg)


# name: (key bytes or None for a random length, iv bytes, block)
ALGORITHMS = {
    "md5": (0, 0, 1), "sha1": (0, 0, 1), "sha256": (0, 0, 1), "sha512": (0, 0, 1),
    "hmac-md5": (None, 0, 1), "hmac-sha1": (None, 0, 1),
    "aes128-cbc": (16, 16, 16), "aes192-cbc": (24, 16, 16), "aes256-cbc": (32, 16, 16),
    "aes128-ctr": (16, 16, 16), "aes192-ctr": (24, 16, 16), "aes256-ctr": (32, 16, 16),
    "3des-cbc": (24, 8, 8), "3des-ctr": (24, 8, 8), "des-cbc": (8, 8, 8),
    "blowfish-cbc": (16, 8, 8), "blowfish-ctr": (32, 8, 8),
    "arcfour128": (16, 0, 1), "arcfour256": (32, 0, 1),
    "ssh1-3des": (32, 0, 8), "ssh1-des": (32, 0, 8), "ssh1-blowfish": (32, 0, 8),
}


def random_pieces(total, block):
    pieces, used = [], 0
    while used < total and len(pieces) < 12:
        n = min(rng.randrange(0, 300) // block * block, total - used)
        pieces.append(n)
        used += n
    return pieces


def main():
    tool = sys.argv[1:]
    cases = []
    for alg, (key_len, iv_len, block) in ALGORITHMS.items():
        for _ in range(40):
            if key_len is None:
                key_len_now = rng.choice([0, 1, 16, 20, 63, 64, 65, 100, 200])
            else:
                key_len_now = key_len
            key = os.urandom(key_len_now) if key_len_now else b""
            # Counters near a carry exercise the increment.
            iv = os.urandom(iv_len)
            if iv_len and rng.random() < 0.3:
                iv = iv[: iv_len // 2] + b"\xff" * (iv_len - iv_len // 2)
            length = rng.randrange(0, 1200) // block * block
            data = os.urandom(length)
            pieces = random_pieces(length, block)
            cases.append((alg, key, iv, data, pieces))
    lines = []
    for alg, key, iv, data, pieces in cases:
        lines.append(" ".join([alg, key.hex() or "-", iv.hex() or "-", data.hex() or "-",
                               ",".join(map(str, pieces)) or "-"]))
    result = subprocess.run(tool, input="\n".join(lines) + "\n", capture_output=True, text=True, timeout=600)
    answers = result.stdout.splitlines()
    if result.returncode != 0 or len(answers) != len(cases):
        print("oracle tool failed:", result.returncode, result.stderr[-2000:])
        return 1
    failures = 0
    for (alg, key, iv, data, pieces), got in zip(cases, answers):
        want = expected(alg, key, iv, data)
        if got != want:
            failures += 1
            if failures <= 10:
                print(f"MISMATCH {alg} key={key.hex()} iv={iv.hex()} len={len(data)} pieces={pieces}\n"
                      f"  got  {got[:96]}\n  want {want[:96]}")
    print(f"{len(cases) - failures} of {len(cases)} cases agree")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
