# Helpers shared by the peer scripts; source this file. It makes the work
# folder ($work), stops every peer started with `start` by its process group
# when the script exits, and removes the folder.
#
#   start NAME COMMAND...     run a peer in its own process group, output in
#                             $work/NAME.out
#   start_server VAR NAME COMMAND...
#                             start a server whose arguments hold %PORT% where
#                             its port goes: it binds port 0 itself, and VAR
#                             is set to the port it got once it listens
#   start_server_offered VAR NAME PREPARE COMMAND...
#                             the same for a server that cannot bind port 0:
#                             it is offered the ports of this script's block
#                             in turn (PREPARE PORT writes its configuration)
#                             until it listens on one
#   hold_closed_port VAR      VAR is set to a port held closed for the run
#   peer_line NAME PATTERN    wait up to a minute for the peer NAME to print a
#                             line matching PATTERN (grep -E); print it
#   free_ports N              print N ports of this script's block, for the
#                             listeners of the program under test
#   wait_port PORT            wait up to 10 s until 127.0.0.1:PORT accepts
#   have PROGRAM PACKAGE      make sure a program exists, installing its package once as root
#   as_test_user USER PASSWORD  make the local test user with that password
peer_script_name="$(basename "$0")"
peer_helpers_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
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
        stop_child "$pid" group
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
# shellcheck source=../harness/at-exit.sh
. "$peer_helpers_here/../harness/at-exit.sh"
at_exit stop_peers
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

# A server of 127.0.0.1 (or ::1) on a port it binds itself: %PORT% in its
# arguments becomes 0, and the port it got is read off its listening socket
# (tests/peers/listening.py), which also says that it is ready. No port is
# picked here and bound later, when an outgoing connection of another test
# may have taken it.
start_server() {
    local server_var="$1" server_name="$2" server_port
    shift 2
    start "$server_name" "${@//%PORT%/0}"
    server_port="$("$peer_python" "$peer_helpers_here/listening.py" "${pids[-1]}" 60)" || {
        echo "$peer_script_name: $server_name did not listen" >&2
        return 1
    }
    printf -v "$server_var" '%s' "$server_port"
}

# A server that must be told its port (its configuration cannot say 0): it
# is offered the ports of this script's block, which no other test and no
# outgoing connection draws from, until it listens on one. PREPARE is run
# with the port first, to write the configuration that names it.
start_server_offered() {
    local server_var="$1" server_name="$2" server_prepare="$3" server_port server_try server_status
    shift 3
    for server_try in 1 2 3 4 5; do
        read -r server_port < <(free_ports 1) || return 1
        "$server_prepare" "$server_port" || return 1
        start "$server_name" "${@//%PORT%/$server_port}"
        "$peer_python" "$peer_helpers_here/listening.py" "${pids[-1]}" 60 >/dev/null
        server_status=$?
        [ $server_status -eq 0 ] && { printf -v "$server_var" '%s' "$server_port"; return 0; }
        [ $server_status -eq 1 ] || break
        # It ended: the port was taken by a program outside the tests.
        wait "${pids[-1]}" 2>/dev/null
        mv "$work/$server_name.out" "$work/$server_name-$server_port.out" 2>/dev/null
    done
    echo "$peer_script_name: $server_name did not listen" >&2
    return 1
}

# Keeps a port of 127.0.0.1 closed for the whole run: bound (port 0, so the
# kernel picks one nothing holds) but never listening, so a connection to it
# is refused and no other test running beside this one can take the port
# and answer in its place.
hold_closed_port() {
    local held_var="$1" held_name="closed-$1" i held_port=""
    start "$held_name" "$peer_python" -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print("held", s.getsockname()[1], flush=True)
time.sleep(86400)
'
    for ((i = 0; i < 600; i++)); do
        read -r _ held_port 2>/dev/null <"$work/$held_name.out"
        [ -n "$held_port" ] && { printf -v "$held_var" '%s' "$held_port"; return 0; }
        sleep 0.05
    done
    return 1
}

# A line a peer prints when it is ready (our own peers tell the ports they
# bound that way); false when none came within a minute.
peer_line() {
    local name="$1" pattern="$2" i line
    for ((i = 0; i < 1200; i++)); do
        line="$(grep -E -m1 -- "$pattern" "$work/$name.out" 2>/dev/null)" && { echo "$line"; return 0; }
        sleep 0.05
    done
    return 1
}

# The local test user that a daemon logs in. Test runs side by side make the
# same user: the system's files of users take one change at a time.
as_test_user() {
    local user="$1" password="$2"
    [ "$(id -u)" -eq 0 ] || return 1
    (
        flock 9
        id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user" || exit 1
        echo "$user:$password" | chpasswd
    ) 9>/tmp/tv-test-users.lock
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

# The ports of the program's own listeners (a forwarding's, say), which the
# test must name before the program binds them, are handed out from a block
# of this script's own, below the kernel's range for the source ports of
# outgoing connections: no connection of another test can take one between
# the pick and the program's bind, and the peers of tests running beside
# this one draw from blocks of their own. A block is this script's while it
# holds the lock of the block's file (a nested peer script holds another); a
# port that will not bind now (taken by a program outside the tests, or
# closing from an earlier run) is passed over. The search starts at a block
# picked by the PID, so that tests run one after another seldom meet the
# ports the one before left closing.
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
