#!/bin/bash
# Inside tests/peers/ssh_peers.sh: OpenSSH's client moving 1 GB from the test
# sshd, for each cipher with hmac-sha1, logged in as the test user with the
# peer script's key (which its sshd reads from a file of its own: nothing of
# the user's is changed).
set -eu
[ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root"; exit 0; }
for cipher in aes128-ctr aes256-ctr; do
    start=$(date +%s.%N)
    ssh -q -i "$TV_KEY_DIR/rsa.pem" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o Compression=no \
        -c "$cipher" -m hmac-sha1 -p "$TV_SSHD_PORT" "$TV_SSHD_USER@127.0.0.1" "head -c 1000000000 /dev/zero" \
        >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v c="$cipher" \
        'BEGIN { printf "OpenSSH client, 1 GB with %s/hmac-sha1: %.1f MB/s\n", c, 1000 / (e - s) }'
done
