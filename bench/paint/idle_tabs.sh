#!/bin/bash
# What idle tabs cost the real program: it starts with its one idle tab,
# then File > New opens more until there are TABS (default 200); the memory
# of the program's process is read before and after (resident, and the
# private memory it wrote), with the resident memory of its Wine server and
# of the X server beside it, and the main window's answer time is sampled
# with all of them open. With --sessions every tab holds a raw session to a
# local host that answers with a prompt and then stays silent, opened
# through New Connection as a user opens a saved session.
#
#   bench/paint/idle_tabs.sh [--sessions] WIN64_BUILD_DIR [TABS]
#
# TOLVANE_EXE names another build of the program to measure (the shell
# driver stays the build's). Uses $TV_E2E_DISPLAY when set, else an Xvfb of its own,
# and a Wine prefix of its own inside the build folder.
set -u
sessions=0
[ "${1:-}" = --sessions ] && { sessions=1; shift; }
build="$(cd "$1" && pwd)"
tabs="${2:-200}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="${TOLVANE_EXE:-$build/app/tolvane.exe}"
driver="$build/tests/e2e/shell_driver.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "no tolvane.exe or shell_driver.exe in $build" >&2; exit 2; }
build_dir="$build"
# shellcheck source=../../tests/e2e/e2e-world.sh
. "$root/tests/e2e/e2e-world.sh"
e2e_world
app_pid=""
host_pid=""
stop_idle_tabs() {
    stop_child "$app_pid"
    stop_child "$host_pid"
    rm -rf "$marks"
}
at_exit stop_idle_tabs
marks="$(mktemp -d /tmp/tv-idle-tabs.XXXXXX)"

# The quiet host: every connection gets a prompt and then nothing; the
# number of connections so far is kept in a file.
if [ "$sessions" = 1 ]; then
    /usr/bin/python3 - "$marks" <<'PY' &
import os, socket, sys, threading
marks = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(256)
with open(marks + "/port.tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(marks + "/port.tmp", marks + "/port")
held = []
while True:
    conn, _ = listener.accept()
    conn.sendall(b"idle$ ")
    held.append(conn)
    with open(marks + "/count.tmp", "w") as f:
        f.write(str(len(held)))
    os.rename(marks + "/count.tmp", marks + "/count")
PY
    host_pid=$!
    for _ in $(seq 1 100); do [ -f "$marks/port" ] && break; sleep 0.05; done
    session='HKCU\Software\Halvorn\Fennick\Sessions\idle-bench'
    wine reg add "$session" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null 2>&1
    wine reg add "$session" /v Protocol /t REG_SZ /d raw /f >/dev/null 2>&1
    wine reg add "$session" /v PortNumber /t REG_DWORD /d "$(cat "$marks/port")" /f >/dev/null 2>&1
fi

drive() { "$root/tests/harness/wine-run.sh" "$driver" "$@" 2>/dev/null | tr -d '\r'; }

# The program's own process: the one of this prefix that runs as its
# executable (not the wine command that started it).
program_pid() {
    local pid name="$(basename "$exe")"
    for pid in $(pgrep -f "$name"); do
        [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -1 | sed 's|.*[/\\]||')" = "$name" ] || continue
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && { echo "$pid"; return; }
    done
}
# Resident and private (written) memory of the process, in kB.
memory() {
    local pid="$1"
    local rss private
    rss="$(awk '$1 == "VmRSS:" {print $2}' "/proc/$pid/status")"
    private="$(awk '$1 ~ /^Private_(Clean|Dirty):$/ {s += $2} END {print s + 0}' "/proc/$pid/smaps_rollup")"
    echo "$rss $private"
}
# Resident memory in kB of the prefix's Wine server and of the X server
# (this script's own Xvfb, else none counted).
others() {
    local server x=0 pid
    for pid in $(pgrep -x wineserver64) $(pgrep -x wineserver); do
        tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && server="$pid"
    done
    [ -n "${e2e_xvfb_pid:-}" ] && x="$(awk '$1 == "VmRSS:" {print $2}' "/proc/$e2e_xvfb_pid/status")"
    echo "$(awk '$1 == "VmRSS:" {print $2}' "/proc/${server:-0}/status" 2>/dev/null || echo 0) $x"
}
wait_tabs() {
    local want="$1" got=""
    for _ in $(seq 1 600); do
        got="$(drive tabs)"
        [ "$got" = "$want" ] && return 0
        sleep 0.2
    done
    echo "expected $want tabs, found $got" >&2
    return 1
}

wine "$exe" >/dev/null 2>&1 &
app_pid=$!
drive wait-main 90 >/dev/null || { echo "no main window" >&2; exit 1; }
wait_tabs 1 || exit 1
sleep 2
pid="$(program_pid)"
[ -n "$pid" ] || { echo "the program's process was not found" >&2; exit 1; }
read -r rss1 private1 < <(memory "$pid")
read -r server1 x1 < <(others)
echo "1 tab: resident ${rss1} kB, private ${private1} kB; Wine server ${server1} kB, X server ${x1} kB"
echo "main window with 1 tab: $(drive round-trip 2)"

if [ "$sessions" = 1 ]; then
    # The first session takes the idle tab, each later one a tab of its own
    # once the one before has connected (a tab still starting counts as idle
    # and would be taken again).
    for i in $(seq 1 "$tabs"); do
        drive open-saved idle-bench >/dev/null || { echo "New Connection $i failed" >&2; exit 1; }
        for _ in $(seq 1 600); do [ "$(cat "$marks/count" 2>/dev/null)" = "$i" ] && break; sleep 0.1; done
        [ "$(cat "$marks/count" 2>/dev/null)" = "$i" ] || { echo "session $i did not connect" >&2; exit 1; }
    done
else
    for _ in $(seq 2 "$tabs"); do
        drive command 57600 >/dev/null  # File > New
    done
fi
wait_tabs "$tabs" || exit 1
sleep 3
read -r rss2 private2 < <(memory "$pid")
read -r server2 x2 < <(others)
echo "$tabs tabs: resident ${rss2} kB, private ${private2} kB; Wine server ${server2} kB, X server ${x2} kB"
awk -v a="$rss1" -v b="$rss2" -v c="$private1" -v d="$private2" -v e="$server1" -v f="$server2" -v g="$x1" \
    -v h="$x2" -v n="$tabs" 'BEGIN {
    m = 1024 * (n - 1)
    printf "per added tab: resident %.2f MB, private %.2f MB; Wine server %.2f MB, X server %.2f MB\n",
        (b - a) / m, (d - c) / m, (f - e) / m, (h - g) / m }'
echo "main window with $tabs tabs: $(drive round-trip 3)"
drive close >/dev/null
for _ in $(seq 1 50); do own_child "$app_pid" || break; sleep 0.2; done
