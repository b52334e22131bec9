#!/bin/bash
# End-to-end test of SSH-1 sessions: session_harness under Wine opens saved
# SSH-1 sessions to our SSH-1 peer (tests/peers/ssh1_peers.sh) through real
# WinSock: one logs in by password with triple DES and compression into a
# shell under a pty and ends with `exit 3`; one meets a packet with a bad
# CRC and ends with an error box. On a failure a screenshot goes into the
# build folder.
#
#   session_ssh1_e2e.sh HARNESS_EXE BUILD_DIR
set -u
harness="$1"
build_dir="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

if [ -z "${TV_SSH1_PEERS_UP:-}" ]; then
    TV_SSH1_PEERS_UP=1 exec "$here/../peers/ssh1_peers.sh" "$0" "$@"
fi
if [ -z "${TV_SSH1_PORT:-}" ]; then
    echo "session scenario ssh1 skipped: the SSH-1 peer is not available"
    exit 77
fi
. "$here/wine-display.sh"

# The options of the peer's next connection, through its control port.
peer_next() {
    local answer
    exec 3<>"/dev/tcp/127.0.0.1/$TV_SSH1_CONTROL_PORT" || return 1
    echo "$1" >&3
    read -r answer <&3
    exec 3<&-
    [ "$answer" = "ok" ]
}

peer_next "ciphers=8;auths=password" || { echo "the peer refused its options"; exit 1; }
e2e_scenario "$harness" ssh1 "$TV_SSH1_PORT" "$shots/ssh1" || exit 1
grep -q "compression-request: level=6 accepted" "$TV_SSH1_LOG" || { echo "the peer saw no compression"; exit 1; }
peer_next "hostile=badcrc" || exit 1
e2e_scenario "$harness" ssh1 "$TV_SSH1_PORT,hostile" "$shots/ssh1-hostile"
