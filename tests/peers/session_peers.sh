#!/bin/bash
# The peers of the session engine's end-to-end tests, on 127.0.0.1, each on
# a port it binds itself: a shell in a pty (prompt "tolvane$ "), a peer that
# sends a full screen of colour changes and closes, a Telnet server that
# floods option negotiation, a host that draws screens slowly and then
# floods, and a port held closed. Runs the given command with the ports in
# the environment and stops the peers by their process groups afterwards.
#
#   TV_SESSION_SHELL_PORT, TV_SESSION_COLOURS_PORT, TV_SESSION_STORM_PORT, TV_SESSION_SCREENS_PORT,
#   TV_SESSION_CLOSED_PORT
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

# 24 rows of 80 letters, every cell in a colour of its own.
python3 - "$work/colours.txt" <<'PY'
import sys
rows = []
for r in range(24):
    cells = "".join("\033[38;5;%dm%s" % (16 + (r * 80 + c) % 216, chr(65 + (r + c) % 26)) for c in range(80))
    rows.append(cells)
open(sys.argv[1], "w").write("\033[H\033[2J" + "\r\n".join(rows) + "\033[0m")
PY

PS1='tolvane$ ' start_server shell_port shell socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane || exit 2
start_server colours_port colours socat TCP-LISTEN:%PORT%,bind=127.0.0.1,reuseaddr,fork SYSTEM:"cat $work/colours.txt" ||
    exit 2
start_server storm_port storm "$peer_python" "$here/telnet_storm_peer.py" %PORT% || exit 2
start_server screens_port screens "$peer_python" "$here/screens_peer.py" %PORT% || exit 2
hold_closed_port closed_port || exit 2

export TV_SESSION_SHELL_PORT="$shell_port" TV_SESSION_COLOURS_PORT="$colours_port" \
    TV_SESSION_STORM_PORT="$storm_port" TV_SESSION_SCREENS_PORT="$screens_port" TV_SESSION_CLOSED_PORT="$closed_port"
"$@"
