#!/bin/bash
# Starts the peers of the forwarding tests on 127.0.0.1, each on a port it
# binds itself, runs the given command with them in the environment, and
# stops every peer by its process group afterwards, whatever the command's
# outcome.
#
#   TV_PEER_WORK            the work folder (a Unix path): the web root, the
#                           X authority files and whatever the test writes
#   TV_PEER_WEB_PORT        a web server serving the web root: small.txt and
#                           bulk.bin (256 KiB)
#   TV_PEER_CLOSED_PORT     a port held closed (bound, never listening)
#   TV_PEER_LISTEN_PORT     a port of this script's block for the test's own
#                           listener
#   TV_PEER_LISTEN_PORTS    four more such ports, for the listeners of forwardings
#   TV_PEER_X11_DISPLAY     the number of an Xvfb display listening on TCP only
#                           (a number it picks itself), whose cookie is in
#                           TV_PEER_X11_AUTHFILE
#   TV_PEER_X11_PROXY_DISPLAY  a display number for the test's X listener,
#                           whose port (6000 more) is of this script's block
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

read -r -a ports < <(free_ports 6)
export TV_PEER_WORK="$work"
export TV_PEER_LISTEN_PORT=${ports[0]} TV_PEER_LISTEN_PORTS="${ports[*]:1:4}"
hold_closed_port TV_PEER_CLOSED_PORT && export TV_PEER_CLOSED_PORT

mkdir -p "$work/web"
printf 'hello through the forwarding\n' >"$work/web/small.txt"
head -c 262144 /dev/urandom >"$work/web/bulk.bin"
start_server TV_PEER_WEB_PORT web "$peer_python" -m http.server --bind 127.0.0.1 --directory "$work/web" %PORT% &&
    export TV_PEER_WEB_PORT

# Xvfb on TCP picks its display itself, one whose port it could bind, and
# tells its number on a descriptor. It takes every cookie of its file
# whatever display the entry names, so the cookie goes in before the number
# is known (as display 0's); the entry of the display itself, for its
# clients, after.
if have Xvfb xvfb && have xauth xauth && have xdpyinfo x11-utils; then
    cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    xauth -q -f "$work/real.xauth" add "127.0.0.1:0" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
    start xvfb bash -c 'exec Xvfb -displayfd 3 -listen tcp -nolisten local -auth "$1" -screen 0 640x480x24 \
        3>"$2"' xvfb "$work/real.xauth" "$work/xvfb.display"
    for _ in $(seq 1200); do
        [ -s "$work/xvfb.display" ] && break
        sleep 0.05
    done
    read -r display 2>/dev/null <"$work/xvfb.display"
    if [ -n "${display:-}" ]; then
        # The file then holds the display's entry alone, as the tests that
        # make a wrong cookie from it expect.
        xauth -q -f "$work/real.xauth" add "127.0.0.1:$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
        [ "$display" != 0 ] && xauth -q -f "$work/real.xauth" remove "127.0.0.1:0" 2>/dev/null
        export TV_PEER_X11_DISPLAY=$display TV_PEER_X11_AUTHFILE="$work/real.xauth"
        export TV_PEER_X11_PROXY_DISPLAY=$((ports[5] - 6000))
    fi
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
