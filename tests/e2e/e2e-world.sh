# Sourced by the end-to-end scripts once $build_dir is set. Every end-to-end
# test runs in a world of its own, so that tests run side by side without
# meeting each other's windows, keys, clipboard or saved sessions:
# - a Wine prefix cloned from the build's prepared one (its own Wine server,
#   registry, COM ports and windows), its files hard links where Wine only
#   reads them, so that a clone takes a moment and no room;
# - an Xvfb display of its own (its own focus, pointer and keyboard), or the
#   display named by TV_E2E_DISPLAY for a developer who wants to watch.
# The outermost script of a test makes it; the scripts it runs (the test
# again inside a peer script, say) find it in the environment. It is taken
# down when the script that made it exits.
#
#   e2e_world       make the world, or take the one inherited, and export
#                   WINEPREFIX and DISPLAY
#   e2e_scenario HARNESS SCENARIO ARGUMENT OUTPUT_BASE
#                   one harness scenario under Wine (below)
#   reg_set KEY /v NAME /t TYPE /d DATA
#                   a registry value of the world's prefix; false, with
#                   Wine's reason, when it could not be set
#
# Wine's debugger is off: a program that crashes ends at once with its exit
# code, rather than behind the debugger's crash box until its time-out,
# which then takes the box away and leaves a blank screen.
e2e_here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../harness/at-exit.sh
. "$e2e_here/../harness/at-exit.sh"
# shellcheck source=../harness/wine-env.sh
. "$e2e_here/../harness/wine-env.sh"

e2e_world() {
    if [ -n "${TV_E2E_WORLD:-}" ] && [ -d "$TV_E2E_WORLD" ]; then
        export WINEPREFIX="$TV_E2E_WORLD"
        return 0
    fi
    local template="$build_dir/wine-template" worlds="$build_dir/e2e-worlds"
    WINEPREFIX="$template" "$e2e_here/../harness/wine-prefix.sh" || exit 2
    mkdir -p "$worlds"
    e2e_remove_stale_worlds "$worlds"
    e2e_world_dir="$(mktemp -d "$worlds/$(basename "$0" .sh).$$.XXXXXX")"
    at_exit e2e_world_end
    e2e_clone_prefix "$template" "$e2e_world_dir/prefix" || { echo "e2e-world: the Wine prefix was not cloned" >&2; exit 2; }
    export WINEPREFIX="$e2e_world_dir/prefix" TV_E2E_WORLD="$e2e_world_dir/prefix"
    e2e_start_wineserver
    e2e_start_display || exit 2
}

# Hard links for every file, then a copy of its own for each that Wine
# rewrites in place (the .ini files) or writes through a new file whose old
# one others still link (the registry), and of the user's own folders.
e2e_clone_prefix() {
    local template="$1" clone="$2" file
    cp -al "$template" "$clone" || return 1
    (cd "$template" && find . -type f \( -name '*.reg' -o -name '*.ini' -o -name '.update-timestamp' \
        -o -path './drive_c/users/*' -o -path './drive_c/ProgramData/*' \) -print0) |
        while IFS= read -r -d '' file; do
            cp -p --remove-destination "$template/$file" "$clone/$file" || exit 1
        done
}

# The Wine server of the world runs from before its first program until the
# world ends: programs started one after another never meet a server on its
# way out ("wine client error: recvmsg: Connection reset by peer") or a new
# one still starting Wine's services. It keeps no descriptor of the
# script's: a pipe of the test's output held open would keep ctest waiting.
# Should the script be killed, the server ends a minute after its last
# program.
e2e_start_wineserver() {
    (
        for fd in /proc/$BASHPID/fd/*; do
            fd="${fd##*/}"
            [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
        done
        exec wineserver -p60 </dev/null >/dev/null 2>&1
    )
}

# Xvfb picks a free display number itself and writes it to us.
e2e_xvfb_pid=""
e2e_start_display() {
    if [ -n "${TV_E2E_DISPLAY:-}" ]; then
        export DISPLAY="$TV_E2E_DISPLAY"
        return 0
    fi
    local number="" fd
    exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
    e2e_xvfb_pid=$!
    read -r -t 60 number <&"$fd"
    exec {fd}<&-
    [ -n "$number" ] || { echo "e2e-world: Xvfb did not start" >&2; return 1; }
    export DISPLAY=":$number"
}

e2e_world_end() {
    [ -n "${e2e_world_dir:-}" ] || return 0
    WINEPREFIX="$e2e_world_dir/prefix" wineserver -k >/dev/null 2>&1
    WINEPREFIX="$e2e_world_dir/prefix" timeout 30 wineserver -w >/dev/null 2>&1
    if [ -n "$e2e_xvfb_pid" ]; then
        stop_child "$e2e_xvfb_pid"
        wait "$e2e_xvfb_pid" 2>/dev/null
    fi
    rm -rf "$e2e_world_dir"
    e2e_world_dir=""
}

# The worlds of tests that were killed before they could take theirs down.
e2e_remove_stale_worlds() {
    local world pid
    for world in "$1"/*.*.*; do
        [ -d "$world" ] || continue
        pid="${world%.*}"
        pid="${pid##*.}"
        kill -0 "$pid" 2>/dev/null && continue
        WINEPREFIX="$world/prefix" wineserver -k >/dev/null 2>&1
        rm -rf "$world"
    done
}

# Wine's reg says why it failed on its standard output, shown then.
reg_set() {
    local said
    said="$("$e2e_here/../harness/wine-run.sh" reg add "$@" /f 2>&1)" && return 0
    echo "reg add $*: $said" | tr -d '\r' >&2
    return 1
}

# Runs one harness scenario under Wine, shows what it printed, and on a
# failure what it wrote to its standard error as well. A scenario that
# fails says FAIL and waits with its windows up until the screenshot next
# to its output is taken (TV_HARNESS_SHOT_DONE, see the harness); one that
# hangs is taken before its time-out stops it:
#   e2e_scenario HARNESS SCENARIO ARGUMENT OUTPUT_BASE
e2e_scenario() {
    local harness="$1" scenario="$2" argument="$3" base="$4" rc pid shot=""
    rm -f "$base.shot-done" "$base-failure.png"
    TV_HARNESS_SHOT_DONE="Z:${base//\//\\}.shot-done" timeout 120 wine "$harness" "$scenario" "$argument" \
        >"$base.out" 2>"$base.err" &
    pid=$!
    local until=$((SECONDS + 110))
    while kill -0 "$pid" 2>/dev/null; do
        # A failure, or a harness about to be stopped at its time-out.
        if grep -q '^FAIL:' "$base.out" 2>/dev/null || [ $SECONDS -ge $until ]; then
            import -window root "$base-failure.png" 2>/dev/null && shot="$base-failure.png"
            touch "$base.shot-done"
            break
        fi
        sleep 0.2
    done
    wait "$pid"
    rc=$?
    rm -f "$base.shot-done"
    tr -d '\r' <"$base.out"
    [ $rc -eq 0 ] && return 0
    tail -n 20 "$base.err" | tr -d '\r'
    case $rc in
    124) echo "session scenario $scenario timed out" ;;
    *) echo "session scenario $scenario failed (exit $rc)" ;;
    esac
    if [ -n "$shot" ]; then
        echo "screenshot: $shot"
    else
        echo "no screenshot: the harness ended without saying FAIL (a crash is on its standard error above)"
    fi
    return 1
}
export -f e2e_scenario
