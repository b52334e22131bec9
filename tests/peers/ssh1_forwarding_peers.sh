#!/bin/bash
# The SSH-1 peer (ssh1_peers.sh) and the forwarding peers (forwarding_peers.sh:
# among them Xvfb on TCP with its cookie) together, for X11 forwarding over
# SSH-1; and the real SSH-1 server of ssh1_openssh_peers.sh where it is built.
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/ssh1_peers.sh" "$here/forwarding_peers.sh" "$here/ssh1_openssh_peers.sh" "$@"
