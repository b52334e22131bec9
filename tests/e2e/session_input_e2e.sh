#!/bin/bash
# End-to-end tests of the session's keyboard, mouse and clipboard:
# session_input_harness under Wine against socat peers on 127.0.0.1 that record
# the bytes they receive. Sessions are saved ones with local echo and line
# editing off, so every key reaches the peer as it was translated; one has
# both on, for lines edited locally.
#
#   session_input_e2e.sh HARNESS_EXE BUILD_DIR
set -u
harness="$1"
build_dir="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=e2e-world.sh
. "$here/e2e-world.sh"
e2e_world
# shellcheck source=../peers/peer-helpers.sh
. "$here/../peers/peer-helpers.sh"

printf '\033[?1000h' >"$work/mouse-on"
printf 'peer-banner-7\r\n' >"$work/banner"
# The host switches the conformance level back and forth before the lines.
printf '\033[61"p\033[62;1"p\033[42"p\033[40"p\033[63;2"p\033[61"p\033[0"p' >"$work/levels"
# Each peer takes one connection only and writes what it received; it is
# known to listen from its own socket, which no probe connection uses up.
start_server keys_port keys socat -u TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr OPEN:"$work/keys.bin",creat,trunc &&
    start_server mouse_port mouse socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr \
        SYSTEM:"cat $work/mouse-on; cat > $work/mouse.bin" &&
    start_server clip_port clip socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr SYSTEM:"cat $work/banner; cat > $work/paste.bin" &&
    start_server long_port long socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr SYSTEM:"cat > $work/long.bin" &&
    start_server edit_port edit socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr \
        SYSTEM:"cat $work/levels; cat > $work/edited.bin" || { show_peer_logs; exit 1; }

# save_session NAME PORT [LOCAL]: LOCAL 0 forces local echo and editing on,
# 1 (the default) off.
save_session() {
    local key='HKCU\Software\Halvorn\Fennick\Sessions\'"$1" local_mode="${3:-1}"
    reg_set "$key" /v HostName /t REG_SZ /d 127.0.0.1 && reg_set "$key" /v Protocol /t REG_SZ /d raw &&
        reg_set "$key" /v PortNumber /t REG_DWORD /d "$2" &&
        reg_set "$key" /v LocalEcho /t REG_DWORD /d "$local_mode" &&
        reg_set "$key" /v LocalEdit /t REG_DWORD /d "$local_mode" &&
        reg_set "$key" /v PasteRTF /t REG_DWORD /d 1 || exit 1
}
save_session s2keys "$keys_port"
save_session s2mouse "$mouse_port"
save_session s2clip "$clip_port"
save_session s2long "$long_port"
save_session s2edit "$edit_port" 0

failed=0
run() {
    timeout 150 "$here/../harness/wine-run.sh" "$harness" "$@" 2>/dev/null | tr -d '\r'
    local rc=${PIPESTATUS[0]}
    if [ "$rc" -ne 0 ]; then
        echo "session input scenario $1 failed (exit $rc)"
        command -v import >/dev/null && import -window root "$build_dir/session-input-$1-failure.png" 2>/dev/null
        failed=1
    fi
}
# The harness takes the saved session's name in place of a port.
run keys "@s2keys"
run mouse "@s2mouse"
run clipboard "@s2clip"
long_size=102400
run edited-lines "@s2edit"
run long-paste "@s2long" "Z:$(echo "$work/long.bin" | tr / '\\')" "$long_size"
# The peers write what they received as the sessions end: wait for them to
# exit (each ends when its session does).
for pid in "${pids[@]}"; do
    timeout 30 tail --pid="$pid" -f /dev/null
done

python3 - "$work" "$long_size" <<'PY' || failed=1
import sys, os
work = sys.argv[1]
def read(name):
    p = os.path.join(work, name)
    return open(p, "rb").read() if os.path.exists(p) else b""
ok = True
keys = read("keys.bin")
want = (b"a" b"A" b"\x03" b"\x1bx" b"\x1b[15~" b"\x1b[28~" b"\x1b[23~" b"\x1b[A" b"\x1b[1~" b"\x1b[3~"
        b"\x7f" b"\x1b\x7f" b"\x1b[Z" b"\x00" b"\r")
if keys != want:
    print("keys: FAIL\n  got  %r\n  want %r" % (keys, want)); ok = False
else:
    print("keys: ok (%d bytes)" % len(keys))
mouse = read("mouse.bin")
if mouse != b"\x1b[M !!\x1b[M#!!":
    print("mouse: FAIL got %r" % mouse); ok = False
else:
    print("mouse: ok")
paste = read("paste.bin")
if paste != b"short-paste\r":
    print("paste: FAIL got %r" % paste); ok = False
else:
    print("paste: ok")
# Each Return sent its line, Backspace edited it; the raw session ends each
# line with CR LF.
edited = read("edited.bin")
if edited != b"ab\r\ncd\r\ne\r\n":
    print("edited lines: FAIL got %r" % edited); ok = False
else:
    print("edited lines: ok")
# The harness pasted SIZE bytes of numbered lines, CR LF ended; each pair
# arrives as a CR.
size = int(sys.argv[2])
text = b""
line = 0
while len(text) < size:
    text += b"%05d " % line + bytes([ord("a") + line % 26]) * (1500 + line * 397 % 2500) + b"\r\n"
    line += 1
want = text[:size].replace(b"\r\n", b"\r")
long = read("long.bin")
if long != want:
    at = next((i for i in range(min(len(long), len(want))) if long[i] != want[i]), min(len(long), len(want)))
    print("long paste: FAIL got %d of %d bytes, first difference at %d" % (len(long), len(want), at)); ok = False
else:
    print("long paste: ok (%d bytes)" % len(long))
sys.exit(0 if ok else 1)
PY
exit $failed
