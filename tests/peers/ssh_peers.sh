#!/bin/bash
# Starts the SSH peers on 127.0.0.1, each on a port it binds itself (sshd
# through socat, in inetd mode, since sshd cannot be told port 0), runs the
# given command
# with their ports in the environment, and stops every peer by its process
# group afterwards, whatever the command's outcome.
#
#   TV_SSHD_PORT           OpenSSH sshd offering every algorithm it still has
#   TV_SSHD_REKEY_PORT     the same with a small RekeyLimit
#   TV_SSHD_ROWS           "name=port ..." one sshd per row, each offering one
#                          kex method, host key, cipher or MAC (the row's name)
#   TV_SSHD_RSA_MD5, TV_SSHD_DSA_MD5   their host keys' fingerprints as
#                          "ssh-keygen -l -E md5" prints them
#   TV_SSHD_USER, TV_SSHD_PASSWORD     a local user the sshd peers accept (by
#                          password through PAM, keyboard-interactive, and the
#                          keys below); the main sshd shows the banner of
#                          TV_SSHD_BANNER and accepts only LANG from the client
#   TV_KEY_DIR             native key files of that user: rsa.key, dsa.key
#                          (no passphrase), rsa-pass.key, dsa-pass.key (the
#                          passphrase TV_KEY_PASSPHRASE), rsa-broken.key (its
#                          public part reads, its private part does not);
#                          sshd reads them from a file of this run's own,
#                          dropbear from the user's own file, where they are
#                          added for the run unless TV_PEERS_LEAVE_HOME=1 asks
#                          to leave that file alone (dropbear then takes no key)
#   TV_ECHO_PORT           socat echo, a destination for -nc
#   TV_SSHD_GSS_PORT       sshd with GSSAPIAuthentication, when a Kerberos KDC
#                          of our own runs on 127.0.0.1 (realm TOLVANE.TEST, a
#                          keytab for host/127.0.0.1, the test user's ticket in
#                          the cache that KRB5CCNAME names)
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

md5_of() {
    ssh-keygen -l -E md5 -f "$1" | awk '{print $2}' | sed 's/^MD5://'
}

