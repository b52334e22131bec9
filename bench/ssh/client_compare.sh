#!/bin/bash
# The receive path of the engine and of OpenSSL's library (ssh_receive_bench),
# then, as the goal to meet, OpenSSH's own client moving 1 GB from a local
# sshd with the same cipher and MAC. Runs the peers itself (as root: it logs
# in as the peer script's test user with a key it makes).
#   bench/ssh/client_compare.sh [path to ssh_receive_bench]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-build/bench/bench/ssh/ssh_receive_bench}"
"$bench"
echo
exec "$here/../../tests/peers/ssh_peers.sh" bash -c '
    set -eu
    [ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root"; exit 0; }
    keys=$(mktemp -d)
    ssh-keygen -q -t rsa -b 2048 -N "" -f "$keys/id"
    home=$(getent passwd "$TV_SSHD_USER" | cut -d: -f6)
    mkdir -p "$home/.ssh"
    cp "$keys/id.pub" "$home/.ssh/authorized_keys"
    chown -R "$TV_SSHD_USER" "$home/.ssh"
    for cipher in aes128-ctr aes256-ctr; do
        start=$(date +%s.%N)
        ssh -q -i "$keys/id" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o Compression=no \
            -c $cipher -m hmac-sha1 -p "$TV_SSHD_PORT" "$TV_SSHD_USER@127.0.0.1" "head -c 1000000000 /dev/zero" \
            >/dev/null
        end=$(date +%s.%N)
        awk -v s="$start" -v e="$end" -v c="$cipher" \
            'BEGIN { printf "OpenSSH client, 1 GB with %s/hmac-sha1: %.1f MB/s\n", c, 1000 / (e - s) }'
    done
    rm -rf "$keys" "$home/.ssh/authorized_keys"
'
