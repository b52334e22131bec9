#!/bin/bash
# Keys typed into a terminal at once after a click into it, counted: the
# real program has a raw session to a peer on 127.0.0.1 that records every
# byte it gets (local echo and line editing off, so each key arrives as it
# is made); each round clicks into the terminal and at once types a word
# with shifted characters and Return, and the line the peer got is compared
# with the word. Prints one line per round that arrived changed and a last
# line "N rounds, N changed"; exits 1 when any round was changed.
#
#   click_type_loop.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
#
# TV_LOOP_ROUNDS (default 100) is the number of rounds. TV_LOOP_HOGS (default
# 0) starts that many busy loops beside the program for the run (stopped by
# their PIDs at the end); run under `taskset -c 0,1` they share its two cores.
# TV_LOOP_BOX=1 opens, before each round's click, a second tab to a port that
# refuses, answers its error box with a click and closes the tab with a
# click on its close button, as a user does before going back to the first;
# with TV_CLOSE_AT_ONCE=1 it clicks that button as soon as it is found.
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin click-type-loop-failure

rounds="${TV_LOOP_ROUNDS:-100}"
hogs=()
stop_hogs() {
    local pid
    for pid in "${hogs[@]}"; do
        kill "$pid" 2>/dev/null
    done
}
at_exit stop_hogs
for ((i = 0; i < ${TV_LOOP_HOGS:-0}; i++)); do
    sh -c 'while :; do :; done' &
    hogs+=($!)
done

read -r port < <(free_ports 1)
received="$work/received.bin"
: >"$received"
start recorder socat -u TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork OPEN:"$received",creat,append
wait_port "$port" || fail "the recording peer did not start"
hold_closed_port closed_port || fail "no closed port"
seed_session tv-click-type-refused HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$closed_port" \
    WarnOnClose REG_DWORD 0
seed_session tv-click-type HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$port" \
    LocalEcho REG_DWORD 1 LocalEdit REG_DWORD 1 WarnOnClose REG_DWORD 0
app_start @tv-click-type
for _ in $(seq 1 150); do
    ss -Htn state established "dport = :$port" | grep -q . && break
    sleep 0.2
done
poll_for "TolvaneFwWindow 59648" drive focus || fail "the terminal does not have the keyboard: $polled"

size() { stat -c %s "$received"; }
# The bytes from offset FROM on, as C escapes (a CR as \r).
line_from() { tail -c +$(($1 + 1)) "$received" | od -An -c | tr -d ' \n'; }
changed=0
for ((round = 1; round <= rounds; round++)); do
    word="Still-here-$round\$%&"
    if [ "${TV_LOOP_BOX:-0}" = 1 ]; then
        drive open-saved tv-click-type-refused >/dev/null || fail "round $round: the second tab did not open"
        wait_tabs 2 "round $round: the second tab"
        drive prompt 30 ok "Fennick Fatal Error" >/dev/null || fail "round $round: no error box"
        wait_no_box "round $round: the error box"
        close_tab "round $round"
        wait_tabs 1 "round $round: back to the first tab"
    fi
    from="$(size)"
    if [ "${TV_LOOP_CLICK:-1}" != 1 ]; then
        poll_for "TolvaneFwWindow 59648" drive focus || fail "round $round: the keyboard is in $polled"
    fi
    [ "${TV_LOOP_CLICK:-1}" != 0 ] && xdotool mousemove 600 300 click 1
    xdotool type --delay 40 -- "$word"
    xdotool key Return
    # The round is over once its Return has arrived, or 10 s have passed.
    until=$((SECONDS + 10))
    while ! line_from "$from" | grep -q '\\r' && [ $SECONDS -lt $until ]; do
        sleep 0.1
    done
    got="$(line_from "$from")"
    if [ "$got" != "$(printf '%s\r' "$word" | od -An -c | tr -d ' \n')" ]; then
        changed=$((changed + 1))
        echo "round $round: typed '$word', the peer got '$got'"
    fi
done
echo "$rounds rounds, $changed changed"
close_main
[ "$changed" -eq 0 ]
