#!/bin/bash
# Starts a real SSH-1 server on 127.0.0.1 with a free port, when one has been
# built: OpenSSH 7.3p1, the last release with SSH-1, which no distribution
# ships any more. Its build (sshd and ssh-keygen under bin/) is looked for in
# TV_SSH1_OPENSSH_DIR, else in ${TMPDIR:-/tmp}/ssh1-openssh; without it, or
# when not run as root (privilege separation needs root), nothing is started
# and the tests that need it skip. Runs the given command with the server in
# the environment and stops it by its process group afterwards.
#
#   TV_SSH1_OPENSSH_PORT   the server; password and RSA logins, a pty and a
#                          shell, port forwarding
#   TV_SSH1_OPENSSH_USER, TV_SSH1_OPENSSH_PASSWORD  a local user it accepts by
#                          password (checked against the shadow file)
#   TV_SSH1_OPENSSH_KEY    an SSH-1 key file of that user, no passphrase,
#                          which the server accepts (comment tv-openssh1-key)
#   TV_SSH1_OPENSSH_HOST_FP  its host key's fingerprint as the client shows
#                          it: bits, a space, MD5 in hex pairs joined by ":"
#   TV_SSH1_OPENSSH_LOG    the server's log (LogLevel DEBUG3)
#   TV_SSH1_OPENSSH_FREE_PORT  a free port, for a forwarding's listener
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

build="${TV_SSH1_OPENSSH_DIR:-${TMPDIR:-/tmp}/ssh1-openssh}"
sshd="$build/bin/sshd"
keygen="$build/bin/ssh-keygen"
read -r port free_port < <(free_ports 2)

start_server() {
    local dir="$work/ssh1-openssh"
    mkdir -p "$dir/authorized_keys"
    chmod 755 "$dir" "$dir/authorized_keys"
    "$keygen" -q -t rsa1 -b 2048 -N '' -f "$dir/host_key" || return
    "$keygen" -q -t rsa1 -b 1024 -N '' -C tv-openssh1-key -f "$dir/user_key" || return
    chmod 644 "$dir/user_key"
    id tvssh >/dev/null 2>&1 || useradd -m -s /bin/bash tvssh 2>/dev/null
    echo 'tvssh:tv-ssh-pass' | chpasswd 2>/dev/null || return
    cp "$dir/user_key.pub" "$dir/authorized_keys/tvssh"
    chmod 644 "$dir/authorized_keys/tvssh"
    cat >"$dir/sshd_config" <<EOF
Protocol 1
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
ServerKeyBits 1024
PidFile $dir/sshd.pid
LogLevel DEBUG3
UsePrivilegeSeparation yes
RSAAuthentication yes
PasswordAuthentication yes
ChallengeResponseAuthentication no
AuthorizedKeysFile $dir/authorized_keys/%u
StrictModes no
UseDNS no
AllowTcpForwarding yes
EOF
    export TV_SSH1_OPENSSH_LOG="$work/ssh1-openssh.out"
    start ssh1-openssh "$sshd" -D -e -f "$dir/sshd_config"
    wait_port "$port" || return
    local fingerprint
    fingerprint="$("$keygen" -l -E md5 -f "$dir/host_key.pub" | awk '{print $1 " " $2}' | sed 's/ MD5:/ /')"
    export TV_SSH1_OPENSSH_PORT="$port" TV_SSH1_OPENSSH_USER=tvssh TV_SSH1_OPENSSH_PASSWORD=tv-ssh-pass \
        TV_SSH1_OPENSSH_KEY="$dir/user_key" TV_SSH1_OPENSSH_HOST_FP="$fingerprint" \
        TV_SSH1_OPENSSH_FREE_PORT="$free_port"
}

if [ ! -x "$sshd" ] || [ ! -x "$keygen" ]; then
    echo "ssh1_openssh_peers: no SSH-1 server built in $build (see its build script); its tests skip" >&2
elif [ "$(id -u)" -ne 0 ]; then
    echo "ssh1_openssh_peers: the SSH-1 server needs root; its tests skip" >&2
elif ! start_server; then
    echo "ssh1_openssh_peers: the SSH-1 server did not start; its tests skip" >&2
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
