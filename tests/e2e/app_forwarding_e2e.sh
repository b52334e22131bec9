#!/bin/bash
# End-to-end test of port and X11 forwarding in the real program: tolvane.exe
# under Wine opens a saved SSH session (key file) to the sshd of
# tests/peers/ssh_peers.sh with a local, a remote and a dynamic forwarding
# to the web server of tests/peers/forwarding_peers.sh, and X11 forwarding to
# its Xvfb on TCP. curl fetches through each forwarding (SOCKS 4, 4A and 5),
# a channel the server refuses gives curl a SOCKS refusal, 100 transfers run
# at once through the local forwarding; the remote command runs xdpyinfo
# with sshd's cookie and with a wrong one. The reconfiguration dialog then
# removes the local forwarding and adds another, which the running session
# follows.
#
#   app_forwarding_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE SETTINGS_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
settings_driver="$3"
app_with_peers TV_FWD_PEERS_UP ssh_forwarding_peers.sh "$0" "$@"
app_needs "app forwarding e2e skipped: sshd, its test user or the web server is not available (run as root)" \
    TV_SSHD_PORT TV_SSHD_USER TV_PEER_WEB_PORT
app_begin app-forwarding-failure

read -r local_port remote_port socks_port added_port <<<"$TV_PEER_LISTEN_PORTS"
web="$TV_PEER_WEB_PORT"
small="hello through the forwarding"
failures=0
check() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
fetch() { curl -sS --max-time 20 "$@" 2>&1; }

# What the remote command finds, written where this script reads it.
results="$TV_PEER_WORK/x11-results"
mkdir -p "$results"
chmod 777 "$results"
remote_command="xdpyinfo > $results/right 2>&1; f=\$(mktemp); xauth -f \$f add \$DISPLAY MIT-MAGIC-COOKIE-1 \
00112233445566778899aabbccddeeff; XAUTHORITY=\$f xdpyinfo > $results/wrong 2>&1; rm -f \$f; exec sleep 600"

log="$shots/app-forwarding.log"
name=tv-app-forwarding
x11=()
[ -n "${TV_PEER_X11_DISPLAY:-}" ] &&
    x11=(X11Forward REG_DWORD 1 X11Display REG_SZ "127.0.0.1:$TV_PEER_X11_DISPLAY"
        X11AuthFile REG_SZ "$(windows_path "$TV_PEER_X11_AUTHFILE")")
seed_ssh_session $name "$TV_SSHD_PORT" "$TV_SSHD_USER" "$log" \
    PublicKeyFile REG_SZ "$(windows_path "$TV_KEY_DIR/rsa.key")" \
    PortForwardings REG_SZ "L$local_port=127.0.0.1:$web,R$remote_port=127.0.0.1:$web,4D$socks_port" \
    RemoteCommand REG_SZ "$remote_command" "${x11[@]}"

# The reconfiguration's Apply may store the settings as the defaults, which
# other tests of this Wine prefix read: a key this run made goes again.
defaults="HKCU\\Software\\Halvorn\\Fennick\\Sessions\\Default%20Settings"
had_defaults=0
wine_run reg query "$defaults" >/dev/null 2>&1 && had_defaults=1
forget_defaults() { [ $had_defaults -eq 1 ] || wine_run reg delete "$defaults" /f >/dev/null 2>&1; }

app_start "@$name"
answer_host_key yes "$TV_SSHD_RSA_MD5"
for _ in $(seq 1 100); do
    grep -q "Remote port forwarding from $remote_port" "$log" 2>/dev/null && break
    sleep 0.2
done
grep -q "Remote port forwarding from $remote_port enabled" "$log" ||
    fail "the remote forwarding was not enabled: $(tr -d '\r' <"$log" | grep -av '^  ' | tail -n 30)"

