#!/usr/bin/python3
"""A test-only SSH-2 server transport, written from the RFCs with Python's
hashlib, hmac and zlib and Debian's python3-cryptography; it shares no code
with the client under test.

It speaks what no packaged server still does (RSA key exchange, Blowfish,
Arcfour, 3des-ctr, single DES, plain zlib, a wrong guessed kex packet, the
server faults the client works around) and misbehaves on request (bad
lengths, padding and MACs, a zlib bomb, endless identification lines, bad
Diffie-Hellman values). It stops after key exchange: it answers re-exchanges
and IGNORE messages, reports what it saw in DEBUG messages ("peer: ..."),
takes the "ssh-userauth" service, and answers user authentication and a
session channel as its scenario says (keys auth, session, window, maxpkt):
by default it never answers a login, so a client stays where key exchange
left it.

    ssh_peer.py PORT CONTROL_PORT KEY_DIR

Each connection to CONTROL_PORT sets the scenario of the next connection to
PORT: one line "key=value;key=value", answered "ok". Keys: kex, hostkey,
cipher, mac, comp (the server's lists), version (software version), lines
(lines sent before the identification line), attack, rekey (server starts a
re-exchange after the first), bugs (derive, hmac, ignore), guess, f, gex_p,
gex_g, rsa_bits.
"""
import hashlib
import hmac as hmac_module
import os
import socket
import struct
import sys
import threading
import time
import warnings
import zlib

warnings.filterwarnings("ignore")

from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding, rsa, utils  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402


# ---- The fixed groups (RFC 2409, RFC 3526), computed from pi ------------------

