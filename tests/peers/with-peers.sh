#!/bin/bash
# Starts the network peers on 127.0.0.1 (and ::1), each on a port it binds
# itself, runs the given command with their ports in the environment, and
# stops every peer by its process group afterwards, whatever the command's
# outcome.
#
#   TV_PEER_ECHO_PORT        socat echo (IPv4 and IPv6 loopback)
#   TV_PEER_BYE_PORT         socat that sends "bye" and closes
#   TV_PEER_BULK_PORT        socat that sends 30,000 bytes and closes
#   TV_PEER_PEERPORT_PORT    socat that answers with the client's own port
#   TV_PEER_CLOSED_PORT      a port held closed (bound, never listening)
#   TV_PEER_LISTEN_PORT      a free port for the client's own listener
#   TV_PEER_HTTP_PORT        tinyproxy, no authorisation
#   TV_PEER_HTTP_AUTH_PORT   tinyproxy with Basic authorisation
#   TV_PEER_DANTE_PORT       dante-server, SOCKS 4 and 5 without authentication
#   TV_PEER_MICROSOCKS_PORT  microsocks, SOCKS 5 with user name and password
#   TV_PEER_CHAP_PORT        our own SOCKS 5 CHAP peer
#   TV_PEER_TRICKLE_PORT     sends 1 MB in 512-byte writes a fraction of a
#                            millisecond apart, and closes
#   TV_PEER_USER, TV_PEER_PASSWORD  the credentials both authenticating
#                            proxies accept
# A peer whose package cannot be installed is left out with a message; the
# tests that need it skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

user=tvpeer
password=tv-peer-pass
export TV_PEER_USER=$user TV_PEER_PASSWORD=$password
hold_closed_port TV_PEER_CLOSED_PORT && export TV_PEER_CLOSED_PORT
read -r TV_PEER_LISTEN_PORT < <(free_ports 1) && export TV_PEER_LISTEN_PORT

if have socat socat; then
    # One port on both loopback addresses: the IPv6 echo takes the port the
    # IPv4 one got, and both start again should a port-0 bind of ::1 by
    # another test have taken it in between.
    for _ in 1 2 3; do
        start_server echo_port echo4 socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork EXEC:cat || break
        start_server echo6_port echo6 socat TCP6-LISTEN:$echo_port,bind=[::1],reuseaddr,fork,ipv6only=1 EXEC:cat && break
        stop_child "${pids[-2]}" group
        echo_port=""
    done
    [ -n "${echo_port:-}" ] && export TV_PEER_ECHO_PORT=$echo_port
    start_server TV_PEER_BYE_PORT bye socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork SYSTEM:"printf bye" &&
        export TV_PEER_BYE_PORT
    start_server TV_PEER_BULK_PORT bulk socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
        SYSTEM:"head -c 30000 /dev/zero" && export TV_PEER_BULK_PORT
    start_server TV_PEER_PEERPORT_PORT peerport socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
        SYSTEM:'echo \$SOCAT_PEERPORT' && export TV_PEER_PEERPORT_PORT
fi

if have tinyproxy tinyproxy; then
    # tinyproxy_config VARIANT PORT
    tinyproxy_config() {
        local variant="$1" port="$2"
        {
            echo "Port $port"
            echo "Listen 127.0.0.1"
            echo "Timeout 60"
            echo "Allow 127.0.0.1"
            echo "MaxClients 20"
            echo "LogLevel Info"
            echo "LogFile \"$work/tinyproxy-$variant.log\""
            if [ "$(id -u)" -eq 0 ]; then
                echo "User nobody"
                echo "Group nogroup"
            fi
            [ $variant = auth ] && echo "BasicAuth $user $password"
        } >"$work/tinyproxy-$variant.conf"
        touch "$work/tinyproxy-$variant.log"
        chmod 666 "$work/tinyproxy-$variant.log"
    }
    plain_config() { tinyproxy_config plain "$1"; }
    auth_config() { tinyproxy_config auth "$1"; }
    start_server_offered TV_PEER_HTTP_PORT tinyproxy-plain plain_config tinyproxy -d -c "$work/tinyproxy-plain.conf" &&
        export TV_PEER_HTTP_PORT
    start_server_offered TV_PEER_HTTP_AUTH_PORT tinyproxy-auth auth_config tinyproxy -d -c "$work/tinyproxy-auth.conf" &&
        export TV_PEER_HTTP_AUTH_PORT
fi

if have danted dante-server; then
    danted_config() {
        {
            echo "logoutput: $work/danted.log"
            echo "internal: 127.0.0.1 port = $1"
            echo "external: 127.0.0.1"
            echo "clientmethod: none"
            echo "socksmethod: none"
            if [ "$(id -u)" -eq 0 ]; then
                echo "user.privileged: root"
                echo "user.unprivileged: nobody"
            fi
            echo "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }"
            echo "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }"
        } >"$work/danted.conf"
    }
    danted_bin="$(command -v danted || echo /usr/sbin/danted)"
    start_server_offered TV_PEER_DANTE_PORT danted danted_config "$danted_bin" -f "$work/danted.conf" -p "$work/danted.pid" &&
        export TV_PEER_DANTE_PORT
fi

if have microsocks microsocks; then
    start_server TV_PEER_MICROSOCKS_PORT microsocks microsocks -i 127.0.0.1 -p %PORT% -u "$user" -P "$password" &&
        export TV_PEER_MICROSOCKS_PORT
fi

start_server TV_PEER_CHAP_PORT chap "$peer_python" "$here/chap_socks5_peer.py" %PORT% "$user" "$password" &&
    export TV_PEER_CHAP_PORT
start_server TV_PEER_TRICKLE_PORT trickle "$peer_python" "$here/trickle_peer.py" %PORT% &&
    export TV_PEER_TRICKLE_PORT

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
