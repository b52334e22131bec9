#!/bin/bash
# Inside tests/peers/ssh_peers.sh: OpenSSH's client moving 1 GB from the test
# sshd, for each cipher with hmac-sha1 (logged in as the test user with a key
# made here).
set -eu
[ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root"; exit 0; }
keys=$(mktemp -d)
home=$(getent passwd "$TV_SSHD_USER" | cut -d: -f6)
trap 'rm -rf "$keys" "$home/.ssh/authorized_keys"' EXIT
ssh-keygen -q -t rsa -b 2048 -N "" -f "$keys/id"
mkdir -p "$home/.ssh"
cp "$keys/id.pub" "$home/.ssh/authorized_keys"
chown -R "$TV_SSHD_USER" "$home/.ssh"
for cipher in aes128-ctr aes256-ctr; do
    start=$(date +%s.%N)
    ssh -q -i "$keys/id" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o Compression=no \
        -c "$cipher" -m hmac-sha1 -p "$TV_SSHD_PORT" "$TV_SSHD_USER@127.0.0.1" "head -c 1000000000 /dev/zero" \
        >/dev/null
    end=$(date +%s.%N)
    awk -v s="$start" -v e="$end" -v c="$cipher" \
        'BEGIN { printf "OpenSSH client, 1 GB with %s/hmac-sha1: %.1f MB/s\n", c, 1000 / (e - s) }'
done
