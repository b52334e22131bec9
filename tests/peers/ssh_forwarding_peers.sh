#!/bin/bash
# The SSH peers (ssh_peers.sh) and the forwarding peers (forwarding_peers.sh:
# a web server, a closed port, Xvfb on TCP with its cookie) together, for
# forwarding through a real sshd.
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/ssh_peers.sh" "$here/forwarding_peers.sh" "$@"
