#!/bin/bash
# End-to-end test of hostile SSH servers against the real program:
# tolvane.exe under Wine keeps a first tab open to a good server of
# tests/peers/hostile_peers.sh and opens each hostile scenario of the same
# peer in a second tab. After each one the program must still run, the
# hostile tab must show what it should (the screen read by OCR, the error
# box's text, the title, the session log), and the first tab must still
# answer a typed line. What each step showed is printed at the end.
# TV_HOSTILE_STEPS names the scenarios to take (by default all but "good").
#
#   app_hostile_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
app_with_peers TV_HOSTILE_PEERS_UP hostile_peers.sh "$0" "$@"
app_needs "app hostile e2e skipped: the hostile peer is not available (python3-cryptography)" TV_HOSTILE_PORTS
app_begin app-hostile-failure

port_of() {
    local pair
    for pair in $TV_HOSTILE_PORTS; do
        [ "${pair%%=*}" = "$1" ] && echo "${pair#*=}"
    done
}
# Every SSH-2 scenario is stored under one host name and port, so that the
# host key (the peer has one) is asked about once, for the good server.
log_host="tv-hostile-$$-$(date +%s):22"
seed() {
    local name="$1"
    shift
    seed_ssh_session "tv-hostile-$name" "$(port_of "$name")" tester "$shots/app-hostile-$name.log" \
        LogHost REG_SZ "$log_host" "$@"
}
for name in good banner-query banner-controls log-forging version-garbage version-empty version-no-dash \
    plain-framing long-disconnect flood; do
    seed "$name"
done
seed log-forging-ssh1 SshProt REG_DWORD 0

summary=()
seen() { summary+=("$1: $2"); }
control() {
    local answer channel
    exec {channel}<>"/dev/tcp/127.0.0.1/$TV_HOSTILE_CONTROL_PORT" || return 1
    echo "$1" >&"$channel"
    read -r answer <&"$channel"
    exec {channel}<&-
    echo "$answer"
}
alive() { own_child "$app_pid" || fail "the program ended ($1)"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status"; }

# The good tab answers a typed line, on the screen and at the server.
checks=0
good_tab_answers() {
    checks=$((checks + 1))
    local word="still-here-$checks"
    alive "$1"
    wait_tabs 1 "back to the good tab after $1"
    # The tab left takes the keyboard by itself: typed without a click.
    poll_for "TolvaneFwWindow 59648" drive focus || fail "after $1 the keyboard is in $polled, not in the good tab"
    type_keys "$word"
    xdotool key Return
    wait_log "$TV_HOSTILE_LOG" "good: typed line b'$word'" || fail "the good server got no '$word' after $1"
    wait_screen "app-hostile-good-$checks" "$word"
}
# Opens a hostile scenario in the second tab.
open_hostile() {
    local said
    said="$(drive open-saved "tv-hostile-$1")" || fail "opening tv-hostile-$1: $said"
    wait_tabs 2 "opening $1"
}
# The error box of the hostile tab, answered: its text is left in $box.
box=""
expect_box() {
    box="$(drive prompt "${2:-20}" ok "Fennick Fatal Error")" || fail "$1: no error box"
    wait_no_box "the error box of $1"
}
close_hostile() {
    close_tab "$1"
    good_tab_answers "$1"
}

# The program's resident memory once it has stopped changing (by less than
# 256 KiB over half a second), in KiB.
settled_rss_kib() {
    local before after i
    after="$(rss_kib)"
    for ((i = 0; i < 60; i++)); do
        sleep 0.5
        before="$after"
        after="$(rss_kib)"
        [ $((after - before)) -lt 256 ] && [ $((before - after)) -lt 256 ] && break
    done
    echo "$after"
}

# A login banner with 8-bit terminal queries: the program lives, the text
# is shown without them, and no answer of the terminal reached the server.
step_banner_query() {
    open_hostile banner-query
    wait_screen app-hostile-banner-query 'banner-query peer ready'
    alive "banner-query"
    local line
    line="$(echo "$screen" | grep -m1 'Welcome' || true)"
    [ -n "$line" ] || fail "banner-query: no banner on the screen: $screen"
    grep -q "banner-query: got" "$TV_HOSTILE_LOG" && fail "banner-query: the terminal answered: $(cat "$TV_HOSTILE_LOG")"
    seen banner-query "the screen shows \"$line\"; nothing was sent back"
    close_hostile banner-query
}

# A banner that would set the title, clear the screen and switch to the
# alternate screen: the titles stay, the text shows on the screen.
step_banner_controls() {
    open_hostile banner-controls
    wait_screen app-hostile-banner-controls 'banner-controls peer ready'
    local title
    title="$(drive title)"
    echo "$title" | grep -q PWNED && fail "banner-controls: the title was set: $title"
    echo "$screen" | grep -q 'Controls banner' || fail "banner-controls: the banner was not shown: $screen"
    seen banner-controls "the title is \"$title\"; the screen shows \"$(echo "$screen" | grep -m1 'Controls banner')\""
    close_hostile banner-controls
}

# Server text that would write lines of its own into the event log and the
# session log, in SSH-2 and SSH-1: every line of the log is the program's.
log_forging() {
    local name="$1" log="$shots/app-hostile-$1.log" forged
    open_hostile "$name"
    expect_box "$name"
    wait_log "$log" 'FORGED.*disconnect' || fail "$name: no disconnect text in the session log: $(cat "$log")"
    grep -a '^Event Log: FORGED' "$log" && fail "$name: a forged line in the session log"
    forged="$(grep -a '^Event Log:.*FORGED' "$log" | tr -d '\r' | sed 's/^/    /')"
    seen "$name" "the box says \"$(echo "$box" | head -1) ...\"; the session log's lines with FORGED:
$forged"
    close_hostile "$name"
}
step_log_forging() { log_forging log-forging; }
step_log_forging_ssh1() { log_forging log-forging-ssh1; }

# Version lines without a protocol number: refused at once, quoted, and
# nothing of ours is sent.
version_refused() {
    local name="$1"
    open_hostile "$name"
    expect_box "$name" 10
    echo "$box" | grep -q "is not of the form digits.digits" || fail "$name: not the refusal: $box"
    grep -q "$name: client sent" "$TV_HOSTILE_LOG" &&
        fail "$name: the program sent a version line: $(grep "$name:" "$TV_HOSTILE_LOG")"
    seen "$name" "the box says \"$box\"; nothing was sent"
    close_hostile "$name"
}
step_version_garbage() { version_refused version-garbage; }
step_version_empty() { version_refused version-empty; }

# A version line without a '-' after the version, with the key exchange
# right after it: the session works.
step_version_no_dash() {
    open_hostile version-no-dash
    wait_screen app-hostile-version-no-dash 'version-no-dash peer ready'
    seen version-no-dash "the session started: \"$(echo "$screen" | grep -m1 'peer ready')\""
    close_hostile version-no-dash
}

# Text where the first packet should be: the error says what is wrong.
step_plain_framing() {
    open_hostile plain-framing
    expect_box plain-framing
    echo "$box" | grep -q "Incoming packet has a length of" || fail "plain-framing: $box"
    seen plain-framing "the box says \"$box\""
    close_hostile plain-framing
}

# A DISCONNECT reason of 9000 bytes: cut, and saying so.
step_long_disconnect() {
    local log="$shots/app-hostile-long-disconnect.log"
    open_hostile long-disconnect
    expect_box long-disconnect
    wait_log "$log" "cut: the server's text has 9000 bytes" ||
        fail "long-disconnect: the reason was not cut with a note: $(grep -a 'Disconnection' "$log" | tail -c 200)"
    echo "$box" | grep -q 'reason: xxx' || fail "long-disconnect: the box lacks the reason: $box"
    seen long-disconnect "the box says \"$(echo "$box" | tr '\n' ' ' | cut -c1-90)...\"; the session log: \"$(
        grep -a 'Disconnection message text' "$log" | tr -d '\r' | sed 's/xxxxxxxxxx*/x...x/')\""
    close_hostile long-disconnect
}

