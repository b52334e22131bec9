#!/bin/bash
# End-to-end test of an SSH session: session_harness under Wine opens a
# saved SSH session to the sshd of tests/peers/ssh_peers.sh through real
# WinSock, answers the host-key alert, and reads the key exchange's events
# from the session log. On a failure a screenshot goes into the build folder.
#
#   session_ssh_e2e.sh HARNESS_EXE BUILD_DIR
set -u
harness="$1"
build_dir="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

. "$here/e2e-world.sh"
e2e_world

if [ -n "${TV_SSH_PEERS_UP:-}" ]; then
    if [ -z "${TV_SSHD_PORT:-}" ]; then
        echo "session scenario ssh skipped: sshd is not available"
        exit 77
    fi
    e2e_scenario "$harness" ssh "$TV_SSHD_PORT" "$shots/ssh"
    exit
fi
TV_SSH_PEERS_UP=1 "$here/../peers/ssh_peers.sh" "$0" "$harness" "$build_dir"
