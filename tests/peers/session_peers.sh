#!/bin/bash
# The peers of the session engine's end-to-end tests, on 127.0.0.1 with free
# ports: a shell in a pty (prompt "tolvane$ "), a peer that sends a full
# screen of colour changes and closes, and a port nobody listens on. Runs the
# given command with the ports in the environment and stops the peers by
# their process groups afterwards.
#
#   TV_SESSION_SHELL_PORT, TV_SESSION_COLOURS_PORT, TV_SESSION_CLOSED_PORT
set -u
work="$(mktemp -d /tmp/tv-session-peers.XXXXXX)"
pids=()
stop_peers() {
    local pid
    for pid in "${pids[@]}"; do
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap stop_peers EXIT

read -r shell_port colours_port closed_port < <(python3 - <<'PY'
import socket
held = []
for _ in range(3):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
)

# 24 rows of 80 letters, every cell in a colour of its own.
python3 - "$work/colours.txt" <<'PY'
import sys
rows = []
for r in range(24):
    cells = "".join("\033[38;5;%dm%s" % (16 + (r * 80 + c) % 216, chr(65 + (r + c) % 26)) for c in range(80))
    rows.append(cells)
open(sys.argv[1], "w").write("\033[H\033[2J" + "\r\n".join(rows) + "\033[0m")
PY

wait_port() {
    python3 - "$1" <<'PY'
import socket, sys, time
deadline = time.time() + 10
while time.time() < deadline:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=0.5).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
}

PS1='tolvane$ ' setsid socat TCP-LISTEN:"$shell_port",bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane >"$work/shell.out" 2>&1 &
pids+=($!)
setsid socat TCP-LISTEN:"$colours_port",bind=127.0.0.1,reuseaddr,fork \
    SYSTEM:"cat $work/colours.txt" >"$work/colours.out" 2>&1 &
pids+=($!)
wait_port "$shell_port" || { echo "session_peers: shell peer did not start" >&2; exit 2; }
wait_port "$colours_port" || { echo "session_peers: colour peer did not start" >&2; exit 2; }

export TV_SESSION_SHELL_PORT="$shell_port" TV_SESSION_COLOURS_PORT="$colours_port" \
    TV_SESSION_CLOSED_PORT="$closed_port"
"$@"
