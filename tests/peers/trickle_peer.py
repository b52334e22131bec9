#!/usr/bin/env python3
"""Sends each client its output as a fast host program does through a pty:
many small writes in quick succession, each leaving as a segment of its own.

Usage: trickle_peer.py PORT
Each client gets PIECES writes of PIECE bytes (piece i filled with the letter
'A' + i % 26), about PAUSE seconds apart, and the connection is then closed.
"""
import socket
import sys
import time

from peer_server import serve_each

PIECES = 2000
PIECE = 512
PAUSE = 0.0001


def serve(conn):
    try:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(PIECES):
            conn.sendall(bytes([65 + i % 26]) * PIECE)
            time.sleep(PAUSE)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    serve_each(int(sys.argv[1]), serve)


if __name__ == "__main__":
    main()
