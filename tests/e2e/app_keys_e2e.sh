#!/bin/bash
# The keys a user types into a terminal of the real program, given as X key
# events, against a raw peer on 127.0.0.1 that records every byte it gets
# (local echo and line editing off, so each key arrives as it is made):
#
# - a session started by name takes the keyboard focus at once: a letter
#   typed without a click reaches the host;
# - Alt+q reaches the host as ESC q, once; F10 as ESC [ 2 1 ~, and neither
#   it, nor Alt with a menu's letter, nor Alt alone opens the frame's menu:
#   the next letter goes to the host too;
# - with the settings that give keys to the window (Alt alone, Alt+Space)
#   those open the menu bar and the system menu and send nothing, while
#   Alt+q still goes to the host; Alt+F4 closes the program only when its
#   setting says so;
# - Ctrl held across a click into a terminal whose host reports the mouse is
#   in the click's report, and still held for the letters typed next, which
#   reach the host as control characters.
#
#   app_keys_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin app-keys-failure

read -r port < <(free_ports 1)
received="$work/received.bin"
: >"$received"
start recorder socat -u TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork OPEN:"$received",creat,append
wait_port "$port" || fail "the recording peer did not start"
# (The probe's connection sent nothing.)

# seed_keys_session NAME [VALUE TYPE DATA]...
seed_keys_session() {
    local name="$1"
    shift
    seed_session "$name" HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$port" \
        LocalEcho REG_DWORD 1 LocalEdit REG_DWORD 1 WarnOnClose REG_DWORD 0 "$@"
}
# What the peer has received, as C escapes (ESC as \033).
received() { od -An -c "$received" | tr -d ' \n' | sed 's/033/\\033/g'; }
# Waits until the peer has received exactly WANT (in the form of received).
expect_received() {
    poll_for "$1" received || fail "$2: the host received '$polled', not '$1'"
}
expect_no_menu() {
    sleep 0.5
    focus_now | grep -q menu && fail "$1 opened a menu: $(focus_now)"
    return 0
}
expect_menu() {
    poll_for yes menu_open || fail "$1 opened no menu: $(focus_now)"
}
menu_open() { focus_now | grep -q menu && echo yes; }
# Escape, as often as it takes (a menu bar may stay selected after its
# popup closed), and nothing else.
close_menu() {
    for _ in 1 2 3; do
        press Escape
        sleep 0.3
        [ -z "$(menu_open)" ] && return 0
    done
    fail "the menu did not close on Escape: $(focus_now)"
}

# The default settings: Alt+F4 is the window's, Alt alone and Alt+Space
# the terminal's.
seed_keys_session tv-keys
app_start @tv-keys
# Typed before any click: the new tab's terminal has the focus.
for _ in $(seq 1 50); do
    ss -Htn state established "dport = :$port" | grep -q . && break
    sleep 0.2
done
type_keys a
expect_received 'a' "a letter typed after the start by name"
press alt+q
expect_received 'a\033q' "Alt+q"
press F10
expect_received 'a\033q\033[21~' "F10"
expect_no_menu F10
type_keys z
expect_received 'a\033q\033[21~z' "a letter after F10"
press alt+s
expect_received 'a\033q\033[21~z\033s' "Alt with the Scripts menu's letter"
expect_no_menu "Alt+s"
press alt
expect_no_menu "Alt alone"
type_keys x
expect_received 'a\033q\033[21~z\033sx' "a letter after Alt alone"
import -window root "$shots/app-keys-terminal.png"
close_main

# Alt alone and Alt+Space given to the window, Alt+F4 not.
: >"$received"
seed_keys_session tv-keys-window AltOnly REG_DWORD 1 AltSpace REG_DWORD 1 AltF4 REG_DWORD 0
app_start @tv-keys-window
for _ in $(seq 1 50); do
    ss -Htn state established "dport = :$port" | grep -q . && break
    sleep 0.2
done
press alt
expect_menu "Alt alone (the setting gives it to the window)"
import -window root "$shots/app-keys-alt-alone.png"
close_menu
press alt+space
expect_menu "Alt+Space (the setting gives it to the window)"
import -window root "$shots/app-keys-alt-space.png"
close_menu
expect_received '' "Alt alone, Alt+Space and Escape in the menus"
press alt+q
expect_received '\033q' "Alt+q with the window's settings"
press alt+F4
expect_received '\033q\033\033[14~' "Alt+F4 with its setting off"
expect_no_menu "Alt+F4 with its setting off"
wine_run "$driver" wait-main 2 >/dev/null 2>&1 || fail "Alt+F4 closed the program though its setting is off"
close_main

# Ctrl held down across a click: the host asks for mouse reports, and gets
# the press and the release with Ctrl, then Ctrl+A and Ctrl+B. (The click
# once cleared the keys held down: the letters came as "ab".) The host asks
# for the terminal's attributes after its request, so the answer tells that
# the request has been taken.
read -r mouse_port < <(free_ports 1)
received="$work/mouse-received.bin"
: >"$received"
printf '#!/bin/sh\nprintf '"'"'\033[?1000h\033[c'"'"'\nexec cat >>"%s"\n' "$received" >"$work/mouse-host.sh"
chmod +x "$work/mouse-host.sh"
start mouse-recorder socat TCP-LISTEN:"$mouse_port",bind=127.0.0.1,reuseaddr,fork EXEC:"$work/mouse-host.sh"
wait_port "$mouse_port" || fail "the mouse-reporting peer did not start"
: >"$received"
seed_keys_session tv-keys-mouse PortNumber REG_DWORD "$mouse_port"
app_start @tv-keys-mouse
attributes_answered() { received | grep -Eq '^\\033\[\?[0-9;]*c$' && echo yes; }
poll_for yes attributes_answered || fail "the terminal did not answer the host's attribute request: '$(received)'"
answer="$(received)"
pointer_to_terminal
poll_for "TolvaneFwWindow 59648" drive focus || fail "the mouse session's terminal does not have the keyboard: $polled"
# The press and the release of the button with Ctrl (32 + 16, and 32 + 3 +
# 16) at the cell clicked.
click_report='^\\033\[M0..\\033\[M3..$'
reported_click() {
    local got
    got="$(received)"
    [[ "${got#"$answer"}" =~ $click_report ]] && echo yes
}
xdotool keydown ctrl click 1
poll_for yes reported_click || { xdotool keyup ctrl; fail "a Ctrl+click was not reported with Ctrl: '$(received)'"; }
clicked="$(received)"
xdotool key --delay 60 a b
xdotool keyup ctrl
# (received shows them as od does: 001 002.)
expect_received "${clicked}001002" "Ctrl+A and Ctrl+B with Ctrl held since the click"
close_main

# Alt+F4 as the default gives it: the program ends.
seed_keys_session tv-keys-close
app_start @tv-keys-close
poll_for "TolvaneFwWindow 59648" drive focus || fail "the terminal does not have the keyboard: $polled"
press alt+F4
wine_run "$driver" wait-gone 20 >/dev/null 2>&1 || fail "Alt+F4 did not close the program"
wait "$app_pid"
app_pid=""

echo "screenshots: $shots/app-keys-terminal.png $shots/app-keys-alt-alone.png $shots/app-keys-alt-space.png"
echo "PASS"
