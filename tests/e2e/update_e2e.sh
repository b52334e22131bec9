#!/bin/bash
# End-to-end test of the update check: the real program, installed in a
# folder of its own, started under Wine with "shell3" long past, against a
# download site on 127.0.0.1 (update_site.py) and with programs signed here
# by a test root that the current user trusts while the test runs.
#
# An equal or an older version asks nothing; a newer one that is declined
# changes nothing; an unsigned program, one whose signature does not match
# it, one signed under an untrusted root or by another signer, a truncated
# download, a version file that is missing (404) and a site that never
# answers leave the installed program as it was, still working, and nothing
# else running.
# The question is answered by clicks only: it does not take the keyboard,
# so that keys typed into the terminal meanwhile do not answer it, and once
# clicked into, Return is No. A download refused for its signature is
# reported once, in a notice that says why, and the same version is not
# fetched again at the next start; a newer one is offered.
# A correctly signed update, accepted, replaces the program, which starts
# again and has recorded the time.
#
#   update_e2e.sh TOLVANE_EXE SHELL_DRIVER_EXE BUILD_DIR
set -u -o pipefail
# shellcheck source=app-driver.sh
. "$(dirname "$0")/app-driver.sh" "$@"
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"
# shellcheck source=../peers/update_fixtures.sh
. "$here/../peers/update_fixtures.sh"
if ! have openssl openssl || ! have osslsigncode osslsigncode; then
    echo "SKIP: openssl and osslsigncode are needed to sign the test programs"
    exit 77
fi

settings='HKCU\Software\Halvorn\Fennick\Update'
stored_time='HKCU\Software\Halvorn\Fennick\shell\shell3'
long_ago=1000000000
trusted=""
# A program that the swap started again is no child of ours; the trusted
# root and the settings go with the test's Wine prefix.
app_cleanup() {
    "$here/../harness/wine-run.sh" "$driver" close >/dev/null 2>&1
    "$here/../harness/wine-run.sh" "$driver" wait-gone 10 >/dev/null 2>&1
}
app_begin update-failure

scenario=""
fail() {
    echo "FAIL ($scenario): $*" >&2
    [ -s "$work/site.log" ] && sed 's/^/  site: /' "$work/site.log" >&2
    [ -s "$updates/update.log" ] && sed 's/^/  swap: /' "$updates/update.log" >&2
    command -v import >/dev/null && import -window root "$shots/update-failure.png" 2>/dev/null &&
        echo "screenshot: $shots/update-failure.png" >&2
    exit 1
}

# The signed programs, made from the program under test.
fixtures="$work/fixtures"
make_update_fixtures "$fixtures" "$exe" || { cat "$fixtures/make.log" >&2; fail "the test programs were not signed"; }
trusted="$(windows_path "$fixtures/ca.der")"
drive trust-root "$trusted" || fail "the test root could not be trusted"

# The program is replaced by the test: it runs from a copy.
install="$work/install"
mkdir -p "$install"
cp "$exe" "$install/tolvane.exe"

mkdir -p "$work/site/Download"
start_server site_port site "$peer_python" "$here/../peers/update_site.py" "$work/site" "$work/site.port" "$work/site.log" ||
    fail "the download site did not start"

wine reg add "$settings" /v DownloadSite /d "http://127.0.0.1:$site_port" /f >/dev/null 2>&1
wine reg add "$settings" /v SignerName /d "Tolvane Test Signer" /f >/dev/null 2>&1
wine reg add "$settings" /v SignerThumbprint /d "$(cat "$fixtures/signer.sha1")" /f >/dev/null 2>&1
wine reg add "$settings" /v Timeout /t REG_DWORD /d 3 /f >/dev/null 2>&1

local_data="$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')"
updates="$(winepath -u "$local_data" 2>/dev/null | tr -d '\r')/Tolvane/Update"