# The test user's keys: made by ssh-keygen, turned into native key files by
# the test-only converter, authorised for sshd (a file of our own) and for
# dropbear (the user's own file).
make_user_keys() {
    local keys="$work/user-keys" kind
    mkdir -p "$keys"
    chmod 755 "$keys"
    : >"$work/authorized_keys"
    for kind in rsa dsa; do
        if [ $kind = rsa ]; then
            ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C "tv-rsa-key" -f "$keys/$kind.pem"
        else
            ssh-keygen -q -t dsa -m PEM -N '' -C "tv-dsa-key" -f "$keys/$kind.pem"
        fi
        cat "$keys/$kind.pem.pub" >>"$work/authorized_keys"
        "$peer_python" "$here/../../tools/write_test_keyfile.py" --format v2 --in "$keys/$kind.pem" \
            --out "$keys/$kind.key" --comment "tv-$kind-key" || return
        "$peer_python" "$here/../../tools/write_test_keyfile.py" --format v2 --in "$keys/$kind.pem" \
            --out "$keys/$kind-pass.key" --comment "tv-$kind-pass-key" --passphrase "tv key words" || return
    done
    # The MAC no longer matches once a private line changes.
    "$peer_python" - "$keys/rsa.key" "$keys/rsa-broken.key" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
at = next(i for i, line in enumerate(lines) if line.startswith("Private-Lines:")) + 1
lines[at] = ("B" if lines[at][0] != "B" else "C") + lines[at][1:]
open(sys.argv[2], "w").write("\n".join(lines))
PY
    chmod 644 "$keys"/*.key "$work/authorized_keys"
    export TV_KEY_DIR="$keys" TV_KEY_PASSPHRASE="tv key words"
    if [ -n "${TV_SSHD_USER:-}" ] && [ -z "${TV_PEERS_LEAVE_HOME:-}" ]; then
        local home
        home="$(getent passwd "$TV_SSHD_USER" | cut -d: -f6)"
        mkdir -p "$home/.ssh"
        user_keys="$home/.ssh/authorized_keys"
        # Test runs side by side share the user's file: each adds its own
        # keys and takes them out again when it ends.
        (
            flock 9
            cat "$work/authorized_keys" >>"$user_keys"
            chown -R "$TV_SSHD_USER:" "$home/.ssh"
            chmod 700 "$home/.ssh"
            chmod 600 "$user_keys"
        ) 9>"$home/.ssh/.tv-lock"
    fi
}

# Takes this run's keys out of the user's file again.
forget_user_keys() {
    [ -n "${user_keys:-}" ] && [ -f "$user_keys" ] || return 0
    (
        flock 9
        grep -vxF -f "$work/authorized_keys" "$user_keys" >"$user_keys.tv-new"
        cat "$user_keys.tv-new" >"$user_keys"
        rm -f "$user_keys.tv-new"
    ) 9>"$(dirname "$user_keys")/.tv-lock"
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
    start sshpeer /usr/bin/python3 "$here/ssh_peer.py" 0 0 "$work/peer-keys"
    if read -r _ peer_port peer_control < <(peer_line sshpeer '^ready [0-9]+ [0-9]+$'); then
        export TV_SSHPEER_PORT=$peer_port TV_SSHPEER_CONTROL_PORT=$peer_control
    fi
fi

if have sshd openssh-server; then
    mkdir -p /run/sshd 2>/dev/null
    ssh-keygen -q -t rsa -b 2048 -N '' -f "$work/sshd_rsa_key"
    ssh-keygen -q -t dsa -N '' -f "$work/sshd_dsa_key"
    export TV_SSHD_RSA_MD5="$(md5_of "$work/sshd_rsa_key.pub")" TV_SSHD_DSA_MD5="$(md5_of "$work/sshd_dsa_key.pub")"
    # A user with a known password, when we may make one.
    as_test_user tvssh tv-ssh-pass && export TV_SSHD_USER=tvssh TV_SSHD_PASSWORD=tv-ssh-pass
    make_user_keys
    echo "Tolvane test banner" >"$work/banner"
    export TV_SSHD_BANNER="Tolvane test banner"
    {
        echo "ListenAddress 127.0.0.1"
        echo "HostKey $work/sshd_rsa_key"
        echo "HostKey $work/sshd_dsa_key"
        echo "PidFile none"
        echo "UsePAM yes"
        echo "StrictModes no"
        echo "PasswordAuthentication yes"
        echo "KbdInteractiveAuthentication yes"
        echo "AuthorizedKeysFile $work/authorized_keys"
        echo "Banner $work/banner"
        echo "AcceptEnv LANG"
        echo "AllowTcpForwarding yes"
        echo "AllowAgentForwarding yes"
        echo "X11Forwarding yes"
        echo "X11UseLocalhost yes"
        echo "KexAlgorithms +diffie-hellman-group-exchange-sha1,diffie-hellman-group14-sha1,diffie-hellman-group1-sha1"
        echo "HostKeyAlgorithms +ssh-rsa,ssh-dss"
        echo "PubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss"
        echo "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc,3des-cbc"
        echo "MACs +hmac-sha1-96,hmac-md5"
        echo "LogLevel VERBOSE"
    } >"$work/sshd_config"
    sshd_bin=/usr/sbin/sshd
    # One sshd for each connection, on the socket socat accepted; NAME's
    # options are written into a script of their own, so that none is split
    # by socat's reading of its command.
    #   start_sshd VAR NAME [SSHD_OPTION...]
    start_sshd() {
        local var="$1" name="$2"
        shift 2
        printf 'exec %q -i -e -f %q' "$sshd_bin" "$work/sshd_config" >"$work/$name.sh"
        [ $# -gt 0 ] && printf ' %q' "$@" >>"$work/$name.sh"
        chmod 755 "$work/$name.sh"
        start_server "$var" "$name" socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork EXEC:"$work/$name.sh",nofork
    }
    start_sshd TV_SSHD_PORT sshd && export TV_SSHD_PORT
    start_sshd TV_SSHD_REKEY_PORT sshd-rekey -o "RekeyLimit=1K 1" && export TV_SSHD_REKEY_PORT
    row_list=()
    for i in "${!rows[@]}"; do
        kind=${rows[$i]%%:*} name=${rows[$i]#*:}
        case $kind in
        kex) option="KexAlgorithms=$name" ;;
        hostkey) option="HostKeyAlgorithms=$name" ;;
        cipher) option="Ciphers=$name" ;;
        mac) option="MACs=$name" ;;
        esac
        start_sshd row_port "sshd-$name" -o "$option" && row_list+=("$name=$row_port")
    done
    export TV_SSHD_ROWS="${row_list[*]}"
    sshd_started=1
fi

if have dropbear dropbear-bin; then
    dropbearkey -t rsa -s 2048 -f "$work/dropbear_rsa" >/dev/null 2>&1
    dropbearkey -y -f "$work/dropbear_rsa" | grep '^ssh-' >"$work/dropbear_rsa.pub"
    export TV_DROPBEAR_RSA_MD5="$(md5_of "$work/dropbear_rsa.pub")"
    start_server TV_DROPBEAR_PORT dropbear dropbear -F -E -P "$work/dropbear.pid" -p "127.0.0.1:%PORT%" \
        -r "$work/dropbear_rsa" && export TV_DROPBEAR_PORT
fi

if have socat socat; then
    start_server TV_ECHO_PORT echo socat TCP4-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork EXEC:cat && export TV_ECHO_PORT
fi

# A realm of our own: its KDC on 127.0.0.1, a keytab for sshd, and the test
# user's ticket, all inside the work folder.
krb="$work/krb"
# The client's and the KDC's configuration, for the KDC on PORT.
kerberos_config() {
    local kdc_port="$1"
    cat >"$krb/krb5.conf" <<KRB
[libdefaults]
    default_realm = TOLVANE.TEST
    dns_lookup_kdc = false
    dns_lookup_realm = false
    rdns = false
    dns_canonicalize_hostname = false
[realms]
    TOLVANE.TEST = {
        kdc = 127.0.0.1:$kdc_port
    }
[domain_realm]
    127.0.0.1 = TOLVANE.TEST
KRB
    cat >"$krb/kdc.conf" <<KDC
[kdcdefaults]
    kdc_ports = $kdc_port
    kdc_tcp_ports = $kdc_port
[realms]
    TOLVANE.TEST = {
        database_name = $krb/principal
        key_stash_file = $krb/stash
        acl_file = $krb/kadm5.acl
    }
[logging]
    kdc = FILE:$work/krb5kdc.log
KDC
}
start_kerberos() {
    have krb5kdc krb5-kdc && have kinit krb5-user && have kadmin.local krb5-admin-server || return 1
    mkdir -p "$krb"
    # The database does not depend on the port, which the KDC is given last.
    kerberos_config 88
    : >"$krb/kadm5.acl"
    export KRB5_CONFIG="$krb/krb5.conf" KRB5_KDC_PROFILE="$krb/kdc.conf" KRB5CCNAME="FILE:$krb/ccache"
    export KRB5_KTNAME="FILE:$krb/sshd.keytab"
    kdb5_util create -s -r TOLVANE.TEST -P "tv-kdc-master" >"$work/kdb5_util.log" 2>&1 || return 1
    kadmin.local -q "addprinc -pw $TV_SSHD_PASSWORD $TV_SSHD_USER" >"$work/kadmin.log" 2>&1 || return 1
    kadmin.local -q "addprinc -randkey host/127.0.0.1" >>"$work/kadmin.log" 2>&1 || return 1
    kadmin.local -q "ktadd -k $krb/sshd.keytab host/127.0.0.1" >>"$work/kadmin.log" 2>&1 || return 1
    start_server_offered kdc_port krb5kdc kerberos_config krb5kdc -n || return 1
    echo "$TV_SSHD_PASSWORD" | kinit "$TV_SSHD_USER@TOLVANE.TEST" >"$work/kinit.log" 2>&1 || return 1
    chmod 644 "$krb/ccache"
}
if [ -n "${sshd_started:-}" ] && [ -n "${TV_SSHD_USER:-}" ] && start_kerberos; then
    start_sshd TV_SSHD_GSS_PORT sshd-gss -o GSSAPIAuthentication=yes -o GSSAPIStrictAcceptorCheck=no \
        -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no && export TV_SSHD_GSS_PORT
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
forget_user_keys
exit $status