# Requests that want replies from a server that reads nothing: the program
# stops reading rather than keep the replies, and once the server reads, it
# has every reply.
step_flood() {
    local state replies rss_before rss_flooded grown got want i
    rss_before="$(settled_rss_kib)"
    open_hostile flood
    wait_screen app-hostile-flood 'flood peer ready'
    for ((i = 0; i < 600; i++)); do
        state="$(control status)"
        case "$state" in "flood blocked"* | "flood sent"*) break ;; esac
        sleep 0.2
    done
    rss_flooded="$(settled_rss_kib)"
    grown=$(((rss_flooded - rss_before) / 1024))
    alive "the flood"
    echo "flood: $state; RSS $rss_before KiB before, $rss_flooded KiB flooded"
    [ "$grown" -lt 8 ] || fail "flood: the program grew by $grown MiB ($state)"
    [ "$(control read)" = ok ] || fail "flood: the control port did not answer"
    # The replies come while the count goes on; it must not stand still.
    local last="" still=0
    while ! grep -q "flood: flood replies" "$TV_HOSTILE_LOG"; do
        state="$(control status)"
        if [ "$state" = "$last" ]; then
            still=$((still + 1))
            [ $still -lt 300 ] || fail "flood: the replies stopped coming: $state"
        else
            last="$state"
            still=0
        fi
        sleep 0.2
    done
    replies="$(grep -o 'flood replies [0-9]* of [0-9]*' "$TV_HOSTILE_LOG" | tail -1)"
    read -r _ _ got _ want <<<"$replies"
    [ -n "$got" ] && [ "$got" = "$want" ] || fail "flood: replies lost: ${replies:-none}"
    seen flood "$state; the program grew by $grown MiB (RSS $rss_before KiB before, $rss_flooded KiB flooded); $replies"
    close_hostile flood
}

app_start @tv-hostile-good
# The first start in a new world can be slow on a loaded machine.
answer_host_key yes "$TV_HOSTILE_RSA_MD5" 60
wait_screen app-hostile-good 'good peer ready'
good_tab_answers "the start"
for step in ${TV_HOSTILE_STEPS:-banner-query banner-controls log-forging log-forging-ssh1 version-garbage version-empty \
    version-no-dash plain-framing long-disconnect flood}; do
    "step_${step//-/_}"
done

import -window root "$shots/app-hostile-end.png" || fail "no screenshot"
close_main
printf '%s\n' "${summary[@]}"
echo "screenshots: $shots/app-hostile-*.png"
echo "PASS"
