#!/usr/bin/env python3
"""Where the time of a program under Wine goes: samples of every process of
one Wine prefix, the program's own functions named from its symbol table.

Usage:
  wine_profile.py record DATA NAME=VALUE COMMAND...
      runs COMMAND (the transfer) while perf samples the whole machine, and
      keeps in DATA the samples of the processes whose environment holds
      NAME=VALUE (a Wine prefix: the program and the Wine server)
  wine_profile.py count DATA NAME=VALUE PROCESS COMMAND...
      runs COMMAND while strace counts the system calls of every thread of
      the processes named PROCESS among those (the program: its calls to the
      Wine server are the writes and reads of its request pipes, the socket
      calls its sendmsg and recvmsg), keeping the table in DATA.strace
  wine_profile.py report DATA EXE [TOP]
      prints the share of each thread and of each function (TOP of them) in
      those processes; functions of EXE (a PE file with symbols) are named
      through its symbol table, those of other files by perf

perf cannot read a PE file's symbols: the program's samples come back as
addresses inside it, matched here against `x86_64-w64-mingw32-nm` of the exe
(Wine maps it at its preferred base, which the addresses nm gives include).
"""
import bisect
import collections
import os
import re
import subprocess
import sys
import time


def matching_pids(env_match):
    pids = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                if env_match in f.read().split(b"\0"):
                    pids.add(int(entry))
        except OSError:
            pass
    return pids


def record(data, env_match, command):
    perf = subprocess.Popen(["perf", "record", "-a", "-F", "1999", "-q", "-o", data + ".perf"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    pids = matching_pids(env_match.encode())
    result = subprocess.call(command)
    pids |= matching_pids(env_match.encode())
    perf.send_signal(2)
    perf.wait()
    with open(data + ".pids", "w") as f:
        f.write(" ".join(str(p) for p in sorted(pids)) + "\n")
    return result


def count(data, env_match, process, command):
    pids = [p for p in matching_pids(env_match.encode()) if process_name(p) == process]
    if not pids:
        print("no process %s" % process, file=sys.stderr)
        return 2
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", data + ".strace"] +
                              [a for p in pids for a in ("-p", str(p))],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    result = subprocess.call(command)
    tracer.send_signal(2)
    tracer.wait()
    return result


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def exe_symbols(exe):
    out = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", exe], capture_output=True,
                         text=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in "tTwW":
            table.append((int(parts[0], 16), parts[2]))
    table.sort()
    return [a for a, _ in table], [n for _, n in table]


def short(name):
    name = name.replace("(anonymous namespace)::", "")
    depth = 0
    for i, c in enumerate(name):
        depth += c == "<"
        depth -= c == ">"
        if c == "(" and depth == 0 and i > 0:
            name = name[:i]
            break
    return name[:90]


def report(data, exe, top):
    with open(data + ".pids") as f:
        pids = {int(p) for p in f.read().split()}
    addresses, names = exe_symbols(exe)
    low, high = addresses[0], addresses[-1] + 0x10000
    exe_name = os.path.basename(exe).lower()
    script = subprocess.run(["perf", "script", "-i", data + ".perf", "-F", "pid,tid,comm,ip,sym,dso"],
                            capture_output=True, text=True, errors="replace").stdout
    by_thread = collections.Counter()
    by_function = collections.Counter()
    total = 0
    pattern = re.compile(r"^\s*(\S.*?)\s+(\d+)/(\d+)\s+([0-9a-f]+)\s+(.*?)\s+\((.*)\)\s*$")
    for line in script.splitlines():
        m = pattern.match(line)
        if not m:
            continue
        comm, pid, tid, ip, sym, dso = m.groups()
        if int(pid) not in pids:
            continue
        total += 1
        by_thread["%s %s/%s" % (comm, pid, tid)] += 1
        where = os.path.basename(dso)
        address = int(ip, 16)
        # Wine maps the PE image as memory of its own, which perf calls
        # perf-PID.map, or by the file's name.
        if where.lower() == exe_name or (where.startswith("perf-") and low <= address < high):
            i = bisect.bisect_right(addresses, address) - 1
            sym = names[i] if i >= 0 else "[unknown]"
            where = exe_name
        by_function["%-18s %s" % (where[:18], short(sym))] += 1
    if not total:
        print("no samples of the program's processes")
        return 1
    print("%d samples; by thread:" % total)
    for name, n in by_thread.most_common(12):
        print("  %5.1f%%  %s" % (100.0 * n / total, name))
    print("by function:")
    for name, n in by_function.most_common(top):
        print("  %5.1f%%  %s" % (100.0 * n / total, name))
    return 0


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "record":
        return record(sys.argv[2], sys.argv[3], sys.argv[4:])
    if len(sys.argv) >= 6 and sys.argv[1] == "count":
        return count(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:])
    if len(sys.argv) >= 4 and sys.argv[1] == "report":
        return report(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 40)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
