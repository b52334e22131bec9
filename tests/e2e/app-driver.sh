# Sourced by the end-to-end scripts that drive the real program, as
#   . "$(dirname "$0")/app-driver.sh" "$@"
# by a script called with the program or a harness ($exe), the shell_driver
# program ($driver), perhaps another driver of its own, and the build
# folder, last ($build_dir); $here is this folder. The steps the scripts
# share: running again beside a peer script, skipping without a peer, the
# start (the build's Wine prefix, an Xvfb of their own, the clean-up on
# exit), the failure exit, the driver, saved sessions seeded into the
# registry, the program's start, the host-key alert, typed lines, the count
# of tabs, the terminal's text read off the screen, a line awaited in a log,
# and the end of the program ($app_pid).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -ge 2 ]; then
    exe="$1"
    driver="$2"
    build_dir="$(cd "${!#}" && pwd)"
fi

# Runs this script again beside the peers of tests/peers/PEERS, unless the
# variable FLAG says it already runs there:
#   app_with_peers FLAG PEERS "$0" "$@"
app_with_peers() {
    local flag="$1" peers="$2"
    shift 2
    [ -n "${!flag:-}" ] && return 0
    export "$flag=1"
    exec "$here/../peers/$peers" "$@"
}
# Skips the test (exit 77) with MESSAGE unless every variable named is set.
app_needs() {
    local message="$1" name
    shift
    for name in "$@"; do
        [ -n "${!name:-}" ] || { echo "$message"; exit 77; }
    done
}

# The start every script of the real program makes: the folder of
# screenshots ($shots), the name of the screenshot of a failure, the Wine
# prefix and a display of its own. On exit the program and the Xvfb are
# stopped, and so are the peers of peer-helpers.sh when it was sourced,
# after the script's own app_cleanup when it defines one.
app_begin() {
    failure_shot="$1"
    shots="$build_dir/e2e"
    mkdir -p "$shots"
    app_pid=""
    xvfb_pid=""
    app_wine_setup
    trap app_end EXIT
    app_own_display
}
app_end() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    declare -F app_cleanup >/dev/null && app_cleanup
    declare -F stop_peers >/dev/null && stop_peers
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
}

