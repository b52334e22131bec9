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
[ ${#scenarios[@]} -eq 0 ] && scenarios=(shell command-file cursor window-ops colours screens fatal close-box telnet-storm reconfigure edit-saved runner)
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

. "$here/e2e-world.sh"
e2e_world

run_all() {
    local failed=0 scenario port
    for scenario in "${scenarios[@]}"; do
        case "$scenario" in
        colours) port="$TV_SESSION_COLOURS_PORT" ;;
        screens) port="$TV_SESSION_SCREENS_PORT" ;;
        close-box) port="$TV_SESSION_CLOSED_PORT" ;;
        telnet-storm) port="$TV_SESSION_STORM_PORT" ;;
        *) port="$TV_SESSION_SHELL_PORT" ;;
        esac
        e2e_scenario "$harness" "$scenario" "$port" "$shots/session-$scenario" || failed=1
    done
    return $failed
}
export -f run_all
"$here/../peers/session_peers.sh" bash -c "$(declare -p scenarios harness shots); $(declare -f run_all); run_all"
