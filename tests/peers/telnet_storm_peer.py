#!/usr/bin/env python3
"""A hostile Telnet server on 127.0.0.1: to each client it sends ROUNDS rounds
of "WILL ECHO, WONT ECHO" as fast as the client takes them, reading what the
client answers meanwhile, then the text "storm over" and keeps the connection
open until the client leaves.

    telnet_storm_peer.py PORT [ROUNDS]
"""
import sys
import threading

from peer_server import serve_each

IAC, WILL, WONT, ECHO = 255, 251, 252, 1


def drain(conn, counts):
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            return
        if not data:
            return
        counts[0] += len(data)


def serve(conn, rounds):
    counts = [0]
    reader = threading.Thread(target=drain, args=(conn, counts), daemon=True)
    reader.start()
    round_bytes = bytes([IAC, WILL, ECHO, IAC, WONT, ECHO])
    try:
        block = round_bytes * 1000
        for _ in range(rounds // 1000):
            conn.sendall(block)
        conn.sendall(round_bytes * (rounds % 1000))
        conn.sendall(b"storm over\r\n")
    except OSError:
        pass
    reader.join()
    conn.close()


def main():
    port = int(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    serve_each(port, serve, rounds)


if __name__ == "__main__":
    main()
