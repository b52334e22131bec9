#!/bin/bash
# End-to-end smoke test of the shell: starts tolvane.exe under Wine, finds its
# main window from outside, checks that it opened with one idle session tab,
# opens two sessions through New Connection (the second in a tab of its own),
# types into the terminal, closes a tab, takes screenshots into the build
# folder, and closes the main window,
# expecting the program to end with exit code 0.
#
#   shell_smoke.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
exe="$1"
driver="$2"
build_dir="$3"
shots="$build_dir/e2e"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"

export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
"$here/../harness/wine-prefix.sh" || exit 2

xvfb_pid=""
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    # A display of our own; Xvfb picks a free number and tells it on a pipe.
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r number <&3
    export DISPLAY=":$number"
fi

fail() {
    echo "FAIL: $*" >&2
    command -v import >/dev/null && import -window root "$shots/shell-failure.png" 2>/dev/null &&
        echo "screenshot: $shots/shell-failure.png" >&2
    exit 1
}
drive() { wine "$driver" "$@" 2>/dev/null | tr -d '\r'; }

wine "$exe" &
app_pid=$!

drive wait-main 60 >/dev/null || fail "no main window"
sleep 1
[ "$(drive tabs)" = "1" ] || fail "expected one idle tab at start, found $(drive tabs)"
title="$(drive title)"
case "$title" in *Tolvane*) ;; *) fail "unexpected main window title: $title" ;; esac
import -window root "$shots/shell-start.png" || fail "no screenshot"

# New Connection on the idle tab reuses it; on a busy tab it opens another.
drive new-connection raw 127.0.0.1 9 >/dev/null || fail "first New Connection"
sleep 2
[ "$(drive tabs)" = "1" ] || fail "the idle tab was not reused: $(drive tabs) tabs"
drive new-connection raw 127.0.0.2 9 >/dev/null || fail "second New Connection"
sleep 2
[ "$(drive tabs)" = "2" ] || fail "expected a second tab, found $(drive tabs)"
import -window root "$shots/shell-two-tabs.png" || fail "no screenshot"

# Keys typed into the terminal reach the session, Ctrl+P included: it is the
# terminal's key, not the frame's restart, while the terminal has the focus.
xdotool mousemove 600 300 click 1
sleep 0.5
xdotool type --delay 40 "echo hello"
xdotool key ctrl+p
sleep 1.5
[ "$(drive tabs)" = "2" ] || fail "typing changed the tabs"
import -window root "$shots/shell-typed.png" || fail "no screenshot"
if command -v tesseract >/dev/null; then
    convert "$shots/shell-typed.png" -crop 900x200+200+90 -resize 300% -colorspace Gray -negate "$shots/shell-typed-ocr.png"
    text="$(tesseract "$shots/shell-typed-ocr.png" - 2>/dev/null)"
    echo "$text" | grep -q "echo hellop" || fail "the typed line is not on the screen: $text"
fi

# A chosen look is stored at once.
drive command 216 >/dev/null
sleep 1
wine reg query 'HKCU\Software\halvorn\Tolvane\Settings' /v ApplicationLook 2>/dev/null | tr -d '\r' |
    grep -qi "0xd8" || fail "the look was not stored"
import -window root "$shots/shell-look.png" || fail "no screenshot"

# Closing a tab (its close button) ends its session; the other stays.
drive close-tab >/dev/null || fail "no close button"

sleep 1
[ "$(drive tabs)" = "1" ] || fail "closing a tab left $(drive tabs) tabs"

drive close >/dev/null
for _ in $(seq 1 100); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$app_pid" 2>/dev/null; then
    fail "the program did not end after its main window was closed"
fi
wait "$app_pid"
code=$?
app_pid=""
[ "$code" = "0" ] || fail "exit code $code"
echo "screenshots: $shots/shell-start.png $shots/shell-two-tabs.png"
echo "PASS"
