#!/bin/bash
# Starts the peers of the forwarding tests on 127.0.0.1, runs the given
# command with them in the environment, and stops every peer by its process
# group afterwards, whatever the command's outcome.
#
#   TV_PEER_WORK            the work folder (a Unix path): the web root, the
#                           X authority files and whatever the test writes
#   TV_PEER_WEB_PORT        a web server serving the web root: small.txt and
#                           bulk.bin (256 KiB)
#   TV_PEER_CLOSED_PORT     a port held closed (bound, never listening)
#   TV_PEER_LISTEN_PORT     a free port for the test's own listener
#   TV_PEER_LISTEN_PORTS    four more such ports, for the listeners of forwardings
#   TV_PEER_X11_DISPLAY     the number of an Xvfb display listening on TCP only,
#                           whose cookie is in TV_PEER_X11_AUTHFILE
#   TV_PEER_X11_PROXY_DISPLAY  a free display number for the test's X listener
# The X display numbers are taken from TV_PEER_X11_DISPLAYS ("302 309" by
# default), the first two that are free.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

read -r -a ports < <(free_ports 7)
export TV_PEER_WORK="$work"
export TV_PEER_CLOSED_PORT=${ports[1]} TV_PEER_LISTEN_PORT=${ports[2]} TV_PEER_LISTEN_PORTS="${ports[*]:3:4}"
hold_closed_port "$TV_PEER_CLOSED_PORT"

mkdir -p "$work/web"
printf 'hello through the forwarding\n' >"$work/web/small.txt"
head -c 262144 /dev/urandom >"$work/web/bulk.bin"
start web "$peer_python" -m http.server --bind 127.0.0.1 --directory "$work/web" "${ports[0]}"
wait_port "${ports[0]}" && export TV_PEER_WEB_PORT=${ports[0]}

display_is_free() {
    [ ! -e "/tmp/.X$1-lock" ] && [ ! -e "/tmp/.X11-unix/X$1" ] &&
        ! "$peer_python" -c "import socket,sys; socket.create_connection(('127.0.0.1', 6000 + $1), 0.3)" 2>/dev/null
}

read -r first_display last_display <<<"${TV_PEER_X11_DISPLAYS:-302 309}"
free_displays=()
for ((n = first_display; n <= last_display && ${#free_displays[@]} < 2; n++)); do
    display_is_free "$n" && free_displays+=("$n")
done
if [ ${#free_displays[@]} -eq 2 ] && have Xvfb xvfb && have xauth xauth && have xdpyinfo x11-utils; then
    display=${free_displays[0]}
    cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
    xauth -q -f "$work/real.xauth" add "127.0.0.1:$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null
    start xvfb Xvfb ":$display" -listen tcp -nolisten local -auth "$work/real.xauth" -screen 0 640x480x24
    if wait_port $((6000 + display)); then
        export TV_PEER_X11_DISPLAY=$display TV_PEER_X11_AUTHFILE="$work/real.xauth"
        export TV_PEER_X11_PROXY_DISPLAY=${free_displays[1]}
    fi
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
