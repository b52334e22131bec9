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
exe="$1"
driver="$2"
build_dir="$(cd "$3" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

if [ -z "${TV_SSH1_PEERS_UP:-}" ]; then
    TV_SSH1_PEERS_UP=1 exec "$here/../peers/ssh1_peers.sh" "$0" "$@"
fi
if [ -z "${TV_SSH1_PORT:-}" ]; then
    echo "app ssh1 e2e skipped: the SSH-1 peer is not available"
    exit 77
fi

. "$here/wine-display.sh"
app_pid=""
trap '[ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
failure_shot=app-ssh1-failure
# shellcheck source=app-driver.sh
. "$here/app-driver.sh"

type_line() {
    xdotool mousemove 600 300 click 1
    sleep 0.3
    xdotool type --delay 40 "$1"
    xdotool key Return
}
peer_next() {
    local answer
    exec 3<>"/dev/tcp/127.0.0.1/$TV_SSH1_CONTROL_PORT" || fail "no control port"
    echo "$1" >&3
    read -r answer <&3
    exec 3<&-
    [ "$answer" = "ok" ] || fail "the peer refused $1: $answer"
}

log="$shots/app-ssh1.log"
rm -f "$log"
name=tv-app-ssh1
key="HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name"
host="app-ssh1-$$-$(date +%s)"
wine_run reg delete "$key" /f >/dev/null 2>&1
for setting in "HostName REG_SZ 127.0.0.1" "Protocol REG_SZ ssh" "PortNumber REG_DWORD $TV_SSH1_PORT" \
    "UserName REG_SZ $TV_SSH1_USER" "LogHost REG_SZ $host" "WarnOnClose REG_DWORD 0" "SshProt REG_DWORD 1" \
    "Compression REG_DWORD 1" "LogType REG_DWORD 3" "LogFileClash REG_DWORD 1"; do
    set -- $setting
    wine_run reg add "$key" /v "$1" /t "$2" /d "$3" /f >/dev/null || fail "setting $1"
done
wine_run reg add "$key" /v LogFileName /t REG_SZ /d "$(winepath -w "$log" 2>/dev/null)" /f >/dev/null ||
    fail "setting LogFileName"

peer_next "ciphers=64;auths=password"
wine "$exe" @$name &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window"
text="$(drive prompt 30 yes "Fennick Security Alert")" || fail "no host-key alert"
echo "$text" | grep -q "$TV_SSH1_HOST_FP" || fail "the alert does not show the peer's fingerprint: $text"
wait_screen app-ssh1-prompt 'password:'
type_line "$TV_SSH1_PASSWORD"
sleep 2
type_line "clear"
type_line "echo hello"
wait_screen app-ssh1-hello '^hello *$'
type_line "exit 3"
for _ in $(seq 1 50); do
    grep -q "Server sent command exit status 3" "$log" 2>/dev/null && break
    sleep 0.2
done
grep -q "Server sent command exit status 3" "$log" || fail "no exit status 3 in the session log: $(cat "$log")"
grep -q "Using Blowfish encryption" "$log" || fail "not Blowfish: $(cat "$log")"
grep -q "Started compression" "$log" || fail "no compression: $(cat "$log")"
grep -q "$TV_SSH1_PASSWORD" "$log" && fail "the password reached the session log"
close_main

# The same host name with another host key: the alert says so and Cancel
# ends the session.
peer_next "auths=password;host-key=$TV_SSH1_HOST_KEY_2"
wine "$exe" @$name &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window on the second start"
text="$(drive prompt 30 cancel "Fennick Security Alert")" || fail "no alert for the changed host key"
echo "$text" | grep -q "POTENTIAL SECURITY BREACH" || fail "not the changed-key alert: $text"
echo "$text" | grep -q "$TV_SSH1_HOST_FP_2" || fail "the alert does not show the new fingerprint: $text"
for _ in $(seq 1 50); do
    grep -q "User aborted at host key verification" "$log" 2>/dev/null && break
    sleep 0.2
done
grep -q "User aborted at host key verification" "$log" || fail "the refused key did not end the session: $(cat "$log")"
import -window root "$shots/app-ssh1-refused.png" || fail "no screenshot"
close_main

echo "screenshots: $shots/app-ssh1-hello.png $shots/app-ssh1-refused.png"
echo "PASS"