# serve VERSION_TEXT PROGRAM [VERSION_BEHAVIOUR] [PROGRAM_BEHAVIOUR]
serve() {
    local dir="$work/site/Download"
    rm -f "$dir"/*
    printf '%b' "$1" >"$dir/version1.ver"
    cp "$fixtures/$2" "$dir/Tolvane1.ex_"
    [ -n "${3:-}" ] && echo "$3" >"$dir/version1.ver.behaviour"
    [ -n "${4:-}" ] && echo "$4" >"$dir/Tolvane1.ex_.behaviour"
    return 0
}
# start_program SCENARIO [keep]: "keep" leaves the refusal of the start
# before.
start_program() {
    scenario="$1"
    : >"$work/site.log"
    rm -f "$updates"/*
    [ "${2:-}" = keep ] || wine reg delete "$settings" /v RefusedVersion /f >/dev/null 2>&1
    wine reg add "$stored_time" /v shell3 /d "$long_ago" /f >/dev/null 2>&1
    wine "$install/tolvane.exe" &
    app_pid=$!
    drive wait-main 60 >/dev/null || fail "no main window"
}
wait_site() {
    local pattern="$1"
    for _ in $(seq 1 100); do
        grep -Eq "$pattern" "$work/site.log" && return 0
        sleep 0.1
    done
    fail "the site never logged /$pattern/"
}
no_prompt() {
    local text
    text="$(drive prompt 2)" && fail "an unexpected question: $text"
    return 0
}
still_working() {
    own_child "$app_pid" || fail "the program ended"
    [ "$(drive tabs)" = "1" ] || fail "the program does not answer with its one tab"
}
# wait_ended WHY: the program ends within 30 s, with exit code 0.
wait_ended() {
    for _ in $(seq 1 150); do
        own_child "$app_pid" || break
        sleep 0.2
    done
    own_child "$app_pid" && fail "the program did not end $1"
    wait "$app_pid"
    local code=$?
    app_pid=""
    [ "$code" = "0" ] || fail "exit code $code"
}
close_program() {
    drive close >/dev/null
    wait_ended "after its main window was closed"
}
nothing_left() {
    local left
    left="$(drive processes | grep -iE '^(tolvane|cmd)\.exe$')"
    [ -z "$left" ] || fail "still running: $left"
    [ ! -e "$updates/Tolvane1.exe" ] || fail "the download was left in the update folder"
}
unchanged() {
    cmp -s "$install/tolvane.exe" "$exe" || fail "the installed program changed"
    [ ! -e "$install/tolvane.exe.old" ] || fail "the program was moved aside"
    local stored
    stored="$(wine reg query "$stored_time" /v shell3 2>/dev/null | tr -d '\r' | awk '$1 == "shell3" {print $NF}')"
    [ "$stored" = "$long_ago" ] || fail "shell3 changed to $stored"
}
# No question, and nothing changed.
expect_quiet() {
    no_prompt
    still_working
    close_program
    nothing_left
    unchanged
    grep -q 'Tolvane1.ex_' "$work/site.log" && fail "the program was downloaded"
    echo "ok: $scenario"
}
# The question, once shown (its text is checked), answered by a click on
# Yes (6) or No (7).
question="New Update avaialble. Do you want to update now?"
click_answer() {
    local text
    text="$(drive prompt 20)" || fail "no question"
    [ "$text" = "$question" ] || fail "the question was: $text"
    click_control Tolvane "$1"
}
# Yes to the question; the download is refused and removed, the program
# runs on. With a REASON, a refusal of the signature: a notice says it,
# once, and is closed with its OK.
#   expect_refused_download SITE_STATE [REASON]
expect_refused_download() {
    click_answer 6
    wait_site "^/Download/Tolvane1.ex_ $1"
    for _ in $(seq 1 150); do
        [ -e "$updates/Tolvane1.exe" ] || break
        sleep 0.2
    done
    [ -e "$updates/Tolvane1.exe" ] && fail "the refused download was not removed"
    if [ -n "${2:-}" ]; then
        local report
        report="$(drive prompt 20)" || fail "the refused download was not reported"
        echo "report: $report"
        import -window root "$shots/update-report.png" 2>/dev/null
        echo "$report" | grep -q "^The update to version 1.3 was not installed: $2" ||
            fail "the report does not say /$2/: $report"
        click_control Tolvane 1
    else
        no_prompt
    fi
    sleep 1
    still_working
    close_program
    nothing_left
    unchanged
    echo "ok: $scenario"
}

serve '1.2\r\n' signed.exe
start_program "the same version, with a line end"
wait_site '^/Download/version1.ver sent'
expect_quiet

serve '1.1\n' signed.exe
start_program "an older version"
wait_site '^/Download/version1.ver sent'
expect_quiet

serve '1.3\n' signed.exe 404
start_program "no version file"
wait_site '^/Download/version1.ver 404'
expect_quiet

serve '1.3\n' signed.exe stall
start_program "a site that never answers"
wait_site '^/Download/version1.ver stalled'
# The window answers while the check waits, and the time-out (3 s) ends it.
still_working
sleep 4
expect_quiet

serve '1.3\n' signed.exe
start_program "a newer version, declined"
click_answer 7
sleep 1
expect_quiet

serve '1.3\n' signed.exe
start_program "a newer version, with keys typed into the terminal"
text="$(drive prompt 20)" || fail "no question"
import -window root "$shots/update-question.png" 2>/dev/null
# The keyboard stayed where it was; the terminal takes the keys, then
# Return: the question is still there and nothing was fetched.
xdotool mousemove 400 200 click 1
sleep 0.5
type_keys "yes"
press Return y Return space
focus_now | grep -q '^TolvaneFwWindow 59648' || fail "the terminal does not have the keyboard: $(focus_now)"
sleep 1
drive prompt 1 >/dev/null || fail "keys typed into the terminal answered the question"
grep -q 'Tolvane1.ex_' "$work/site.log" && fail "keys typed into the terminal fetched the update"
# Clicked into (its text), Return is No.
click_control Tolvane 65535
press Return
sleep 1
drive prompt 1 >/dev/null && fail "Return in the question did not answer it"
expect_quiet

serve '1.3\n' unsigned.exe
start_program "an unsigned program"
expect_refused_download sent "it carries no signature"

# The refused version again, at the next start: not asked, not fetched.
serve '1.3\n' unsigned.exe
start_program "the refused version again" keep
wait_site '^/Download/version1.ver sent'
expect_quiet
# A newer one is offered.
serve '1.4\n' unsigned.exe
start_program "a version newer than the refused one" keep
click_answer 7
sleep 1
expect_quiet

serve '1.3\n' tampered.exe
start_program "a program whose signature does not match it"
expect_refused_download sent "its signature does not match its contents"

serve '1.3\n' untrusted.exe
start_program "a program signed under a root nobody trusts"
expect_refused_download sent "it is signed under a root certificate that this computer does not trust"

serve '1.3\n' stranger.exe
start_program "a program validly signed, by another signer"
expect_refused_download sent 'it is signed by "Someone Else", not by "Tolvane Test Signer"'

serve '1.3\n' signed.exe "" truncate
start_program "a truncated download"
expect_refused_download truncated

serve '1.3\n' signed.exe
before="$(date +%s)"
start_program "a correctly signed update, accepted"
click_answer 6
wait_site '^/Download/Tolvane1.ex_ sent'
# The program ends by itself; the swap waits for that, puts the update in
# its place and starts it.
wait_ended "for its update"
for _ in $(seq 1 150); do
    cmp -s "$install/tolvane.exe" "$fixtures/signed.exe" && break
    sleep 0.2
done
cmp -s "$install/tolvane.exe" "$fixtures/signed.exe" || fail "the program was not replaced"
drive wait-main 60 >/dev/null || fail "the updated program did not start again"
[ "$(drive tabs)" = "1" ] || fail "the updated program does not answer"
import -window root "$shots/update-restarted.png" 2>/dev/null
stored="$(wine reg query "$stored_time" /v shell3 2>/dev/null | tr -d '\r' | awk '$1 == "shell3" {print $NF}')"
[ "$stored" -ge "$before" ] 2>/dev/null || fail "shell3 holds $stored, not the time of the update"
[ ! -e "$install/tolvane.exe.old" ] || fail "the old program was left beside the new one"
drive close >/dev/null
drive wait-gone 30 >/dev/null || fail "the updated program did not end"
sleep 1
nothing_left
echo "ok: $scenario"

echo "PASS"
