#!/bin/bash
# End-to-end test of the tree pane, the script editor and the menu bar of the
# real program under Wine, driven from outside as a user would: saved
# sessions seeded with `wine reg add` appear in the tree (and ones saved or
# deleted while it runs come and go); Connect (from the item's context menu)
# opens one to a shell on 127.0.0.1; Settings opens its settings in a tab of
# its own; Remove deletes it from the registry; the script editor opens a file with CRLF line ends and
# 8-bit characters and writes it back byte for byte, registers it, asks
# before discarding typed text, reports a write it cannot make and stays
# open; Delete Script removes a name with blanks and "%"; the menu bar is
# dragged to the left, works there with Alt and the menu keys, is still on
# the left after a restart and goes back to the top.
#
#   tree_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE TREE_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
tree_driver="$3"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin tree-failure
# shellcheck source=tree-helpers.sh
. "$here/tree-helpers.sh"
start_app() {
    wine "$exe" &
    app_pid=$!
    drive wait-main 60 >/dev/null || fail "no main window"
    wait_tabs 1 "at start"
}
# Drags the menu bar's gripper to a point of the screen.
drag_menu_bar() {
    local side x y
    read -r side x y < <(tree menubar) || fail "no menu bar"
    tree wait-front || fail "the main window did not come back to the front"
    xdotool mousemove "$x" "$y"
    sleep 0.3
    xdotool mousedown 1
    sleep 0.3
    xdotool mousemove "$(( (x + $1) / 2 ))" "$(( (y + $2) / 2 ))"
    sleep 0.3
    xdotool mousemove "$1" "$2"
    sleep 0.3
    xdotool mouseup 1
    sleep 0.7
}
menu_bar_side() { tree menubar | cut -d' ' -f1; }
# Alt with the Help menu's letter, then the About item's: the About box.
# With "arrows", the About item is reached with Down and its prompt must
# show in the status bar while it is selected. The keys are typed in the
# tree pane: typed into a terminal whose session runs, Alt with a letter
# goes to the host, not to the menu.
about_through_keys() {
    local point
    point="$(tree tree-point Root)" || fail "no tree item Root"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the tree item Root is not on the screen"
    sleep 0.3
    xdotool key alt+h
    sleep 0.7
    if [ "${2:-}" = arrows ]; then
        xdotool key Down Down
        sleep 0.5
        [ "$(tree status)" = "Display program information" ] || fail "no fly-by help for About: $(tree status)"
        xdotool key Return
    else
        xdotool key a
    fi
    tree dialog-text "About Tolvane" | grep -q "^Tolvane version 1.2$" || fail "Alt+H, A did not show the About box ($1)"
    import -window root "$shots/tree-about-$1.png"
    xdotool key Return
    sleep 0.5
}

PS1='tolvane$ ' start_server port shell socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane || fail "the shell peer did not start"

sessions='HKCU\Software\Halvorn\Fennick\Sessions'
scripts='HKCU\Software\Halvorn\Fennick\Scripts'
connect_name="e2e tree shell"
connect_key="$sessions\\e2e%20tree%20shell"
remove_key="$sessions\\e2e-tree-remove"
wine_run reg delete "$scripts" /f >/dev/null 2>&1
wine_run reg delete 'HKCU\Software\halvorn\Tolvane\MenuBar' /f >/dev/null 2>&1
for name in e2e%20tree%20shell e2e-tree-remove; do
    seed_session "$name" HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$port" \
        WarnOnClose REG_DWORD 0
done

# The script files, in a folder of the prefix's drive C.
script_dir="$WINEPREFIX/drive_c/tree-e2e-$$"
mkdir -p "$script_dir"
win_work="C:\\tree-e2e-$$"
printf 'Dim greeting\r\ngreeting = "caf\xe9 \xa3\xb5 na\xefve"\r\nMyObject.ShowValue greeting\r\n' >"$script_dir/e2e in 100%.vbs"
cp "$script_dir/e2e in 100%.vbs" "$script_dir/original.vbs"

