#!/bin/bash
# End-to-end tests of the session engine: session_harness (which plays the
# document and the view) under Wine, against the peers of
# tests/peers/session_peers.sh. On a failure a screenshot goes into the
# build folder.
#
#   session_e2e.sh HARNESS_EXE BUILD_DIR [SCENARIO...]
set -u
harness="$1"
build_dir="$(cd "$2" && pwd)"
shift 2
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(shell command-file colours fatal close-box)
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
"$here/../harness/wine-prefix.sh" || exit 2

xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
if [ -z "${DISPLAY:-}" ]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r number <&3
    export DISPLAY=":$number"
fi

run_all() {
    local failed=0 scenario port
    for scenario in "${scenarios[@]}"; do
        case "$scenario" in
        colours) port="$TV_SESSION_COLOURS_PORT" ;;
        close-box) port="$TV_SESSION_CLOSED_PORT" ;;
        *) port="$TV_SESSION_SHELL_PORT" ;;
        esac
        timeout 120 wine "$harness" "$scenario" "$port" >"$shots/session-$scenario.out" 2>/dev/null
        local rc=$?
        tr -d '\r' <"$shots/session-$scenario.out"
        if [ $rc -ne 0 ]; then
            echo "session scenario $scenario failed (exit $rc)"
            failed=1
            command -v import >/dev/null && import -window root "$shots/session-$scenario-failure.png" 2>/dev/null &&
                echo "screenshot: $shots/session-$scenario-failure.png"
        fi
    done
    return $failed
}
export -f run_all
"$here/../peers/session_peers.sh" bash -c "$(declare -p scenarios harness shots); $(declare -f run_all); run_all"
