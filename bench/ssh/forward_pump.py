#!/usr/bin/env python3
"""Both ends of a bulk transfer through a port forwarding.

Usage:
  forward_pump.py serve PORT            the destination, on 127.0.0.1:PORT
  forward_pump.py ping PORT             exit 0 once a request through PORT is answered
  forward_pump.py run PORT get|put BYTES NAME=VALUE

The destination answers each connection's first line: "ping" with "pong",
"get N" with N bytes, "put N" by reading N bytes and then answering "ok".
`run` connects to the forwarding's listening port, asks for (get) or sends
(put) BYTES and times it from the connection to the last byte (get) or the
destination's "ok" (put); the CPU in that interval is that of every process
whose environment holds NAME=VALUE (the client: a Wine prefix, or one ssh)
and of every X server. One line of key=value pairs:
  bytes= seconds= mb_per_s= cpu= x_cpu= server_cpu= (the Wine server's part of cpu=)
"""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "paint"))
from flood_peer import cpu_meter  # noqa: E402

BLOCK = 1 << 20
# Bytes that no compression shrinks and no one mistakes for a pattern.
PATTERN = os.urandom(BLOCK)


def read_line(conn):
    line = b""
    while not line.endswith(b"\n") and len(line) < 64:
        c = conn.recv(1)
        if not c:
            break
        line += c
    return line.decode(errors="replace").split()


def send_bytes(conn, count):
    view = memoryview(PATTERN)
    while count > 0:
        n = min(count, BLOCK)
        conn.sendall(view[:n])
        count -= n


def receive_bytes(conn, count):
    buffer = bytearray(BLOCK)
    got = 0
    while got < count:
        n = conn.recv_into(buffer, min(BLOCK, count - got))
        if not n:
            break
        got += n
    return got


def serve_one(conn):
    with conn:
        words = read_line(conn)
        if words == ["ping"]:
            conn.sendall(b"pong\n")
        elif len(words) == 2 and words[0] == "get":
            send_bytes(conn, int(words[1]))
            conn.shutdown(socket.SHUT_WR)
            while conn.recv(65536):
                pass
        elif len(words) == 2 and words[0] == "put":
            if receive_bytes(conn, int(words[1])) == int(words[1]):
                conn.sendall(b"ok\n")


def serve(port):
    listener = socket.create_server(("127.0.0.1", port), backlog=64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve_one, args=(conn,), daemon=True).start()


def ping(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as conn:
            conn.sendall(b"ping\n")
            return 0 if read_line(conn) == ["pong"] else 1
    except OSError:
        return 1


def run(port, direction, count, env_match):
    meter = cpu_meter(env_match.encode(), set())
    began = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(b"%s %d\n" % (direction.encode(), count))
        if direction == "get":
            done = receive_bytes(conn, count)
        else:
            send_bytes(conn, count)
            done = count if read_line(conn) == ["ok"] else 0
    seconds = time.monotonic() - began
    cpu, x_cpu = meter.stop()
    if done != count:
        print("error=short bytes=%d of=%d seconds=%.3f" % (done, count, seconds))
        return 1
    print("bytes=%d seconds=%.3f mb_per_s=%.2f cpu=%.3f x_cpu=%.3f server_cpu=%.3f" % (
        count, seconds, count / seconds / 1e6, cpu, x_cpu, meter.server_cpu))
    return 0


def main():
    verb, port = sys.argv[1], int(sys.argv[2])
    if verb == "serve":
        serve(port)
        return 0
    if verb == "ping":
        return ping(port)
    return run(port, sys.argv[3], int(sys.argv[4]), sys.argv[5])


if __name__ == "__main__":
    sys.exit(main())
