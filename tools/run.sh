#!/bin/bash
# Installs what is missing, builds the Windows program and starts it under
# Wine: on $DISPLAY when there is one; otherwise on a fresh Xvfb, where a
# screenshot is written after a few seconds (its path is printed) and the
# program and that Xvfb are stopped again.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${TOLVANE_BUILD_DIR:-$root/build/win64}"

"$root/tools/install-deps.sh"
cmake --preset win64 -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target tolvane

export WINEPREFIX="${WINEPREFIX:-$build/wineprefix}"
# shellcheck source=../tests/harness/wine-env.sh
. "$root/tests/harness/wine-env.sh"
"$root/tests/harness/wine-prefix.sh"

exe="$build/app/tolvane.exe"
if [ -n "${DISPLAY:-}" ]; then
    exec wine "$exe" "$@"
fi

# No display: a virtual one of our own, found by Xvfb itself.
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb_pid <&3
read -r number <&3
export DISPLAY=":$number"
wine "$exe" "$@" &
app_pid=$!
# Wait for the main window (the first start in a new Wine prefix is slow),
# then give it a moment to draw.
timeout 90 xdotool search --sync --onlyvisible --name "Tolvane" >/dev/null 2>&1 || true
sleep "${TOLVANE_SCREENSHOT_DELAY:-3}"
shot="$build/tolvane-screenshot.png"
import -window root "$shot"
echo "Screenshot: $shot"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
kill "$xvfb_pid"
