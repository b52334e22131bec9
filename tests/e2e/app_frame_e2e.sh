#!/bin/bash
# End-to-end test of what a user meets in the main frame of the real program
# under Wine, driven with the mouse and the keyboard (xdotool) and read back
# from the screen and the windows:
# - a host shortens its tab's title: the tab strip shows no image of the
#   longer title beside the tab, and the tab's close button is drawn;
# - Scripts > Run Script on a script calling MyObject.HelpAbout shows "This
#   is really my program!", and on a script larger than a script may be runs
#   nothing;
# - a session whose host never shows the default prompt: its event log,
#   opened from the Sessions menu, has no script time-out after 10 s;
# - a host that sends 100,000 ENQs gets every answerback at once, and a line
#   typed after the flood reaches it;
# - a saved session with an unknown protocol says which value it is.
#
#   app_frame_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE TREE_DRIVER_EXE SETTINGS_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
tree_driver="$3"
settings_driver="$4"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin app-frame-failure
# shellcheck source=tree-helpers.sh
. "$here/tree-helpers.sh"
have socat socat || exit 77

read -r shell_port plain_port enq_port < <(free_ports 3)
PS1='tolvane$ ' start shell socat TCP-LISTEN:"$shell_port",bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane
printf '#!/bin/sh\nprintf "host> "\nexec cat\n' >"$work/plain.sh"
start plain socat TCP-LISTEN:"$plain_port",bind=127.0.0.1,reuseaddr,fork EXEC:"sh $work/plain.sh"
enq_count=100000
enq_report="$work/enq.report"
start enq "$peer_python" "$here/../peers/enq_flood_peer.py" "$enq_port" "$enq_count" tv-ack "$enq_report"
for port in "$shell_port" "$plain_port" "$enq_port"; do
    wait_port "$port" || fail "a peer did not start"
done

raw_session() {
    local name="$1" port="$2"
    shift 2
    seed_session "$name" HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$port" \
        WarnOnClose REG_DWORD 0 "$@"
}
raw_session tv-frame-shell "$shell_port"
raw_session tv-frame-plain "$plain_port"
# Answers go to the host at once, not into the local line.
raw_session tv-frame-enq "$enq_port" LocalEcho REG_DWORD 1 LocalEdit REG_DWORD 1 Answerback REG_SZ tv-ack
raw_session tv-frame-proto "$plain_port" Protocol REG_SZ sshx
scripts="$WINEPREFIX/drive_c/frame-e2e-$$"
mkdir -p "$scripts"
app_cleanup() {
    rm -rf "$scripts"
    local name
    for name in tv-frame-shell tv-frame-plain tv-frame-enq tv-frame-proto; do
        wine_run reg delete "HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$name" /f >/dev/null 2>&1
    done
}
printf 'MyObject.HelpAbout\r\n' >"$scripts/about.vbs"
{
    printf 'MyObject.ShowValue "too large, yet run ", 1\r\n'
    head -c $((4 * 1024 * 1024)) /dev/zero | tr '\0' "'"
    printf '\r\n'
} >"$scripts/large.vbs"

failures=0
check() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Scripts > Run Script, the file's name typed into the file dialog.
run_script() {
    menu Scripts r
    choose_file Open "C:\\frame-e2e-$$\\$1"
}
# The text of the program's next message box (or of the one with the
# caption), left open.
box_text() { drive prompt "$1" - "${2:-Tolvane}"; }
# The pixels of a rectangle of the last screenshot that are darker than the
# strip's light grey (text and the close button's cross).
dark_pixels() {
    convert "$shots/$1.png" -crop "$(($4 - $2))x$(($5 - $3))+$2+$3" -colorspace Gray -threshold 50% \
        -negate -format '%[fx:int(mean*w*h+0.5)]' info:
}

app_start @tv-frame-shell
wait_screen frame-shell 'tolvane'