start_app
import -window root "$shots/tree-start.png"
# --- sessions seeded in the registry are listed; Connect, Remove ----------
wait_item "Root/Saved Sessions/$connect_name"
wait_item "Root/Saved Sessions/e2e-tree-remove"
has_item "Root/Scripts" || fail "no Scripts folder"
tree tree | grep -qx "Root/Saved Sessions/Default Settings" && fail "Default Settings is listed"
# A session saved while the program runs is listed, and goes again when it
# is deleted.
wine_run reg add "$sessions\\e2e-tree-later" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null
wait_item "Root/Saved Sessions/e2e-tree-later"
wine_run reg delete "$sessions\\e2e-tree-later" /f >/dev/null
wait_no_item "Root/Saved Sessions/e2e-tree-later"

tree_menu "Root/Saved Sessions/$connect_name" c
wait_tabs 1 "Connect did not reuse the idle tab"
wait_screen tree-connected 'tolvane'

# Settings opens the saved session's settings in a tab of its own, which
# closes with the dialog. A name that comes into the store while the item's
# menu is open fills the tree again: the item stays selected, and the menu's
# command acts on it.
point="$(tree tree-point "Root/Saved Sessions/$connect_name")" || fail "no tree item $connect_name"
# shellcheck disable=SC2086
click_at 3 $point || fail "the tree item $connect_name is not on the screen"
sleep 0.7
wine_run reg add "$sessions\\e2e-tree-meanwhile" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null
wait_item "Root/Saved Sessions/e2e-tree-meanwhile"
xdotool key s
wine_run reg delete "$sessions\\e2e-tree-meanwhile" /f >/dev/null
wait_tabs 2 "Settings did not open a tab of its own"
press_button "Fennick Settings" Cancel || fail "no settings dialog for the saved session"
wait_tabs 1 "the settings tab did not close with its dialog"

tree_menu "Root/Saved Sessions/e2e-tree-remove" r
text="$(drive prompt 10 yes)" || fail "no question before Remove"
[ "$text" = "Do you want to delete the session?" ] || fail "Remove asked: $text"
wait_no_item "Root/Saved Sessions/e2e-tree-remove"
wine_run reg query "$remove_key" >/dev/null 2>&1 && fail "Remove left the session in the registry"
wine_run reg query "$connect_key" >/dev/null 2>&1 || fail "Remove took the other session too"

# --- the script editor ------------------------------------------------------
# Add Existing Script from the Scripts folder's menu: the file opens in an
# editor; OK writes it back and registers it under its file name.
tree_menu "Root/Scripts" a
choose_file Open "$win_work\\e2e in 100%.vbs"
wait_editors 1 "Add Existing Script"
[ "$(tree editor-path)" = "$win_work\\e2e in 100%.vbs" ] || fail "the editor shows $(tree editor-path)"
editor_click ok
wait_editors 0 "OK on an opened script"
cmp "$script_dir/original.vbs" "$script_dir/e2e in 100%.vbs" || fail "the script did not round-trip byte for byte"
wait_item "Root/Scripts/e2e in 100%.vbs"
registered="$(wine_run reg query "$scripts\\e2e%20in%20100%25.vbs" /v "e2e in 100%.vbs" 2>/dev/null | tr -d '\r')"
echo "$registered" | grep -qF "$win_work\\e2e in 100%.vbs" || fail "not registered: $registered"

