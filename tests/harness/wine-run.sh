#!/bin/bash
# Runs one Windows program under Wine, as ctest's emulator for the win64 build.
#
# The Wine prefix lives inside the build folder (made once, under a lock, so
# parallel tests share it). Programs that make windows need an X server: the
# test command starts one Xvfb for the whole run and exports DISPLAY; without
# one (a developer running ctest by hand) each program gets its own
# `xvfb-run -a`.
set -u
exe="$1"
shift

find_build_dir() {
    local dir
    dir="$(cd "$(dirname "$1")" && pwd)"
    while [ "$dir" != "/" ]; do
        if [ -f "$dir/CMakeCache.txt" ]; then
            echo "$dir"
            return 0
        fi
        dir="$(dirname "$dir")"
    done
    return 1
}

if [ -z "${WINEPREFIX:-}" ]; then
    build_dir="$(find_build_dir "$exe")" || { echo "wine-run: no build folder above $exe" >&2; exit 2; }
    export WINEPREFIX="$build_dir/wineprefix"
fi
# A unit test's output (shown when it fails) carries Wine's own errors beside
# the test's; the end-to-end drivers' output is read by their scripts, and
# there Wine stays quiet.
if [ -z "${TV_E2E_WORLD:-}" ] && [ "${WINEDEBUG:--all}" = "-all" ]; then
    export WINEDEBUG="-all,err+all"
fi
# shellcheck source=wine-env.sh
. "$(dirname "$0")/wine-env.sh"

"$(dirname "$0")/wine-prefix.sh" || exit 2

if [ -n "${DISPLAY:-}" ]; then
    run=(wine "$exe" "$@")
else
    run=(xvfb-run -a -s "-screen 0 1280x1024x24" wine "$exe" "$@")
fi

# Wine starts its desktop process from the first program that needs one and
# hands it that program's standard error; the desktop then lives as long as
# any other program on the display does. Whoever reads the program's output
# to its end (ctest, a script's $(...)) would wait for the desktop instead of
# the program, so the output goes through files that are copied out while the
# program runs, and this script ends when the program does.
out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")" || exit 2
err="$out.err"
: >"$err"
"${run[@]}" <&0 >"$out" 2>"$err" &
pid=$!
trap 'kill "$pid" 2>/dev/null; rm -f "$out" "$err"; exit 143' TERM INT HUP
tail -n +1 -s 0.05 -f --pid="$pid" "$out" &
copy_out=$!
tail -n +1 -s 0.05 -f --pid="$pid" "$err" >&2 &
copy_err=$!
wait "$pid"
status=$?
wait "$copy_out" "$copy_err"
rm -f "$out" "$err"
exit "$status"
