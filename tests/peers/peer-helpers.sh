# Helpers shared by the peer scripts; source this file. It makes the work
# folder ($work), stops every peer started with `start` by its process group
# when the script exits, and removes the folder.
#
#   start NAME COMMAND...   run a peer in its own process group, output in $work/NAME.out
#   wait_port PORT          wait up to 10 s until 127.0.0.1:PORT accepts
#   wait_ports PORT...      the same for several ports at once; prints those that accept
#   free_ports N            print N free TCP ports of 127.0.0.1
#   have PROGRAM PACKAGE    make sure a program exists, installing its package once as root
peer_script_name="$(basename "$0")"
work="$(mktemp -d /tmp/tv-peers.XXXXXX)"
chmod 755 "$work"
pids=()
# The system's interpreter starts at once; a version manager's shim in PATH
# can take seconds per call.
peer_python=/usr/bin/python3
[ -x "$peer_python" ] || peer_python=python3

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
# A test run that is stopped (a time-out) still stops its peers.
trap 'exit 143' TERM INT HUP

have() {
    local program="$1" package="$2"
    command -v "$program" >/dev/null 2>&1 && return 0
    [ -x "/usr/sbin/$program" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" \
            >"$work/apt-$package.log" 2>&1
    fi
    { command -v "$program" >/dev/null 2>&1 || [ -x "/usr/sbin/$program" ]; } && return 0
    echo "$peer_script_name: $package cannot be installed; its tests skip" >&2
    return 1
}

# Each peer leads its own process group, so stopping the group also stops
# the children it forks.
start() {
    local name="$1"
    shift
    setsid "$@" >"$work/$name.out" 2>&1 &
    pids+=($!)
}

# Keeps a port of 127.0.0.1 closed for the whole run: bound but never
# listening, so a connection to it is refused and no other test running
# beside this one can take the port and answer in its place.
hold_closed_port() {
    start "closed-$1" "$peer_python" -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
print("held", flush=True)
time.sleep(86400)
' "$1"
    local i
    for ((i = 0; i < 100; i++)); do
        grep -q held "$work/closed-$1.out" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

wait_port() {
    "$peer_python" - "$1" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
deadline = time.time() + 10
while time.time() < deadline:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PY
}

wait_ports() {
    "$peer_python" - "$@" <<'PY'
import socket, sys, time
ports = [int(p) for p in sys.argv[1:]]
deadline = time.time() + 10
ready = []
while ports and time.time() < deadline:
    for port in list(ports):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            ready.append(port)
            ports.remove(port)
        except OSError:
            pass
    if ports:
        time.sleep(0.1)
print(" ".join(str(p) for p in ready))
PY
}

free_ports() {
    "$peer_python" - "$1" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
}

# Shows the peers' own logs; for a failed run.
show_peer_logs() {
    local log
    for log in "$work"/*.out "$work"/*.log; do
        [ -s "$log" ] && { echo "---- $(basename "$log")"; tail -n 20 "$log"; }
    done
}
