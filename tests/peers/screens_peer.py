#!/usr/bin/env python3
"""A host on 127.0.0.1 that draws screens slowly and then floods: to each
client it draws SCREENS full screens ("screen K" on the first row, "screen K
row R" on row R of 24), each only once the client has sent a line after the
one before, so that every screen stays until the client showed it; then
LINES numbered lines ("line NNNNNN") as fast as the client takes them,
"end of flood" after them, and nothing more until the client leaves.

    screens_peer.py PORT [SCREENS [LINES]]
"""
import sys

from peer_server import hold_until_closed, serve_each


def draw(conn, screens, lines):
    typed = b""
    for k in range(1, screens + 1):
        rows = ["screen %d" % k] + ["screen %d row %d" % (k, r) for r in range(1, 24)]
        conn.sendall(b"\033[H\033[2J" + "\r\n".join(rows).encode())
        while b"\n" not in typed:
            more = conn.recv(4096)
            if not more:
                return
            typed += more
        typed = typed[typed.index(b"\n") + 1:]
    block = []
    for n in range(lines):
        block.append("\r\nline %06d" % n)
        if len(block) == 4096:
            conn.sendall("".join(block).encode())
            block = []
    conn.sendall(("".join(block) + "\r\nend of flood").encode())


def main():
    port = int(sys.argv[1])
    screens = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    lines = int(sys.argv[3]) if len(sys.argv) > 3 else 200000
    serve_each(port, hold_until_closed, draw, screens, lines)


if __name__ == "__main__":
    main()
