# Sourced by the end-to-end scripts once $build_dir is set: the build's Wine
# prefix, made ready, and an Xvfb of our own (stopped on exit) when no
# display is given. Wine's debugger is off: a harness that crashes ends at
# once with its exit code, rather than behind the debugger's crash box until
# its time-out, which then takes the box away and leaves a blank screen.
export WINEPREFIX="${WINEPREFIX:-$build_dir/wineprefix}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" WINEARCH=win64
"$(dirname "${BASH_SOURCE[0]}")/../harness/wine-prefix.sh" --hold || exit 2

xvfb_pid=""
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null' EXIT
if [ -z "${DISPLAY:-}" ]; then
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    read -r number <&3
    export DISPLAY=":$number"
fi

# Runs one harness scenario under Wine, shows what it printed, and on a
# failure what it wrote to its standard error as well, with a screenshot
# next to its output:
#   e2e_scenario HARNESS SCENARIO ARGUMENT OUTPUT_BASE
e2e_scenario() {
    local harness="$1" scenario="$2" argument="$3" base="$4" rc
    timeout 120 wine "$harness" "$scenario" "$argument" >"$base.out" 2>"$base.err"
    rc=$?
    tr -d '\r' <"$base.out"
    [ $rc -eq 0 ] && return 0
    tail -n 20 "$base.err" | tr -d '\r'
    case $rc in
    124) echo "session scenario $scenario timed out" ;;
    *) echo "session scenario $scenario failed (exit $rc)" ;;
    esac
    command -v import >/dev/null && import -window root "$base-failure.png" 2>/dev/null &&
        echo "screenshot: $base-failure.png"
    return 1
}
export -f e2e_scenario
