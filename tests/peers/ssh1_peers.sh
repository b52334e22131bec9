#!/bin/bash
# Starts our own SSH-1 peer (tests/peers/ssh1_peer) on 127.0.0.1, on ports
# it binds itself, runs the given command with its ports and files in the environment,
# and stops the peer by its process group afterwards.
#
#   TV_SSH1_PORT, TV_SSH1_CONTROL_PORT   the peer, and the port whose one line
#                    "name=value;..." sets the next connection's options (see
#                    ssh1_peer/README.md); it answers "ok"
#   TV_SSH1_LOG      the peer's log: one line per event, "N event", N the
#                    connection's number from 1
#   TV_SSH1_USER, TV_SSH1_PASSWORD   what password login accepts
#   TV_SSH1_TIS_RESPONSE, TV_SSH1_CCARD_RESPONSE   the right challenge answers
#   TV_SSH1_KEY_DIR  SSH-1 key files of the user: rsa1.key (no passphrase,
#                    the peer accepts it), rsa1-pass.key (passphrase
#                    TV_SSH1_KEY_PASSPHRASE, accepted too), rsa1-other.key
#                    (no passphrase, not accepted)
#   TV_SSH1_HOST_KEY, TV_SSH1_HOST_KEY_2   the peer's host key files (PEM);
#                    "host-key=$TV_SSH1_HOST_KEY_2" on the control port
#                    announces the second, a changed host key
#   TV_SSH1_HOST_FP, TV_SSH1_HOST_FP_2     their fingerprints as the client
#                    shows them: bits, a space, MD5 in hex pairs joined by ":"
#   TV_SSH1_ECHO_PORT  socat echo on 127.0.0.1, a destination for forwards
#   TV_SSH1_FREE_PORT, TV_SSH1_FREE_PORT_2  ports of this script's block for
#                    a remote forward's listener on the peer and a local
#                    forward's listener of the program
# The peer is the native build's ssh1_peer (TV_SSH1_PEER_BIN, or the native
# build folder), else it is compiled here. Without it the tests skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

read -r free_port free_port_2 < <(free_ports 2)

find_peer() {
    local candidate
    for candidate in "${TV_SSH1_PEER_BIN:-}" "$here/../../build/native/tests/peers/ssh1_peer/ssh1_peer"; do
        [ -n "$candidate" ] && [ -x "$candidate" ] && { echo "$candidate"; return 0; }
    done
    g++ -std=c++20 -O1 -o "$work/ssh1_peer" "$here"/ssh1_peer/peer_*.cpp -lcrypto -lz -lutil \
        >"$work/ssh1_peer-build.log" 2>&1 && echo "$work/ssh1_peer"
}

keys="$work/ssh1-keys"
mkdir -p "$keys"
chmod 755 "$keys"
make_keys() {
    openssl genrsa -out "$keys/host.pem" 1024 2>/dev/null &&
        openssl genrsa -out "$keys/host2.pem" 1024 2>/dev/null || return
    local name
    for name in user other; do
        openssl genrsa -traditional -out "$keys/$name.pem" 1024 2>/dev/null || return
    done
    "$peer_python" "$here/../../tools/write_test_keyfile.py" --format ssh1 --in "$keys/user.pem" \
        --out "$keys/rsa1.key" --comment "tv-rsa1-key" &&
        "$peer_python" "$here/../../tools/write_test_keyfile.py" --format ssh1 --in "$keys/user.pem" \
            --out "$keys/rsa1-pass.key" --comment "tv-rsa1-pass-key" --passphrase "tv ssh1 words" &&
        "$peer_python" "$here/../../tools/write_test_keyfile.py" --format ssh1 --in "$keys/other.pem" \
            --out "$keys/rsa1-other.key" --comment "tv-rsa1-other-key" || return
    chmod 644 "$keys"/*
}

peer_bin="$(find_peer)"
if [ -z "$peer_bin" ]; then
    echo "ssh1_peers: the SSH-1 peer cannot be built; its tests skip" >&2
elif ! make_keys; then
    echo "ssh1_peers: no key files (openssl, python3-cryptography); the SSH-1 tests skip" >&2
else
    export TV_SSH1_USER=tvssh1 TV_SSH1_PASSWORD=tv-ssh1-pass TV_SSH1_TIS_RESPONSE=tis-answer
    export TV_SSH1_CCARD_RESPONSE=ccard-answer TV_SSH1_KEY_DIR="$keys" TV_SSH1_KEY_PASSPHRASE="tv ssh1 words"
    export TV_SSH1_HOST_KEY="$keys/host.pem" TV_SSH1_HOST_KEY_2="$keys/host2.pem" TV_SSH1_LOG="$work/ssh1_peer.log"
    : >"$TV_SSH1_LOG"
    chmod 666 "$TV_SSH1_LOG"
    start ssh1peer "$peer_bin" --port 0 --control-port 0 --log "$TV_SSH1_LOG" \
        --pid-file "$work/ssh1_peer.pid" --host-key "$TV_SSH1_HOST_KEY" \
        --user "$TV_SSH1_USER" --password "$TV_SSH1_PASSWORD" \
        --tis-response "$TV_SSH1_TIS_RESPONSE" --ccard-response "$TV_SSH1_CCARD_RESPONSE" \
        --rsa-key "$keys/rsa1.key" --shell sh
fi
if have socat socat; then
    start_server TV_SSH1_ECHO_PORT echo socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork EXEC:cat &&
        export TV_SSH1_ECHO_PORT
fi
export TV_SSH1_FREE_PORT=$free_port TV_SSH1_FREE_PORT_2=$free_port_2

# The peer names the ports it bound, then its host key: once that line is
# there it listens on both.
if [ -n "$peer_bin" ] && [ -n "${TV_SSH1_LOG:-}" ] && peer_line ssh1peer '^host-key ' >/dev/null; then
    read -r _ peer_port < <(grep -m1 '^port ' "$work/ssh1peer.out")
    read -r _ control_port < <(grep -m1 '^control ' "$work/ssh1peer.out")
    export TV_SSH1_PORT=$peer_port TV_SSH1_CONTROL_PORT=$control_port
    TV_SSH1_HOST_FP="$("$peer_bin" --fingerprint "$TV_SSH1_HOST_KEY")"
    TV_SSH1_HOST_FP_2="$("$peer_bin" --fingerprint "$TV_SSH1_HOST_KEY_2")"
    export TV_SSH1_HOST_FP TV_SSH1_HOST_FP_2
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
