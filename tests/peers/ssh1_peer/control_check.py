#!/usr/bin/python3
"""Run inside ssh1_peers.sh: the started peer answers on its port, a control
line changes the next connection only, and a bad control line is refused."""
import os
import socket
import sys

port = int(os.environ["TV_SSH1_PORT"])
control = int(os.environ["TV_SSH1_CONTROL_PORT"])


def ask(line):
    with socket.create_connection(("127.0.0.1", control), timeout=5) as s:
        s.sendall(line.encode() + b"\n")
        return s.makefile().readline().strip()


def version_line():
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        return s.makefile("rb").readline().decode().strip()


checks = [
    ("control answer", ask("version=1.99;software=Probe"), "ok"),
    ("changed connection", version_line(), "SSH-1.99-Probe"),
    ("next connection", version_line(), "SSH-1.5-TvPeer_1.0"),
    ("bad option", ask("bogus=1"), "error: unknown option bogus"),
    ("host key fingerprints differ", os.environ["TV_SSH1_HOST_FP"] != os.environ["TV_SSH1_HOST_FP_2"], True),
]
failed = [c for c in checks if c[1] != c[2]]
for name, got, wanted in failed:
    print(f"{name}: got {got!r}, wanted {wanted!r}")
sys.exit(1 if failed else 0)
