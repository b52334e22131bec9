#!/bin/bash
# Starts the network peers on 127.0.0.1 (and ::1) with free ports, runs the
# given command with their ports in the environment, and stops every peer
# by its process group afterwards, whatever the command's outcome.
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
#   TV_PEER_USER, TV_PEER_PASSWORD  the credentials both authenticating
#                            proxies accept
# A peer whose package cannot be installed is left out with a message; the
# tests that need it skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

read -r -a ports < <(free_ports 12)
user=tvpeer
password=tv-peer-pass
export TV_PEER_USER=$user TV_PEER_PASSWORD=$password
export TV_PEER_CLOSED_PORT=${ports[2]} TV_PEER_LISTEN_PORT=${ports[3]}
hold_closed_port "$TV_PEER_CLOSED_PORT"

if have socat socat; then
    start echo4 socat TCP4-LISTEN:${ports[0]},bind=127.0.0.1,reuseaddr,fork EXEC:cat
    start echo6 socat TCP6-LISTEN:${ports[0]},bind=[::1],reuseaddr,fork,ipv6only=1 EXEC:cat
    start bye socat TCP4-LISTEN:${ports[1]},bind=127.0.0.1,reuseaddr,fork SYSTEM:"printf bye"
    start bulk socat TCP4-LISTEN:${ports[9]},bind=127.0.0.1,reuseaddr,fork SYSTEM:"head -c 30000 /dev/zero"
    start peerport socat TCP4-LISTEN:${ports[10]},bind=127.0.0.1,reuseaddr,fork SYSTEM:'echo \$SOCAT_PEERPORT'
    wait_port "${ports[0]}" && wait_port "${ports[1]}" &&
        export TV_PEER_ECHO_PORT=${ports[0]} TV_PEER_BYE_PORT=${ports[1]}
    wait_port "${ports[9]}" && export TV_PEER_BULK_PORT=${ports[9]}
    wait_port "${ports[10]}" && export TV_PEER_PEERPORT_PORT=${ports[10]}
fi

if have tinyproxy tinyproxy; then
    for variant in plain auth; do
        port=${ports[4]}
        [ $variant = auth ] && port=${ports[5]}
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
        start "tinyproxy-$variant" tinyproxy -d -c "$work/tinyproxy-$variant.conf"
    done
    wait_port "${ports[4]}" && export TV_PEER_HTTP_PORT=${ports[4]}
    wait_port "${ports[5]}" && export TV_PEER_HTTP_AUTH_PORT=${ports[5]}
fi

if have danted dante-server; then
    {
        echo "logoutput: $work/danted.log"
        echo "internal: 127.0.0.1 port = ${ports[6]}"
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
    danted_bin="$(command -v danted || echo /usr/sbin/danted)"
    start danted "$danted_bin" -f "$work/danted.conf" -p "$work/danted.pid"
    wait_port "${ports[6]}" && export TV_PEER_DANTE_PORT=${ports[6]}
fi

if have microsocks microsocks; then
    start microsocks microsocks -i 127.0.0.1 -p "${ports[7]}" -u "$user" -P "$password"
    wait_port "${ports[7]}" && export TV_PEER_MICROSOCKS_PORT=${ports[7]}
fi

start chap python3 "$here/chap_socks5_peer.py" "${ports[8]}" "$user" "$password"
wait_port "${ports[8]}" && export TV_PEER_CHAP_PORT=${ports[8]}

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
