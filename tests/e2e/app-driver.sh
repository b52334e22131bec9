# Sourced by the end-to-end scripts that drive the real program. The set-up
# they share, once $build_dir and $here (this folder) are set: the build's
# Wine prefix and an Xvfb of their own. Once $driver (the shell_driver
# program), $shots (the folder of screenshots) and $failure_shot (a name for
# the screenshot of a failure) are set as well: the failure exit, the
# driver, the count of tabs, the terminal's text read off the screen, and
# the end of the program ($app_pid).

# The build's Wine prefix, made ready; Wine's debugger is off, so that a
# crash ends the program rather than waiting for an answer.
app_wine_setup() {
    export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
    "$here/../harness/wine-prefix.sh" || exit 2
}
# A display of our own when none is given: Xvfb picks a free number and
# tells it on a pipe; its PID is left in $xvfb_pid for the script's clean-up.
app_own_display() {
    xvfb_pid=""
    [ -n "${DISPLAY:-}" ] && return 0
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r number <&3
    export DISPLAY=":$number"
}

fail() {
    echo "FAIL: $*" >&2
    command -v import >/dev/null && import -window root "$shots/$failure_shot.png" 2>/dev/null &&
        echo "screenshot: $shots/$failure_shot.png" >&2
    exit 1
}
# Through the runner: the output ends with the program, not with Wine's
# desktop process should this program have started it.
wine_run() { "$here/../harness/wine-run.sh" "$@"; }
drive() { wine_run "$driver" "$@" 2>/dev/null | tr -d '\r'; }
# Polls until the number of tabs is the one expected.
wait_tabs() {
    local want="$1" what="$2" have=""
    for _ in $(seq 1 50); do
        have="$(drive tabs)"
        [ "$have" = "$want" ] && return 0
        sleep 0.2
    done
    fail "$what: expected $want tab(s), found $have"
}

# The terminal's text, read off a screenshot: the terminal view of the main
# window where it opens (top left of the screen, 1280x1024), inverted to dark
# on light, in grey and enlarged three times for tesseract.
screen_text() {
    import -window root "$shots/$1.png" || fail "no screenshot"
    convert "$shots/$1.png" -crop 660x510+210+95 -colorspace Gray -negate -resize 300% "$shots/$1-ocr.png"
    tesseract "$shots/$1-ocr.png" - 2>/dev/null
}
# Waits until the screen shows a line matching the pattern; the text last
# read stays in $screen.
screen=""
wait_screen() {
    local shot="$1" pattern="$2"
    for _ in $(seq 1 15); do
        screen="$(screen_text "$shot")"
        echo "$screen" | grep -Eq "$pattern" && return 0
        sleep 1
    done
    fail "the screen does not show /$pattern/: $screen"
}

# Closing the main window ends the program with exit code 0.
close_main() {
    drive close >/dev/null
    for _ in $(seq 1 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$app_pid" 2>/dev/null; then
        fail "the program did not end after its main window was closed"
    fi
    wait "$app_pid"
    local code=$?
    app_pid=""
    [ "$code" = "0" ] || fail "exit code $code"
}
