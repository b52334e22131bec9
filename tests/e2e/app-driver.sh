# Sourced by the end-to-end scripts that drive the real program, as
#   . "$(dirname "$0")/app-driver.sh" "$@"
# by a script called with the program or a harness ($exe), the shell_driver
# program ($driver), perhaps another driver of its own, and the build
# folder, last ($build_dir); $here is this folder. The steps the scripts
# share: running again beside a peer script, skipping without a peer, the
# start (a world of the test's own: a Wine prefix and an Xvfb, see
# e2e-world.sh; the clean-up on exit), the failure exit, the driver, saved
# sessions seeded into the registry, the program's start, the host-key
# alert, typed lines, the count of tabs and the title, the terminal's text
# read off the screen, a settled screenshot, a line awaited in a log, the
# settings dialog's boxes typed into, and the end of the program ($app_pid).
#
# End-to-end tests run side by side, several at a time. A new one fits when
#   - it calls app_begin (or, for a harness, e2e_world) before its first
#     Windows program, and app_with_peers for a peer script: it then has a
#     Wine prefix, registry and display of its own;
#   - its servers start with start_server (or start_server_offered) of
#     tests/peers/peer-helpers.sh, binding their own ports, and a port that
#     must refuse is held with hold_closed_port; free_ports is only for the
#     ports the program under test listens on;
#   - what a user types reaches the program as keys (xdotool, sd type) and
#     what a user clicks as clicks; a window message sets only what a user
#     never does;
#   - every wait is for a state the program or a peer tells (a window, a
#     box's text, a title, a log line, a file, what a peer received), with
#     the time-outs of the waits here; the screen is read (OCR, pixels) only
#     where its look is what is tested, again and again until it holds;
#   - it cleans up through at_exit, never by a trap of its own.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -ge 2 ]; then
    exe="$1"
    driver="$2"
    build_dir="$(cd "${!#}" && pwd)"
fi

# shellcheck source=e2e-world.sh
. "$here/e2e-world.sh"

# Runs this script again beside the peers of tests/peers/PEERS, unless the
# variable FLAG says it already runs there; the test's own world (see
# e2e-world.sh) is made first, so that the peers can put their devices into
# its Wine prefix, and taken down when the peers have stopped:
#   app_with_peers FLAG PEERS "$0" "$@"
app_with_peers() {
    local flag="$1" peers="$2"
    shift 2
    [ -n "${!flag:-}" ] && return 0
    export "$flag=1"
    e2e_world
    "$here/../peers/$peers" "$@"
    exit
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
# screenshots ($shots), the name of the screenshot of a failure, and the
# test's own world: a Wine prefix and a display of its own. On exit the
# program is stopped, before the peers and the world it ran in.
app_begin() {
    failure_shot="$1"
    shots="$build_dir/e2e"
    mkdir -p "$shots"
    app_pid=""
    e2e_world
    at_exit app_end
}
app_end() {
    stop_child "$app_pid"
    declare -F app_cleanup >/dev/null && app_cleanup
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
# The driver's own exit status is the function's, not that of the filter
# after it, so that a "drive ... || fail" fails when the driver does; what
# the driver said went wrong is shown then. "drive prompt SECONDS ANSWER
# [CAPTION]" prints the text of the message box once it shows and, unless
# ANSWER is "-", clicks its button ANSWER (yes, no, ok, cancel) as a user
# does (answer_box); exit 3 when no box came.
drive() {
    local said status
    if [ "$1" = prompt ] && [ $# -ge 3 ] && [ "$3" != - ]; then
        answer_box "$2" "$3" "${4:-Tolvane}"
        return
    fi
    said="$(mktemp)"
    wine_run "$driver" "$@" 2>"$said" | tr -d '\r'
    status=${PIPESTATUS[0]}
    [ "$status" -ne 0 ] && [ "$1" != prompt ] && grep -a "driver:" "$said" | tr -d '\r' >&2
    rm -f "$said"
    return "$status"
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

# --- The mouse -------------------------------------------------------------------
# click_at BUTTON X Y [XID]: a click as a user makes it (click.sh).
# shellcheck source=click.sh
. "$here/click.sh"
# A message box answered as a user answers it: its text printed once it
# shows, its button ANSWER clicked, and the box gone (the click taken):
#   answer_box SECONDS ANSWER CAPTION
answer_box() {
    local said box x y xid
    said="$(drive box-button "$1" "$2" "$3")" || return $?
    read -r box x y xid <<<"$said"
    tail -n +2 <<<"$said"
    click_at 1 "$x" "$y" "$xid" || return 1
    drive gone "$box" 30 >/dev/null || { echo "driver: \"$3\" stayed open after its $2 was clicked" >&2; return 1; }
}
# Clicks the close button of the tab in front: close_tab [WHAT].
# The tab's text may still grow by "(inactive)" once its session has ended,
# which moves its close button (and now and then it stays as it was): the
# button is clicked once the driver has found it at the same point twice, a
# second apart. TV_CLOSE_AT_ONCE=1 clicks where it is first found.
close_tab() {
    local point="" last="" i
    for ((i = 0; i < 30; i++)); do
        point="$(drive close-tab-point)" || point=""
        [ "${TV_CLOSE_AT_ONCE:-0}" = 1 ] && [ -n "$point" ] && break
        [ -n "$point" ] && [ "$point" = "$last" ] && break
        last="$point"
        sleep 1
    done
    [ -n "$point" ] || fail "no close button on the tab${1:+ ($1)}"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the tab's close button is not on the screen${1:+ ($1)}"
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
#   choose_file CAPTION PATH      answers the system's file dialog CAPTION:
#                                 once the keyboard is in its file name box,
#                                 clicks there, empties it with keys, types
#                                 PATH, reads it back and presses Return
#   close_event_log               clicks the event-log window's Close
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
    click_at 1 $point || fail "the control $2 in \"$1\" is not on the screen"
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
choose_file() {
    local caption="$1" path="$2" point
    point="$(drive file-name 30 "$caption")" || fail "no file dialog \"$caption\" with the keyboard in its name box"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the name box of \"$caption\" is not on the screen"
    xdotool key End shift+Home Delete
    type_keys "$path"
    poll_for "$path" drive file-name-text "$caption" ||
        fail "the name box of \"$caption\" reads \"$polled\" after \"$path\" was typed"
    xdotool key Return
    drive gone "$caption" 30 >/dev/null || fail "\"$caption\" stayed open after Return"
}
close_event_log() {
    sd click "Fennick Event Log" Close || fail "no Close button on the event log"
    wine_run "$settings_driver" gone "Fennick Event Log" 30 >/dev/null 2>&1 || fail "Close left the event log open"
}
focus_now() { drive focus; }
pointer_to_terminal() { xdotool mousemove 600 300; }
settings_click_point() {
    local point
    point="$(wine_run "$settings_driver" "$@" 2>/dev/null | tr -d '\r')"
    [[ "$point" =~ ^-?[0-9]+\ -?[0-9]+\ [0-9]+$ ]] || fail "nothing to click for: $*"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "not on the screen: $*"
    sleep 0.3
}
click_labelled() { settings_click_point where "$1" "$2"; }
click_shown() { settings_click_point where "$1" "$2"; }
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
# Whether a menu of the program is open: yes or no.
menu_state() { case "$(drive focus)" in *menu) echo yes ;; *) echo no ;; esac; }
# The time-outs of the waits below fit a loaded two-core machine: a wait
# ends as soon as its state holds, so only a failure waits them out.
# Waits up to 30 s until FILE has a line matching PATTERN.
wait_log() {
    local file="$1" pattern="$2" until=$((SECONDS + 30))
    while [ $SECONDS -lt $until ]; do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.2
    done
    grep -q -- "$pattern" "$file" 2>/dev/null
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
# 30 s; what it printed last is left in $polled.
polled=""
poll_for() {
    local want="$1" until=$((SECONDS + 30))
    shift
    while :; do
        polled="$("$@")"
        [ "$polled" = "$want" ] && return 0
        [ $SECONDS -lt $until ] || return 1
        sleep 0.2
    done
}
# Waits until the number of tabs is the one expected: wait_tabs WANT [WHAT].
wait_tabs() { poll_for "$1" drive tabs || fail "${2:-tabs}: expected $1 tab(s), found $polled"; }
# Waits until no message box of the program is shown: one that was
# answered goes a moment later, and keys typed before then go to it.
no_box() { drive prompt 0.1 >/dev/null || echo gone; }
wait_no_box() { poll_for gone no_box || fail "${1:-a message box} stayed open"; }
# Waits until the main window's title (the tab in front's, before the
# program's name) holds TEXT, as it does once that tab's session runs:
#   wait_title TEXT [WHAT]
title_holds() { case "$(drive title)" in *"$1"*) echo yes ;; esac; }
wait_title() { poll_for yes title_holds "$1" || fail "${2:-title}: the title does not show $1: $(drive title)"; }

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
# Waits up to a minute until the screen shows a line matching the pattern,
# reading it again and again; the text last read stays in $screen.
screen=""
wait_screen() {
    local shot="$1" pattern="$2" until=$((SECONDS + 60))
    while :; do
        screen="$(screen_text "$shot")"
        echo "$screen" | grep -Eq "$pattern" && return 0
        [ $SECONDS -lt $until ] || break
        sleep 0.5
    done
    fail "the screen does not show /$pattern/: $screen"
}

# The settings dialog through the settings driver ($settings_driver): what
# a user types and clicks reaches it as keys and mouse clicks.
# "sd type CAPTION LABEL TEXT" clicks into the box labelled LABEL, empties
# it with keys (End, Shift+Home, Delete), types TEXT and waits until the box
# reads it back (the test fails when it does not); "sd click CAPTION TEXT"
# (or "press") clicks the button, check box or radio button TEXT; every
# other verb is the driver's own.
sd() {
    case "$1" in
    type)
        sd_type "$2" "$3" "$4"
        return
        ;;
    click | press)
        sd_click "$2" "$3"
        return
        ;;
    esac
    wine_run "$settings_driver" "$@" 2>&1 | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
sd_click() {
    local point
    point="$(wine_run "$settings_driver" where "$1" "$2" 2>/dev/null | tr -d '\r')"
    [ -n "$point" ] || { echo "no button $2 in $1"; return 1; }
    # shellcheck disable=SC2086
    click_at 1 $point
}
sd_type() {
    local caption="$1" label="$2" text="$3" point
    point="$(wine_run "$settings_driver" where "$caption" "$label" 2>/dev/null | tr -d '\r')"
    [ -n "$point" ] || fail "no box \"$label\" in $caption"
    # shellcheck disable=SC2086
    click_at 1 $point || fail "the box \"$label\" in $caption is not on the screen"
    xdotool key End shift+Home Delete
    xdotool type --delay 40 -- "$text"
    poll_for "$text" sd read "$caption" "$label" ||
        fail "the box \"$label\" in $caption reads \"$polled\" after \"$text\" was typed"
}

# A screenshot into FILE once the screen has settled: two shots in a row
# the same and, with a CHECK command, CHECK FILE true of it; for up to 30 s
# (a repaint under way, or not begun yet, is not taken for its result).
#   settled_screenshot FILE [CHECK...]
settled_screenshot() {
    local file="$1" previous="$1.previous.png" until=$((SECONDS + 30))
    shift
    import -window root "$previous" || return 1
    while :; do
        sleep 0.2
        import -window root "$file" || return 1
        if [ "$(compare -metric AE "$previous" "$file" null: 2>&1)" = "0" ] && { [ $# -eq 0 ] || "$@" "$file"; }; then
            break
        fi
        [ $SECONDS -lt $until ] || break
        mv "$file" "$previous"
    done
    rm -f "$previous"
}

# Closing the main window ends the program with exit code 0.
close_main() {
    drive close >/dev/null
    for _ in $(seq 1 100); do
        own_child "$app_pid" || break
        sleep 0.2
    done
    if own_child "$app_pid"; then
        fail "the program did not end after its main window was closed"
    fi
    wait "$app_pid"
    local code=$?
    app_pid=""
    [ "$code" = "0" ] || fail "exit code $code"
}
