#!/bin/bash
# Builds everything and runs every test: the portable core natively (plain and
# with AddressSanitizer/UndefinedBehaviorSanitizer), the fuzz targets for a
# bounded time, the Windows x86-64 build under Wine on one Xvfb display, and
# the i686 build (compiled only: these machines cannot run 32-bit code).
# Ends with one line "N passed, N failed" over all suites; exits non-zero on
# any failure. Safe to run again: it installs only what is missing and
# rebuilds incrementally.
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
failures=0
results=()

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
    local target=()
    # The fuzz build needs only its fuzz programs and what they link.
    [ "$preset" = fuzz ] && target=(--target fuzz_targets)
    cmake --build --preset "$preset" -j "$jobs" "${target[@]}"
}

# Runs ctest for a preset; the JUnit report and the per-program GoogleTest
# reports are summed by tools/summarize-tests.py.
run_suite() {
    local preset="$1"
    shift
    local dir="build/$preset"
    rm -rf "$dir/test-results"
    mkdir -p "$dir/test-results"
    log "test $preset"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --output-junit "$root/$dir/ctest-junit.xml" "$@"
    results+=("$preset=$dir")
}

# One Xvfb for the whole run: it picks a free display number itself and writes
# it to us; the display is then asked whether it answers before any test uses it.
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

stop_services() {
    if [ -n "${WINEPREFIX:-}" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop_services EXIT

for preset in native native-asan fuzz win64 win32; do
    if ! build_preset "$preset"; then
        echo "build of $preset FAILED"
        failures=$((failures + 1))
        eval "built_${preset//-/_}=0"
    else
        eval "built_${preset//-/_}=1"
    fi
done

[ "${built_native:-0}" = 1 ] && run_suite native
[ "${built_native_asan:-0}" = 1 ] && ASAN_OPTIONS=detect_leaks=1 run_suite native-asan
[ "${built_fuzz:-0}" = 1 ] && run_suite fuzz -L fuzz

if [ "${built_win64:-0}" = 1 ]; then
    export WINEPREFIX="$root/build/win64/wineprefix"
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
    if start_display && tests/harness/wine-prefix.sh; then
        wineserver -p >/dev/null 2>&1 || true
        run_suite win64
    else
        echo "Wine set-up FAILED"
        failures=$((failures + 1))
    fi
fi

log "summary"
python3 "$root/tools/summarize-tests.py" --extra-failures "$failures" "${results[@]}"
