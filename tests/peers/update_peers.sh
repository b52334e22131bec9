#!/bin/bash
# Starts the download site of the update tests on 127.0.0.1 and makes their
# signed programs, runs the given command (an emulator, a program and its
# arguments) with them in the environment, and stops the site by its process
# group afterwards.
#
#   TV_UPDATE_SITE_PORT  the site's port (update_site.py)
#   TV_UPDATE_SITE_ROOT  the folder it serves; the tests put files there
#   TV_UPDATE_SITE_LOG   its log of answered requests
#   TV_UPDATE_FIXTURES   the certificates and programs of update_fixtures.sh,
#                        made from the program under test
# What cannot be made is left out with a message; the tests that need it skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"
source "$here/update_fixtures.sh"

if have openssl openssl && have osslsigncode osslsigncode; then
    if make_update_fixtures "$work/fixtures" "$2"; then
        export TV_UPDATE_FIXTURES="$work/fixtures"
    else
        echo "update_peers: the signed programs could not be made:" >&2
        tail -n 5 "$work/fixtures/make.log" >&2
    fi
fi

mkdir -p "$work/site"
: >"$work/site.log"
if start_server TV_UPDATE_SITE_PORT site "$peer_python" "$here/update_site.py" "$work/site" "$work/site.port" "$work/site.log"
then
    export TV_UPDATE_SITE_PORT TV_UPDATE_SITE_ROOT="$work/site" TV_UPDATE_SITE_LOG="$work/site.log"
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
