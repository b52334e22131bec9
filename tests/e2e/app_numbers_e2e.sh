#!/bin/bash
# The number boxes of the reconfiguration dialog in the real program, typed
# into with X key events during a raw session to a shell on 127.0.0.1: each
# holds its field to the range the saved settings are loaded within. A
# number out of it (Columns 999999999, Gap 5000, Lines of scrollback
# 99999999, bell seconds -1, a 1214-point font typed into the font chooser)
# is said, with that range, when the box is left or Apply is pressed, never
# key by key, and nothing of it is kept; Apply with Columns 0 and Rows -3
# keeps the dialog open. Values in range are applied and saved with the
# session, and the terminal goes on working.
#
#   app_numbers_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE SETTINGS_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
settings_driver="$3"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin app-numbers-failure

read -r port < <(free_ports 1)
PS1='tolvane$ ' start shell socat TCP-LISTEN:"$port",bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane
wait_port "$port" || fail "the shell peer did not start"

sd() { wine_run "$settings_driver" "$@" 2>/dev/null | tr -d '\r'; }
dialog="Fennick Reconfiguration"
name="tv-numbers-$$"
seed_session "$name" HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$port" \
    WarnOnClose REG_DWORD 0
app_cleanup() { wine_run reg delete "HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name" /f >/dev/null 2>&1; }
app_start "@$name"
wait_screen numbers-shell 'tolvane'

# Sessions > Change Setting, by the mouse and the menu's letter.
open_settings() {
    xdotool mousemove 222 33 click 1
    sleep 0.5
    press s
    wine_run "$settings_driver" wait "$dialog" 20 >/dev/null 2>&1 || fail "no reconfiguration dialog"
}
# The message the dialog shows, answered; it must name the range.
#   expect_refusal WHAT PATTERN
expect_refusal() {
    local text
    text="$(drive prompt 10 ok "Fennick Error")" || fail "$1: no message"
    echo "$text" | grep -Eq -- "$2" || fail "$1: the message does not say /$2/: $text"
    echo "$1: $text"
}
expect_no_message() {
    sleep 1
    local text
    text="$(drive prompt 0.3 ok "Fennick Error")" && fail "$1: a message came: $text"
    return 0
}
expect_box() {
    local shown
    shown="$(sd read "$dialog" "$2")"
    [ "$shown" = "$3" ] || fail "$1: the box $2 shows '$shown', not '$3'"
}

open_settings
click_panel "$dialog" Window
type_labelled "$dialog" Columns 999999999
expect_no_message "typing Columns 999999999"
import -window root "$shots/numbers-typed.png"
click_labelled "$dialog" Rows
expect_refusal "leaving Columns 999999999" '^Columns: "999999999" is not a number from 1 to 2000; 80 is kept\.$'
expect_box "after the refusal" Columns 80
type_labelled "$dialog" "Lines of scrollback" 99999999
click_labelled "$dialog" Columns
expect_refusal "Lines of scrollback 99999999" 'from 0 to 1000000; 200 is kept'
# Apply (Return in the box, which is not left) takes what the box holds,
# and refuses it.
type_labelled "$dialog" Columns 0
press Return
expect_refusal "Apply with Columns 0" '^Columns: "0" is not a number from 1 to 2000; 80 is kept\.$'
type_labelled "$dialog" Rows -3
press Return
expect_refusal "Apply with Rows -3" '^Rows: "-3" is not a number from 1 to 1000; 24 is kept\.$'
wine_run "$settings_driver" wait "$dialog" 1 >/dev/null 2>&1 || fail "Apply with numbers out of range closed the dialog"
expect_box "after Apply was refused" Rows 24

click_panel "$dialog" Window/Appearance
type_labelled "$dialog" "Gap between text and window edge:" 5000
click_shown "$dialog" "Change..."
# The message takes that click; the next one opens the font chooser.
expect_refusal "Gap 5000" 'from 0 to 256; 1 is kept'
click_shown "$dialog" "Change..."
# A size typed into the chooser.
click_control Font 1138
xdotool key End shift+Home Delete
type_keys 1214
press Return
expect_refusal "a 1214-point font" 'from 4 to 200 points'
font_text="$(sd read "$dialog" "Font used in the terminal window")"
echo "$font_text" | grep -q '10-point' || fail "the font box shows $font_text after the refusal"

click_panel "$dialog" Terminal/Bell
type_labelled "$dialog" "... in this many seconds" -1
click_labelled "$dialog" "Seconds of silence required"
expect_refusal "bell seconds -1" 'from 0 to 2147483\.647; 2 is kept'

# Values in range are applied to the running session and saved with it.
click_panel "$dialog" Window
type_labelled "$dialog" Columns 100
type_labelled "$dialog" "Lines of scrollback" 5000
click_shown "$dialog" Apply
expect_no_message "Apply with values in range"
wine_run "$settings_driver" gone "$dialog" 10 >/dev/null 2>&1 || fail "Apply did not close the dialog"
saved="$(wine_run reg query "HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name" 2>/dev/null | tr -d '\r')"
echo "$saved" | grep -Eiq 'TermWidth +REG_DWORD +0x64$' || fail "Columns 100 is not saved with the session: $saved"
echo "$saved" | grep -Eiq 'ScrollbackLines +REG_DWORD +0x1388$' || fail "the scrollback is not saved: $saved"
echo "$saved" | grep -Eiq 'WindowBorder +REG_DWORD +0x1$' || fail "the gap is not the one kept: $saved"
type_line "clear; echo numbersdone"
wait_screen numbers-after "^numbersdone *$"
close_main

echo "screenshots: $shots/numbers-typed.png $shots/numbers-after.png"
echo "PASS"
