#!/bin/bash
# Starts the peers of the Telnet, rlogin, serial and local-proxy-command
# tests on 127.0.0.1 with free ports, runs the given command (an emulator and
# a program) with them in the environment, and stops every peer by its
# process group afterwards.
#
#   TV_NET2_TELNET_PORT   the telnet daemon (through socat, one per connection)
#   TV_NET2_RLOGIN_PORT   the rlogin daemon (root only: it insists on a
#                         privileged source port)
#   TV_NET2_ECHO_PORT     socat echo, reached through a local proxy command
#   TV_NET2_USER, TV_NET2_PASSWORD  the local test user both daemons log in
#   TV_NET2_SERIAL, TV_NET2_SERIAL_PEER  two COM ports of the Wine prefix
#                         joined by a socat pty pair
#   TV_NET2_BYE_PORT      socat that sends "bye" and closes
set -u
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d /tmp/tv-net2-peers.XXXXXX)"
chmod 755 "$work"
pids=()
links=()

stop_peers() {
    local pid link
    for pid in "${pids[@]}"; do
        kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    for link in "${links[@]}"; do
        rm -f "$link"
    done
    rm -rf "$work"
}
trap stop_peers EXIT

have() {
    local program="$1" package="$2"
    [ -x "$program" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" \
            >"$work/apt-$package.log" 2>&1
    fi
    [ -x "$program" ] && return 0
    echo "telnet_peers: $package cannot be installed; its tests skip" >&2
    return 1
}

start() {
    local name="$1"
    shift
    setsid "$@" >"$work/$name.out" 2>&1 &
    pids+=($!)
}

wait_port() {
    python3 - "$1" <<'PY'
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

read -r -a ports < <(python3 - <<'PY'
import socket
held = []
for _ in range(4):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
PY
)

user=tvnet2
password='tv-net2-pass'
if [ "$(id -u)" -eq 0 ]; then
    id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"
    echo "$user:$password" | chpasswd
    export TV_NET2_USER=$user TV_NET2_PASSWORD=$password
fi

socat_bin="$(command -v socat)"
if [ -n "$socat_bin" ]; then
    start echo "$socat_bin" TCP4-LISTEN:${ports[2]},bind=127.0.0.1,reuseaddr,fork EXEC:cat
    wait_port "${ports[2]}" && export TV_NET2_ECHO_PORT=${ports[2]}
    start bye "$socat_bin" TCP4-LISTEN:${ports[3]},bind=127.0.0.1,reuseaddr,fork SYSTEM:"printf bye"
    wait_port "${ports[3]}" && export TV_NET2_BYE_PORT=${ports[3]}

    # The daemons get the accepted TCP socket itself as their standard
    # input and output (nofork), as from inetd.
    if [ -n "${TV_NET2_USER:-}" ] && have /usr/sbin/telnetd inetutils-telnetd; then
        start telnetd "$socat_bin" TCP4-LISTEN:${ports[0]},bind=127.0.0.1,reuseaddr,fork \
            EXEC:"/usr/sbin/telnetd -h",nofork
        wait_port "${ports[0]}" && export TV_NET2_TELNET_PORT=${ports[0]}
    fi
    if [ -n "${TV_NET2_USER:-}" ] && have /usr/sbin/in.rlogind rsh-redone-server; then
        start rlogind "$socat_bin" TCP4-LISTEN:${ports[1]},bind=127.0.0.1,reuseaddr,fork \
            EXEC:/usr/sbin/in.rlogind,nofork
        wait_port "${ports[1]}" && export TV_NET2_RLOGIN_PORT=${ports[1]}
    fi

    # A pty pair stands for a serial cable; both ends become COM ports of
    # the program's Wine prefix.
    exe="${2:-}"
    dir="$(cd "$(dirname "$exe")" 2>/dev/null && pwd)"
    while [ -n "$dir" ] && [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir="$(dirname "$dir")"
    done
    if [ -n "$dir" ] && [ -f "$dir/CMakeCache.txt" ]; then
        export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}" WINEARCH=win64
        "$here/../harness/wine-prefix.sh" >/dev/null 2>&1
        start serial "$socat_bin" PTY,raw,echo=0,link="$work/ttyA" PTY,raw,echo=0,link="$work/ttyB"
        for _ in $(seq 50); do
            [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break
            sleep 0.1
        done
        if [ -e "$work/ttyA" ] && [ -d "$WINEPREFIX/dosdevices" ]; then
            ln -sfn "$(readlink -f "$work/ttyA")" "$WINEPREFIX/dosdevices/com7"
            ln -sfn "$(readlink -f "$work/ttyB")" "$WINEPREFIX/dosdevices/com8"
            links+=("$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8")
            export TV_NET2_SERIAL=COM7 TV_NET2_SERIAL_PEER=COM8
        fi
    fi
fi

"$@"
status=$?
if [ $status -ne 0 ]; then
    for log in "$work"/*.out; do
        [ -s "$log" ] && { echo "---- $(basename "$log")"; tail -n 20 "$log"; }
    done
fi
exit $status
