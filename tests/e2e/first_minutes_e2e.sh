#!/bin/bash
# A new user's first minutes with the real program, given as X key events
# and mouse clicks only, against the sshd of tests/peers/ssh_peers.sh
# (keyboard-interactive on, as stock, which PAM asks first):
#
# - tolvane.exe starts; Sessions > New Connection; the host, port, user name,
#   a name to save under and the password are typed, Save Password ticked,
#   Return connects (the host box reads back what was typed, not reversed);
# - the host-key alert is answered with a click on Yes; the password typed
#   with the host answers the server's keyboard-interactive prompt, and the
#   keys typed next, without a click, reach the new tab's shell, whose
#   answer is read off the screen;
# - Sessions > Change Setting: Columns typed in range, Rows out of range
#   (a message naming its range; nothing kept), Apply: the session is saved
#   under its name with the new columns, "Default Settings" untouched, and
#   the keys typed next reach the terminal again;
# - the event-log window scrolls sideways to its widest line and grows with
#   the window;
# - the program is closed and started again; the session is started twice
#   from the tree (right click, Connect), each time logged in with the saved
#   password and taking the keys typed at once; the saved password is still
#   there and "Default Settings" never changed.
#
#   first_minutes_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE SETTINGS_DRIVER_EXE TREE_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
settings_driver="$3"
tree_driver="$4"
# shellcheck source=tree-helpers.sh
. "$here/tree-helpers.sh"
app_with_peers TV_SSH_PEERS_UP ssh_peers.sh "$0" "$@"
app_needs "first minutes e2e skipped: sshd or its test user is not available (run as root)" TV_SSHD_PORT TV_SSHD_USER
app_begin first-minutes-failure

store='HKCU\Software\Halvorn\Fennick'
name="tv-first-$$"
saved_key="$store\\Sessions\\$name"
defaults_dump() { wine_run reg query "$store\\Sessions\\Default%20Settings" 2>/dev/null | tr -d '\r'; }
saved_dump() { wine_run reg query "$saved_key" 2>/dev/null | tr -d '\r'; }
forget_host_key() {
    local kind
    for kind in rsa2 dss; do
        wine_run reg delete "$store\\SshHostKeys" /v "$kind@$TV_SSHD_PORT:127.0.0.1" /f >/dev/null 2>&1
    done
}
app_cleanup() {
    wine_run reg delete "$saved_key" /f >/dev/null 2>&1
    forget_host_key
}
forget_host_key
defaults_before="$(defaults_dump)"
expect_defaults_unchanged() {
    [ "$(defaults_dump)" = "$defaults_before" ] ||
        fail "$1 changed \"Default Settings\": $(diff <(echo "$defaults_before") <(echo "$(defaults_dump)"))"
}
# The program started, its window in front: a menu opened before that is
# closed again at once, as a user's click would first bring the window up.
start_in_front() {
    app_start "$@"
    wine_run "$tree_driver" wait-front >/dev/null 2>&1 || fail "the main window did not come to the front"
}
# The menu bar's Sessions menu, by the mouse, and an item by its letter or keys.
sessions_menu() {
    xdotool mousemove 222 33 click 1
    sleep 0.5
    press "$@"
}
# Waits until the keyboard is in the terminal of the tab in front.
expect_terminal_focus() {
    poll_for "TolvaneFwWindow 59648" focus_now || fail "$1: the keyboard is in $polled, not in the terminal"
}

start_in_front
sessions_menu n
nc="New Connection"
type_into "$nc" 1001 127.0.0.1
[ "$(control_text "$nc" 1001)" = 127.0.0.1 ] || fail "the host box shows $(control_text "$nc" 1001) after typing 127.0.0.1"
[ "$(control_text "$nc" 1004)" = 127.0.0.1 ] || fail "\"Save AS\" shows $(control_text "$nc" 1004), not the host"
type_into "$nc" 1002 "$TV_SSHD_PORT"
type_into "$nc" 1003 "$TV_SSHD_USER"
type_into "$nc" 1004 "$name"
click_control "$nc" 1006
type_into "$nc" 1007 "$TV_SSHD_PASSWORD"
import -window root "$shots/first-minutes-new-connection.png"
press Return

