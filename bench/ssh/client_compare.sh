#!/bin/bash
# The receive path of the engine and of OpenSSL's library (ssh_receive_bench),
# then, as the goal to meet, OpenSSH's own client moving 1 GB from a local
# sshd with the same cipher and MAC (run as root: it logs in as the peer
# script's test user).
#   bench/ssh/client_compare.sh [path to ssh_receive_bench]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
bench="${1:-build/bench/bench/ssh/ssh_receive_bench}"
"$bench"
echo
TV_PEERS_LEAVE_HOME=1 exec "$here/../../tests/peers/ssh_peers.sh" "$here/openssh_client_rate.sh"
