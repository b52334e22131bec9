#!/bin/bash
# Starts the SSH peers on 127.0.0.1 with free ports, runs the given command
# with their ports in the environment, and stops every peer by its process
# group afterwards, whatever the command's outcome.
#
#   TV_SSHD_PORT           OpenSSH sshd offering every algorithm it still has
#   TV_SSHD_REKEY_PORT     the same with a small RekeyLimit
#   TV_SSHD_ROWS           "name=port ..." one sshd per row, each offering one
#                          kex method, host key, cipher or MAC (the row's name)
#   TV_SSHD_RSA_MD5, TV_SSHD_DSA_MD5   their host keys' fingerprints as
#                          "ssh-keygen -l -E md5" prints them
#   TV_SSHD_USER, TV_SSHD_PASSWORD     a local user the sshd peers accept
#   TV_DROPBEAR_PORT, TV_DROPBEAR_RSA_MD5    dropbear and its host key's
#                          fingerprint
#   TV_SSHPEER_PORT, TV_SSHPEER_CONTROL_PORT  our own test peer (ssh_peer.py)
#                          and the port that sets its next scenario
# A peer whose package cannot be installed is left out with a message; the
# tests that need it skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

rows=(
    kex:diffie-hellman-group1-sha1 kex:diffie-hellman-group14-sha1
    kex:diffie-hellman-group-exchange-sha1 kex:diffie-hellman-group-exchange-sha256
    hostkey:ssh-rsa hostkey:ssh-dss
    cipher:aes128-ctr cipher:aes192-ctr cipher:aes256-ctr
    cipher:aes128-cbc cipher:aes192-cbc cipher:aes256-cbc cipher:3des-cbc
    mac:hmac-sha1 mac:hmac-sha1-96 mac:hmac-md5
)
read -r -a ports < <(free_ports $((6 + ${#rows[@]})))

md5_of() {
    ssh-keygen -l -E md5 -f "$1" | awk '{print $2}' | sed 's/^MD5://'
}

# Our own peer, with host keys of its own.
mkdir -p "$work/peer-keys"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$work/peer-keys/rsa.pem"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$work/peer-keys/rsa2.pem"
ssh-keygen -q -t dsa -m PEM -N '' -f "$work/peer-keys/dsa.pem"
if ! /usr/bin/python3 -c 'import cryptography' 2>/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-cryptography \
        >"$work/apt-python3-cryptography.log" 2>&1
fi
if /usr/bin/python3 -c 'import cryptography' 2>/dev/null; then
    start sshpeer /usr/bin/python3 "$here/ssh_peer.py" "${ports[0]}" "${ports[1]}" "$work/peer-keys"
    sshpeer_started=1
fi

if have sshd openssh-server; then
    mkdir -p /run/sshd 2>/dev/null
    ssh-keygen -q -t rsa -b 2048 -N '' -f "$work/sshd_rsa_key"
    ssh-keygen -q -t dsa -N '' -f "$work/sshd_dsa_key"
    export TV_SSHD_RSA_MD5="$(md5_of "$work/sshd_rsa_key.pub")" TV_SSHD_DSA_MD5="$(md5_of "$work/sshd_dsa_key.pub")"
    # A user with a known password, when we may make one.
    if [ "$(id -u)" -eq 0 ]; then
        id tvssh >/dev/null 2>&1 || useradd -m -s /bin/bash tvssh 2>/dev/null
        echo 'tvssh:tv-ssh-pass' | chpasswd 2>/dev/null &&
            export TV_SSHD_USER=tvssh TV_SSHD_PASSWORD=tv-ssh-pass
    fi
    {
        echo "ListenAddress 127.0.0.1"
        echo "HostKey $work/sshd_rsa_key"
        echo "HostKey $work/sshd_dsa_key"
        echo "PidFile none"
        echo "UsePAM no"
        echo "StrictModes no"
        echo "PasswordAuthentication yes"
        echo "KexAlgorithms +diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1"
        echo "HostKeyAlgorithms +ssh-rsa,ssh-dss"
        echo "PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss"
        echo "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc"
        echo "MACs +hmac-sha1-96,hmac-md5"
        echo "LogLevel VERBOSE"
    } >"$work/sshd_config"
    sshd_bin=/usr/sbin/sshd
    start sshd "$sshd_bin" -D -e -f "$work/sshd_config" -p "${ports[2]}"
    start sshd-rekey "$sshd_bin" -D -e -f "$work/sshd_config" -p "${ports[3]}" -o "RekeyLimit=1K 1"
    row_list=()
    for i in "${!rows[@]}"; do
        kind=${rows[$i]%%:*} name=${rows[$i]#*:} port=${ports[$((6 + i))]}
        case $kind in
        kex) option="KexAlgorithms=$name" ;;
        hostkey) option="HostKeyAlgorithms=$name" ;;
        cipher) option="Ciphers=$name" ;;
        mac) option="MACs=$name" ;;
        esac
        start "sshd-$name" "$sshd_bin" -D -e -f "$work/sshd_config" -p "$port" -o "$option"
        row_list+=("$name=$port")
    done
    sshd_started=1
fi

if have dropbear dropbear-bin; then
    dropbearkey -t rsa -s 2048 -f "$work/dropbear_rsa" >/dev/null 2>&1
    dropbearkey -y -f "$work/dropbear_rsa" | grep '^ssh-' >"$work/dropbear_rsa.pub"
    export TV_DROPBEAR_RSA_MD5="$(md5_of "$work/dropbear_rsa.pub")"
    start dropbear dropbear -F -E -P "$work/dropbear.pid" -p "127.0.0.1:${ports[4]}" -r "$work/dropbear_rsa"
    dropbear_started=1
fi

# Every peer is waited for at once.
listening=" $(wait_ports "${ports[@]}") "
up() { [[ "$listening" == *" $1 "* ]]; }
if [ -n "${sshpeer_started:-}" ] && up "${ports[0]}" && up "${ports[1]}"; then
    export TV_SSHPEER_PORT=${ports[0]} TV_SSHPEER_CONTROL_PORT=${ports[1]}
fi
if [ -n "${sshd_started:-}" ]; then
    up "${ports[2]}" && export TV_SSHD_PORT=${ports[2]}
    up "${ports[3]}" && export TV_SSHD_REKEY_PORT=${ports[3]}
    ready=()
    for row in "${row_list[@]}"; do
        up "${row#*=}" && ready+=("$row")
    done
    export TV_SSHD_ROWS="${ready[*]}"
fi
if [ -n "${dropbear_started:-}" ]; then
    up "${ports[4]}" && export TV_DROPBEAR_PORT=${ports[4]}
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
