#!/bin/bash
# Makes the Wine prefix named by $WINEPREFIX if it does not exist yet. Safe to
# call from many tests at once: the first one builds it under a lock.
set -u
: "${WINEPREFIX:?WINEPREFIX must be set}"
# shellcheck source=wine-env.sh
. "$(dirname "$0")/wine-env.sh"
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
fi
if [ ! -f "$WINEPREFIX/.tolvane-ready" ]; then
    wine wineboot.exe -i >/dev/null 2>&1 || { echo "wine-prefix: wineboot failed for $WINEPREFIX" >&2; exit 1; }
    # The set-up's own processes end within seconds; one that hangs fails
    # the set-up here, rather than every test that waits for the prefix.
    if ! timeout 180 wineserver -w; then
        echo "wine-prefix: the set-up of $WINEPREFIX did not end within 180 s" >&2
        wineserver -k
        exit 1
    fi
    touch "$WINEPREFIX/.tolvane-ready"
fi
exit 0
