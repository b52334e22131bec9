#!/bin/bash
# The peers of the session engine's end-to-end tests, on 127.0.0.1 with free
# ports: a shell in a pty (prompt "tolvane$ "), a peer that sends a full
# screen of colour changes and closes, a Telnet server that floods option
# negotiation, a host that draws screens slowly and then floods, and a port
# nobody listens on. Runs the given command with the
# ports in the environment and stops the peers by their process groups
# afterwards.
#
#   TV_SESSION_SHELL_PORT, TV_SESSION_COLOURS_PORT, TV_SESSION_STORM_PORT, TV_SESSION_SCREENS_PORT,
#   TV_SESSION_CLOSED_PORT
set -u
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/peer-helpers.sh"

read -r shell_port colours_port storm_port screens_port closed_port < <(free_ports 5)

# 24 rows of 80 letters, every cell in a colour of its own.
python3 - "$work/colours.txt" <<'PY'
import sys
rows = []
for r in range(24):
    cells = "".join("\033[38;5;%dm%s" % (16 + (r * 80 + c) % 216, chr(65 + (r + c) % 26)) for c in range(80))
    rows.append(cells)
open(sys.argv[1], "w").write("\033[H\033[2J" + "\r\n".join(rows) + "\033[0m")
PY

PS1='tolvane$ ' start shell socat TCP-LISTEN:"$shell_port",bind=127.0.0.1,reuseaddr,fork \
    EXEC:"bash --norc --noprofile -i",pty,setsid,ctty,stderr,sane
start colours socat TCP-LISTEN:"$colours_port",bind=127.0.0.1,reuseaddr,fork SYSTEM:"cat $work/colours.txt"
start storm "$peer_python" "$here/telnet_storm_peer.py" "$storm_port"
start screens "$peer_python" "$here/screens_peer.py" "$screens_port"
wait_port "$shell_port" || { echo "session_peers: shell peer did not start" >&2; exit 2; }
wait_port "$colours_port" || { echo "session_peers: colour peer did not start" >&2; exit 2; }
wait_port "$storm_port" || { echo "session_peers: option storm peer did not start" >&2; exit 2; }
wait_port "$screens_port" || { echo "session_peers: screens peer did not start" >&2; exit 2; }

export TV_SESSION_SHELL_PORT="$shell_port" TV_SESSION_COLOURS_PORT="$colours_port" \
    TV_SESSION_STORM_PORT="$storm_port" TV_SESSION_SCREENS_PORT="$screens_port" TV_SESSION_CLOSED_PORT="$closed_port"
"$@"
