"""A raw host that switches the terminal to 132 columns.

Each connection gets an 80-column screen filled with reverse-video blanks
(a bright picture), then, DELAY seconds later (1 by default), DECCOLM, a cleared screen and one
bright block of 8 cells in the last columns of the first row. A view that
shows the new grid whole shows that block at its top right and no other
bright pixels.

    columns_peer.py PORT [DELAY]
"""
import sys
import time

from peer_server import hold_until_closed, serve_each


def show(conn, delay):
    picture = b"\033[7m" + b"\r\n".join(b" " * 80 for _ in range(24)) + b"\033[H"
    conn.sendall(picture)
    time.sleep(delay)
    conn.sendall(b"\033[?3h\033[0m\033[2J\033[1;125H\033[7m        \033[0m\033[24;1H")
    conn.settimeout(60)


def main():
    delay = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    serve_each(int(sys.argv[1]), hold_until_closed, show, delay)


main()