alert="$(drive prompt 30 - "Fennick Security Alert")" || fail "no host-key alert"
echo "$alert" | grep -q -- "$TV_SSHD_RSA_MD5" || fail "the host-key alert does not show the key: $alert"
click_control "Fennick Security Alert" 6
# Logged in with the password typed with the host: the shell, no prompt for it.
wait_screen first-minutes-shell ':~\$'
echo "$screen" | grep -q 'Password:' && fail "the server's password prompt was asked in the terminal: $screen"
expect_terminal_focus "after Connect"
# Typed at once, without a click.
type_keys "clear; expr 6 \\* 7"
press Return
wait_screen first-minutes-answer '^42 *$'

sessions_menu s
dialog="Fennick Reconfiguration"
wine_run "$settings_driver" wait "$dialog" 20 >/dev/null 2>&1 || fail "no reconfiguration dialog"
click_panel "$dialog" Window
type_labelled "$dialog" Columns 120
type_labelled "$dialog" Rows 99999
click_labelled "$dialog" Columns
refusal="$(drive prompt 10 - "Fennick Error")" || fail "no message for Rows 99999"
echo "message: $refusal"
[ "$refusal" = 'Rows: "99999" is not a number from 1 to 1000; 24 is kept.' ] || fail "the message was: $refusal"
import -window root "$shots/first-minutes-refusal.png"
click_control "Fennick Error" 1
[ "$(wine_run "$settings_driver" read "$dialog" Rows 2>/dev/null | tr -d '\r')" = 24 ] ||
    fail "the Rows box does not show the value kept"
click_shown "$dialog" Apply
wine_run "$settings_driver" gone "$dialog" 10 >/dev/null 2>&1 || fail "Apply did not close the dialog"
saved="$(saved_dump)"
echo "$saved" | grep -Eiq 'TermWidth +REG_DWORD +0x78$' || fail "Apply did not save Columns 120 with the session: $saved"
echo "$saved" | grep -Eiq 'TermHeight +REG_DWORD +0x18$' || fail "Rows is not 24 in the saved session: $saved"
echo "$saved" | grep -Eq 'encpw +REG_SZ +DPAPI:' || fail "the password was not saved with the session: $saved"
echo "$saved" | grep -q "$TV_SSHD_PASSWORD" && fail "the password was saved in the clear"
expect_defaults_unchanged "Apply"
# The keyboard is back in the terminal once the dialog has gone.
pointer_to_terminal
expect_terminal_focus "after Apply"
type_keys "clear; expr 7 \* 8"
press Return
wait_screen first-minutes-applied '^56 *$'

# The event log (the menu's last item): its widest line can be scrolled to,
# and the list grows with the window.
sessions_menu Up Return
frame="$(wine_run "$settings_driver" event-log-frame 2>/dev/null | tr -d '\r')"
echo "event log: $frame"
echo "$frame" | grep -q 'hscroll=1' || fail "the event log cannot be scrolled to its widest line: $frame"
echo "$frame" | grep -q 'grows=1' || fail "the event log's list does not grow with its window: $frame"
import -window root "$shots/first-minutes-event-log.png"
close_main
expect_defaults_unchanged "Closing the program"

# Started again, the session from the tree, twice: the saved password
# answers every time, and the terminal takes the keys at once.
start_in_front
for round in first second; do
    tree_menu "Root/Saved Sessions/$name" c
    wait_screen "first-minutes-tree-$round" ':~\$'
    echo "$screen" | grep -q 'Password:' && fail "start $round from the tree asked for the password: $screen"
    expect_terminal_focus "after Connect from the tree ($round)"
    type_keys "clear; echo round$round"
    press Return
    wait_screen "first-minutes-round-$round" "^round$round *\$"
    saved_dump | grep -Eq 'encpw +REG_SZ +DPAPI:' || fail "start $round from the tree lost the saved password"
    close_tab
    wait_tabs 0 "closing the tab"
done
expect_defaults_unchanged "Starting the saved session"
close_main

echo "screenshots: $shots/first-minutes-new-connection.png $shots/first-minutes-answer.png" \
    "$shots/first-minutes-refusal.png $shots/first-minutes-event-log.png $shots/first-minutes-round-second.png"
echo "PASS"
