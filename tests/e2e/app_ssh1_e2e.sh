#!/bin/bash
# End-to-end test of SSH-1 in the real program: tolvane.exe under Wine opens
# a saved SSH-1 session to our SSH-1 peer (tests/peers/ssh1_peers.sh) by
# name. The host-key alert is answered from outside after it showed the
# peer's fingerprint; the password is typed at the terminal's prompt; with
# Blowfish and compression the shell answers `echo` on the screen (read by
# OCR) and `exit 3` puts the exit status into the session log. A second
# start meets a changed host key and is refused at the alert.
#
#   app_ssh1_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
app_with_peers TV_SSH1_PEERS_UP ssh1_peers.sh "$0" "$@"
app_needs "app ssh1 e2e skipped: the SSH-1 peer is not available" TV_SSH1_PORT
app_begin app-ssh1-failure
peer_next() { ssh1_peer_next "$1" || fail "the peer refused $1"; }

log="$shots/app-ssh1.log"
name=tv-app-ssh1
seed_ssh_session $name "$TV_SSH1_PORT" "$TV_SSH1_USER" "$log" SshProt REG_DWORD 1 Compression REG_DWORD 1

peer_next "ciphers=64;auths=password"
app_start @$name
answer_host_key yes "$TV_SSH1_HOST_FP"
wait_screen app-ssh1-prompt 'password:'
type_line "$TV_SSH1_PASSWORD"
# The peer says when the login is through and the shell runs.
wait_log "$TV_SSH1_LOG" " shell: pid " || fail "the peer started no shell: $(cat "$TV_SSH1_LOG")"
type_line "clear"
type_line "echo hello"
wait_screen app-ssh1-hello '^hello *$'
type_line "exit 3"
wait_log "$log" "Server sent command exit status 3" || fail "no exit status 3 in the session log: $(cat "$log")"
grep -q "Using Blowfish encryption" "$log" || fail "not Blowfish: $(cat "$log")"
grep -q "Started compression" "$log" || fail "no compression: $(cat "$log")"
grep -q "$TV_SSH1_PASSWORD" "$log" && fail "the password reached the session log"
close_main

# The same host name with another host key: the alert says so and Cancel
# ends the session.
peer_next "auths=password;host-key=$TV_SSH1_HOST_KEY_2"
app_start @$name
answer_host_key cancel "$TV_SSH1_HOST_FP_2"
echo "$alert" | grep -q "POTENTIAL SECURITY BREACH" || fail "not the changed-key alert: $alert"
wait_log "$log" "User aborted at host key verification" || fail "the refused key did not end the session: $(cat "$log")"
import -window root "$shots/app-ssh1-refused.png" || fail "no screenshot"
close_main

echo "screenshots: $shots/app-ssh1-hello.png $shots/app-ssh1-refused.png"
echo "PASS"
