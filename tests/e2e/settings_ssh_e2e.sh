#!/bin/bash
# End-to-end test of the settings dialog and the event-log window of an SSH
# session in the real program under Wine, against the sshd of
# tests/peers/ssh_peers.sh: the settings dialog before connecting opens an
# SSH session to 127.0.0.1, the host-key alert is answered, the event-log
# window lists the key exchange and Copy puts its lines on the clipboard;
# the reconfiguration dialog of the SSH session shows every panel without
# overlapping or clipped controls (window trees and screenshots under
# BUILD_DIR/artifacts/settings-ssh/during-ssh).
#
#   settings_ssh_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE SETTINGS_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
shell_driver="$2"
settings_driver="$3"
app_with_peers TV_SETTINGS_SSH_PEERS_UP ssh_peers.sh "$0" "$@"
if [ -z "${TV_SSHD_PORT:-}" ]; then
    echo "settings SSH e2e skipped: sshd is not available"
    exit 77
fi

artifacts="$build_dir/artifacts/settings-ssh"
rm -rf "$artifacts"
mkdir -p "$artifacts"
app_begin settings-ssh-failure
sessions_key='HKCU\Software\Halvorn\Fennick\Sessions'

failures=0
fail() {
    echo "FAIL: $*" >&2
    import -window root "$artifacts/ssh-failure.png" 2>/dev/null
    exit 1
}
check() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
wine_run() { "$here/../harness/wine-run.sh" "$@"; }

wine "$exe" &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window"

# Before connecting: SSH to the sshd on 127.0.0.1.
drive command 57607 >/dev/null
sd wait "Fennick Settings" 20 >/dev/null || fail "Restart on an idle tab opened no settings dialog"
sd click "Fennick Settings" SSH >/dev/null || fail "no SSH connection type"
sd type "Fennick Settings" "Hostname/IP address" 127.0.0.1 >/dev/null
sd type "Fennick Settings" Port "$TV_SSHD_PORT" >/dev/null
sd press "Fennick Settings" OK >/dev/null
sd gone "Fennick Settings" 20 >/dev/null || fail "OK did not close the settings dialog"
# Connecting once, without storing the key: the next run is asked again.
drive prompt 30 no "Fennick Security Alert" >/dev/null || fail "no host-key alert, or it stayed open"

# The event log lists the key exchange; Copy puts every selected line on the clipboard.
wanted=("Server version: SSH-2.0-OpenSSH_" "Doing Diffie-Hellman group exchange"
        "Initialised AES-256 SDCTR client->server encryption" "Initialised HMAC-SHA1 server->client MAC algorithm")
log=""
for _ in $(seq 1 20); do
    drive command 32799 >/dev/null
    log="$(sd event-log)"
    echo "$log" | grep -Fq "line: " && echo "$log" | grep -Fq "${wanted[2]}" && break
    close_event_log
    sleep 1
done
echo "$log" > "$artifacts/ssh-event-log.txt"
import -window root "$artifacts/ssh-event-log.png"
clipboard="$(echo "$log" | sed -n '/^clipboard:$/,/^selected after copy:/p')"
for line in "${wanted[@]}"; do
    echo "$log" | grep '^line: ' | grep -Fq "$line" || check "the event log lacks \"$line\""
    echo "$clipboard" | grep -Fq "$line" || check "the clipboard lacks \"$line\""
done
lines="$(echo "$log" | grep -c '^line: ')"
copied="$(echo "$clipboard" | grep -Ec '^[0-9]{4}-[0-9]{2}-[0-9]{2} ')"
[ "$lines" = "$copied" ] || check "Copy put $copied of $lines lines on the clipboard"
close_event_log

# During the SSH session: every panel of the reconfiguration dialog.
drive command 32787 >/dev/null
sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "Change Settings opened no reconfiguration dialog"
mkdir -p "$artifacts/during-ssh"
out="$(sd walk "Fennick Reconfiguration" "$(echo "Z:$artifacts/during-ssh" | tr / '\\')")"
echo "during-ssh: $(echo "$out" | tail -n 1)"
echo "$out" | grep '^FAULT' | sed 's/^/  during-ssh /'
echo "$out" | grep -q '^FAULT' && check "during-ssh: controls overlap or are clipped"
echo "$out" | tail -n 1 | grep -q ' panels, ' || check "during-ssh: the walk did not finish: $out"
for shot in "$artifacts/during-ssh"/*.bmp; do
    [ -e "$shot" ] && convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
done
grep -qx "Connection/SSH/Kex" "$artifacts/during-ssh/panels.txt" || check "during-ssh: no SSH panels"
grep -qx "Connection/Serial" "$artifacts/during-ssh/panels.txt" && check "during-ssh: a serial panel"
sed 's/&\(.\)/\1/g' "$artifacts"/during-ssh/*.txt | grep -Fq '"X authority file for local display' &&
    check "during-ssh: the X authority file is offered during a session"
sed 's/&\(.\)/\1/g' "$artifacts"/during-ssh/*.txt | grep -Fq '"Display scrollbar in full screen mode' ||
    check "during-ssh: no full-screen scroll bar setting"
sd press "Fennick Reconfiguration" Cancel >/dev/null
sd gone "Fennick Reconfiguration" 20 >/dev/null || check "Cancel did not close the reconfiguration dialog"

drive close >/dev/null
for _ in $(seq 1 100); do
    own_child "$app_pid" || break
    sleep 0.2
done
# Reaped here, so that the clean-up never signals a number another process has taken since.
own_child "$app_pid" || { wait "$app_pid" 2>/dev/null; app_pid=""; }
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "PASS"
