#!/bin/bash
# End-to-end test of an SSH login in the real program: tolvane.exe under Wine
# opens saved SSH sessions to the sshd of tests/peers/ssh_peers.sh by name
# (`tolvane.exe @NAME`). The host-key alert is answered from outside; the
# first session takes the test user's password typed at the terminal's
# prompt, answers `echo hello` on the screen (read by OCR) and its tab is
# closed; the second logs in with a native key file, ends with `exit 3`, and
# its session log records the exit status. Closing the main window ends the
# program with exit code 0.
#
#   app_ssh_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
app_with_peers TV_SSH_PEERS_UP ssh_peers.sh "$0" "$@"
app_needs "app ssh e2e skipped: sshd or its test user is not available (run as root)" TV_SSHD_PORT TV_SSHD_USER
app_begin app-ssh-failure

# By password, typed at the terminal's prompt.
password_log="$shots/app-ssh-password.log"
seed_ssh_session tv-app-ssh-password "$TV_SSHD_PORT" "$TV_SSHD_USER" "$password_log"
app_start @tv-app-ssh-password
answer_host_key yes "$TV_SSHD_RSA_MD5"
wait_screen app-ssh-prompt 'Password:'
type_line "$TV_SSHD_PASSWORD"
wait_screen app-ssh-shell ':~\$'
# A clear screen keeps the reading of the answer short.
type_line "clear"
type_line "echo hello"
wait_screen app-ssh-hello '^hello *$'
grep -q "Access granted" "$password_log" || fail "the session log lacks the login: $(cat "$password_log")"
grep -q "$TV_SSHD_PASSWORD" "$password_log" && fail "the password reached the session log"
close_tab
wait_tabs 0 "closing the session's tab"
close_main

# By key file, with the exit status of the shell.
key_log="$shots/app-ssh-key.log"
seed_ssh_session tv-app-ssh-key "$TV_SSHD_PORT" "$TV_SSHD_USER" "$key_log" \
    PublicKeyFile REG_SZ "$(windows_path "$TV_KEY_DIR/rsa.key")"
app_start @tv-app-ssh-key
answer_host_key yes "$TV_SSHD_RSA_MD5"
wait_screen app-ssh-key-shell ':~\$'
echo "$screen" | grep -Eq 'Authenticating with public key .{1,3}tv-rsa-key' ||
    fail "no line of the key's login: $screen"
type_line "clear"
# (Words without an "i", which the reader takes for other letters.)
type_line "stty size | awk '{ print \"rows=\" \$1 \" cols=\" \$2 }'"
wait_screen app-ssh-key-size '^rows=[0-9]+ cols=[0-9]+ *$'
type_line "exit 3"
wait_log "$key_log" "Server sent command exit status 3" || fail "no exit status 3 in the session log: $(cat "$key_log")"
import -window root "$shots/app-ssh-key-ended.png" || fail "no screenshot"
close_main

echo "screenshots: $shots/app-ssh-hello.png $shots/app-ssh-key-ended.png"
echo "PASS"
