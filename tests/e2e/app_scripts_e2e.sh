#!/bin/bash
# End-to-end test of VBScript automation in the real program: tolvane.exe
# under Wine runs script files through Scripts > Run Script (the file dialog
# is filled from outside) in one run of the program:
# - a script with a syntax error shows the error box with its line, and a
#   refused argument (SetDefaultTimeout 0) shows the method's error;
# - a script pasted into the editor of the tree's New Script, saved with
#   Save As and OK and run from its item in the tree logs in to the telnet
#   daemon of tests/peers/telnet_peers.sh and to the sshd of
#   tests/peers/ssh_peers.sh with NewConnection and
#   Send_WaitFor, reads a command's output with Get_Text, branches on it,
#   writes a session log of each with SetLogFile and StartLogging, and keys
#   typed while it waits reach the session;
# - a second script on a session whose script waits is refused; closing the
#   tab a script waits on ends its call with -1, its next call on that
#   session stops it with an error, and the program goes on;
# - the editor's Run button runs the text in the editor, which logs in to
#   the telnet daemon as well.
#
#   app_scripts_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE TREE_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
tree_driver="$3"
app_with_peers TV_SCRIPTS_TELNET_UP telnet_peers.sh "$0" "$@"
app_with_peers TV_SSH_PEERS_UP ssh_peers.sh "$0" "$@"
app_needs "app scripts e2e skipped: the telnet daemon or sshd with its test user is not available (run as root)" \
    TV_NET2_TELNET_PORT TV_SSHD_PORT TV_SSHD_USER
app_begin app-scripts-failure
# shellcheck source=tree-helpers.sh
. "$here/tree-helpers.sh"

work="$shots/app-scripts"
rm -rf "$work"
mkdir -p "$work"

# A script file as the program reads it: lines end with CR LF.
script() {
    local name="$1"
    sed 's/$/\r/' >"$work/$name"
}
# Scripts > Run Script with the file chosen in the dialog.
run_script() {
    drive command 32771 >/dev/null
    choose_file Open "$(windows_path "$work/$1")"
}
# The text of the next message box of the program (answered with OK).
box() {
    local seconds="$1" text
    text="$(drive prompt "$seconds" ok)"
    [ -n "$text" ] || fail "no message box within $seconds s"
    echo "$text"
}

