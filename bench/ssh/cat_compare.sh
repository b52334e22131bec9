#!/bin/bash
# How fast an SSH session shows a host's output: the real program under Wine
# next to OpenSSH's client inside rxvt-unicode, on one X display, both
# logged in to the same sshd of tests/peers/ssh_peers.sh (the row offering
# only aes128-ctr; hmac-sha1 either way) with the peer script's own key of
# its test user. The remote command (cat_remote.sh) cats the same 100 MiB of
# plain text and asks for the cursor position; the clock runs from the
# start of the cat to the terminal's answer (cat_meter.py), so the log-in is
# left out on both sides. The two take turns (program, rxvt-unicode, ...),
# the terminals at the program's rows and columns; each line gives one
# run's time, throughput and CPU (the program: every process of its Wine
# prefix, the Wine server included; the peer: rxvt-unicode and its ssh) and
# the X server's CPU; last the medians and paired ratios. A third side, the
# program reading the same text over raw TCP as the host's terminal sends it
# (line ends as CR LF, bench/paint/flood_peer.py, timed from the connection
# to the answer), shows what the SSH session adds to the terminal's own work.
# A fourth, OpenSSH's client with its output to /dev/null (no terminal; the
# clock stops when the host's cat ends), shows how fast the host writes to a
# client that takes everything at once. Every line gives the processor time
# of the host's cat too: the host's pty costs it more per byte the more
# eagerly its far end reads.
#
#   bench/ssh/cat_compare.sh WIN64_BUILD_DIR [ROUNDS]
#
# With TV_BENCH_PROFILE=DIR it times no rounds but profiles one run of the
# program over SSH (bench/ssh/wine_profile.py), keeping the samples and the
# report in DIR.
#
# Run as root (the peer script's test user). Uses $TV_E2E_DISPLAY when set, else an
# Xvfb of its own; the program runs in a Wine prefix of its own (tests/e2e/e2e-world.sh) inside the
# build folder. Changes nothing outside its own files: the keys are the peer
# script's, which its sshd reads from a file of its own.
set -u
build="$(cd "$1" && pwd)"
rounds="${2:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
if [ -z "${TV_SSHD_ROWS+x}" ]; then
    TV_PEERS_LEAVE_HOME=1 exec "$root/tests/peers/ssh_peers.sh" "$0" "$build" "$rounds"
