#!/bin/bash
# End-to-end test of SSH-1 in the real program: tolvane.exe under Wine opens
# a saved SSH-1 session to our SSH-1 peer (tests/peers/ssh1_peers.sh) by
# name. The host-key alert is answered from outside after it showed the
# peer's fingerprint; the password is typed at the terminal's prompt; with
# Blowfish and compression the shell answers `echo` on the screen (read by
# OCR) and `exit 3` puts the exit status into the session log. A second
# start meets a changed host key and is refused at the alert.
# Then, with the keyboard and the mouse only, against our peer and against
# a real SSH-1 server (OpenSSH 7.3, tests/peers/ssh1_openssh_peers.sh) where
# one is built: an agent that refuses the server's RSA challenge leaves the
# login to the password prompt, and a remote forwarding added in the
# reconfiguration dialog of the running session is not requested, with a
# line in the event log, while the session goes on.
#
#   app_ssh1_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE TREE_DRIVER_EXE SETTINGS_DRIVER_EXE TEST_AGENT_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
tree_driver="$3"
settings_driver="$4"
agent_exe="$5"
app_with_peers TV_SSH1_PEERS_UP ssh1_peers.sh "$0" "$@"
app_with_peers TV_SSH1_OPENSSH_PEERS_UP ssh1_openssh_peers.sh "$0" "$@"
app_needs "app ssh1 e2e skipped: the SSH-1 peer is not available" TV_SSH1_PORT
app_begin app-ssh1-failure
# shellcheck source=tree-helpers.sh
. "$here/tree-helpers.sh"
peer_next() { ssh1_peer_next "$1" || fail "the peer refused $1"; }
agent_pid=""
# Apply in a running session's reconfiguration dialog may store that session
# as "Default Settings", which later tests of this Wine prefix read: the key
# is put back as it was.
defaults='HKCU\Software\Halvorn\Fennick\Sessions\Default%20Settings'
defaults_backup="$shots/app-ssh1-defaults.reg"
rm -f "$defaults_backup"
wine_run reg export "$defaults" "$(windows_path "$defaults_backup")" /y >/dev/null 2>&1 || rm -f "$defaults_backup"
app_cleanup() {
    stop_child "$agent_pid"
    wine_run reg delete "$defaults" /f >/dev/null 2>&1
    [ -f "$defaults_backup" ] && wine_run reg import "$(windows_path "$defaults_backup")" >/dev/null 2>&1
}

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

# --- With the keyboard and the mouse only --------------------------------------------

# Clicks the panel PATH in the tree of the settings dialog CAPTION.
click_panel() {
    local point
    point="$(sd panel-point "$1" "$2")" || fail "no panel $2 in $1"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the panel $2 in $1 is not on the screen"
}
# The test agent, in MODE, holding the key file.
start_agent() {
    local said="$shots/app-ssh1-agent.out"
    : >"$said"
    wine "$agent_exe" "$1" "$(windows_path "$2")" >"$said" &
    agent_pid=$!
    for _ in $(seq 1 600); do
        grep -q ready "$said" && return 0
        own_child "$agent_pid" || break
        sleep 0.1
    done
    fail "the test agent did not start: $(cat "$said")"
}
stop_agent() {
    stop_child "$agent_pid"
    wait "$agent_pid" 2>/dev/null
    agent_pid=""
}

# The agent refuses the challenge: the password prompt comes and logs in;
# then Sessions > Change Setting adds a remote forwarding on the Tunnels
# panel, and Apply: nothing is asked of the server, the event log says why,
# and the shell answers. Against the server on PORT for USER with PASSWORD,
# the agent holding KEY, the host key FINGERPRINT, a free PORT for the
# forwarding; the log of this run goes to LOG.
#   agent_and_forwarding NAME PORT USER PASSWORD KEY FINGERPRINT FREE_PORT LOG
agent_and_forwarding() {
    local name="$1" port="$2" user="$3" password="$4" key="$5" fingerprint="$6" free="$7" log="$8" text point
    seed_ssh_session "$name" "$port" "$user" "$log" SshProt REG_DWORD 1 TryAgent REG_DWORD 1
    start_agent nosign "$key"
    app_start "@$name"
    answer_host_key yes "$fingerprint"
    wait_screen "$name-password" 'password:'
    type_line "$password"
    sleep 2
    type_line "clear"
    type_line "echo in-by-password"
    wait_screen "$name-in" '^in-by-password *$'
    grep -q "Sorvane failed to answer challenge" "$log" || fail "$name: no agent refusal in: $(cat "$log")"
    grep -q "Sent password" "$log" || fail "$name: not in by password: $(cat "$log")"
    stop_agent

    menu Sessions Down Return
    dialog="Fennick Reconfiguration"
    sd wait "$dialog" 20 >/dev/null || fail "$name: Change Setting opened no reconfiguration dialog"
    click_panel "$dialog" "Connection/SSH/Tunnels"
    sd type "$dialog" "Source port" "$free"
    sd type "$dialog" Destination "127.0.0.1:22"
    sd click "$dialog" Remote || fail "$name: no Remote button"
    sd click "$dialog" Add || fail "$name: no Add button"
    import -window root "$shots/$name-tunnels.png"
    sd click "$dialog" Apply || fail "$name: no Apply button"
    sd gone "$dialog" 10 >/dev/null || fail "$name: Apply did not close the reconfiguration dialog"
    wait_log "$log" "SSH-1 cannot add a remote forwarding once the session has started" ||
        fail "$name: no word of the forwarding that SSH-1 cannot add: $(tr -d '\r' <"$log" | grep -av '^  ' | tail)"
    grep -q "Requesting remote port $free" "$log" && fail "$name: the forwarding was requested"
    type_line "clear"
    type_line "echo still-in"
    wait_screen "$name-still" '^still-in *$'
    close_main
}

agent_key="$TV_SSH1_KEY_DIR/rsa1.key"
peer_next "auths=rsa,password"
agent_and_forwarding tv-app-ssh1-agent "$TV_SSH1_PORT" "$TV_SSH1_USER" "$TV_SSH1_PASSWORD" "$agent_key" \
    "$TV_SSH1_HOST_FP" "$TV_SSH1_FREE_PORT" "$shots/app-ssh1-agent.log"
connection="$(grep ' user: ' "$TV_SSH1_LOG" | tail -n 1 | cut -d' ' -f1)"
grep -q "^$connection port-forward-request" "$TV_SSH1_LOG" && fail "the peer was asked for a forwarding"
if [ -n "${TV_SSH1_OPENSSH_PORT:-}" ]; then
    agent_and_forwarding tv-app-openssh1 "$TV_SSH1_OPENSSH_PORT" "$TV_SSH1_OPENSSH_USER" \
        "$TV_SSH1_OPENSSH_PASSWORD" "$TV_SSH1_OPENSSH_KEY" "$TV_SSH1_OPENSSH_HOST_FP" \
        "$TV_SSH1_OPENSSH_FREE_PORT" "$shots/app-openssh1.log"
else
    echo "the real SSH-1 server is not built: its part skipped"
fi
for name in tv-app-ssh1-agent tv-app-openssh1; do
    wine_run reg delete "HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name" /f >/dev/null 2>&1
done

echo "screenshots: $shots/app-ssh1-hello.png $shots/app-ssh1-refused.png $shots/tv-app-ssh1-agent-in.png" \
    "$shots/tv-app-ssh1-agent-tunnels.png $shots/tv-app-ssh1-agent-still.png"
echo "PASS"