# The build's Wine prefix, made ready; Wine's debugger is off, so that a
# crash ends the program rather than waiting for an answer.
app_wine_setup() {
    export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
    export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
    "$here/../harness/wine-prefix.sh" --hold || exit 2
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
# The Windows form of an absolute Unix path. The prefix's Z: drive is the
# root, so the path is worked out here; winepath, which starts Wine for
# each call, has printed a start-up error in place of the path when the
# machine was busy, and a test then typed that error as a file name. Only a
# prefix whose Z: is somewhere else asks winepath, and its answer must look
# like a path.
windows_path() {
    local path="$1" answer
    if [[ "$path" == /* ]] && [ "$(readlink "$WINEPREFIX/dosdevices/z:" 2>/dev/null)" = / ]; then
        printf 'Z:%s\n' "${path//\//\\}"
        return 0
    fi
    answer="$(winepath -w "$path" 2>/dev/null | tr -d '\r')"
    [[ "$answer" =~ ^[A-Za-z]:\\ ]] || fail "no Windows path for $path: $answer"
    echo "$answer"
}
# Through the runner: the output ends with the program, not with Wine's
# desktop process should this program have started it.
wine_run() { "$here/../harness/wine-run.sh" "$@"; }
# The driver's exit code is the function's, not that of the filter after it.
drive() {
    wine_run "$driver" "$@" 2>/dev/null | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# Sets a registry value: reg_set KEY /v NAME /t TYPE /d DATA. Wine's reg
# has been seen to fail once in a whole test run, saying nothing, and to
# succeed when run again; it is asked once more before the set-up gives up.
reg_set() {
    wine_run reg add "$@" /f >/dev/null && return 0
    sleep 1
    wine_run reg add "$@" /f >/dev/null
}
# A saved session as the settings store holds it, replacing one of the
# same name: seed_session NAME [VALUE TYPE DATA]...
seed_session() {
    local key="HKCU\\Software\\Halvorn\\Fennick\\Sessions\\$1"
    shift
    wine_run reg delete "$key" /f >/dev/null 2>&1
    while [ $# -ge 3 ]; do
        reg_set "$key" /v "$1" /t "$2" /d "$3" || fail "setting $1 of a saved session"
        shift 3
    done
}
# A saved SSH session to 127.0.0.1 with a host name of this run's own, so
# that no host key an earlier run stored answers for it, and a session log
# of its events at LOG (a fresh one):
#   seed_ssh_session NAME PORT USER LOG [VALUE TYPE DATA]...
seed_ssh_session() {
    local name="$1" port="$2" user="$3" log="$4"
    shift 4
    rm -f "$log"
    seed_session "$name" HostName REG_SZ 127.0.0.1 Protocol REG_SZ ssh PortNumber REG_DWORD "$port" \
        UserName REG_SZ "$user" LogHost REG_SZ "$name-$$-$(date +%s)" WarnOnClose REG_DWORD 0 \
        LogType REG_DWORD 3 LogFileClash REG_DWORD 1 LogFileName REG_SZ "$(windows_path "$log")" "$@"
}

# Starts the program with the arguments given and waits for its main window.
app_start() {
    wine "$exe" "$@" &
    app_pid=$!
    drive wait-main 60 >/dev/null || fail "no main window (started with: $*)"
}
# Answers the host-key alert with ANSWER (yes or cancel) once it is shown,
# and fails unless its text matches PATTERN; the text is left in $alert.
#   answer_host_key ANSWER PATTERN [SECONDS]
alert=""
answer_host_key() {
    alert="$(drive prompt "${3:-30}" "$1" "Fennick Security Alert")" || fail "no host-key alert"
    echo "$alert" | grep -q -- "$2" || fail "the host-key alert does not show /$2/: $alert"
}
# --- Typed input ---------------------------------------------------------------
# What a user gives the program: X key and button events (xdotool) on its
# windows, never messages that fill a control. A control is found by the
# caption of its dialog (or message box) and its id, where Wine shows it.
#   click_control CAPTION ID      clicks the middle of the control
#   type_into CAPTION ID TEXT     clicks into the box, empties it with keys
#                                 (End, Shift+Home, Delete) and types TEXT
#   type_keys TEXT                types TEXT wherever the keyboard focus is
#   press KEY...                  presses keys by xdotool's names (Return, alt+q)
#   control_text CAPTION ID       the control's text, read back
#   focus_now                     class and id of the window with the keyboard
#                                 focus, and "menu" while a menu is open
#   pointer_to_terminal           moves the pointer over the terminal, without
#                                 a click: with no window manager, X gives the
#                                 keys to the window under the pointer, so
#                                 after a click in a dialog outside the main
#                                 window they would go nowhere
# and in the settings dialog, found by $settings_driver:
#   click_labelled CAPTION LABEL  clicks the box labelled LABEL
#   type_labelled CAPTION LABEL TEXT
#                                 clicks into that box, empties it, types TEXT
#   click_shown CAPTION TEXT      clicks the button or check box TEXT
#   click_panel CAPTION PATH      clicks the panel PATH in the category tree
click_control() {
    local point
    point="$(drive where "$1" "$2")" || fail "no control $2 in \"$1\""
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
    sleep 0.3
}
type_into() {
    click_control "$1" "$2"
    xdotool key End shift+Home Delete
    type_keys "$3"
}
type_keys() { xdotool type --delay 40 -- "$1"; }
press() {
    xdotool key --delay 60 "$@"
    sleep 0.2
}
control_text() { drive text "$1" "$2"; }
focus_now() { drive focus; }
pointer_to_terminal() { xdotool mousemove 600 300; }
settings_click_point() {
    local point
    point="$(wine_run "$settings_driver" "$@" 2>/dev/null | tr -d '\r')"
    [[ "$point" =~ ^-?[0-9]+\ -?[0-9]+$ ]] || fail "nothing to click for: $*"
    # shellcheck disable=SC2086
    xdotool mousemove $point click 1
    sleep 0.3
}
click_labelled() { settings_click_point field-point "$1" "$2"; }
click_shown() { settings_click_point point "$1" "$2"; }
type_labelled() {
    click_labelled "$1" "$2"
    xdotool key End shift+Home Delete
    type_keys "$3"
}
click_panel() { settings_click_point panel-point "$1" "$2"; }

# Types a line into the terminal of the tab in front.
type_line() {
    xdotool mousemove 600 300 click 1
    sleep 0.3
    xdotool type --delay 40 "$1"
    xdotool key Return
}
# Waits up to 10 s until FILE has a line matching PATTERN.
wait_log() {
    local file="$1" pattern="$2" i
    for ((i = 0; i < 50; i++)); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}
# Sets the options of the SSH-1 peer's next connection through its control
# port (tests/peers/ssh1_peers.sh).
ssh1_peer_next() {
    local answer control
    exec {control}<>"/dev/tcp/127.0.0.1/$TV_SSH1_CONTROL_PORT" || return 1
    echo "$1" >&"$control"
    read -r answer <&"$control"
    exec {control}<&-
    [ "$answer" = "ok" ]
}

# Runs COMMAND... every fifth of a second until it prints WANT, for up to
# 10 s; what it printed last is left in $polled.
polled=""
poll_for() {
    local want="$1" i
    shift
    for ((i = 0; i < 50; i++)); do
        polled="$("$@")"
        [ "$polled" = "$want" ] && return 0
        sleep 0.2
    done
    return 1
}
# Waits until the number of tabs is the one expected: wait_tabs WANT [WHAT].
wait_tabs() { poll_for "$1" drive tabs || fail "${2:-tabs}: expected $1 tab(s), found $polled"; }

# The terminal's text, read off a screenshot: the terminal view of the main
# window where it opens (top left of the screen, 1280x1024), inverted to dark
# on light, in grey and enlarged three times for tesseract. Tesseract reads
# on one thread: its threads wait for one another by spinning, and on a
# busy machine one reading then takes a minute instead of a second.
screen_text() {
    import -window root "$shots/$1.png" || fail "no screenshot"
    convert "$shots/$1.png" -crop 660x510+210+95 -colorspace Gray -negate -resize 300% "$shots/$1-ocr.png"
    OMP_THREAD_LIMIT=1 tesseract "$shots/$1-ocr.png" - 2>/dev/null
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