fi
[ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root" >&2; exit 2; }
exe="$build/app/tolvane.exe"
driver="$build/tests/e2e/shell_driver.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "no tolvane.exe or shell_driver.exe in $build" >&2; exit 2; }

# shellcheck source=../../tests/peers/peer-helpers.sh
. "$root/tests/peers/peer-helpers.sh"
have urxvt rxvt-unicode || exit 2
build_dir="$build"
# shellcheck source=../../tests/e2e/e2e-world.sh
. "$root/tests/e2e/e2e-world.sh"
e2e_world
client_pid=""
at_exit finish_client
# shellcheck source=bench-helpers.sh
. "$here/bench-helpers.sh"
port="$(row_port aes128-ctr)"
[ -n "$port" ] || { echo "no sshd offering aes128-ctr" >&2; exit 2; }

# The same bytes on every run: text lines as a file on the host holds them.
corpus="$build/ssh-bench-corpus"
bytes=$((100 * 1024 * 1024))
if [ ! -f "$corpus/plain.txt" ] || [ ! -f "$corpus/plain-crlf.txt" ]; then
    mkdir -p "$corpus"
    "$peer_python" - "$root/tools" "$corpus" "$bytes" <<'PY'
import random, sys
sys.path.insert(0, sys.argv[1])
import gen_terminal_corpus as g
size = int(sys.argv[3])
text = g.ascii_text(random.Random(20261217), size + size // 16).replace(b"\r\n", b"\n")[:size]
open(sys.argv[2] + "/plain.txt", "wb").write(text)
open(sys.argv[2] + "/plain-crlf.txt", "wb").write(text.replace(b"\n", b"\r\n"))
PY
fi
chmod -R a+rX "$corpus"
marks_dir="$work/marks"
mkdir -p "$marks_dir"
chmod 777 "$marks_dir"
marks="$marks_dir/run"
remote="$here/cat_remote.sh $marks $corpus/plain.txt"
remote_unanswered="$remote unanswered"

ssh_session_values "$port"
seed ssh-cat-bench "${ssh_values[@]}" "RemoteCommand REG_SZ $remote"
read -r raw_port < <(free_ports 1)
seed ssh-cat-bench-raw "HostName REG_SZ 127.0.0.1" "Protocol REG_SZ raw" "PortNumber REG_DWORD $raw_port" \
    "LocalEcho REG_DWORD 1" "LocalEdit REG_DWORD 1" "WarnOnClose REG_DWORD 0"

# The terminal ends with its ssh; the program keeps its main window after
# the session's tab closed, and is asked to close it.
finish_client() {
    local i
    [ -z "$client_pid" ] && return
    [ "$client_kind" = program ] && drive close >/dev/null
    for ((i = 0; i < 100; i++)); do
        own_child "$client_pid" || break
        sleep 0.1
    done
    [ $i -eq 100 ] && echo "$client_kind did not end with its session" >&2 && stop_child "$client_pid"
    wait "$client_pid" 2>/dev/null
    client_pid=""
}

# One run: prints the meter's line.
#   one_run program|urxvt|raw|null [first]
rows=24 cols=80
one_run() {
    local kind="$1" first="${2:-}" match
    rm -f "$marks".*
    client_kind="$kind"
    if [ "$kind" = raw ]; then
        "$peer_python" "$root/bench/paint/flood_peer.py" "$raw_port" "$corpus/plain-crlf.txt" \
            --watch-env "WINEPREFIX=$WINEPREFIX" --ready "$marks.ready" >"$work/meter.out" 2>&1 &
        local meter=$!
        for _ in $(seq 1 100); do [ -f "$marks.ready" ] && break; sleep 0.05; done
        wine "$exe" @ssh-cat-bench-raw >/dev/null 2>&1 &
        client_pid=$!
        client_kind=program
    elif [ "$kind" = program ]; then
        match="WINEPREFIX=$WINEPREFIX"
        # A profile samples the machine while the meter waits, so it holds
        # the program's whole run from log-in to answer.
        "${profile_meter[@]}" "$peer_python" "$here/cat_meter.py" "$marks" "$bytes" "$match" \
            >"$work/meter.out" 2>&1 &
        local meter=$!
        wine "$exe" @ssh-cat-bench >/dev/null 2>&1 &
        client_pid=$!
        # The first run meets this sshd's host key, stored for the others.
        [ -n "$first" ] && accept_host_key
    elif [ "$kind" = null ]; then
        match="TV_BENCH_CLIENT=null-$$"
        "$peer_python" "$here/cat_meter.py" "$marks" "$bytes" "$match" >"$work/meter.out" 2>&1 &
        local meter=$!
        env "$match" bash -c ". '$here/bench-helpers.sh';
            openssh -tt -p '$port' '$TV_SSHD_USER@127.0.0.1' '$remote_unanswered' >/dev/null 2>&1" &
        client_pid=$!
    else
        match="TV_BENCH_CLIENT=urxvt-$$"
        "$peer_python" "$here/cat_meter.py" "$marks" "$bytes" "$match" >"$work/meter.out" 2>&1 &
        local meter=$!
        # urxvt runs OpenSSH's client as this script would (bench-helpers.sh).
        env "$match" urxvt -geometry "${cols}x${rows}" -e bash -c ". '$here/bench-helpers.sh';
            openssh -t -p '$port' '$TV_SSHD_USER@127.0.0.1' '$remote'" &
        client_pid=$!
    fi
    wait "$meter"
    finish_client
    # The raw side's megabytes are those of the file the host cats.
    sed "s/\bbytes=[0-9]*/bytes=$bytes/" "$work/meter.out" |
        awk -v b="$bytes" '{ for (i = 1; i <= NF; i++) if ($i ~ /^seconds=/) s = substr($i, 9)
            if (s > 0) sub(/mb_per_s=[0-9.]*/, sprintf("mb_per_s=%.2f", b / s / 1e6)); print }'
}

profile_meter=()
if [ -n "${TV_BENCH_PROFILE:-}" ]; then
    mkdir -p "$TV_BENCH_PROFILE"
    data="$TV_BENCH_PROFILE/ssh-cat"
    echo "warm-up program: $(one_run program first)"
    profile_meter=("$peer_python" "$here/wine_profile.py" record "$data" "WINEPREFIX=$WINEPREFIX")
    echo "profiled program: $(one_run program)"
    "$peer_python" "$here/wine_profile.py" report "$data" "$exe" | tee "$data.txt"
    exit 0
fi

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }

{
    # Not counted: the host key is stored, and the program's size found.
    line="$(one_run program first)"
    echo "plain warm-up program: $line"
    r="$(echo "$line" | field rows)" c="$(echo "$line" | field cols)"
    [[ "$r" =~ ^[0-9]+$ ]] && rows="$r"
    [[ "$c" =~ ^[0-9]+$ ]] && cols="$c"
    echo "plain warm-up urxvt: $(one_run urxvt)"
    echo "plain warm-up raw: $(one_run raw)"
    for i in $(seq 1 "$rounds"); do
        echo "plain $i program: $(one_run program)"
        echo "plain $i urxvt: $(one_run urxvt)"
        echo "plain $i raw: $(one_run raw)"
        echo "plain $i null: $(one_run null)"
    done
} | tee "$work/all.txt"
"$peer_python" "$here/paired_summary.py" "$work/all.txt" program urxvt
echo "What the SSH session adds to the terminal's work (the program over SSH next to the program over raw TCP):"
"$peer_python" "$here/paired_summary.py" "$work/all.txt" program raw | tail -n 1
echo "The program next to OpenSSH's client with no terminal (its output to /dev/null):"
"$peer_python" "$here/paired_summary.py" "$work/all.txt" program null | tail -n 1
