#!/bin/bash
# End-to-end tests of the settings dialog, the reconfiguration dialog and the
# event-log window in the real program under Wine, driven from outside with
# the peers of tests/peers/telnet_peers.sh (the telnet and rlogin daemons, a
# pty pair as serial cable) and a shell behind socat:
#
# - before connecting (Restart on an idle tab), during a raw, a Telnet, an
#   rlogin and a serial session: every panel is shown; the window tree of
#   each (class, style, rectangle in dialog units, text) is written, checked
#   for controls that overlap, leave their box or the dialog, or are too
#   small for their text, and kept with a screenshot under
#   BUILD_DIR/artifacts/settings; the Windows-only settings are there in
#   the variants they belong to;
# - Cancel leaves the saved sessions as they were; Save As stores the
#   session with a bell file picked in the file chooser (read back with
#   `reg query`) and connects; OK connects;
# - during a session, a new font size and background colour (through the
#   font and colour choosers) and scrollback are applied to the live
#   terminal by Apply (screenshots before and after); after Cancel the
#   terminal is as it was and the configuration, stored again by an Apply
#   without changes, is value for value the one applied before;
# - the event log of a Telnet session lists the connection and copies the
#   selected lines to the clipboard.
#
#   settings_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE SETTINGS_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
shell_driver="$2"
settings_driver="$3"
app_with_peers TV_SETTINGS_PEERS_UP telnet_peers.sh "$0" "$@"

artifacts="$build_dir/artifacts/settings"
rm -rf "$artifacts"
mkdir -p "$artifacts"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin settings-failure
sessions_key='HKCU\Software\Halvorn\Fennick\Sessions'

if [ -z "${TV_NET2_TELNET_PORT:-}" ]; then
    echo "settings e2e skipped: no telnet daemon (it needs root to log in its test user)"
    exit 77
fi

failures=0
fail() {
    echo "FAIL: $*" >&2
    import -window root "$artifacts/failure-$(date +%s).png" 2>/dev/null
    exit 1
}
check() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# Z: paths for the drivers.
windows_path() { echo "Z:${1//\//\\}"; }

# The terminal's text of the active tab, read off a screenshot.
screen_text() {
    import -window root "$artifacts/$1.png" || fail "no screenshot"
    convert "$artifacts/$1.png" -crop 660x510+210+95 -colorspace Gray -negate -resize 300% "$artifacts/$1-ocr.png"
    # One thread: see screen_text in app-driver.sh.
    OMP_THREAD_LIMIT=1 tesseract "$artifacts/$1-ocr.png" - 2>/dev/null
    rm -f "$artifacts/$1-ocr.png"
}
wait_screen() {
    local shot="$1" pattern="$2" text=""
    for _ in $(seq 1 12); do
        text="$(screen_text "$shot")"
        echo "$text" | grep -Eiq "$pattern" && return 0
        sleep 1
    done
    fail "the screen does not show /$pattern/: $text"
}

