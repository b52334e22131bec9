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
exe="$1"
driver="$2"
build_dir="$(cd "$3" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

if [ -z "${TV_SSH_PEERS_UP:-}" ]; then
    TV_SSH_PEERS_UP=1 exec "$here/../peers/ssh_peers.sh" "$0" "$@"
fi
if [ -z "${TV_SSHD_PORT:-}" ] || [ -z "${TV_SSHD_USER:-}" ]; then
    echo "app ssh e2e skipped: sshd or its test user is not available (run as root)"
    exit 77
fi

. "$here/wine-display.sh"
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT

failure_shot=app-ssh-failure
# shellcheck source=app-driver.sh
. "$here/app-driver.sh"

type_line() {
    xdotool mousemove 600 300 click 1
    sleep 0.3
    xdotool type --delay 40 "$1"
    xdotool key Return
}

# A saved SSH session as the settings store holds it, with a host name of
# this run's own for its host key and a session log of its events.
save_session() {
    local name="$1" log="$2" key
    key="HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name"
    wine_run reg delete "$key" /f >/dev/null 2>&1
    wine_run reg add "$key" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null &&
        wine_run reg add "$key" /v Protocol /t REG_SZ /d ssh /f >/dev/null &&
        wine_run reg add "$key" /v PortNumber /t REG_DWORD /d "$TV_SSHD_PORT" /f >/dev/null &&
        wine_run reg add "$key" /v UserName /t REG_SZ /d "$TV_SSHD_USER" /f >/dev/null &&
        wine_run reg add "$key" /v LogHost /t REG_SZ /d "app-ssh-$$-$(date +%s)-$name" /f >/dev/null &&
        wine_run reg add "$key" /v WarnOnClose /t REG_DWORD /d 0 /f >/dev/null &&
        wine_run reg add "$key" /v LogType /t REG_DWORD /d 3 /f >/dev/null &&
        wine_run reg add "$key" /v LogFileClash /t REG_DWORD /d 1 /f >/dev/null &&
        wine_run reg add "$key" /v LogFileName /t REG_SZ /d "$(winepath -w "$log" 2>/dev/null)" /f >/dev/null ||
        fail "the saved session $name could not be written"
    shift 2
    while [ $# -gt 1 ]; do
        wine_run reg add "$key" /v "$1" /t REG_SZ /d "$2" /f >/dev/null || fail "setting $1 of $name"
        shift 2
    done
}
answer_host_key() {
    local text
    text="$(drive prompt 30 yes "Fennick Security Alert")" || fail "no host-key alert"
    echo "$text" | grep -q "$TV_SSHD_RSA_MD5" || fail "the alert does not show the host key's fingerprint: $text"
}

# By password, typed at the terminal's prompt.
password_log="$shots/app-ssh-password.log"
rm -f "$password_log"
save_session tv-app-ssh-password "$password_log"
wine "$exe" @tv-app-ssh-password &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window"
answer_host_key
wait_screen app-ssh-prompt 'Password:'
type_line "$TV_SSHD_PASSWORD"
wait_screen app-ssh-shell ':~\$'
# A clear screen keeps the reading of the answer short.
type_line "clear"
type_line "echo hello"
wait_screen app-ssh-hello '^hello *$'
grep -q "Access granted" "$password_log" || fail "the session log lacks the login: $(cat "$password_log")"
grep -q "$TV_SSHD_PASSWORD" "$password_log" && fail "the password reached the session log"
drive close-tab >/dev/null || fail "no close button"
wait_tabs 0 "closing the session's tab"
close_main

# By key file, with the exit status of the shell.
key_log="$shots/app-ssh-key.log"
rm -f "$key_log"
save_session tv-app-ssh-key "$key_log" PublicKeyFile "$(winepath -w "$TV_KEY_DIR/rsa.key" 2>/dev/null)"
wine "$exe" @tv-app-ssh-key &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window on the second start"
answer_host_key
wait_screen app-ssh-key-shell ':~\$'
echo "$screen" | grep -Eq 'Authenticating with public key .{1,3}tv-rsa-key' ||
    fail "no line of the key's login: $screen"
type_line "clear"
# (Words without an "i", which the reader takes for other letters.)
type_line "stty size | awk '{ print \"rows=\" \$1 \" cols=\" \$2 }'"
wait_screen app-ssh-key-size '^rows=[0-9]+ cols=[0-9]+ *$'
type_line "exit 3"
for _ in $(seq 1 50); do
    grep -q "Server sent command exit status 3" "$key_log" 2>/dev/null && break
    sleep 0.2
done
grep -q "Server sent command exit status 3" "$key_log" || fail "no exit status 3 in the session log: $(cat "$key_log")"
import -window root "$shots/app-ssh-key-ended.png" || fail "no screenshot"
close_main

echo "screenshots: $shots/app-ssh-hello.png $shots/app-ssh-key-ended.png"
echo "PASS"
