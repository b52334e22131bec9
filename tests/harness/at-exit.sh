# Sourced by the test scripts: one EXIT trap that runs every clean-up the
# script and the helpers it sources have asked for, the last asked first, so
# that a helper sourced later (the program, the peers) is stopped before one
# sourced earlier (the display and Wine prefix they use) goes.
#
#   at_exit COMMAND...   run COMMAND (a function or a program) as the script exits
[ -n "${at_exit_commands+set}" ] && return 0
at_exit_commands=()
at_exit() {
    at_exit_commands=("$(printf '%q ' "$@")" "${at_exit_commands[@]}")
    trap run_at_exit EXIT
}
run_at_exit() {
    local command
    for command in "${at_exit_commands[@]}"; do
        eval "$command"
    done
    at_exit_commands=()
}
