"""Waits until a process listens on a TCP port and prints the port.

    listening.py PID [SECONDS]

The port is read off the process's own listening socket (its descriptors in
/proc matched against the kernel's tables of TCP sockets), so a server that
bound port 0 tells the port it got without being asked over the network, and
a peer that takes one connection only is not used up by a probe. Exits 1 when
the process ends first (a port it could not bind, say), 2 when the time is up.
"""
import os
import sys
import time

LISTEN = "0A"


def socket_inodes(pid):
    inodes = set()
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    return inodes


def listening_ports(inodes):
    ports = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] == LISTEN and fields[9] in inodes:
                ports.append(int(fields[1].rsplit(":", 1)[1], 16))
    return ports


def ended(pid):
    try:
        state = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return True
    return state == "Z"


def main():
    pid = int(sys.argv[1])
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 60)
    while time.monotonic() < deadline:
        if ended(pid):
            return 1
        try:
            ports = listening_ports(socket_inodes(pid))
        except OSError:
            ports = []
        if ports:
            print(ports[0])
            return 0
        time.sleep(0.05)
    return 2


sys.exit(main())
