#!/bin/bash
# How fast the real program shows what a host sends, next to X terminals on
# the same X display: each reads the same 20 MB of plain text and 10 MB of
# coloured text from a local host (flood_peer.py, raw TCP on 127.0.0.1; the
# program with local echo and line editing off, the X terminals through
# socat on a raw pty), timed from the connection to the terminal's answer to
# a cursor position query sent after the data, at the program's rows and
# columns. The runs take turns (program, rxvt-unicode, st, xterm, program
# ...); each line gives one run's time, throughput and CPU: the program's is
# every process of its Wine prefix, the Wine server included; an X
# terminal's is its own process; the X server's CPU in that run is counted
# on both sides. Last, the main window's answer time while a flood is being
# painted.
#
#   bench/paint/paint_compare.sh WIN64_BUILD_DIR [ROUNDS]
#
# ROUNDS (default 5) paired rounds give the medians; the peers are those of
# $PAINT_PEERS (default "urxvt st xterm"). With a native optimised build of
# the benchmarks beside the Windows one (cmake --preset bench), the terminal
# core's own speed on the same kind of plain text is printed too.
#
# Uses $TV_E2E_DISPLAY when set, else an Xvfb of its own; the program runs in a Wine
# prefix of its own inside the build folder (its CPU is that prefix's
# processes), never in the one the tests use. Installs rxvt-unicode, stterm,
# xterm, xfonts-base and socat when missing.
set -u
build="$(cd "$1" && pwd)"
rounds="${2:-5}"
peers=(${PAINT_PEERS:-urxvt st xterm})
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="$build/app/tolvane.exe"
driver="$build/tests/e2e/shell_driver.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "no tolvane.exe or shell_driver.exe in $build" >&2; exit 2; }

# shellcheck source=../../tests/peers/peer-helpers.sh
. "$root/tests/peers/peer-helpers.sh"
have socat socat || exit 2
for peer in "${peers[@]}"; do
    case "$peer" in
    urxvt) have urxvt rxvt-unicode || exit 2 ;;
    st) have st stterm || exit 2 ;;
    xterm) have xterm xterm || exit 2 ;;
    *) echo "unknown peer $peer (urxvt, st or xterm)" >&2; exit 2 ;;
    esac
done
# The X terminals' default bitmap fonts are in xfonts-base; without it they
# run on a fallback font and are not the usual terminals.
if ! dpkg -s xfonts-base >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xfonts-base >/dev/null 2>&1
fi
build_dir="$build"
# shellcheck source=../../tests/e2e/e2e-world.sh
. "$root/tests/e2e/e2e-world.sh"
e2e_world
client_pid=""
at_exit finish_client

# The streams, the same bytes on every run.
corpus="$build/paint-corpus"
if [ ! -f "$corpus/plain-20m.txt" ] || [ ! -f "$corpus/colour-10m.txt" ]; then
    mkdir -p "$corpus"
    "$peer_python" - "$root/tools" "$corpus" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import gen_terminal_corpus as g
for name, make, megabytes in (("plain-20m.txt", g.ascii_text, 20), ("colour-10m.txt", g.sgr_text, 10)):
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
        for _ in $(seq 1 50); do own_child "$client_pid" || break; sleep 0.2; done
    fi
    stop_child "$client_pid"
    wait "$client_pid" 2>/dev/null
    client_pid=""
}

