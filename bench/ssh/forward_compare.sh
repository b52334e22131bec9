#!/bin/bash
# 1 GB through a local port forwarding: the engine's next to OpenSSH's
# client (`ssh -L`), against the same sshd of tests/peers/ssh_peers.sh (the
# row that offers only the cipher), with hmac-sha1, run in turn A B A B.
# Run as root: both log in as the peer script's test user with its key.
#   bench/ssh/forward_compare.sh [path to ssh_forward_bench] [rounds]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
bench="$(cd "$(dirname "${1:-build/bench/bench/ssh/ssh_forward_bench}")" && pwd)/$(basename "${1:-ssh_forward_bench}")"
rounds="${2:-3}"
if [ -z "${TV_SSHD_ROWS+x}" ]; then
    exec "$here/../../tests/peers/ssh_peers.sh" "$0" "$bench" "$rounds"
fi
[ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root"; exit 0; }
bytes=1000000000
row_port() {
    local row
    for row in $TV_SSHD_ROWS; do
        [ "${row%%=*}" = "$1" ] && echo "${row#*=}" && return
    done
}
for cipher in aes128-ctr aes256-ctr; do
    port="$(row_port "$cipher")"
    [ -n "$port" ] || { echo "no sshd offering $cipher"; continue; }
    for _ in $(seq 1 "$rounds"); do
        "$bench" tolvane "$port" "$TV_SSHD_USER" "$TV_KEY_DIR/rsa.key" "$cipher" $bytes 2>/dev/null
        "$bench" openssh "$port" "$TV_SSHD_USER" "$TV_KEY_DIR/rsa.pem" "$cipher" $bytes 2>/dev/null
    done | sed "s|^|$cipher/hmac-sha1 |"
done