# Shows every panel of the open dialog, keeps its tree and screenshots, and
# counts its faults.
walk_variant() {
    local caption="$1" variant="$2" folder="$artifacts/$2" out
    mkdir -p "$folder"
    out="$(sd walk "$caption" "$(windows_path "$folder")")"
    echo "$variant: $(echo "$out" | tail -n 1)"
    echo "$out" | grep '^FAULT' | sed "s/^/  $variant /"
    echo "$out" | grep -q '^FAULT' && check "$variant: controls overlap or are clipped (see $folder)"
    echo "$out" | tail -n 1 | grep -q ' panels, ' || check "$variant: the walk did not finish: $out"
    for shot in "$folder"/*.bmp; do
        [ -e "$shot" ] || continue
        convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
    done
}
# Whether a variant's panel shows a control with this text.
shows() {
    local variant="$1" panel="$2" text="$3" file
    file="$(grep -lx "panel $panel" "$artifacts/$variant"/*.txt 2>/dev/null | head -n 1)"
    # Shortcut marks taken out, as the label is read.
    [ -n "$file" ] && sed 's/&\(.\)/\1/g' "$file" | grep -Fq "\"$text"
}
expect_shown() {
    shows "$1" "$2" "$3" || check "$1: the panel $2 lacks \"$3\""
}
expect_absent() {
    shows "$1" "$2" "$3" && check "$1: the panel $2 shows \"$3\", which it must not"
}
has_panel() { grep -qx "$2" "$artifacts/$1/panels.txt" 2>/dev/null; }

# The Windows-only settings every variant has.
expect_windows_additions() {
    local v="$1"
    expect_shown "$v" Window "Display scrollbar in full screen mode"
    expect_shown "$v" Window "When window is resized:"
    expect_shown "$v" Terminal/Keyboard "AltGr acts as Compose key"
    expect_shown "$v" Terminal/Keyboard "Control-Alt is different from AltGr"
    expect_shown "$v" Terminal/Bell "Beep using the PC speaker"
    expect_shown "$v" Terminal/Bell "Play a custom sound file"
    expect_shown "$v" Terminal/Bell "Custom sound file to play as a bell:"
    expect_shown "$v" Terminal/Bell "Taskbar/caption indication on bell:"
    expect_shown "$v" Window/Appearance "Sunken-edge border (slightly thicker)"
    expect_shown "$v" Window/Appearance "Allow selection of variable-pitch fonts"
    expect_shown "$v" Window/Appearance "Font quality:"
    expect_shown "$v" Window/Appearance "ClearType"
    expect_shown "$v" Window/Behaviour "Window closes on ALT-F4"
    expect_shown "$v" Window/Behaviour "System menu appears on ALT-Space"
    expect_shown "$v" Window/Behaviour "System menu appears on ALT alone"
    expect_shown "$v" Window/Behaviour "Ensure window is always on top"
    expect_shown "$v" Window/Behaviour "Full screen on Alt-Enter"
    expect_shown "$v" Window/Translation "Caps Lock acts as Cyrillic switch"
    expect_shown "$v" Window/Translation "(Codepages supported by Windows"
    expect_shown "$v" Window/Translation "Font has XWindows encoding"
    expect_shown "$v" Window/Translation "Use font in both ANSI and OEM modes"
    expect_shown "$v" Window/Translation "Use font in OEM mode only"
    expect_shown "$v" Window/Selection "Paste to clipboard in RTF as well as plain text"
    expect_shown "$v" Window/Selection "Action of mouse buttons:"
    expect_shown "$v" Window/Selection "Windows (Middle extends, Right brings up menu)"
    expect_shown "$v" Window "Forbid resizing completely"
    expect_shown "$v" Window/Colours "Attempt to use logical palettes"
    expect_shown "$v" Window/Colours "Use system colours"
}

saved_key="$sessions_key\\e2e-settings"
wine reg delete "$saved_key" /f >/dev/null 2>&1
store_dump() { wine_run reg query "$sessions_key" /s 2>/dev/null | tr -d '\r'; }

PS1='tolvane$ ' start_server shell_port shell socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane || fail "the shell peer did not start"

wine "$exe" &
app_pid=$!
drive wait-main 60 >/dev/null || fail "no main window"
wait_tabs 1

# --- before connecting ----------------------------------------------------------
# Restart on the idle tab opens the settings dialog.
drive command 57607 >/dev/null
sd wait "Fennick Settings" 20 >/dev/null || fail "Restart on an idle tab opened no settings dialog"
walk_variant "Fennick Settings" before
expect_windows_additions before
expect_shown before Connection/Proxy "Local"
expect_shown before Connection/Proxy "Telnet command, or local proxy command"
has_panel before Connection/Serial || check "before: no serial panel"
if has_panel before Connection/SSH; then
    expect_shown before Connection/SSH/X11 "X authority file for local display"
fi

# Cancel leaves the store as it was.
store_before="$(store_dump)"
sd panel "Fennick Settings" Session >/dev/null
sd click "Fennick Settings" Telnet >/dev/null
sd type "Fennick Settings" "Hostname/IP address" 127.0.0.1 >/dev/null
sd type "Fennick Settings" "Session name:" e2e-settings >/dev/null
sd press "Fennick Settings" Cancel >/dev/null
sd gone "Fennick Settings" 20 >/dev/null || fail "Cancel did not close the settings dialog"
[ "$(store_dump)" = "$store_before" ] || check "Cancel changed the saved sessions"
wait_tabs 1

# Save As stores the session and connects.
drive command 57607 >/dev/null
sd wait "Fennick Settings" 20 >/dev/null || fail "no settings dialog for the second Restart"
# A bell sound file through the file chooser.
sd panel "Fennick Settings" Terminal/Bell >/dev/null
sd file "Fennick Settings" "Select bell sound file" 'C:\windows\win.ini' || check "the file chooser took no file"
bell_file="$(sd read "Fennick Settings" "Custom sound file to play as a bell:")"
[ "$bell_file" = 'C:\windows\win.ini' ] || check "the bell file box shows \"$bell_file\" after the file chooser"
sd panel "Fennick Settings" Session >/dev/null
sd click "Fennick Settings" Telnet >/dev/null
sd type "Fennick Settings" "Hostname/IP address" 127.0.0.1 >/dev/null
sd type "Fennick Settings" Port "$TV_NET2_TELNET_PORT" >/dev/null
sd type "Fennick Settings" "Session name:" e2e-settings >/dev/null
import -window root "$artifacts/before-filled.png"
sd press "Fennick Settings" "Save As" >/dev/null
sd gone "Fennick Settings" 20 >/dev/null || fail "Save As did not close the settings dialog"
values="$(wine_run reg query "$saved_key" 2>/dev/null | tr -d '\r')"
echo "$values" | grep -Eq 'HostName +REG_SZ +127\.0\.0\.1$' || check "the saved session lacks its host: $values"
echo "$values" | grep -Eq 'Protocol +REG_SZ +telnet$' || check "the saved session is not Telnet: $values"
echo "$values" | grep -Fq 'C:\windows\win.ini' || check "the saved session lacks the chosen bell file: $values"
echo "$values" | grep -Eiq "PortNumber +REG_DWORD +0x$(printf '%x' "$TV_NET2_TELNET_PORT")\b" ||
    check "the saved session lacks its port: $values"
wait_screen telnet-connected 'login'

# The Telnet session's event log, and Copy.
drive command 32799 >/dev/null
log="$(sd event-log)"
echo "$log" > "$artifacts/event-log.txt"
echo "$log" | grep -Eq '^line: [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}.*127\.0\.0\.1' ||
    check "the event log does not list the connection: $log"
lines="$(echo "$log" | grep -c '^line: ')"
copied="$(echo "$log" | sed -n '/^clipboard:$/,/^selected after copy:/p' | grep -Ec '^[0-9]{4}-')"
[ "$lines" -gt 0 ] && [ "$lines" = "$copied" ] || check "Copy put $copied of $lines lines on the clipboard"
echo "$log" | grep -q '^selected after copy: 0$' || check "Copy left lines selected"
import -window root "$artifacts/event-log.png"
close_event_log

# During the Telnet session.
drive command 32787 >/dev/null
sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "Change Settings opened no reconfiguration dialog"
walk_variant "Fennick Reconfiguration" during-telnet
expect_windows_additions during-telnet
expect_absent during-telnet Connection/Proxy "Local"
expect_absent during-telnet Connection/SSH/X11 "X authority file for local display"
has_panel during-telnet Connection/Serial && check "during-telnet: a serial panel"
has_panel during-telnet Connection/Telnet || check "during-telnet: no Telnet panel"
sd press "Fennick Reconfiguration" Cancel >/dev/null
sd gone "Fennick Reconfiguration" 20 >/dev/null || fail "Cancel did not close the reconfiguration dialog"

# --- OK connects; during a raw session the changes reach the live terminal -------
drive command 57600 >/dev/null
wait_tabs 2
drive command 57607 >/dev/null
sd wait "Fennick Settings" 20 >/dev/null || fail "no settings dialog on the new idle tab"
sd click "Fennick Settings" Raw >/dev/null
sd type "Fennick Settings" "Hostname/IP address" 127.0.0.1 >/dev/null
sd type "Fennick Settings" Port "$shell_port" >/dev/null
sd press "Fennick Settings" OK >/dev/null
sd gone "Fennick Settings" 20 >/dev/null || fail "OK did not close the settings dialog"
wait_screen raw-connected 'tolvane'
type_line "echo settings-e2e"
wait_screen raw-before '^settings-e2e *$'
cp "$artifacts/raw-before.png" "$artifacts/live-before.png"

drive command 32787 >/dev/null
sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "no reconfiguration dialog for the raw session"
walk_variant "Fennick Reconfiguration" during-raw
expect_windows_additions during-raw
expect_absent during-raw Connection/Proxy "Local"
has_panel during-raw Connection/Serial && check "during-raw: a serial panel"
sd panel "Fennick Reconfiguration" Window >/dev/null
sd type "Fennick Reconfiguration" "Lines of scrollback" 4321 >/dev/null
sd panel "Fennick Reconfiguration" Window/Appearance >/dev/null
sd font "Fennick Reconfiguration" 16 || check "the font chooser did not take the new size"
font_text="$(sd read "Fennick Reconfiguration" "Font used in the terminal window")"
echo "$font_text" | grep -q '16-point' || check "the font selector does not show the new size: $font_text"
sd panel "Fennick Reconfiguration" Window/Colours >/dev/null
sd pick "Fennick Reconfiguration" "Select a colour to adjust:" "Default Background" >/dev/null ||
    check "no Default Background colour"
# Through the colour chooser; the panel's boxes show what it chose.
sd colour "Fennick Reconfiguration" 0 0 160 || check "the colour chooser did not take the new colour"
rgb="$(for box in Red Green Blue; do sd read "Fennick Reconfiguration" "$box"; done | tr '\n' ' ')"
[ "$rgb" = "0 0 160 " ] || check "the colour boxes show $rgb after the chooser, not 0 0 160"
# The session has no name: Save As applies the changes and stores the whole
# configuration under the name typed, which becomes the session's own.
defaults_dump() { wine_run reg query "$sessions_key\\Default%20Settings" 2>/dev/null | tr -d '\r'; }
defaults_before="$(defaults_dump)"
sd panel "Fennick Reconfiguration" Session >/dev/null
sd type "Fennick Reconfiguration" "Session name:" settings-e2e-raw >/dev/null
sd press "Fennick Reconfiguration" "Save As" >/dev/null
sd gone "Fennick Reconfiguration" 10 >/dev/null || fail "Save As did not close the reconfiguration dialog"
saved_dump() { wine_run reg query "$sessions_key\\settings-e2e-raw" 2>/dev/null | tr -d '\r'; }
defaults_applied="$(saved_dump)"
echo "$defaults_applied" | grep -Eiq 'ScrollbackLines +REG_DWORD +0x10e1$' ||
    check "Save As did not store the scrollback: $defaults_applied"
[ "$(defaults_dump)" = "$defaults_before" ] || check "Save As during a session changed the defaults"
# The terminal's background is the new blue, and its text wider (a larger font).
background() {
    convert "$1" -crop 1x1+400+300 -format '%[fx:int(255*r)],%[fx:int(255*g)],%[fx:int(255*b)]' info:
}
is_blue() { [ "$(background "$1")" = "0,0,160" ]; }
settled_screenshot "$artifacts/live-after.png" is_blue
pixel="$(background "$artifacts/live-after.png")"
[ "$pixel" = "0,0,160" ] || check "the live terminal's background is $pixel, not 0,0,160"
text_width() {
    convert "$1" -crop 600x300+212+97 +repage -fuzz 25% -trim -format '%w' info: 2>/dev/null
}
width_before="$(text_width "$artifacts/live-before.png")"
width_after="$(text_width "$artifacts/live-after.png")"
[ "${width_after:-0}" -gt $(( ${width_before:-0} * 5 / 4 )) ] ||
    check "the text did not grow with the font: $width_before pixels wide before, $width_after after"
wait_screen live-after-text '^settings-e2e *$'

# Cancel after changes: the terminal and the settings stay as they were.
drive command 32787 >/dev/null
sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "no reconfiguration dialog for the Cancel check"
sd panel "Fennick Reconfiguration" Window >/dev/null
scrollback="$(sd read "Fennick Reconfiguration" "Lines of scrollback")"
[ "$scrollback" = "4321" ] || check "the applied scrollback reads back as $scrollback"
sd type "Fennick Reconfiguration" "Lines of scrollback" 77 >/dev/null
sd panel "Fennick Reconfiguration" Window/Appearance >/dev/null
sd font "Fennick Reconfiguration" 10 || check "the font chooser did not take the size for the Cancel check"
sd panel "Fennick Reconfiguration" Window/Colours >/dev/null
sd pick "Fennick Reconfiguration" "Select a colour to adjust:" "Default Background" >/dev/null
sd type "Fennick Reconfiguration" Red 200 >/dev/null
sd press "Fennick Reconfiguration" Cancel >/dev/null
sd gone "Fennick Reconfiguration" 20 >/dev/null || fail "Cancel did not close the reconfiguration dialog"
settled_screenshot "$artifacts/live-cancelled.png"
difference="$(compare -metric AE -crop 660x510+210+95 "$artifacts/live-after.png" "$artifacts/live-cancelled.png" null: 2>&1)"
[ "$difference" = "0" ] || check "the terminal changed after Cancel ($difference pixels differ)"
drive command 32787 >/dev/null
sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "no reconfiguration dialog after Cancel"
sd panel "Fennick Reconfiguration" Window >/dev/null
scrollback="$(sd read "Fennick Reconfiguration" "Lines of scrollback")"
[ "$scrollback" = "4321" ] || check "after Cancel the scrollback reads $scrollback, not 4321"
sd panel "Fennick Reconfiguration" Window/Appearance >/dev/null
font_text="$(sd read "Fennick Reconfiguration" "Font used in the terminal window")"
echo "$font_text" | grep -q '16-point' || check "after Cancel the font is $font_text"
# Apply with nothing changed stores the configuration again, under the
# name Save As gave it: every stored value is as Save As left it, so Cancel
# put every byte back.
sd press "Fennick Reconfiguration" Apply >/dev/null
sd gone "Fennick Reconfiguration" 20 >/dev/null || fail "Apply did not close the reconfiguration dialog"
defaults_again="$(saved_dump)"
[ "$(defaults_dump)" = "$defaults_before" ] || check "Apply during a session changed the defaults"
[ -n "$defaults_applied" ] && [ "$defaults_again" = "$defaults_applied" ] ||
    check "the configuration after Cancel differs from the one applied before: $(diff <(echo "$defaults_applied") \
        <(echo "$defaults_again"))"

# --- an rlogin session --------------------------------------------------------------------
tabs=2
if [ -n "${TV_NET2_RLOGIN_PORT:-}" ]; then
    drive command 57600 >/dev/null
    tabs=$((tabs + 1))
    wait_tabs "$tabs"
    drive command 57607 >/dev/null
    sd wait "Fennick Settings" 20 >/dev/null || fail "no settings dialog for the rlogin session"
    sd click "Fennick Settings" Rlogin >/dev/null
    sd type "Fennick Settings" "Hostname/IP address" 127.0.0.1 >/dev/null
    sd type "Fennick Settings" Port "$TV_NET2_RLOGIN_PORT" >/dev/null
    sd press "Fennick Settings" OK >/dev/null
    sd gone "Fennick Settings" 20 >/dev/null || fail "OK did not start the rlogin session"
    wait_title "127.0.0.1 - " "the rlogin session"
    drive command 32787 >/dev/null
    sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "no reconfiguration dialog for the rlogin session"
    walk_variant "Fennick Reconfiguration" during-rlogin
    expect_windows_additions during-rlogin
    expect_absent during-rlogin Connection/Proxy "Local"
    # The rlogin panel holds what is sent at the start only: none during the session.
    has_panel during-rlogin Connection/Rlogin && check "during-rlogin: an rlogin panel"
    has_panel during-rlogin Connection/Telnet && check "during-rlogin: a Telnet panel"
    has_panel during-rlogin Connection/Serial && check "during-rlogin: a serial panel"
    sd press "Fennick Reconfiguration" Cancel >/dev/null
    sd gone "Fennick Reconfiguration" 20 >/dev/null
else
    echo "the rlogin variant is skipped: no rlogin daemon"
fi

# --- a serial session ------------------------------------------------------------------
if [ -n "${TV_NET2_SERIAL:-}" ]; then
    drive command 57600 >/dev/null
    tabs=$((tabs + 1))
    wait_tabs "$tabs"
    drive command 57607 >/dev/null
    sd wait "Fennick Settings" 20 >/dev/null || fail "no settings dialog for the serial session"
    sd click "Fennick Settings" Serial >/dev/null
    sd type "Fennick Settings" "Serial line" "$TV_NET2_SERIAL" >/dev/null || check "no serial line box"
    sd type "Fennick Settings" Speed 9600 >/dev/null
    sd press "Fennick Settings" OK >/dev/null
    sd gone "Fennick Settings" 20 >/dev/null || fail "OK did not start the serial session"
    # A quiet serial line shows nothing outside that says its session runs
    # (the tab keeps its first name): the time it takes to open is given.
    sleep 2
    drive command 32787 >/dev/null
    sd wait "Fennick Reconfiguration" 20 >/dev/null || fail "no reconfiguration dialog for the serial session"
    walk_variant "Fennick Reconfiguration" during-serial
    expect_windows_additions during-serial
    expect_absent during-serial Connection/Proxy "Local"
    has_panel during-serial Connection/Serial || check "during-serial: no serial panel"
    sd press "Fennick Reconfiguration" Cancel >/dev/null
    sd gone "Fennick Reconfiguration" 20 >/dev/null
else
    echo "the serial variant is skipped: no pty pair"
fi

drive close >/dev/null
for _ in $(seq 1 100); do
    own_child "$app_pid" || break
    sleep 0.2
done
# Reaped here, so that the clean-up never signals a number another process has taken since.
own_child "$app_pid" || { wait "$app_pid" 2>/dev/null; app_pid=""; }
wine reg delete "$saved_key" /f >/dev/null 2>&1
echo "artifacts: $artifacts"
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "PASS"
