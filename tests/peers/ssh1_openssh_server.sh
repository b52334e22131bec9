#!/bin/bash
# The real SSH-1 server of the tests (OpenSSH 7.3p1, which
# ssh1_openssh_peers.sh starts): built from the sources and the build script
# that lie beside the tree (../shared/peers/ssh1-openssh, or the folder
# TV_SSH1_OPENSSH_SOURCES names) into a folder of the machine's that outlives
# the clone, so that every later run on the machine reuses it.
#
#   ssh1_openssh_server.sh dir      prints that folder: TV_SSH1_OPENSSH_DIR,
#                                   else ${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/ssh1-openssh
#   ssh1_openssh_server.sh build [--locked]
#                                   builds it unless it is built, holding the
#                                   folder's lock meanwhile (with --locked the
#                                   caller took it, on descriptor 9, which this
#                                   inherits); without root or without the
#                                   sources it says why and builds nothing (the
#                                   tests that need it skip)
#   ssh1_openssh_server.sh wait SECONDS
#                                   waits until no build of it is under way,
#                                   for the tests that use it: the test command
#                                   builds it beside its other builds
set -u
here="$(cd "$(dirname "$0")" && pwd)"
dir="${TV_SSH1_OPENSSH_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvane/ssh1-openssh}"
sources="${TV_SSH1_OPENSSH_SOURCES:-$here/../../../shared/peers/ssh1-openssh}"
lock="$dir.lock"

case "${1:-}" in
dir)
    echo "$dir"
    ;;
build)
    [ "$(id -u)" -eq 0 ] || { echo "the SSH-1 server is built by root only (its privilege separation)"; exit 0; }
    [ -x "$sources/build.sh" ] || { echo "no sources of the SSH-1 server in $sources"; exit 0; }
    if [ "${2:-}" != --locked ]; then
        mkdir -p "$(dirname "$dir")"
        exec 9>"$lock"
        flock 9
    fi
    # Its own output goes to its logs; a failure shows their ends.
    if ! "$sources/build.sh" "$dir" >"$dir.build.log" 2>&1; then
        cat "$dir.build.log"
        tail -n 20 "$dir"/logs/*.log 2>/dev/null
        echo "the SSH-1 server did not build"
        exit 1
    fi
    echo "the SSH-1 server: $dir/bin/sshd"
    ;;
wait)
    [ -e "$lock" ] || exit 0
    exec 9<"$lock"
    flock -s -w "${2:-1800}" 9 || { echo "the SSH-1 server's build did not end within ${2:-1800} s"; exit 1; }
    ;;
*)
    echo "usage: ssh1_openssh_server.sh dir|build|wait SECONDS" >&2
    exit 2
    ;;
esac
