#!/usr/bin/env python3
"""A small SOCKS 5 server that insists on CHAP (method 3) with HMAC-MD5.

Test-only: it checks the client's answer with Python's own hmac module, then
connects the client to the destination it asks for (127.0.0.0/8 or ::1
only) and relays bytes both ways. It listens on 127.0.0.1 only.

Usage: chap_socks5_peer.py PORT USER PASSWORD
"""
import hashlib
import hmac
import os
import socket
import struct
import sys
import threading

from peer_server import serve_each


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("client went away")
        data += chunk
    return data


def read_attributes(sock):
    version, count = read_exact(sock, 2)
    if version != 1:
        raise ValueError("bad CHAP version")
    attributes = {}
    for _ in range(count):
        kind, length = read_exact(sock, 2)
        attributes[kind] = read_exact(sock, length)
    return attributes


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def serve(client, user, password):
    try:
        version, count = read_exact(client, 2)
        methods = read_exact(client, count)
        if version != 5 or 3 not in methods:
            client.sendall(b"\x05\xff")
            return
        client.sendall(b"\x05\x03")
        hello = read_attributes(client)
        if hello.get(0x11, b"")[:1] != b"\x85" or hello.get(0x02) != user:
            client.sendall(b"\x01\x01\x00\x01\x01")
            return
        challenge = os.urandom(16)
        # Algorithm and challenge in one message, as a real server may send.
        client.sendall(b"\x01\x02\x11\x01\x85\x03\x10" + challenge)
        answer = read_attributes(client).get(0x04, b"")
        expected = hmac.new(password, challenge, hashlib.md5).digest()
        ok = hmac.compare_digest(answer, expected)
        client.sendall(b"\x01\x01\x00\x01" + (b"\x00" if ok else b"\x01"))
        if not ok:
            return
        version, command, _, kind = read_exact(client, 4)
        if kind == 1:
            host = socket.inet_ntoa(read_exact(client, 4))
        elif kind == 4:
            host = socket.inet_ntop(socket.AF_INET6, read_exact(client, 16))
        else:
            host = read_exact(client, read_exact(client, 1)[0]).decode()
        (port,) = struct.unpack(">H", read_exact(client, 2))
        if host not in ("127.0.0.1", "localhost", "::1"):
            client.sendall(b"\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        try:
            upstream = socket.create_connection((host, port))
        except OSError:
            client.sendall(b"\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00")
            return
        client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01" + struct.pack(">H", port))
        threading.Thread(target=relay, args=(upstream, client), daemon=True).start()
        relay(client, upstream)
    except (OSError, ValueError, ConnectionError):
        pass
    finally:
        client.close()


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3].encode()
    serve_each(port, serve, user, password)


if __name__ == "__main__":
    main()
