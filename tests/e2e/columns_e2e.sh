#!/bin/bash
# A host's switch to 132 columns in the real program, in each size setting
# that lets the host resize, one tab after another in one run of the
# program: the tab keeps its size, so the whole view must show the new grid
# (the peer's bright block at its top right) and nothing of the bright
# 80-column picture before it, in the strips beside the grid or anywhere
# else. Then the same in a maximised tab with the default size setting.
# Screenshots are kept in the build folder.
#
#   columns_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
app_begin columns-failure

start_server port columns "$peer_python" "$here/../peers/columns_peer.py" %PORT% || fail "the columns peer did not start"
# This one switches later: there is time to maximise the tab first.
start_server slow_port columns-slow "$peer_python" "$here/../peers/columns_peer.py" %PORT% 8 ||
    fail "the second columns peer did not start"

# The view's client area on the screen where the main window opens, inside
# the tab's frame and left of its scroll bar. Prints "marker stray": the
# bright pixels in the top right corner (the block) and elsewhere.
bright_pixels() {
    convert "$shots/$1.png" -crop 650x500+215+97 +repage -depth 8 ppm:- | "$peer_python" -c '
import sys
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    start = at
    while not data[at:at + 1].isspace():
        at += 1
    fields.append(data[start:at])
width, height = int(fields[1]), int(fields[2])
pixels = data[at + 1:]
marker = stray = 0
for y in range(height):
    row = pixels[3 * width * y:3 * width * (y + 1)]
    for x in range(width):
        r, g, b = row[3 * x:3 * x + 3]
        if r > 150 and g > 150 and b > 150:
            if x >= width * 9 // 10 and y < 30:
                marker += 1
            else:
                stray += 1
print(marker, stray)
'
}

# One saved session for each setting, all written (and read back) before
# the program starts: NAME PORT LOCKSIZE.
save_session() {
    seed_session "$1" HostName REG_SZ 127.0.0.1 Protocol REG_SZ raw PortNumber REG_DWORD "$2" LockSize REG_DWORD "$3"
    wine_run reg query 'HKCU\Software\Halvorn\Fennick\Sessions\'"$1" 2>/dev/null | tr -d '\r' |
        grep -Eq "LockSize +REG_DWORD +0x$3$" || fail "the saved session $1 was not written"
}
for lock in 0 2 3; do
    save_session "columns-lock$lock" "$port" "$lock"
done
save_session columns-maximised "$slow_port" 0

# Screenshots of the tab until the block shows and nothing else is bright,
# for a minute at the most; then says how the tab NAME (LABEL) fared.
failed=0
check_block() {
    local name="$1" label="$2" result="" until=$((SECONDS + 60))
    while [ $SECONDS -lt $until ]; do
        sleep 0.5
        import -window root "$shots/$name.png" || fail "no screenshot"
        read -r marker stray < <(bright_pixels "$name")
        result="block $marker bright pixels, elsewhere $stray"
        [ "$marker" -gt 40 ] && [ "$stray" -lt 20 ] && break
    done
    if [ "$marker" -gt 40 ] && [ "$stray" -lt 20 ]; then
        echo "$label: the view shows the 132-column grid whole ($result)"
    else
        echo "$label: FAIL ($result), see $shots/$name.png"
        failed=1
    fi
}

app_start
for lock in 0 2 3; do
    name="columns-lock$lock"
    said="$(drive open-saved "$name")" || fail "opening the saved session $name: $said"
    check_block "$name" "LockSize $lock"
    drive close-tab >/dev/null || fail "no close button"
    wait_tabs 0 "closing the tab of $name"
done
drive open-saved columns-maximised >/dev/null || fail "opening the saved session columns-maximised"
wait_tabs 1 "opening columns-maximised"
drive maximise-tab >/dev/null || fail "the tab could not be maximised"
check_block columns-maximised "LockSize 0 in a maximised tab"
close_main
exit $failed
