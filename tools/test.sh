#!/bin/bash
# Builds everything and runs every test: the portable core natively, then
# with clang's AddressSanitizer and UndefinedBehaviorSanitizer (the fuzz
# preset: the unit tests, and each fuzz target for a bounded time, from one
# build of the same code), the Windows x86-64 build under Wine, and the i686
# build (compiled only: these machines cannot run 32-bit code). The real SSH-1
# server that some tests log in to is built once for the machine, outside
# the tree, beside the other builds.
#
# The Windows x86-64 build is made first, and its tests start at once, beside
# the other builds and suites: they mostly wait (on Wine, on peers, on the
# screen), and each end-to-end test runs in a world of its own
# (tests/e2e/e2e-world.sh), so several run at a time. What runs beside them
# runs at a lower priority, so that their waits stay short on a two-core
# machine while the rest takes the time they leave.
#
# Ends with the time each preset took to build and to test, then one line
# "N passed, N failed" over all suites; exits non-zero on any failure. Safe
# to run again: it installs only what is missing and rebuilds incrementally.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
failures=0
results=()
declare -A build_seconds test_seconds

log() { printf '\n==== %s\n' "$*"; }

mkdir -p build
"$root/tools/install-deps.sh" || { echo "dependency installation failed"; echo "0 passed, 1 failed"; exit 1; }

build_preset() {
    local preset="$1"
    log "build $preset"
    if ! cmake --preset "$preset" >"build/$preset.configure.log" 2>&1; then
        cat "build/$preset.configure.log"
        echo "configure of $preset FAILED"
        return 1
    fi
    rm -f "build/$preset.configure.log"
    cmake --build --preset "$preset" -j "$jobs"
}

# Builds a preset, timed; built_<preset> says whether it built.
build() {
    local preset="$1" start=$SECONDS built=1
    build_preset "$preset" || { echo "build of $preset FAILED"; failures=$((failures + 1)); built=0; }
    build_seconds[$preset]=$((SECONDS - start))
    eval "built_${preset//-/_}=$built"
}

# Runs ctest for a preset, timed; the JUnit report and the per-program
# GoogleTest reports are summed by tools/summarize-tests.py.
#   run_suite PRESET PARALLEL [CTEST_ARGUMENT...]
run_suite() {
    local preset="$1" parallel="$2" dir="build/$1" start=$SECONDS
    shift 2
    rm -rf "$dir/test-results"
    mkdir -p "$dir/test-results"
    log "test $preset"
    ctest --test-dir "$dir" -j "$parallel" --output-on-failure --output-junit "$root/$dir/ctest-junit.xml" "$@"
    test_seconds[$preset]=$((SECONDS - start))
    results+=("$preset=$dir")
}

# The display of the Windows unit tests: it picks a free display number
# itself and writes it to us; the display is then asked whether it answers
# before any test uses it. (Each end-to-end test starts a display of its
# own.)
start_display() {
    local number
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
    read -r _ xvfb_pid <&3
    if ! read -r -t 30 number <&3 || [ -z "$number" ]; then
        echo "Xvfb did not start"
        return 1
    fi
    exec 3<&-
    export DISPLAY=":$number"
    if ! xdpyinfo >/dev/null 2>&1; then
        echo "Xvfb on $DISPLAY does not answer"
        return 1
    fi
}

# Other runs of the test command on this machine (a second clone, a second
# job of a runner) share its cores. Each run leaves a file named by its
# process while it lasts, and runs its end-to-end tests on its share of the
# cores: two runs side by side then start as many worlds between them as one
# run alone, and each test takes about the time it takes alone. (Given all
# the cores each, two runs made every test two or three times as slow.)
runs_dir="${TMPDIR:-/tmp}/tolvane-test-runs"
register_run() {
    mkdir -p "$runs_dir" && : >"$runs_dir/$$"
}
runs_on_machine() {
    local file pid count=0
    for file in "$runs_dir"/*; do
        [ -e "$file" ] || continue
        pid="${file##*/}"
        # A run that was killed left its file; its number may be another
        # program's by now.
        if grep -qa "tools/test.sh" "/proc/$pid/cmdline" 2>/dev/null; then
            count=$((count + 1))
        else
            rm -f "$file"
        fi
    done
    echo $((count > 0 ? count : 1))
}
# Mostly waiting (on Wine, peers, the screen), the Windows tests run at
# least four at a time even on two cores.
win64_parallel() {
    local share=$((jobs / $(runs_on_machine)))
    echo $((share > 4 ? share : 4))
}

