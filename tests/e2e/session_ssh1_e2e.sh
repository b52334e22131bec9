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
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
harness="$exe"
app_with_peers TV_SSH1_PEERS_UP ssh1_peers.sh "$0" "$@"
app_needs "session scenario ssh1 skipped: the SSH-1 peer is not available" TV_SSH1_PORT
shots="$build_dir/e2e"
mkdir -p "$shots"
e2e_world

ssh1_peer_next "ciphers=8;auths=password" || { echo "the peer refused its options"; exit 1; }
e2e_scenario "$harness" ssh1 "$TV_SSH1_PORT" "$shots/ssh1" || exit 1
grep -q "compression-request: level=6 accepted" "$TV_SSH1_LOG" || { echo "the peer saw no compression"; exit 1; }
ssh1_peer_next "hostile=badcrc" || exit 1
e2e_scenario "$harness" ssh1 "$TV_SSH1_PORT,hostile" "$shots/ssh1-hostile"
