#!/bin/bash
# How fast the real program shows what a host sends, next to xterm on the same
# X display: both read the same 50 MB of plain text and 25 MB of coloured
# text from a local host (flood_peer.py, raw TCP on 127.0.0.1, local echo and
# line editing off), timed from the connection to the terminal's answer to a
# cursor position query sent after the data. The two take turns (program,
# xterm, program, xterm ...); each line gives one run's time, throughput and
# CPU (the program: every process of its Wine prefix, the Wine server
# included; xterm: the xterm process), and the X server's CPU in that run.
# Last, the main window's answer time while a flood is being painted.
#
#   bench/paint/paint_compare.sh WIN64_BUILD_DIR [RUNS]
#
# Uses $DISPLAY when set, else an Xvfb of its own; the program runs in a Wine
# prefix of its own inside the build folder (its CPU is that prefix's
# processes), never in the one the tests use. Needs xterm and socat
# (installed when missing).
set -u
build="$(cd "$1" && pwd)"
runs="${2:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
exe="$build/app/tolvane.exe"
driver="$build/tests/e2e/shell_driver.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "no tolvane.exe or shell_driver.exe in $build" >&2; exit 2; }

# shellcheck source=../../tests/peers/peer-helpers.sh
. "$root/tests/peers/peer-helpers.sh"
have xterm xterm || exit 2
# xterm's default font is in xfonts-base; without it xterm runs on a fallback
# font and the comparison is not of the usual xterm.
if ! dpkg -s xfonts-base >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xfonts-base >/dev/null 2>&1
fi
have socat socat || exit 2
build_dir="$build"
export WINEPREFIX="${WINEPREFIX:-$build/paint-wineprefix}"
# shellcheck source=../../tests/e2e/wine-display.sh
. "$root/tests/e2e/wine-display.sh"
client_pid=""
trap 'finish_client; [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; stop_peers' EXIT

# The streams, the same bytes on every run.
corpus="$build/paint-corpus"
if [ ! -f "$corpus/plain.txt" ] || [ ! -f "$corpus/colour.txt" ]; then
    mkdir -p "$corpus"
    "$peer_python" - "$root/tools" "$corpus" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import gen_terminal_corpus as g
for name, make, megabytes in (("plain.txt", g.ascii_text, 50), ("colour.txt", g.sgr_text, 25)):
    with open(sys.argv[2] + "/" + name, "wb") as f:
        f.write(make(random.Random(20261216), megabytes * 1024 * 1024)[:megabytes * 1024 * 1024])
PY
fi

read -r port < <(free_ports 1)
session='HKCU\Software\Halvorn\Fennick\Sessions\paint-bench'
wine reg add "$session" /v HostName /t REG_SZ /d 127.0.0.1 /f >/dev/null 2>&1
wine reg add "$session" /v Protocol /t REG_SZ /d raw /f >/dev/null 2>&1
wine reg add "$session" /v PortNumber /t REG_DWORD /d "$port" /f >/dev/null 2>&1
wine reg add "$session" /v LocalEcho /t REG_DWORD /d 1 /f >/dev/null 2>&1
wine reg add "$session" /v LocalEdit /t REG_DWORD /d 1 /f >/dev/null 2>&1

finish_client() {
    [ -z "$client_pid" ] && return
    if [ "$client_kind" = program ]; then
        "$root/tests/harness/wine-run.sh" "$driver" close >/dev/null 2>&1
        for _ in $(seq 1 50); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.2; done
    fi
    kill "$client_pid" 2>/dev/null
    wait "$client_pid" 2>/dev/null
    client_pid=""
}

# One run: start the host, then the terminal; prints the host's line.
#   one_run program|xterm FILE [ROUND_TRIP_SECONDS]
rows=24 cols=80
one_run() {
    local kind="$1" file="$2" ping="${3:-}" marks="$work/run"
    rm -f "$marks".*
    local watch=(--watch-env "WINEPREFIX=$WINEPREFIX")
    [ "$kind" = xterm ] && watch=(--watch-pid-file "$marks.pid")
    "$peer_python" "$here/flood_peer.py" "$port" "$file" "${watch[@]}" --ready "$marks.ready" \
        --accepted "$marks.accepted" >"$marks.out" 2>&1 &
    local peer=$!
    for _ in $(seq 1 100); do [ -f "$marks.ready" ] && break; sleep 0.05; done
    client_kind="$kind"
    if [ "$kind" = program ]; then
        wine "$exe" @paint-bench >/dev/null 2>&1 &
        client_pid=$!
    else
        xterm -geometry "${cols}x${rows}" -e socat STDIO,raw,echo=0 "TCP:127.0.0.1:$port" &
        client_pid=$!
        echo "$client_pid" >"$marks.pid"
    fi
    if [ -n "$ping" ]; then
        for _ in $(seq 1 600); do [ -f "$marks.accepted" ] && break; sleep 0.05; done
        echo "round trip: $("$root/tests/harness/wine-run.sh" "$driver" round-trip "$ping" 2>&1 | tr -d '\r')"
    fi
    wait "$peer"
    finish_client
    cat "$marks.out"
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }

for stream in plain colour; do
    file="$corpus/$stream.txt"
    # A first run of each, not counted: the program's size for xterm's geometry.
    line="$(one_run program "$file")"
    echo "$stream warm-up program: $line"
    r="$(echo "$line" | field rows)" c="$(echo "$line" | field cols)"
    [[ "$r" =~ ^[0-9]+$ ]] && rows="$r"
    [[ "$c" =~ ^[0-9]+$ ]] && cols="$c"
    echo "$stream warm-up xterm: $(one_run xterm "$file")"
    for i in $(seq 1 "$runs"); do
        echo "$stream $i program: $(one_run program "$file")"
        echo "$stream $i xterm: $(one_run xterm "$file")"
    done
done | tee "$work/all.txt"

"$peer_python" - "$work/all.txt" <<'PY'
import re, statistics, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) (\d+) (\w+): (.*)", line)
    if not m or "error" in m.group(4):
        continue
    values = dict(kv.split("=") for kv in m.group(4).split())
    rows.setdefault((m.group(1), m.group(3)), []).append(values)
print()
print("medians          MB/s     s   cpu s  X cpu s")
for stream in ("plain", "colour"):
    medians = {}
    for side in ("program", "xterm"):
        runs = rows.get((stream, side), [])
        if not runs:
            continue
        med = {k: statistics.median(float(r[k]) for r in runs) for k in ("mb_per_s", "seconds", "cpu", "x_cpu")}
        medians[side] = med
        print("%-7s %-7s %6.2f %6.2f %6.2f %6.2f" % (stream, side, med["mb_per_s"], med["seconds"], med["cpu"],
                                                  med["x_cpu"]))
    if len(medians) == 2:
        pairs = list(zip(rows[(stream, "program")], rows[(stream, "xterm")]))
        speed = statistics.median(float(p["mb_per_s"]) / float(x["mb_per_s"]) for p, x in pairs)
        cpu = statistics.median(float(p["cpu"]) / float(x["cpu"]) for p, x in pairs)
        print("%-7s program/xterm: throughput %.2fx, cpu %.2fx (pairwise medians)" % (stream, speed, cpu))
PY

echo
echo "main window during a plain flood:"
one_run program "$corpus/plain.txt" 3
