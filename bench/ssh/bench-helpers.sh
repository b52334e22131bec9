# Sourced by the SSH benchmarks of the real program, inside
# tests/peers/ssh_peers.sh, once $root, $build and $WINEPREFIX are set.

# The port of the sshd row that offers only the cipher named.
row_port() {
    local row
    for row in $TV_SSHD_ROWS; do
        [ "${row%%=*}" = "$1" ] && echo "${row#*=}" && return
    done
}

# A saved session of the benchmark's Wine prefix, replacing one of the same
# name: seed NAME VALUE... with each VALUE as "NAME TYPE DATA".
seed() {
    local key='HKCU\Software\Halvorn\Fennick\Sessions\'"$1" name type data value
    shift
    wine reg delete "$key" /f >/dev/null 2>&1
    for value in "$@"; do
        read -r name type data <<<"$value"
        wine reg add "$key" /v "$name" /t "$type" /d "$data" /f >/dev/null 2>&1
    done
}

# The values of an SSH session to the row's sshd as the test user, logging
# in with the peer script's key; the host keys of earlier runs forgotten.
ssh_session_values() {
    local key="$TV_KEY_DIR/rsa.key"
    wine reg delete 'HKCU\Software\Halvorn\Fennick\SshHostKeys' /f >/dev/null 2>&1
    ssh_values=("HostName REG_SZ 127.0.0.1" "Protocol REG_SZ ssh" "PortNumber REG_DWORD $1"
        "UserName REG_SZ $TV_SSHD_USER" "PublicKeyFile REG_SZ Z:${key//\//\\}" "WarnOnClose REG_DWORD 0")
}

# OpenSSH's client with the same key, cipher and MAC: openssh ARGUMENT...
openssh() {
    ssh -q -i "$TV_KEY_DIR/rsa.pem" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
        -o Compression=no -c aes128-ctr -m hmac-sha1 "$@"
}

drive() { "$root/tests/harness/wine-run.sh" "$build/tests/e2e/shell_driver.exe" "$@" 2>/dev/null | tr -d '\r'; }

# click_at, the end-to-end drivers' click as a user makes it.
# shellcheck source=../../tests/e2e/click.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../tests/e2e/click.sh"
# The host-key alert answered as a user answers it: a click on its Yes
# button once the X server shows the box under the pointer.
accept_host_key() {
    local said box x y xid
    said="$(drive box-button 60 yes "Fennick Security Alert")" || return 1
    read -r box x y xid <<<"$said"
    click_at 1 "$x" "$y" "$xid"
}
