#!/usr/bin/env python3
"""Times one `cat` of a file through an SSH session, as the host sees it.

Usage: cat_meter.py MARKS BYTES NAME=VALUE

The remote script (cat_remote.sh, run by the session's shell) writes
MARKS.start once its terminal is set up ("ROWS COLS"), waits for MARKS.go,
then cats the file, asks for the cursor position (CSI 6 n) and, once the
terminal's answer is back, writes MARKS.end with the time the cat began and
the time the answer arrived. This meter makes MARKS.go after it has read the
CPU counters, and MARKS.done after reading them again, which the script
waits for before it ends the session: the CPU covers the interval of the
clock, and the client is still there to be read.

CPU: the user and system time, between the go and the answer, of every
process whose environment holds NAME=VALUE (the client and all it started:
a Wine prefix, or a terminal with its ssh) and of every X server; the Wine
server's part of it (server_cpu=); and the host's cat's (host_cpu=), from the
remote script. One line of key=value pairs:
  bytes= seconds= mb_per_s= cpu= x_cpu= server_cpu= host_cpu= rows= cols=
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "paint"))
from flood_peer import cpu_meter  # noqa: E402


def wait_for(path, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return text.split()
        except OSError:
            pass
        time.sleep(0.002)
    return None


def main():
    marks, size, env_match = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
    started = wait_for(marks + ".start", 120)
    if not started:
        print("error=no-start")
        return 1
    meter = cpu_meter(env_match, set())
    with open(marks + ".go", "w") as f:
        f.write("go\n")
    ended = wait_for(marks + ".end", 900)
    cpu, x_cpu = meter.stop()
    with open(marks + ".done", "w") as f:
        f.write("done\n")
    if not ended:
        print("error=no-answer")
        return 1
    seconds = float(ended[1]) - float(ended[0])
    host_cpu = sum(float(t) for t in ended[2:4])
    print("bytes=%d seconds=%.3f mb_per_s=%.2f cpu=%.3f x_cpu=%.3f server_cpu=%.3f host_cpu=%.3f rows=%s cols=%s" % (
        size, seconds, size / seconds / 1e6, cpu, x_cpu, meter.server_cpu, host_cpu, started[0], started[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