[ "$(fetch "http://127.0.0.1:$local_port/small.txt")" = "$small" ] || check "no page through the local forwarding"
[ "$(fetch "http://127.0.0.1:$remote_port/small.txt")" = "$small" ] || check "no page through the remote forwarding"
for mode in "--socks4 127.0.0.1" "--socks4a localhost" "--socks5-hostname localhost"; do
    set -- $mode
    out="$(fetch "$1" "127.0.0.1:$socks_port" "http://$2:$web/small.txt")"
    [ "$out" = "$small" ] || check "no page through SOCKS ($1): $out"
done
# A destination the server cannot reach: a refusal, never a grant.
for option in --socks4 --socks5-hostname; do
    out="$(fetch "$option" "127.0.0.1:$socks_port" "http://127.0.0.1:$TV_PEER_CLOSED_PORT/")"
    code=$?
    [ $code -eq 97 ] || check "a refused channel gave curl $option exit code $code: $out"
done
grep -q "Forwarded connection refused by server: Connect failed" "$log" || check "no refusal in the event log"

# 100 transfers at once through the local forwarding.
parallel="$TV_PEER_WORK/parallel"
mkdir -p "$parallel"
(cd "$parallel" && seq 1 100 | xargs -P 100 -I{} curl -sS --max-time 120 -o {}.bin \
    "http://127.0.0.1:$local_port/bulk.bin")
bad=0
for i in $(seq 1 100); do
    cmp -s "$parallel/$i.bin" "$TV_PEER_WORK/web/bulk.bin" || bad=$((bad + 1))
done
[ $bad -eq 0 ] || check "$bad of 100 parallel transfers differ"

if [ -n "${TV_PEER_X11_DISPLAY:-}" ]; then
    for _ in $(seq 1 50); do
        [ -s "$results/wrong" ] && break
        sleep 0.2
    done
    grep -q "640x480 pixels" "$results/right" 2>/dev/null ||
        check "xdpyinfo did not reach the local display: $(cat "$results/right" 2>/dev/null)"
    grep -q "Fennick X11 proxy: MIT-MAGIC-COOKIE-1 data did not match" "$results/wrong" 2>/dev/null ||
        check "a wrong cookie was not refused: $(cat "$results/wrong" 2>/dev/null)"
else
    echo "X11 part skipped: no Xvfb listening on TCP"
fi

# While connected: the reconfiguration dialog removes the local forwarding
# and adds another.
drive command 32787 >/dev/null
dialog="Fennick Reconfiguration"
sd wait "$dialog" 20 >/dev/null || fail "Change Settings opened no reconfiguration dialog"
sd panel "$dialog" "Connection/SSH/Tunnels" >/dev/null || fail "no Tunnels panel"
out="$(sd pick "$dialog" "Forwarded ports:" "L$local_port"$'\t'"127.0.0.1:$web")"
[ -z "$out" ] || fail "the local forwarding is not listed: $out"
out="$(sd click "$dialog" Remove)"
[ -z "$out" ] || fail "no Remove button: $out"
sd type "$dialog" "Source port" "$added_port" >/dev/null
sd type "$dialog" Destination "127.0.0.1:$web" >/dev/null
sd click "$dialog" Add >/dev/null
sd press "$dialog" Apply >/dev/null
sd gone "$dialog" 20 >/dev/null || fail "Apply did not close the reconfiguration dialog"
wait_log "$log" "Local port $added_port forwarding"
grep -q "Cancelling local port forwarding from $local_port" "$log" || check "the removed forwarding was not cancelled"
[ "$(fetch "http://127.0.0.1:$added_port/small.txt")" = "$small" ] || check "no page through the added forwarding"
fetch --max-time 5 "http://127.0.0.1:$local_port/small.txt" >/dev/null && check "the removed forwarding still answers"
[ "$(fetch "http://127.0.0.1:$remote_port/small.txt")" = "$small" ] || check "the kept remote forwarding stopped"

import -window root "$shots/app-forwarding.png" 2>/dev/null
close_main
forget_defaults
seed_session $name
[ $failures -eq 0 ] || exit 1
echo "PASS"
