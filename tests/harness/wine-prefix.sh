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
exit 0
