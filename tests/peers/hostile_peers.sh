#!/bin/bash
# Starts our hostile SSH servers (tests/peers/hostile_ssh_peer.py) on
# 127.0.0.1, each on a port it was given by the system, runs the given
# command with their ports in the environment, and stops the peer by its
# process group afterwards.
#
#   TV_HOSTILE_PORTS         "NAME=PORT ..." for every scenario of the peer
#                            (good, banner-query, ...; see its header)
#   TV_HOSTILE_CONTROL_PORT  the port whose one line ("status", "read")
#                            asks about or moves the flood
#   TV_HOSTILE_LOG           the peer's log, one line per event: "NAME: ..."
#   TV_HOSTILE_RSA_MD5       its RSA host key's fingerprint, as
#                            "ssh-keygen -l -E md5" prints it
# TV_HOSTILE_FLOOD sets how many requests of each kind the flood sends.
# Without python3-cryptography the tests skip.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

keys="$work/hostile-keys"
mkdir -p "$keys"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$keys/rsa.pem"
ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f "$keys/rsa2.pem"
ssh-keygen -q -t dsa -m PEM -N '' -f "$keys/dsa.pem"
if ! "$peer_python" -c 'import cryptography' 2>/dev/null && [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends python3-cryptography \
        >"$work/apt-python3-cryptography.log" 2>&1
fi
if "$peer_python" -c 'import cryptography' 2>/dev/null; then
    export TV_HOSTILE_LOG="$work/hostile.out"
    start hostile "$peer_python" "$here/hostile_ssh_peer.py" "$keys" "${TV_HOSTILE_FLOOD:-250000}"
    # The peer tells the ports it bound, then "ready".
    if peer_line hostile '^ready$' >/dev/null; then
        TV_HOSTILE_PORTS="$(sed -n '/^ready$/q; /^control /d; s/^\([a-z0-9-]*\) \([0-9]*\)$/\1=\2/p' "$TV_HOSTILE_LOG" |
            tr '\n' ' ')"
        TV_HOSTILE_CONTROL_PORT="$(sed -n 's/^control \([0-9]*\)$/\1/p' "$TV_HOSTILE_LOG")"
        TV_HOSTILE_RSA_MD5="$(ssh-keygen -l -E md5 -f "$keys/rsa.pem" | awk '{print $2}' | sed 's/^MD5://')"
        export TV_HOSTILE_PORTS TV_HOSTILE_CONTROL_PORT TV_HOSTILE_RSA_MD5
    else
        echo "hostile_peers: the peer did not start: $(cat "$TV_HOSTILE_LOG")" >&2
    fi
else
    echo "hostile_peers: python3-cryptography is missing; the hostile-server tests skip" >&2
fi

"$@"
status=$?
[ $status -ne 0 ] && show_peer_logs
exit $status