# Edit Script opens the registered file; typed text is not thrown away
# without a question, and a file that cannot be written is reported with
# the editor left open.
tree_menu "Root/Scripts/e2e in 100%.vbs" e
wait_editors 1 "Edit Script"
xdotool mousemove 400 300 click 1
sleep 0.3
xdotool key ctrl+End
xdotool type --delay 30 "' typed"
editor_click cancel
text="$(drive prompt 10 no)" || fail "Cancel discarded typed text without asking"
wait_editors 1 "No to discarding"
# Another program holds the file open and lets no one write to it.
# It holds the file until release_file is called (a Wine program's start
# takes seconds on a busy machine, so neither its start nor its hold is
# timed).
held="$(mktemp)"
release="$script_dir/release-hold"
hold_file() {
    rm -f "$release"
    wine_run "$tree_driver" hold "$win_work\\e2e in 100%.vbs" "$win_work\\release-hold" "$@" >"$held" 2>/dev/null &
    holder=$!
    for _ in $(seq 1 600); do
        grep -q held "$held" && return 0
        own_child "$holder" || break
        sleep 0.1
    done
    fail "could not hold the script file open"
}
release_file() {
    touch "$release"
    wait "$holder"
}
hold_file
editor_click ok
text="$(drive prompt 10 ok)"
case "$text" in *"could not be written"*) ;; *) fail "the failed write said: $text" ;; esac
wait_editors 1 "after the failed write"
release_file
editor_click ok
wait_editors 0 "OK after the file became writable"
tail -c 9 "$script_dir/e2e in 100%.vbs" | grep -q "' typed" || fail "the typed text was not saved"
# A registered script whose file cannot be read is not offered as an empty
# one (OK would empty the file).
cp "$script_dir/e2e in 100%.vbs" "$script_dir/saved.vbs"
hold_file alone
tree_menu "Root/Scripts/e2e in 100%.vbs" e
text="$(drive prompt 10 ok)"
case "$text" in *"could not be read"*) ;; *) fail "Edit Script on an unreadable file said: $text" ;; esac
wait_editors 0 "Edit Script on an unreadable file"
release_file
rm -f "$held"
cmp "$script_dir/saved.vbs" "$script_dir/e2e in 100%.vbs" || fail "the unreadable script was changed"

# New Script, Save As a new file, OK: saved and listed.
tree_menu "Root/Scripts" n
wait_editors 1 "New Script"
xdotool mousemove 400 300 click 1
sleep 0.3
xdotool type --delay 30 "MsgBox 1"
xdotool key Return
xdotool type --delay 30 "MsgBox 2"
editor_click save-as
choose_file "Save As" "$win_work\\second.vbs"
[ "$(tree editor-path)" = "$win_work\\second.vbs" ] || fail "Save As did not name the file"
cmp <(printf 'MsgBox 1\r\nMsgBox 2') "$script_dir/second.vbs" || fail "Save As wrote: $(od -c "$script_dir/second.vbs" | head)"
editor_click ok
wait_editors 0 "OK after Save As"
wait_item "Root/Scripts/second.vbs"

# Delete Script removes the name with blanks and "%" from the registry.
tree_menu "Root/Scripts/e2e in 100%.vbs" d
text="$(drive prompt 10 yes)" || fail "no question before Delete Script"
[ "$text" = "Do you want to delete the script?" ] || fail "Delete Script asked: $text"
wait_no_item "Root/Scripts/e2e in 100%.vbs"
wine_run reg query "$scripts\\e2e%20in%20100%25.vbs" >/dev/null 2>&1 && fail "the script's key is still there"
has_item "Root/Scripts/second.vbs" || fail "Delete Script took the other script too"

# --- the menu bar -----------------------------------------------------------
about_through_keys top
drag_menu_bar 3 500
[ "$(menu_bar_side)" = "left" ] || fail "the menu bar is not on the left: $(tree menubar)"
import -window root "$shots/tree-menubar-left.png"
about_through_keys left arrows
close_main

start_app
[ "$(menu_bar_side)" = "left" ] || fail "the menu bar did not stay on the left across a restart"
wait_item "Root/Scripts/second.vbs"
about_through_keys restarted
drag_menu_bar 600 25
[ "$(menu_bar_side)" = "top" ] || fail "the menu bar did not go back to the top: $(tree menubar)"
import -window root "$shots/tree-menubar-top.png"
about_through_keys back
close_main

wine_run reg delete "$connect_key" /f >/dev/null 2>&1
wine_run reg delete "$scripts" /f >/dev/null 2>&1
echo "tree e2e: passed"
