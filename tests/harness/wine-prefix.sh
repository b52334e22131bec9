#!/bin/bash
# Makes the Wine prefix named by $WINEPREFIX if it does not exist yet. Safe to
# call from many tests at once: the first one builds it under a lock.
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
fi
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    wineboot -i >/dev/null 2>&1 || { echo "wine-prefix: wineboot failed for $WINEPREFIX" >&2; exit 1; }
    wineserver -w
    touch "$WINEPREFIX/.tolvane-ready"
fi
# The end-to-end scripts start many programs one after another. Wine's
# server ends the moment its last program does, so a program started in
# that moment meets a server on its way out ("wine client error: recvmsg:
# Connection reset by peer") or a fresh one still starting Wine's services:
# asked with --hold, a server is started that waits a minute for the next
# program. A server that runs already (the test command's persistent one,
# or that of a test beside this one) is left as it is.
# The server keeps no descriptor of its caller's: a pipe of the test's
# output or a lock it held would stay open for that minute.
if [ "${1:-}" = "--hold" ]; then
    for fd in /proc/$$/fd/*; do
        fd="${fd##*/}"
        [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
    done
    wineserver -p60 </dev/null >/dev/null 2>&1
fi
exit 0
