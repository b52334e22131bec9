#!/bin/bash
# Starts the peers of the Telnet, rlogin, serial and local-proxy-command
# tests on 127.0.0.1, each on a port it binds itself, runs the given command (an emulator and
# a program) with them in the environment, and stops every peer by its
# process group afterwards.
#
#   TV_NET2_TELNET_PORT   the telnet daemon (through socat, one per connection)
#   TV_NET2_RLOGIN_PORT   the rlogin daemon (root only: it insists on a
#                         privileged source port)
#   TV_NET2_ECHO_PORT     socat echo, reached through a local proxy command
#   TV_NET2_USER, TV_NET2_PASSWORD  the local test user both daemons log in
#   TV_NET2_SERIAL, TV_NET2_SERIAL_PEER  two COM ports of the Wine prefix
#                         joined by a socat pty pair
#   TV_NET2_BYE_PORT      socat that sends "bye" and closes
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

# The COM ports linked into the Wine prefix outlive the work folder: they
# are removed at the end.
links=()
remove_links() {
    local link
    for link in "${links[@]}"; do
        rm -f "$link"
    done
}
at_exit remove_links

user=tvnet2
password='tv-net2-pass'
as_test_user "$user" "$password" && export TV_NET2_USER=$user TV_NET2_PASSWORD=$password

socat_bin="$(command -v socat)"
if [ -n "$socat_bin" ]; then
    start_server TV_NET2_ECHO_PORT echo "$socat_bin" TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork EXEC:cat &&
        export TV_NET2_ECHO_PORT
    start_server TV_NET2_BYE_PORT bye "$socat_bin" TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork SYSTEM:"printf bye" &&
        export TV_NET2_BYE_PORT

    # The daemons get the accepted TCP socket itself as their standard
    # input and output (nofork), as from inetd.
    if [ -n "${TV_NET2_USER:-}" ] && have /usr/sbin/telnetd inetutils-telnetd; then
        start_server TV_NET2_TELNET_PORT telnetd "$socat_bin" TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
            EXEC:"/usr/sbin/telnetd -h",nofork && export TV_NET2_TELNET_PORT
    fi
    if [ -n "${TV_NET2_USER:-}" ] && have /usr/sbin/in.rlogind rsh-redone-server; then
        start_server TV_NET2_RLOGIN_PORT rlogind "$socat_bin" TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
            EXEC:/usr/sbin/in.rlogind,nofork && export TV_NET2_RLOGIN_PORT
    fi

    # A pty pair stands for a serial cable; both ends become COM ports of
    # the program's Wine prefix.
    exe="${2:-}"
    dir="$(cd "$(dirname "$exe")" 2>/dev/null && pwd)"
    while [ -n "$dir" ] && [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do
        dir="$(dirname "$dir")"
    done
    if [ -n "$dir" ] && [ -f "$dir/CMakeCache.txt" ]; then
        export WINEPREFIX="${WINEPREFIX:-$dir/wineprefix}" WINEARCH=win64
        "$here/../harness/wine-prefix.sh" >/dev/null 2>&1
        start serial "$socat_bin" PTY,raw,echo=0,link="$work/ttyA" PTY,raw,echo=0,link="$work/ttyB"
        for _ in $(seq 300); do
            [ -e "$work/ttyA" ] && [ -e "$work/ttyB" ] && break
            sleep 0.1
        done
        if [ -e "$work/ttyA" ] && [ -d "$WINEPREFIX/dosdevices" ]; then
            ln -sfn "$(readlink -f "$work/ttyA")" "$WINEPREFIX/dosdevices/com7"
            ln -sfn "$(readlink -f "$work/ttyB")" "$WINEPREFIX/dosdevices/com8"
            links+=("$WINEPREFIX/dosdevices/com7" "$WINEPREFIX/dosdevices/com8")
            export TV_NET2_SERIAL=COM7 TV_NET2_SERIAL_PEER=COM8
        fi
    fi
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
