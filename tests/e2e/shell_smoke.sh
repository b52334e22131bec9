#!/bin/bash
# End-to-end smoke test of the shell: starts tolvane.exe under Wine, finds its
# main window from outside, checks that it opened with one idle session tab,
# opens raw sessions through New Connection to two shells in ptys on
# 127.0.0.1 (the second in a tab of its own), types a command and reads the
# answer off the screen, saves a session through the dialog and opens it again
# by name, closes a tab, takes screenshots into the build folder, and closes
# the main window, expecting the program to end with exit code 0.
#
#   shell_smoke.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin shell-failure

# Two shells in ptys, each behind a port of its own on 127.0.0.1.
for peer in port1 port2; do
    PS1='tolvane$ ' start_server "$peer" "shell-$peer" socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
        EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane || fail "a shell peer did not start"
done

# A session saved by an earlier run must not pass for one saved by this run.
saved='HKCU\Software\Halvorn\Fennick\Sessions\e2e-second'
wine reg delete "$saved" /f >/dev/null 2>&1

app_start
wait_tabs 1 "at start"
# The frame's title, the tab's name before the program's, comes once the tab
# has a name, a moment after the window and the tab appear.
title=""
for _ in $(seq 1 150); do
    title="$(drive title)"
    case "$title" in *Tolvane*) break ;; esac
    sleep 0.2
done
case "$title" in *Tolvane*) ;; *) fail "unexpected main window title: $title" ;; esac
import -window root "$shots/shell-start.png" || fail "no screenshot"

# New Connection on the idle tab reuses it; on a busy tab it opens another.
drive new-connection raw 127.0.0.1 "$port1" >/dev/null || fail "first New Connection"
wait_tabs 1 "the idle tab was not reused"
wait_screen shell-prompt 'tolvane'

# What is typed reaches the shell, and its answer comes back on the screen.
xdotool mousemove 600 300 click 1
sleep 0.5
xdotool type --delay 40 "echo hello"
xdotool key Return
wait_screen shell-typed '^hello *$'
# Shifted characters arrive with their Shift: capitals, the quotes (which the
# shell takes away) and the underscore. The brackets keep the reader of the
# screen from taking the lone underscore for a gap.
xdotool type --delay 40 'echo "[A_B]"'
xdotool key Return
wait_screen shell-shifted '^\[A_B\] *$'
# Ctrl+P is the terminal's key, not the frame's restart, while the terminal
# has the focus.
xdotool key ctrl+p
# Nothing may happen here, so there is nothing to poll for: give a restart
# the time it would take, then look.
sleep 1
[ "$(drive tabs)" = "1" ] || fail "Ctrl+P changed the tabs"

# A second tab to the second peer, saved under a name of its own; both
# sessions answer.
drive new-connection raw 127.0.0.1 "$port2" "" e2e-second >/dev/null || fail "second New Connection"
wait_tabs 2 "the second New Connection"
wait_screen shell-second-prompt 'tolvane'
xdotool mousemove 600 300 click 1
sleep 0.5
xdotool type --delay 40 "echo second"
xdotool key Return
wait_screen shell-second-typed '^second *$'
import -window root "$shots/shell-two-tabs.png" || fail "no screenshot"

values="$(wine_run reg query "$saved" 2>/dev/null | tr -d '\r')"
echo "$values" | grep -Eq 'HostName +REG_SZ +127\.0\.0\.1$' || fail "the saved session lacks its host: $values"
echo "$values" | grep -Eq 'Protocol +REG_SZ +raw$' || fail "the saved session is not raw: $values"
echo "$values" | grep -Eiq "PortNumber +REG_DWORD +0x$(printf '%x' "$port2")\b" ||
    fail "the saved session lacks its port: $values"

# A chosen look is stored at once.
drive command 216 >/dev/null
look_stored() {
    wine_run reg query 'HKCU\Software\halvorn\Tolvane\Settings' /v ApplicationLook 2>/dev/null | tr -d '\r' |
        grep -qi "0xd8"
}
for _ in $(seq 1 25); do look_stored && break; sleep 0.2; done
look_stored || fail "the look was not stored"
import -window root "$shots/shell-look.png" || fail "no screenshot"

# Closing a tab (its close button) ends its session; the other stays.
drive close-tab >/dev/null || fail "no close button"
wait_tabs 1 "closing a tab"

# Closing the main window ends the program with exit code 0.
close_main

# The program reads its saved-session list when it starts: started again, it
# offers the saved session in New Connection, and that opens it by name (in
# the idle tab) to the same peer.
app_start
wait_tabs 1 "the second start"
drive open-saved e2e-second >/dev/null || fail "opening the saved session"
wait_tabs 1 "the saved session did not open in the idle tab"
wait_screen shell-saved-prompt 'tolvane'
xdotool mousemove 600 300 click 1
sleep 0.5
xdotool type --delay 40 "echo saved"
xdotool key Return
wait_screen shell-saved-typed '^saved *$'
close_main

# A file named on the command line that does not exist is refused with a
# message, and no tab is opened for it.
app_start 'C:\no-such-folder\missing.vrd'
said="$(drive prompt 20 ok)" || fail "no message for a file that does not exist"
case "$said" in *"no such file"*) ;; *) fail "the message for a missing file says: $said" ;; esac
wait_tabs 0 "a missing file opened a tab"
close_main

echo "screenshots: $shots/shell-start.png $shots/shell-two-tabs.png"
echo "PASS"
