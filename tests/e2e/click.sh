# Sourced by the end-to-end drivers (app-driver.sh) and the benchmarks that
# click in the real program (bench/ssh/bench-helpers.sh).
#
# A click as a user makes it, with mouse button BUTTON at the screen point
# X Y: the pointer goes there, and the button is pressed once the X server
# shows the X window XID under it (the window a driver printed beside the
# point; without one, at once). Wine counts a window as shown before the X
# server has mapped it, and a click in between, which a loaded machine makes
# likely, reaches whatever lies beneath.
#   click_at BUTTON X Y [XID]
click_at() {
    # X Y SCREEN WINDOW are set by xdotool's --shell output.
    # shellcheck disable=SC2034
    local button="$1" x="$2" y="$3" want="${4:-0}" until=$((SECONDS + 30)) X Y SCREEN WINDOW
    xdotool mousemove "$x" "$y" || return 1
    while [ "$want" != 0 ]; do
        WINDOW=""
        eval "$(xdotool getmouselocation --shell 2>/dev/null)"
        [ "$WINDOW" = "$want" ] && break
        if [ $SECONDS -ge $until ]; then
            echo "driver: the X window $want is not under the pointer at $x $y (${WINDOW:-none} is)" >&2
            return 1
        fi
        sleep 0.1
    done
    xdotool click "$button"
}