# The title shortens: beyond the short tab the strip is empty, and the tab
# has its close button.
type_line "printf '\\033]0;a rather long title that this tab shows first\\007'"
sleep 1.5
type_line "printf '\\033]0;s\\007'"
sleep 1.5
for _ in $(seq 1 20); do
    [ "$(drive title)" = "s - Tolvane" ] && break
    sleep 0.3
done
read -r _ sl st sr sb _ tl tt tr tb _ cl ct cr cb < <(tree tab-strip) || fail "no tab strip"
import -window root "$shots/frame-title.png" || fail "no screenshot"
[ "$tr" -lt $((sl + 200)) ] || fail "the tab did not shorten: $tl..$tr"
stale="$(dark_pixels frame-title $((tr + 2)) $((st + 2)) $((sr - 2)) $((sb - 2)))"
[ "$stale" -eq 0 ] || check "$stale dark pixels of an old title beside the tab (screenshot $shots/frame-title.png)"
cross="$(dark_pixels frame-title $((cl + 2)) $((ct + 2)) $((cr - 2)) $((cb - 2)))"
[ "$cross" -gt 5 ] || check "the tab's close button is blank (screenshot $shots/frame-title.png)"

# HelpAbout says its own line; the large script runs nothing.
run_script about.vbs
text="$(box_text 20)"
[ "$text" = "This is really my program!" ] || check "HelpAbout showed: $text"
import -window root "$shots/frame-help-about.png"
xdotool key Return
sleep 1
run_script large.vbs
text="$(box_text 15)"
if [ -n "$text" ]; then
    check "a script beyond the size limit ran: $text"
    xdotool key Return
fi

# No script runs in this session: its event log has no script time-out.
tree_menu "Root/Saved Sessions/tv-frame-plain" c
wait_tabs 2 "Connect"
wait_screen frame-plain 'host>'
sleep 12
menu Sessions Down Down Down Down Down Down Return
log="$(wine_run "$settings_driver" event-log 2>/dev/null | tr -d '\r' | grep '^line: ')"
echo "$log" | grep -q "Connecting to 127.0.0.1 port $plain_port" || fail "not the session's event log: $log"
echo "$log" | grep -q "Script:" && check "a session without a script logged a script time-out: $log"
import -window root "$shots/frame-event-log.png"
close_event_log

# 100,000 ENQs: every answer, at once, and typing still reaches the host.
tree_menu "Root/Saved Sessions/tv-frame-enq" c
wait_tabs 3 "Connect"
wait_screen frame-enq 'flood answered'
type_line "typed after"
for _ in $(seq 1 100); do
    [ -s "$enq_report" ] && break
    sleep 0.3
done
read -r _ answers _ seconds _ typed <"$enq_report" || fail "the ENQ peer wrote no report"
echo "ENQ flood: $answers answers in $seconds s (a loaded machine is slower)"
[ "$answers" -eq "$enq_count" ] || check "$answers of $enq_count ENQs answered in $seconds s"
[ "${seconds%.*}" -lt 30 ] || check "the answers to $enq_count ENQs took $seconds s"
[ "$typed" = yes ] || check "the line typed after the flood did not reach the host"

# The unknown protocol is named, and its settings come up for a choice.
tree_menu "Root/Saved Sessions/tv-frame-proto" c
text="$(box_text 20 "Fennick Error")"
if echo "$text" | grep -qF 'names the protocol "sshx"'; then
    import -window root "$shots/frame-protocol.png"
    answer_box 10 ok "Fennick Error" >/dev/null || check "the unknown protocol's box did not take its OK"
    sd wait "Fennick Settings" 20 >/dev/null || check "no settings after the unknown protocol's box"
    sd click "Fennick Settings" Cancel || check "no Cancel in the settings after the unknown protocol's box"
    sd gone "Fennick Settings" 20 >/dev/null || check "Cancel left the settings open"
else
    check "no word of the unknown protocol: $text"
fi

close_main
[ $failures -eq 0 ] || exit 1
echo "screenshots: $shots/frame-title.png $shots/frame-help-about.png $shots/frame-event-log.png" \
    "$shots/frame-protocol.png"
echo "PASS"
