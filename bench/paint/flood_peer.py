#!/usr/bin/env python3
"""A host that floods one terminal with a file and times how long it takes.

Usage: flood_peer.py PORT FILE [--watch-env NAME=VALUE] [--watch-pid-file FILE]
                     [--ready FILE] [--accepted FILE] [--repeat N]

Listens on 127.0.0.1:PORT for one connection. From the moment it is accepted
the file is sent as fast as the terminal takes it, followed by a cursor
position query (CSI 6 n); the clock stops at the terminal's answer, so the
time covers everything the terminal had to do with the data before it could
reply. Then it asks for the text area's size (CSI 18 t, answered or not) and
closes.

--ready names a file made once it listens, --accepted one made once the
terminal has connected; --repeat sends the file N times over (a longer
flood from a small file).

CPU: the user and system time, between the connection and the answer, of the
process whose id the --watch-pid-file holds (read at the connection), of those
whose environment holds NAME=VALUE (--watch-env, e.g. one Wine prefix), and of
every X server, are printed as one line of key=value pairs:
  bytes= seconds= mb_per_s= cpu= x_cpu= rows= cols=
"""
import os
import re
import socket
import sys
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")
CHUNK = 256 * 1024
ANSWER = re.compile(rb"\x1b\[(\d+);(\d+)R")
SIZE = re.compile(rb"\x1b\[8;(\d+);(\d+)t")


def processes():
    for name in os.listdir("/proc"):
        if name.isdigit():
            yield int(name)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def stat_fields(pid):
    text = read("/proc/%d/stat" % pid)
    # The command name may hold spaces and brackets: the fields follow its last ')'.
    return text[text.rfind(b")") + 2:].split() if text else []


def cpu_seconds(pid):
    fields = stat_fields(pid)
    return (int(fields[11]) + int(fields[12])) / TICKS if len(fields) > 12 else 0.0


def watched(env_match, pids):
    chosen, xservers = set(pids), set()
    for pid in processes():
        if env_match and env_match in read("/proc/%d/environ" % pid).split(b"\0"):
            chosen.add(pid)
        if os.path.basename(read("/proc/%d/cmdline" % pid).split(b"\0")[0]) in (b"Xvfb", b"Xorg"):
            xservers.add(pid)
    return chosen, xservers


class cpu_meter:
    """CPU of a set of processes over an interval, those that end inside it included as far as seen."""

    def __init__(self, env_match, pids):
        self.env_match, self.pids = env_match, pids
        self.server_cpu = 0.0
        self.chosen, self.xservers = watched(env_match, pids)
        self.start = {pid: cpu_seconds(pid) for pid in self.chosen | self.xservers}

    def stop(self):
        chosen, xservers = watched(self.env_match, self.pids)
        chosen |= self.chosen

        def used(pids):
            return sum(max(cpu_seconds(pid) - self.start.get(pid, 0.0), 0.0) for pid in pids)

        # The Wine server's share of the watched CPU, for a figure of the
        # program's own processes beside the total.
        self.server_cpu = used(pid for pid in chosen if read("/proc/%d/comm" % pid).startswith(b"wineserver"))
        return used(chosen), used(xservers | self.xservers)


def main():
    args = sys.argv[1:]
    port, path = int(args[0]), args[1]
    env_match, pid_file, ready, accepted, repeat = None, None, None, None, 1
    i = 2
    while i < len(args):
        if args[i] == "--watch-env":
            env_match = args[i + 1].encode()
        elif args[i] == "--watch-pid-file":
            pid_file = args[i + 1]
        elif args[i] == "--ready":
            ready = args[i + 1]
        elif args[i] == "--accepted":
            accepted = args[i + 1]
        elif args[i] == "--repeat":
            repeat = int(args[i + 1])
        i += 2
    with open(path, "rb") as f:
        data = f.read()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    if ready:
        open(ready, "w").close()
    listener.settimeout(120)
    conn, _ = listener.accept()
    listener.close()
    began = time.monotonic()
    pids = set()
    if pid_file:
        pids.add(int(read(pid_file).strip() or b"0"))
    meter = cpu_meter(env_match, pids)
    if accepted:
        open(accepted, "w").close()

    received = bytearray()
    answered = threading.Event()
    sized = threading.Event()

    def reader():
        while True:
            try:
                block = conn.recv(65536)
            except OSError:
                break
            if not block:
                break
            received.extend(block)
            if ANSWER.search(received):
                answered.set()
            if SIZE.search(received):
                sized.set()
        answered.set()
        sized.set()

    threading.Thread(target=reader, daemon=True).start()
    view = memoryview(data)
    for _ in range(repeat):
        for offset in range(0, len(view), CHUNK):
            conn.sendall(view[offset:offset + CHUNK])
    conn.sendall(b"\x1b[6n")
    answered.wait(600)
    seconds = time.monotonic() - began
    cpu, x_cpu = meter.stop()
    answer = ANSWER.search(received)
    conn.sendall(b"\x1b[18t")
    sized.wait(2)
    size = SIZE.search(received)
    conn.close()
    if not answer:
        print("error=no-answer bytes=%d seconds=%.3f" % (len(data) * repeat, seconds))
        return 1
    print("bytes=%d seconds=%.3f mb_per_s=%.2f cpu=%.3f x_cpu=%.3f rows=%s cols=%s" % (
        len(data) * repeat, seconds, len(data) * repeat / seconds / 1e6, cpu, x_cpu,
        size.group(1).decode() if size else "?", size.group(2).decode() if size else "?"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