win64_prefix="$root/build/win64/wineprefix"
stop_services() {
    rm -f "$runs_dir/$$"
    [ -n "${win64_pid:-}" ] && kill "$win64_pid" 2>/dev/null
    [ -n "${keeper_pid:-}" ] && kill "$keeper_pid" 2>/dev/null
    [ -n "${ssh1_server_pid:-}" ] && kill "$ssh1_server_pid" 2>/dev/null
    WINEPREFIX="$win64_prefix" wineserver -k >/dev/null 2>&1 || true
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_services EXIT

# The unit tests' Wine server, kept for the whole suite, and their desktop,
# made once and held by a program of its own (tests/harness/desktop_keeper)
# so that no test waits for it to be made again; a desktop that cannot be
# made within two minutes fails the set-up, with what the keeper said.
keep_desktop() {
    local log="build/win64-desktop.log" i
    (
        export WINEPREFIX="$win64_prefix"
        # shellcheck source=../tests/harness/wine-env.sh
        . tests/harness/wine-env.sh
        wineserver -p >/dev/null 2>&1 || true
    )
    WINEPREFIX="$win64_prefix" tests/harness/wine-run.sh \
        build/win64/tests/harness/desktop_keeper.exe >"$log" 2>&1 </dev/null &
    keeper_pid=$!
    for ((i = 0; i < 1200; i++)); do
        grep -q '^ready' "$log" && return 0
        kill -0 "$keeper_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$log"
    echo "the Windows tests' desktop could not be made"
    return 1
}

# The Windows x86-64 suite, in the background with its display and Wine
# prefix: its output goes to a file, shown once the rest is done, and its
# time to another.
win64_log="build/win64-test.log"
# The end-to-end tests clone their prefixes from the template
# (tests/e2e/e2e-world.sh), which is made here, one prefix after the other
# and before any test runs: made by the first end-to-end tests, beside the
# unit tests on their display, its set-up once never ended (a desktop
# process of the new prefix waited for ever for the display to answer its
# connection), and every test waited for it until its time-out.
start_win64_suite() {
    if ! start_display || ! WINEPREFIX="$win64_prefix" tests/harness/wine-prefix.sh ||
        ! WINEPREFIX="$root/build/win64/wine-template" tests/harness/wine-prefix.sh || ! keep_desktop; then
        echo "Wine set-up FAILED"
        failures=$((failures + 1))
        return 1
    fi
    local parallel
    parallel="$(win64_parallel)"
    (
        export WINEPREFIX="$win64_prefix"
        # shellcheck source=../tests/harness/wine-env.sh
        . tests/harness/wine-env.sh
        {
            echo "the Windows tests run $parallel at a time"
            run_suite win64 "$parallel"
        } >"$win64_log" 2>&1
        echo "${test_seconds[win64]}" >"build/win64-test.seconds"
    ) &
    win64_pid=$!
    results+=("win64=build/win64")
    # The display is the Windows suite's alone.
    unset DISPLAY
}

# The real SSH-1 server of the tests (tests/peers/ssh1_openssh_server.sh),
# built once for the machine, beside the builds below at a low priority. Its
# lock is taken here, before any suite can ask whether it is being built; the
# tests that use it wait for it, and the build's time is its own in the
# summary.
ssh1_server="$root/tests/peers/ssh1_openssh_server.sh"
ssh1_server_log="build/ssh1-server.log"
start_ssh1_server_build() {
    local dir
    dir="$("$ssh1_server" dir)"
    mkdir -p "$(dirname "$dir")" || return 1
    exec 9>"$dir.lock"
    flock 9
    (
        start=$SECONDS
        nice -n 10 "$ssh1_server" build --locked >"$ssh1_server_log" 2>&1
        status=$?
        echo $((SECONDS - start)) >build/ssh1-server.seconds
        exit $status
    ) &
    ssh1_server_pid=$!
    exec 9>&-
}
finish_ssh1_server_build() {
    [ -n "${ssh1_server_pid:-}" ] || return 0
    wait "$ssh1_server_pid"
    local status=$?
    ssh1_server_pid=""
    build_seconds[ssh1-server]="$(cat build/ssh1-server.seconds 2>/dev/null || echo "?")"
    log "build ssh1-server (run beside the others)"
    cat "$ssh1_server_log"
    [ $status -eq 0 ] || { echo "build of the SSH-1 server FAILED"; failures=$((failures + 1)); }
}

register_run || echo "the other runs of the test command on this machine cannot be told apart from this one"
start_ssh1_server_build
build win64
if [ "$built_win64" = 1 ]; then
    start_win64_suite
    # Everything started from here on yields to the Windows suite.
    renice -n 10 -p $$ >/dev/null 2>&1
fi
for preset in native fuzz win32; do
    build "$preset"
done
[ "$built_native" = 1 ] && run_suite native "$jobs"
[ "$built_fuzz" = 1 ] && ASAN_OPTIONS=detect_leaks=1 run_suite fuzz "$jobs"

finish_ssh1_server_build
if [ -n "${win64_pid:-}" ]; then
    wait "$win64_pid"
    win64_pid=""
    log "test win64 (run beside the others)"
    cat "$win64_log"
    # A display that ended under the suite fails every later window of it;
    # say so, rather than leave it to be guessed from their failures.
    if [ -n "${xvfb_pid:-}" ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "the Windows tests' display (Xvfb, process $xvfb_pid) ended during the suite"
    fi
    test_seconds[win64]="$(cat build/win64-test.seconds 2>/dev/null || echo "?")"
fi

log "summary"
printf '%-12s %8s %8s\n' preset build test
for preset in native fuzz win64 win32 ssh1-server; do
    printf '%-12s %7ss %7ss\n' "$preset" "${build_seconds[$preset]:-?}" "${test_seconds[$preset]:--}"
done
echo "total: $((SECONDS / 60)) min $((SECONDS % 60)) s"
python3 "$root/tools/summarize-tests.py" --extra-failures "$failures" "${results[@]}"
