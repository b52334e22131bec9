# Helpers shared by the peer scripts; source this file. It makes the work
# folder ($work), stops every peer started with `start` by its process group
# when the script exits, and removes the folder.
#
#   start NAME COMMAND...   run a peer in its own process group, output in $work/NAME.out
#   wait_port PORT          wait up to 10 s until 127.0.0.1:PORT accepts
#   wait_ports PORT...      the same for several ports at once; prints those that accept
#   free_ports N            print N free TCP ports of 127.0.0.1, this script's own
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

# Ports are handed out from a block of this script's own, below the kernel's
# range for the source ports of outgoing connections: no connection of
# another test can take one between the pick and the peer's bind, and the
# peers of tests running beside this one draw from blocks of their own. A
# block is this script's while it holds the lock of the block's file (a
# nested peer script holds another); a port that will not bind now (taken by
# a program outside the tests, or closing from an earlier run) is passed over.
# The search starts at a block picked by the PID, so that tests run one after
# another seldom meet the ports the one before left closing.
port_blocks=/tmp/tv-port-blocks
port_block_size=64
port_block_first=""
port_block_next=""
claim_port_block() {
    local low count i block
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range
    count=$(((low - 10000) / port_block_size))
    mkdir -p "$port_blocks" && chmod 1777 "$port_blocks" 2>/dev/null
    for ((i = 0; i < count; i++)); do
        block=$((($$ + i) % count))
        exec {port_block_fd}>>"$port_blocks/$block" || continue
        if flock -n "$port_block_fd"; then
            port_block_first=$((10000 + block * port_block_size))
            port_block_next="$work/next-port"
            echo 0 >"$port_block_next"
            return 0
        fi
        exec {port_block_fd}>&-
    done
    return 1
}

free_ports() {
    [ -n "$port_block_first" ] || { echo "$peer_script_name: no block of ports is free" >&2; return 1; }
    "$peer_python" - "$1" "$port_block_first" "$port_block_size" "$port_block_next" <<'PY'
import socket, sys
count, first, size, state = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
offset = int(open(state).read())
picked = []
while len(picked) < count and offset < size:
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", first + offset))
        picked.append(first + offset)
    except OSError:
        pass
    finally:
        s.close()
    offset += 1
open(state, "w").write(str(offset))
if len(picked) < count:
    sys.exit("free_ports: the block of ports from %d is used up" % first)
print(" ".join(str(p) for p in picked))
PY
}
claim_port_block

# Shows the peers' own logs; for a failed run.
show_peer_logs() {
    local log
    for log in "$work"/*.out "$work"/*.log; do
        [ -s "$log" ] && { echo "---- $(basename "$log")"; tail -n 20 "$log"; }
    done
}