# One run: start the host, then the terminal; prints the host's line.
#   one_run program|urxvt|st|xterm FILE [ROUND_TRIP_SECONDS REPEAT]
rows=24 cols=80
one_run() {
    local kind="$1" file="$2" ping="${3:-}" repeat="${4:-1}" marks="$work/run"
    rm -f "$marks".*
    local watch=(--watch-env "WINEPREFIX=$WINEPREFIX")
    [ "$kind" != program ] && watch=(--watch-pid-file "$marks.pid")
    "$peer_python" "$here/flood_peer.py" "$port" "$file" "${watch[@]}" --ready "$marks.ready" \
        --accepted "$marks.accepted" --repeat "$repeat" >"$marks.out" 2>&1 &
    local peer=$!
    for _ in $(seq 1 100); do [ -f "$marks.ready" ] && break; sleep 0.05; done
    client_kind="$kind"
    local host=(socat STDIO,raw,echo=0 "TCP:127.0.0.1:$port")
    case "$kind" in
    program) wine "$exe" @paint-bench >/dev/null 2>&1 & ;;
    urxvt) urxvt -geometry "${cols}x${rows}" -e "${host[@]}" >/dev/null 2>&1 & ;;
    st) st -g "${cols}x${rows}" -e "${host[@]}" >/dev/null 2>&1 & ;;
    xterm) xterm -geometry "${cols}x${rows}" -e "${host[@]}" >/dev/null 2>&1 & ;;
    esac
    client_pid=$!
    echo "$client_pid" >"$marks.pid"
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
    file="$corpus/$stream-20m.txt"
    [ "$stream" = colour ] && file="$corpus/colour-10m.txt"
    # A first run of each, not counted: the program's size for the X
    # terminals' geometry, and everything read once from the disk.
    line="$(one_run program "$file")"
    echo "$stream warm-up program: $line"
    r="$(echo "$line" | field rows)" c="$(echo "$line" | field cols)"
    [[ "$r" =~ ^[0-9]+$ ]] && rows="$r"
    [[ "$c" =~ ^[0-9]+$ ]] && cols="$c"
    for peer in "${peers[@]}"; do
        echo "$stream warm-up $peer: $(one_run "$peer" "$file")"
    done
    for i in $(seq 1 "$rounds"); do
        echo "$stream $i program: $(one_run program "$file")"
        for peer in "${peers[@]}"; do
            echo "$stream $i $peer: $(one_run "$peer" "$file")"
        done
    done
done | tee "$work/all.txt"

"$peer_python" - "$work/all.txt" "${peers[@]}" <<'PY'
import re, statistics, sys
peers = sys.argv[2:]
runs = {}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) (\d+) (\w+): (.*)", line)
    if not m:
        continue
    values = dict(kv.split("=", 1) for kv in m.group(4).split() if "=" in kv)
    if "error" in values:
        continue
    runs.setdefault((m.group(1), m.group(3)), {})[int(m.group(2))] = values


def mb(v):
    return float(v["mb_per_s"])


def cpu(v):
    return float(v["cpu"]) + float(v["x_cpu"])


print()
print("medians of each side (CPU: the terminal's own, then with the X server's)")
print("%-7s %-8s %7s %7s %7s %7s" % ("stream", "side", "MB/s", "s", "cpu s", "+X s"))
for stream in ("plain", "colour"):
    for side in ["program"] + peers:
        done = list(runs.get((stream, side), {}).values())
        if done:
            print("%-7s %-8s %7.2f %7.2f %7.2f %7.2f" % (
                stream, side, statistics.median(mb(v) for v in done),
                statistics.median(float(v["seconds"]) for v in done),
                statistics.median(float(v["cpu"]) for v in done), statistics.median(cpu(v) for v in done)))
print()
print("paired rounds: throughput ratio = program MB/s over the peer's; CPU per MB ratio = the program's")
print("(with its Wine server and the X server) over the peer's (with the X server); medians of the rounds")
print("%-7s %-8s %9s %12s %10s %14s %6s" % ("stream", "peer", "peer MB/s", "program MB/s", "ratio", "CPU/MB ratio",
                                           "rounds"))
for stream in ("plain", "colour"):
    ours = runs.get((stream, "program"), {})
    for peer in peers:
        theirs = runs.get((stream, peer), {})
        both = sorted(set(ours) & set(theirs))
        if not both:
            continue
        print("%-7s %-8s %9.2f %12.2f %9.2fx %13.2fx %6d" % (
            stream, peer, statistics.median(mb(theirs[i]) for i in both),
            statistics.median(mb(ours[i]) for i in both),
            statistics.median(mb(ours[i]) / mb(theirs[i]) for i in both),
            statistics.median(cpu(ours[i]) / cpu(theirs[i]) for i in both), len(both)))
PY

# The terminal core alone on plain text, natively, when the benchmarks'
# optimised build is there.
core_bench="$root/build/bench/bench/terminal/terminal_bench"
if [ -x "$core_bench" ]; then
    echo
    echo "terminal core alone (native, no drawing):"
    "$core_bench" "$root/build/bench/bench/terminal/corpus" ascii.txt 2>&1 | grep -E "corpus|ascii"
fi

echo
echo "main window during a plain flood (the plain text ten times over):"
one_run program "$corpus/plain-20m.txt" 2 10
