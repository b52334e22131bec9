#!/bin/bash
# Prints COUNT ports on 127.0.0.1 that are free now, on one line. They are
# held open together while chosen, so that no two are the same.
#
#   free_ports.sh COUNT
python3 - "${1:-1}" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
