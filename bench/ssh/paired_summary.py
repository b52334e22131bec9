#!/usr/bin/env python3
"""Medians and paired ratios of the SSH benchmarks' interleaved rounds.

Usage: paired_summary.py RESULTS SIDE PEER

RESULTS holds lines "STREAM ROUND SIDE: key=value ..." with at least
mb_per_s= and cpu= (x_cpu= where an X server takes part); a line with
error= is left out. For each stream: the medians of each side, then the
medians of the ratios of the rounds paired in order (SIDE's round i next to
PEER's round i): throughput, and CPU per megabyte (client, and client with
the X server where there is one). Where the lines give host_cpu= (the
processor time the host spent writing the bytes), its median is shown too;
where they give server_cpu= (the Wine server's part of cpu=), its median, and
the CPU ratio of the program's own processes without it.
"""
import re
import statistics
import sys


def main():
    path, side, peer = sys.argv[1:4]
    runs = {}
    streams = []
    for line in open(path):
        m = re.match(r"(\S+) (\d+) (\S+): (.*)", line)
        if not m or "error" in m.group(4):
            continue
        values = dict(kv.split("=", 1) for kv in m.group(4).split() if "=" in kv)
        if m.group(1) not in streams:
            streams.append(m.group(1))
        runs.setdefault((m.group(1), m.group(3)), []).append(values)

    def number(run, key):
        return float(run.get(key, "0") or 0)

    keys = ("mb_per_s", "seconds", "cpu", "x_cpu", "server_cpu", "host_cpu")
    with_host = any("host_cpu" in r for rows in runs.values() for r in rows)
    with_server = any(number(r, "server_cpu") for rows in runs.values() for r in rows)
    print()
    print("medians                    MB/s       s   cpu s  X cpu s  cpu s/GB" +
          ("  Wine server cpu s" if with_server else "") + ("  host cpu s" if with_host else ""))
    for stream in streams:
        for who in (side, peer):
            rows = runs.get((stream, who), [])
            if not rows:
                continue
            med = {k: statistics.median(number(r, k) for r in rows) for k in keys}
            per_gb = statistics.median(number(r, "cpu") / (number(r, "bytes") / 1e9 or 1) for r in rows)
            print("%-12s %-10s %8.2f %7.2f %7.2f %7.2f %9.2f" % (stream, who, med["mb_per_s"], med["seconds"],
                                                               med["cpu"], med["x_cpu"], per_gb) +
                  (" %19.2f" % med["server_cpu"] if with_server else "") +
                  (" %12.2f" % med["host_cpu"] if with_host else ""))
        pairs = list(zip(runs.get((stream, side), []), runs.get((stream, peer), [])))
        if not pairs:
            continue
        speed = statistics.median(number(a, "mb_per_s") / number(b, "mb_per_s") for a, b in pairs)
        # The same bytes on both sides: CPU per megabyte is the CPU's ratio.
        cpu = statistics.median(number(a, "cpu") / max(number(b, "cpu"), 1e-3) for a, b in pairs)
        line = "%-12s %s/%s: throughput %.2fx, cpu per MB %.2fx" % (stream, side, peer, speed, cpu)
        if any(number(a, "x_cpu") or number(b, "x_cpu") for a, b in pairs):
            with_x = statistics.median((number(a, "cpu") + number(a, "x_cpu")) /
                                       max(number(b, "cpu") + number(b, "x_cpu"), 1e-3) for a, b in pairs)
            line += ", with the X server %.2fx" % with_x
        # Only where both sides were split: a line without server_cpu= (the
        # program over raw TCP, timed by the flood peer) holds it in cpu=.
        if all("server_cpu" in a and "server_cpu" in b for a, b in pairs):
            own = statistics.median((number(a, "cpu") - number(a, "server_cpu")) /
                                    max(number(b, "cpu") - number(b, "server_cpu"), 1e-3) for a, b in pairs)
            line += ", without the Wine server %.2fx" % own
        print(line + " (medians of %d paired rounds)" % len(pairs))


if __name__ == "__main__":
    main()
