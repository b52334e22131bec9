#!/bin/bash
# Bulk throughput through a local port forwarding: the real program under
# Wine next to OpenSSH's client (`ssh -N -L`), both logged in to the same sshd
# of tests/peers/ssh_peers.sh (the row offering only aes128-ctr; hmac-sha1
# either way) with the peer script's own key of its test user, both
# forwarding to one destination (forward_pump.py). Both stay connected for
# the whole run; the transfers take turns (program, ssh, program, ssh ...),
# each way: "get" brings the bytes from the destination to the local end,
# "put" takes them there. Each line gives one transfer's time, throughput
# and CPU (the program: every process of its Wine prefix, the Wine server
# included; OpenSSH: its ssh); last the medians and paired ratios.
#
#   bench/ssh/forward_compare.sh WIN64_BUILD_DIR [ROUNDS] [MEGABYTES]
#
# With TV_BENCH_PROFILE=DIR it times no rounds but profiles one transfer of
# the program each way (bench/ssh/wine_profile.py) and counts the program's
# system calls in another, keeping the samples and the reports in DIR.
#
# Run as root (the peer script's test user). Uses $TV_E2E_DISPLAY when set, else an
# Xvfb of its own; the program runs in a Wine prefix of its own (tests/e2e/e2e-world.sh) inside the
# build folder. Changes nothing outside its own files: the keys are the peer
# script's, which its sshd reads from a file of its own.
set -u
build="$(cd "$1" && pwd)"
rounds="${2:-3}"
megabytes="${3:-1000}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
if [ -z "${TV_SSHD_ROWS+x}" ]; then
    TV_PEERS_LEAVE_HOME=1 exec "$root/tests/peers/ssh_peers.sh" "$0" "$build" "$rounds" "$megabytes"
fi
[ -n "${TV_SSHD_USER:-}" ] || { echo "no test user: run as root" >&2; exit 2; }
exe="$build/app/tolvane.exe"
driver="$build/tests/e2e/shell_driver.exe"
[ -f "$exe" ] && [ -f "$driver" ] || { echo "no tolvane.exe or shell_driver.exe in $build" >&2; exit 2; }
bytes=$((megabytes * 1000000))

# shellcheck source=../../tests/peers/peer-helpers.sh
. "$root/tests/peers/peer-helpers.sh"
build_dir="$build"
# shellcheck source=../../tests/e2e/e2e-world.sh
. "$root/tests/e2e/e2e-world.sh"
e2e_world
# shellcheck source=bench-helpers.sh
. "$here/bench-helpers.sh"
port="$(row_port aes128-ctr)"
[ -n "$port" ] || { echo "no sshd offering aes128-ctr" >&2; exit 2; }
program_pid="" ssh_pid=""
stop_clients() {
    [ -n "$program_pid" ] && drive close >/dev/null
    for pid in $program_pid $ssh_pid; do
        for _ in $(seq 1 50); do own_child "$pid" || break; sleep 0.2; done
        stop_child "$pid"
        wait "$pid" 2>/dev/null
    done
}
at_exit stop_clients

read -r destination program_port ssh_port < <(free_ports 3)
# The program's CPU is that of every process whose environment names its
# Wine prefix: the two ends of the transfer (the destination and each run)
# leave that name out, or their own CPU would count as the program's.
pump_python() { env -u WINEPREFIX "$peer_python" "$here/forward_pump.py" "$@"; }
start pump env -u WINEPREFIX "$peer_python" "$here/forward_pump.py" serve "$destination"
wait_port "$destination" || { echo "the destination did not start" >&2; exit 2; }

ssh_session_values "$port"
seed ssh-forward-bench "${ssh_values[@]}" "SshNoShell REG_DWORD 1" \
    "PortForwardings REG_SZ L$program_port=127.0.0.1:$destination"
wine "$exe" @ssh-forward-bench >/dev/null 2>&1 &
program_pid=$!
accept_host_key
export TV_BENCH_CLIENT="ssh-$$"
openssh -N -o ExitOnForwardFailure=yes -L "$ssh_port:127.0.0.1:$destination" -p "$port" \
    "$TV_SSHD_USER@127.0.0.1" 2>/dev/null &
ssh_pid=$!
unset TV_BENCH_CLIENT
for listener in "$program_port" "$ssh_port"; do
    for _ in $(seq 1 300); do
        "$peer_python" "$here/forward_pump.py" ping "$listener" && break
        sleep 0.1
    done
done
pump() { pump_python run "$@" 2>&1; }
if [ -n "${TV_BENCH_PROFILE:-}" ]; then
    mkdir -p "$TV_BENCH_PROFILE"
    for way in get put; do
        data="$TV_BENCH_PROFILE/forward-$way"
        echo "$way program: $("$peer_python" "$here/wine_profile.py" record "$data" "WINEPREFIX=$WINEPREFIX" \
            env -u WINEPREFIX "$peer_python" "$here/forward_pump.py" run "$program_port" $way $bytes \
            "WINEPREFIX=$WINEPREFIX")"
        "$peer_python" "$here/wine_profile.py" report "$data" "$exe" | tee "$data.txt"
        echo "$way program, system calls counted: $("$peer_python" "$here/wine_profile.py" count "$data" \
            "WINEPREFIX=$WINEPREFIX" tolvane.exe \
            env -u WINEPREFIX "$peer_python" "$here/forward_pump.py" run "$program_port" $way $bytes \
            "WINEPREFIX=$WINEPREFIX")"
        head -n 14 "$data.strace"
    done
    exit 0
fi
{
    for i in $(seq 1 "$rounds"); do
        for way in get put; do
            echo "$way $i program: $(pump "$program_port" $way $bytes "WINEPREFIX=$WINEPREFIX")"
            echo "$way $i ssh: $(pump "$ssh_port" $way $bytes "TV_BENCH_CLIENT=ssh-$$")"
        done
    done
} | tee "$work/all.txt"
"$peer_python" "$here/paired_summary.py" "$work/all.txt" program ssh
