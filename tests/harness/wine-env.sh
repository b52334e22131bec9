# Sourced: the environment every Wine program of the tests and of
# tools/run.sh starts in. No Mono or Gecko (their install prompts would
# block), no debugger (a crashing program ends at once instead of hanging
# until its time-out), and `wine` found first in bin/, which starts it with
# the same address-space layout every time (see bin/wine).
wine_env_bin="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/bin"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"
export WINEARCH=win64
case ":$PATH:" in
*":$wine_env_bin:"*) ;;
*) export PATH="$wine_env_bin:$PATH" ;;
esac
