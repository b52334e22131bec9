#!/bin/bash
# End-to-end tests of sessions on the Telnet, rlogin and serial back ends:
# session_harness under Wine against the peers of tests/peers/telnet_peers.sh
# (the telnet and rlogin daemons log in a local test user, so these need
# root; a socat pty pair is the serial cable). A scenario whose peer is not
# there is skipped and says so; on a failure a screenshot goes into the build
# folder.
#
#   session_backends_e2e.sh HARNESS_EXE BUILD_DIR [SCENARIO...]
set -u
harness="$1"
build_dir="$(cd "$2" && pwd)"
shift 2
scenarios=("$@")
[ ${#scenarios[@]} -eq 0 ] && scenarios=(telnet rlogin serial)
here="$(cd "$(dirname "$0")" && pwd)"
shots="$build_dir/e2e"
mkdir -p "$shots"

. "$here/e2e-world.sh"
e2e_world

run_all() {
    local failed=0 ran=0 scenario target
    for scenario in "${scenarios[@]}"; do
        case "$scenario" in
        telnet) target="${TV_NET2_TELNET_PORT:-}" ;;
        rlogin) target="${TV_NET2_RLOGIN_PORT:-}" ;;
        serial) target="${TV_NET2_SERIAL:-}" ;;
        *) echo "unknown scenario $scenario"; failed=1; continue ;;
        esac
        if [ -z "$target" ]; then
            echo "session scenario $scenario skipped: its peer is not available"
            continue
        fi
        ran=1
        e2e_scenario "$harness" "$scenario" "$target" "$shots/backends-$scenario" || failed=1
    done
    [ $failed -ne 0 ] && return 1
    [ $ran -eq 0 ] && return 77
    return 0
}
# The peers' script finds the Wine prefix from the program, its second
# argument, so this script runs itself again inside it.
if [ -n "${TV_BACKENDS_PEERS_UP:-}" ]; then
    run_all
    exit
fi
TV_BACKENDS_PEERS_UP=1 "$here/../peers/telnet_peers.sh" "$0" "$harness" "$build_dir" "${scenarios[@]}"