script syntax.vbs <<'EOF'
MyObject.ShowValue "never shown ", 1
a = 1
If a Then b = (
EOF
script range.vbs <<'EOF'
MyObject.SetDefaultTimeout 0
MyObject.ShowValue "never shown ", 2
EOF
telnet_log="$work/telnet-session.log"
ssh_log="$work/ssh-session.log"
script sessions.vbs <<EOF
report = "gcd=" & MyObject.gcd(12, 18)
MyObject.NewConnection "-telnet -P $TV_NET2_TELNET_PORT 127.0.0.1"
MyObject.SetLogFile "$(windows_path "$telnet_log")"
MyObject.StartLogging
r = MyObject.Send_WaitFor("$TV_NET2_USER", "Password:", 10)
r = r & MyObject.Send_WaitFor("$TV_NET2_PASSWORD", "$", 15)
r = r & MyObject.Send_WaitFor("echo tv-\$((6*7))", "#,$", 10)
If InStr(MyObject.Get_Text(), "tv-42") > 0 Then report = report & " telnet=ok" Else report = report & " telnet=bad"
report = report & "(" & r & ")"
MyObject.StopLogging
MyObject.NewConnection "-ssh -P $TV_SSHD_PORT -l $TV_SSHD_USER 127.0.0.1"
MyObject.SetLogFile "$(windows_path "$ssh_log")"
MyObject.StartLogging
r = MyObject.Send_WaitFor("$TV_SSHD_PASSWORD", "$", 15)
r = r & MyObject.Send_WaitFor("uname -s", "$", 10)
t = MyObject.Get_Text()
If InStr(t, "uname -s") > 0 And InStr(t, "Linux") > 0 Then report = report & " ssh=ok" Else report = report & " ssh=bad"
report = report & "(" & r & ")"
MyObject.ShowValue "type now", 0
r = MyObject.Send_WaitFor("head -n 1", "$", 60)
MyObject.ShowValue report & " waited=", r
EOF
script waits.vbs <<'EOF'
r = MyObject.Send_WaitFor("sleep 30; echo slept", "slept", 60)
MyObject.ShowValue "after the close: ", r
t = MyObject.Get_Text()
MyObject.ShowValue "never shown ", 3
EOF
script editor.vbs <<EOF
MyObject.NewConnection "-telnet -P $TV_NET2_TELNET_PORT 127.0.0.1"
r = MyObject.Send_WaitFor("$TV_NET2_USER", "Password:", 10)
r = r & MyObject.Send_WaitFor("$TV_NET2_PASSWORD", "$", 15)
r = r & MyObject.Send_WaitFor("echo ed-\$((5*5))", "#,$", 10)
If InStr(MyObject.Get_Text(), "ed-25") > 0 Then t = "editor=ok" Else t = "editor=bad"
MyObject.ShowValue t & "(" & r & ") ", 0
EOF
script gcd.vbs <<'EOF'
MyObject.ShowValue "gcd=", MyObject.gcd(-12, 18)
EOF

scripts='HKCU\Software\Halvorn\Fennick\Scripts'
wine_run reg delete "$scripts" /f >/dev/null 2>&1
# Pastes a script file into the script editor's text.
paste_into_editor() {
    tree clipboard "$(windows_path "$work/$1")" || fail "could not copy $1"
    xdotool mousemove 400 300 click 1
    sleep 0.3
    xdotool key ctrl+v
    sleep 0.5
}

app_start

# Errors are shown and the program goes on.
run_script syntax.vbs
text="$(box 20)"
echo "$text" | grep -q "OnScriptError" || fail "no script error box: $text"
echo "$text" | grep -qF "Line: If a Then b = (" || fail "the error box does not show the failing line: $text"
run_script range.vbs
text="$(box 20)"
echo "$text" | grep -q "from 1 to 86400 seconds" || fail "SetDefaultTimeout 0 was not refused: $text"
sleep 1
text="$(drive prompt 2 ok)"
[ -z "$text" ] || fail "a statement after the error ran: $text"

# Telnet and SSH logins, commands, their text, a branch and the session logs,
# from a script made in the editor and run from the tree.
wait_item "Root/Scripts"
tree_menu "Root/Scripts" n
wait_editors 1 "New Script"
paste_into_editor sessions.vbs
editor_click save-as
choose_file "Save As" "$(windows_path "$work/tree-sessions.vbs")"
editor_click ok
wait_editors 0 "OK after Save As"
cmp "$work/sessions.vbs" "$work/tree-sessions.vbs" || fail "the editor saved: $(od -c "$work/tree-sessions.vbs" | head)"
wait_item "Root/Scripts/tree-sessions.vbs"
tree_menu "Root/Scripts/tree-sessions.vbs" r
answer_host_key yes "$TV_SSHD_RSA_MD5" 60
text="$(box 40)"
[ "$text" = "type now0" ] || fail "the script did not reach its wait: $text"
wait_no_box "the script's box"
# The answered box has given the main window back before the click, which
# would otherwise go to the box as it closes; the keys go where it put the
# keyboard.
wine_run "$tree_driver" wait-front >/dev/null 2>&1 || fail "the main window did not come back to the front"
xdotool mousemove 600 300 click 1
xdotool type --delay 30 'typed-42'
xdotool key Return
text="$(box 30)"
echo "script said: $text"
echo "$text" | grep -q "gcd=6 telnet=ok(001) ssh=ok(00) waited=0" || fail "the sessions script: $text"
wait_log "$ssh_log" "typed-42"
grep -q "tv-42" "$telnet_log" || fail "the telnet session log lacks the command's output: $(cat "$telnet_log")"
grep -q "Linux" "$ssh_log" || fail "the ssh session log lacks the command's output: $(cat "$ssh_log")"
grep -q "typed-42" "$ssh_log" || fail "keys typed while the script waited were lost: $(cat "$ssh_log")"
grep -q "$TV_NET2_PASSWORD" "$telnet_log" && fail "the telnet password reached the session log"
wait_tabs 3 "after the sessions script"

# One script per session; a closed tab ends the wait.
run_script waits.vbs
# The SSH session still logs: the script's line there says that it waits.
wait_log "$ssh_log" "sleep 30; echo slept" || fail "the waiting script typed nothing: $(tail -n 5 "$ssh_log")"
run_script gcd.vbs
text="$(box 10)"
echo "$text" | grep -q "already running in this session" || fail "a second script ran on the busy session: $text"
close_tab
text="$(box 10)"
[ "$text" = "after the close: -1" ] || fail "the wait did not end with -1 when its tab closed: $text"
text="$(box 10)"
echo "$text" | grep -q "The session of this script has been closed" ||
    fail "the script went on with its closed session: $text"
wait_tabs 2 "after closing the waiting script's tab"
run_script gcd.vbs
text="$(box 20)"
[ "$text" = "gcd=6" ] || fail "the program did not go on running scripts: $text"
wait_tabs 2 "a script run after the close did not take the tab left in front"

# The editor's Run runs its text while the editor stays open.
tree_menu "Root/Scripts" n
wait_editors 1 "New Script for Run"
paste_into_editor editor.vbs
editor_click run
text="$(box 40)"
[ "$text" = "editor=ok(001) 0" ] || fail "the editor's Run: $text"
wait_editors 1 "after the editor's Run"
editor_click cancel
text="$(drive prompt 10 yes)" || fail "Cancel discarded the pasted text without asking"
wait_editors 0 "Cancel after the editor's Run"
wait_tabs 3 "after the editor's script"
import -window root "$shots/app-scripts-end.png" || fail "no screenshot"
close_main
wine_run reg delete "$scripts" /f >/dev/null 2>&1

echo "screenshot: $shots/app-scripts-end.png"
echo "PASS"