def pi_fixed(bits):
    guard = 64
    one = 1 << (bits + guard)

    def arctan_inv(x):
        total = term = one // x
        x2, n, sign = x * x, 1, -1
        while term:
            term //= x2
            total += sign * (term // (2 * n + 1))
            sign, n = -sign, n + 1
        return total

    return (16 * arctan_inv(5) - 4 * arctan_inv(239)) >> guard


def modp(bits, k):
    return 2**bits - 2**(bits - 64) - 1 + 2**64 * (pi_fixed(bits - 130) + k)


GROUPS = {1024: modp(1024, 129093), 2048: modp(2048, 124476), 4096: modp(4096, 240904),
          8192: modp(8192, 4743158)}

# ---- Wire helpers -------------------------------------------------------------


def u32(n):
    return struct.pack(">I", n & 0xFFFFFFFF)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(n):
    if n == 0:
        return u32(0)
    return string(n.to_bytes((n.bit_length() + 8) // 8, "big"))


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def byte(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def u32(self):
        self.pos += 4
        return struct.unpack(">I", self.data[self.pos - 4:self.pos])[0]

    def string(self):
        n = self.u32()
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def mpint(self):
        return int.from_bytes(self.string(), "big", signed=True)

    def namelist(self):
        return self.string().decode().split(",")


class Closed(Exception):
    pass


# ---- Algorithms ---------------------------------------------------------------

class CounterMode:
    """SDCTR over a block cipher that has no counter mode of its own here."""

    def __init__(self, algorithm, iv, block):
        self.ecb = Cipher(algorithm, modes.ECB()).encryptor()
        self.counter, self.block, self.stream = int.from_bytes(iv, "big"), block, b""

    def update(self, data):
        while len(self.stream) < len(data):
            self.stream += self.ecb.update(self.counter.to_bytes(self.block, "big"))
            self.counter = (self.counter + 1) % (1 << (8 * self.block))
        out = bytes(a ^ b for a, b in zip(data, self.stream))
        self.stream = self.stream[len(data):]
        return out


def make_cipher(name, key, iv, encrypt):
    def std(algorithm, mode):
        c = Cipher(algorithm, mode)
        return c.encryptor() if encrypt else c.decryptor()

    if name.endswith("-ctr") and name.startswith("aes"):
        return std(algorithms.AES(key), modes.CTR(iv))
    if name.endswith("-cbc") and name.startswith("aes") or name == "rijndael-cbc@lysator.liu.se":
        return std(algorithms.AES(key), modes.CBC(iv))
    if name == "3des-cbc":
        return std(algorithms.TripleDES(key), modes.CBC(iv))
    if name == "3des-ctr":
        return CounterMode(algorithms.TripleDES(key), iv, 8)
    if name in ("des-cbc", "des-cbc@ssh.com"):
        return std(algorithms.TripleDES(key), modes.CBC(iv))  # one key three times is single DES
    if name == "blowfish-cbc":
        return std(algorithms.Blowfish(key), modes.CBC(iv))
    if name == "blowfish-ctr":
        return CounterMode(algorithms.Blowfish(key), iv, 8)
    if name.startswith("arcfour"):
        c = Cipher(algorithms.ARC4(key), mode=None)
        stream = c.encryptor() if encrypt else c.decryptor()
        stream.update(b"\0" * 1536)
        return stream
    raise ValueError(name)


CIPHERS = {  # name: (key bytes, block size)
    "aes256-ctr": (32, 16), "aes192-ctr": (24, 16), "aes128-ctr": (16, 16),
    "aes256-cbc": (32, 16), "rijndael-cbc@lysator.liu.se": (32, 16), "aes192-cbc": (24, 16),
    "aes128-cbc": (16, 16), "blowfish-ctr": (32, 8), "blowfish-cbc": (16, 8), "3des-ctr": (24, 8),
    "3des-cbc": (24, 8), "des-cbc": (8, 8), "des-cbc@ssh.com": (8, 8), "arcfour256": (32, 8),
    "arcfour128": (16, 8),
}
MACS = {"hmac-sha1": (hashlib.sha1, 20, 20), "hmac-sha1-96": (hashlib.sha1, 20, 12),
        "hmac-md5": (hashlib.md5, 16, 16)}
KEX = {"diffie-hellman-group-exchange-sha256": hashlib.sha256, "diffie-hellman-group-exchange-sha1": hashlib.sha1,
       "diffie-hellman-group14-sha1": hashlib.sha1, "diffie-hellman-group1-sha1": hashlib.sha1,
       "rsa2048-sha256": hashlib.sha256, "rsa1024-sha1": hashlib.sha1}
DELAYED_ZLIB = "zlib@openssh.com"

DEFAULT = {
    "kex": ",".join(KEX), "hostkey": "ssh-rsa,ssh-dss", "cipher": ",".join(CIPHERS), "mac": ",".join(MACS),
    "comp": "none", "version": "TvPeer_1.0", "lines": "0", "attack": "", "rekey": "0", "bugs": "",
    "guess": "0", "f": "", "gex_p": "", "gex_g": "", "rsa_bits": "", "hostkey_after_rekey": "",
    "auth": "hold", "session": "echo", "window": "65536", "maxpkt": "32768",
}
GSS_KERBEROS_OID = bytes([0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02])
# The fake GSS-API library of the tests signs with this key.
FAKE_GSS_MIC_KEY = b"tolvane fake gss mic key"


class HostKeys:
    def __init__(self, directory):
        def load(name):
            with open(os.path.join(directory, name), "rb") as f:
                return serialization.load_pem_private_key(f.read(), password=None)

        self.keys = {"ssh-rsa": load("rsa.pem"), "ssh-dss": load("dsa.pem"), "other-rsa": load("rsa2.pem")}
        self.transient = {1024: rsa.generate_private_key(65537, 1024), 2048: rsa.generate_private_key(65537, 2048)}

    @staticmethod
    def blob(name, key):
        numbers = key.public_key().public_numbers()
        if name == "ssh-rsa":
            return string("ssh-rsa") + mpint(numbers.e) + mpint(numbers.n)
        p = numbers.parameter_numbers
        return string("ssh-dss") + mpint(p.p) + mpint(p.q) + mpint(p.g) + mpint(numbers.y)

    @staticmethod
    def sign(name, key, data):
        if name == "ssh-rsa":
            return string("ssh-rsa") + string(key.sign(data, padding.PKCS1v15(), hashes.SHA1()))
        r, s = utils.decode_dss_signature(key.sign(data, hashes.SHA1()))
        return string("ssh-dss") + string(r.to_bytes(20, "big") + s.to_bytes(20, "big"))


# ---- One connection -------------------------------------------------------------

class Session:
    def __init__(self, sock, scenario, keys):
        self.sock, self.sc, self.keys = sock, scenario, keys
        self.bugs = set(filter(None, scenario["bugs"].split(",")))
        self.out_seq = self.in_seq = 0
        self.enc = self.dec = None
        self.out_mac = self.in_mac = None
        self.out_block = self.in_block = 8
        self.out_zlib = self.in_zlib = None
        self.session_id = None
        self.kex_count = 0
        self.buffer = b""

    # -- raw I/O
    def send_raw(self, data):
        self.sock.sendall(data)

    def recv_exact(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    # -- packets
    def packet_bytes(self, payload, pad_override=None, length_override=None):
        if self.out_zlib:
            payload = self.out_zlib.compress(payload) + self.out_zlib.flush(zlib.Z_SYNC_FLUSH)
        block = self.out_block
        pad = block - (5 + len(payload)) % block
        if pad < 4:
            pad += block
        if pad_override is not None:
            pad = pad_override
        length = 1 + len(payload) + pad if length_override is None else length_override
        packet = u32(length) + bytes([pad]) + payload + os.urandom(max(pad, 0))
        mac = b""
        if self.out_mac:
            mac = self.out_mac(self.out_seq, packet)
        self.out_seq = (self.out_seq + 1) & 0xFFFFFFFF
        if self.enc:
            packet = self.enc.update(packet)
        return packet + mac

    def send(self, payload, **kwargs):
        self.send_raw(self.packet_bytes(payload, **kwargs))

    def recv(self):
        while True:
            payload = self.recv_any()
            if payload[0] == 2:
                if "ignore" in self.bugs:
                    self.disconnect(2, "peer: IGNORE messages are not understood here")
                continue
            if payload[0] != 4:
                return payload

    def recv_any(self):
        first = self.recv_exact(self.in_block)
        if self.dec:
            first = self.dec.update(first)
        length = struct.unpack(">I", first[:4])[0]
        if length > 0x10000:
            raise Closed()
        rest = self.recv_exact(length + 4 - self.in_block)
        if self.dec:
            rest = self.dec.update(rest)
        packet = first + rest
        if self.in_mac:
            mac = self.recv_exact(len(self.in_mac(0, b"")))
            if not hmac_module.compare_digest(mac, self.in_mac(self.in_seq, packet)):
                self.disconnect(5, "peer: bad MAC from client")
        self.in_seq = (self.in_seq + 1) & 0xFFFFFFFF
        pad = packet[4]
        payload = packet[5:len(packet) - pad]
        if self.in_zlib:
            payload = self.in_zlib.decompress(payload)
        return payload

    def debug(self, text):
        self.send(bytes([4, 1]) + string(text) + string(""))

    def disconnect(self, reason, text):
        self.send(bytes([1]) + u32(reason) + string(text) + string(""))
        raise Closed()

    # -- version exchange
    def version_exchange(self):
        attack = self.sc["attack"]
        for i in range(int(self.sc["lines"])):
            self.send_raw(b"banner line %d\r\n" % i)
        if attack == "endless_banner":
            while True:
                self.send_raw(b"x" * 4096 + b"\r\n")
        if attack == "endless_version":
            self.send_raw(b"SSH-2.0-")
            while True:
                self.send_raw(b"a" * 4096)
        self.send_raw(("SSH-%s-%s\r\n" % (self.sc.get("proto", "2.0"), self.sc["version"])).encode())
        self.server_version = ("SSH-%s-%s" % (self.sc.get("proto", "2.0"), self.sc["version"])).encode()
        line = b""
        while not line.endswith(b"\n"):
            line += self.recv_exact(1)
            if len(line) > 255:
                raise Closed()
        self.client_version = line.rstrip(b"\r\n")

    # -- key exchange
    def server_kexinit(self, guess):
        lists = [self.sc["kex"], self.sc["hostkey"], self.sc["cipher"], self.sc["cipher"], self.sc["mac"],
                 self.sc["mac"], self.sc["comp"], self.sc["comp"], "", ""]
        return bytes([20]) + os.urandom(16) + b"".join(string(x) for x in lists) + bytes([1 if guess else 0]) + u32(0)

    def choose(self, client, server, what):
        for name in client:
            if name in server:
                return name
        self.disconnect(3, "peer: no common %s" % what)

    def negotiate(self, ci):
        r = Reader(ci)
        r.byte()
        r.pos += 16
        lists = [r.namelist() for _ in range(10)]
        server = [self.sc[k].split(",") for k in ("kex", "hostkey", "cipher", "cipher", "mac", "mac", "comp", "comp")]
        names = ["kex", "hostkey", "cipher", "cipher", "mac", "mac", "comp", "comp"]
        chosen = [self.choose(lists[i], server[i], names[i]) for i in range(8)]
        self.client_lists = lists
        return chosen

    def kex(self, client_kexinit=None):
        self.kex_count += 1
        guess = self.sc["guess"] == "1" and self.kex_count == 1
        si = self.server_kexinit(guess)
        self.send(si)
        if guess:
            self.send(bytes([30]) + string("a wrong guess the client must drop"))
        ci = client_kexinit or self.recv()
        while ci[0] != 20:
            ci = self.recv()
        kex, hostkey, c2s, s2c, mac_cs, mac_sc, comp_cs, comp_sc = self.negotiate(ci)
        self.chosen = (kex, hostkey, c2s, s2c, mac_cs, mac_sc, comp_cs, comp_sc)
        self.debug("peer: chose %s %s %s %s %s %s %s %s" % self.chosen)
        self.debug("peer: client offers compression %s" % ",".join(self.client_lists[6]))
        hash_fn = KEX[kex]
        head = string(self.client_version) + string(self.server_version) + string(ci) + string(si)
        key_name = hostkey
        if self.kex_count > 1 and self.sc["hostkey_after_rekey"]:
            key_name = self.sc["hostkey_after_rekey"]
        host_key = self.keys.keys[key_name]
        blob = HostKeys.blob(hostkey, host_key)
        if kex.startswith("rsa"):
            K, H = self.rsa_kex(hash_fn, head, blob, 1024 if "1024" in kex else 2048)
        else:
            K, H = self.dh_kex(kex, hash_fn, head, blob)
        if self.session_id is None:
            self.session_id = H
        sig = HostKeys.sign(hostkey, host_key, H)
        if kex.startswith("rsa"):
            self.send(bytes([32]) + string(sig))
        else:
            self.send(bytes([33 if "exchange" in kex else 31]) + string(blob) + mpint(self.f) + string(sig))
        self.send(bytes([21]))
        self.install(True, K, H, hash_fn, s2c, mac_sc, comp_sc)
        p = self.recv()
        if p[0] != 21:
            self.disconnect(2, "peer: expected NEWKEYS, got %d" % p[0])
        self.install(False, K, H, hash_fn, c2s, mac_cs, comp_cs)

    def dh_kex(self, kex, hash_fn, head, blob):
        extra = b""
        if "exchange" in kex:
            p = self.recv()
            if p[0] != 34:
                self.disconnect(3, "peer: expected GEX_REQUEST, got %d" % p[0])
            r = Reader(p)
            r.byte()
            lo, n, hi = r.u32(), r.u32(), r.u32()
            self.debug("peer: group request %d %d %d" % (lo, n, hi))
            prime = next(GROUPS[b] for b in sorted(GROUPS) if b >= max(n, lo) or b == 8192)
            g = 2
            if self.sc["gex_p"]:
                prime = eval(self.sc["gex_p"])
            if self.sc["gex_g"]:
                g = eval(self.sc["gex_g"])
            self.send(bytes([31]) + mpint(prime) + mpint(g))
            extra = u32(lo) + u32(n) + u32(hi) + mpint(prime) + mpint(g)
            expect = 32
        else:
            prime, g = GROUPS[1024 if "group1-" in kex else 2048], 2
            expect = 30
        p = self.recv()
        if p[0] != expect:
            self.disconnect(3, "peer: expected DH init %d, got %d" % (expect, p[0]))
        e = Reader(p[1:]).mpint()
        y = int.from_bytes(os.urandom(64), "big")
        self.f = pow(g, y, prime)
        if self.sc["f"]:
            self.f = eval(self.sc["f"], {"p": prime})
        K = pow(e, y, prime)
        H = hash_fn(head + string(blob) + extra + mpint(e) + mpint(self.f) + mpint(K)).digest()
        return K, H

    def rsa_kex(self, hash_fn, head, blob, bits):
        transient = self.keys.transient[bits]
        if self.sc["rsa_bits"]:
            transient = rsa.generate_private_key(65537, int(self.sc["rsa_bits"]))
        k_t = HostKeys.blob("ssh-rsa", transient)
        self.send(bytes([30]) + string(blob) + string(k_t))
        p = self.recv()
        if p[0] != 31:
            self.disconnect(3, "peer: expected KEXRSA_SECRET, got %d" % p[0])
        encrypted = Reader(p[1:]).string()
        algorithm = hashes.SHA256() if hash_fn is hashlib.sha256 else hashes.SHA1()
        secret = transient.decrypt(encrypted, padding.OAEP(padding.MGF1(algorithm), algorithm, None))
        K = Reader(secret).mpint()
        H = hash_fn(head + string(blob) + string(k_t) + string(encrypted) + mpint(K)).digest()
        return K, H

    def derive(self, K, H, letter, hash_fn, length):
        k = b"" if "derive" in self.bugs else mpint(K)
        out = hash_fn(k + H + letter + self.session_id).digest()
        while len(out) < length:
            out += hash_fn(k + H + out).digest()
        return out[:length]

    def install(self, outgoing, K, H, hash_fn, cipher, mac, comp):
        letters = (b"B", b"D", b"F") if outgoing else (b"A", b"C", b"E")
        key_len, block = CIPHERS[cipher]
        iv = self.derive(K, H, letters[0], hash_fn, block if block > 8 or not cipher.startswith("arcfour") else 8)
        key = self.derive(K, H, letters[1], hash_fn, key_len)
        mac_hash, mac_key_len, mac_len = MACS[mac]
        mac_key = self.derive(K, H, letters[2], hash_fn, mac_key_len)
        if "hmac" in self.bugs and mac_hash is hashlib.sha1:
            mac_key = mac_key[:16]

        def mac_fn(seq, data, key=mac_key, h=mac_hash, n=mac_len):
            return hmac_module.new(key, u32(seq) + data, h).digest()[:n]

        stream = make_cipher(cipher, key, iv[:block] if not cipher.startswith("arcfour") else b"", outgoing)
        zl = None
        if comp in ("zlib", DELAYED_ZLIB):
            zl = zlib.compressobj() if outgoing else zlib.decompressobj()
        if outgoing:
            self.enc, self.out_mac, self.out_block, self.out_zlib = stream, mac_fn, max(8, block), zl
        else:
            self.dec, self.in_mac, self.in_block, self.in_zlib = stream, mac_fn, max(8, block), zl

    # -- after key exchange
    def attack(self, name):
        if name == "bad_length":
            self.send(bytes([2]) + string(""), length_override=0x9001)
        elif name == "bad_padding":
            # 5 + 8 + 3 bytes: whole blocks, so only the padding is wrong.
            self.send(bytes([2]) + string("abc"), pad_override=3)
        elif name == "bad_mac":
            data = bytearray(self.packet_bytes(bytes([2]) + string("")))
            data[-1] ^= 1
            self.send_raw(bytes(data))
        elif name == "cbc_garbage":
            self.send_raw(os.urandom(0x9100))
        elif name == "zlib_bomb":
            self.send(bytes([2]) + string(b"\0" * (8 << 20)))
        elif name == "disconnect":
            self.disconnect(2, "peer: goodbye")
        elif name == "chatter":
            for _ in range(64):
                self.send(bytes([2]) + string(os.urandom(64)))
        elif name == "unknown_message":
            self.send(bytes([7]) + string("what is this"))

    def serve(self):
        self.version_exchange()
        if self.sc["attack"] == "bad_length_plain":
            self.send(bytes([2]) + string(""), length_override=0x9001)
            self.recv_exact(1)
            return
        if self.sc["attack"] == "debug_first":
            self.debug("peer: hello before key exchange")
            self.send(bytes([2]) + string("ignored"))
        self.kex()
        if self.sc["attack"]:
            self.attack(self.sc["attack"])
        rekeys = int(self.sc["rekey"])
        for _ in range(rekeys):
            time.sleep(0.2)
            self.kex()
        while True:
            p = self.recv()
            if p[0] == 20:
                self.kex(client_kexinit=p)
                continue
            if p[0] == 1:
                return
            if p[0] == 3:
                self.debug("peer: client answered UNIMPLEMENTED for packet %d" % Reader(p[1:]).u32())
                continue
            if not self.upper_layer(p):
                self.send(bytes([3]) + u32(self.in_seq - 1))

    # -- user authentication and the session channel
    def upper_layer(self, p):
        r = Reader(p[1:])
        if p[0] == 5:
            service = r.string()
            if service == b"ssh-userauth" and self.sc["auth"] != "connection":
                self.send(bytes([6]) + string(service))
            elif service == b"ssh-connection" and self.sc["auth"] == "connection":
                self.send(bytes([6]) + string(service))
            else:
                self.disconnect(7, "peer: service not available")
            return True
        if p[0] == 50:
            self.userauth(r)
            return True
        if p[0] in (61, 66):
            self.userauth_continue(p[0], r)
            return True
        if 90 <= p[0] <= 100:
            self.channel_message(p[0], r)
            return True
        return False

    def auth_failure(self, methods, partial=False):
        self.send(bytes([51]) + string(methods) + bytes([1 if partial else 0]))

    def userauth(self, r):
        user, service, method = r.string(), r.string(), r.string().decode()
        self.user = user
        auth = self.sc["auth"]
        self.debug("peer: auth %s %s" % (user.decode(), method))
        if auth == "hold":
            return
        if auth == "none":
            self.send(bytes([52]))
            return
        if auth.startswith("banner:"):
            size = int(auth.split(":")[1])
            for _ in range(6):
                self.send(bytes([53]) + string(b"B" * size) + string(""))
            self.send(bytes([52]))
            return
        if auth.startswith("password:"):
            if method != "password":
                self.auth_failure("password")
                return
            changed = r.byte()
            old = r.string().decode()
            expected = auth.split(":")[1]
            if old != expected:
                self.auth_failure("password")
                return
            if self.sc.get("changepw") and not changed:
                self.send(bytes([60]) + string("peer: your password has expired") + string(""))
                return
            if changed:
                new = r.string().decode()
                self.debug("peer: new password %s" % new)
            self.send(bytes([52]))
            return
        if auth.startswith("kbd:"):
            if method != "keyboard-interactive":
                self.auth_failure("keyboard-interactive")
                return
            kind = auth.split(":")[1]
            if kind == "empty":
                self.send(bytes([60]) + string("") + string("") + string("") + u32(0))
            elif kind == "many":
                self.send(bytes([60]) + string("n") + string("i") + string("") + u32(100000) +
                          string("x") + bytes([0]))
            elif kind == "hostile":
                self.send(bytes([60]) + string("peer\x1b[2J name") + string("do\x1bc this") + string("") +
                          u32(1) + string("\x1b[31mcode: ") + bytes([1]))
            return
        if auth == "gssapi":
            if method != "gssapi-with-mic":
                self.auth_failure("gssapi-with-mic")
                return
            self.send(bytes([60]) + string(bytes([6, len(GSS_KERBEROS_OID)]) + GSS_KERBEROS_OID))
            return
        self.auth_failure("publickey")

    def userauth_continue(self, kind, r):
        if self.sc["auth"] == "kbd:empty" or self.sc["auth"] == "kbd:hostile":
            count = r.u32()
            answers = [r.string().decode() for _ in range(count)]
            self.debug("peer: %d answers %s" % (count, ",".join(answers)))
            self.send(bytes([52]))
            return
        if self.sc["auth"] != "gssapi":
            return
        token = r.string()
        if kind == 61:
            self.debug("peer: gss token %s" % token.decode())
            if token == b"fake-init":
                self.send(bytes([61]) + string("fake-reply"))
            return
        covered = string(self.session_id) + bytes([50]) + string(self.user) + string("ssh-connection") + \
            string("gssapi-with-mic")
        h = 0xcbf29ce484222325
        for b in FAKE_GSS_MIC_KEY + covered:
            h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
        expected = h.to_bytes(8, "big")
        if token == expected:
            self.send(bytes([52]))
        else:
            self.debug("peer: bad gss mic")
            self.auth_failure("password")

    def channel_message(self, kind, r):
        if kind == 90:
            r.string()
            self.client_channel = r.u32()
            self.send(bytes([91]) + u32(self.client_channel) + u32(7) + u32(int(self.sc["window"])) +
                      u32(int(self.sc["maxpkt"])))
            return
        channel = r.u32()
        if kind == 98:
            name = r.string().decode()
            want = r.byte()
            ok = name != "env" or r.string() != b"FOO"
            if want:
                self.send(bytes([99 if ok else 100]) + u32(self.client_channel))
            if name in ("shell", "exec"):
                self.run_session()
        elif kind == 94:
            data = r.string()
            self.send(bytes([94]) + u32(self.client_channel) + string(data))
        elif kind == 92:
            r.u32()
            self.debug("peer: open refused: %s %s" % (r.string().decode(), r.string().decode()))
        elif kind == 96:
            self.send(bytes([97]) + u32(self.client_channel))

    def run_session(self):
        c = self.client_channel
        action = self.sc["session"]
        if action == "echo":
            return
        if action == "exit_signal_number":
            self.send(bytes([98]) + u32(c) + string("exit-signal") + bytes([0]) + u32(9) + bytes([1]) +
                      string("killed") + string(""))
        elif action == "exit_signal_unparsable":
            self.send(bytes([98]) + u32(c) + string("exit-signal") + bytes([0]) + u32(3) + b"abc")
        elif action == "stderr_unknown":
            self.send(bytes([95]) + u32(c) + u32(2) + string(b"x" * 30000))
            self.send(bytes([95]) + u32(c) + u32(1) + string("to stderr "))
            self.send(bytes([94]) + u32(c) + string("after\n"))
            return
        elif action.startswith("open:"):
            kind = action.split(":")[1]
            extra = string("127.0.0.1") + u32(6010) if kind == "x11" else b""
            if kind == "forwarded-tcpip":
                extra = string("127.0.0.1") + u32(8022) + string("127.0.0.1") + u32(40000)
            self.send(bytes([90]) + string(kind) + u32(50) + u32(65536) + u32(32768) + extra)
            return
        elif action == "unsolicited_success":
            self.send(bytes([99]) + u32(c))
            return
        self.send(bytes([96]) + u32(c))
        self.send(bytes([97]) + u32(c))


# ---- Listeners ---------------------------------------------------------------------

def parse_scenario(line):
    scenario = dict(DEFAULT)
    for item in filter(None, line.strip().split(";")):
        key, _, value = item.partition("=")
        scenario[key] = value
    return scenario


def main():
    port, control_port, key_dir = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    keys = HostKeys(key_dir)
    state = {"next": dict(DEFAULT)}
    lock = threading.Lock()

    def listener(p):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", p))
        s.listen(16)
        return s

    # Both bound before either is named: port 0 is a port of the kernel's
    # choosing, told on the line "ready PORT CONTROL_PORT".
    server, c = listener(port), listener(control_port)

    def control():
        while True:
            conn, _ = c.accept()
            with conn:
                line = b""
                while not line.endswith(b"\n"):
                    chunk = conn.recv(4096)
                    if not chunk:
                        break
                    line += chunk
                with lock:
                    state["next"] = parse_scenario(line.decode())
                conn.sendall(b"ok\n")

    def handle(conn, scenario):
        conn.settimeout(60)
        try:
            Session(conn, scenario, keys).serve()
        except (Closed, OSError, ValueError, IndexError, struct.error):
            pass
        finally:
            conn.close()

    threading.Thread(target=control, daemon=True).start()
    print("ready %d %d" % (server.getsockname()[1], c.getsockname()[1]), flush=True)
    while True:
        conn, _ = server.accept()
        with lock:
            scenario, state["next"] = state["next"], dict(DEFAULT)
        threading.Thread(target=handle, args=(conn, scenario), daemon=True).start()


if __name__ == "__main__":
    main()
