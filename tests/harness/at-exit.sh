# Sourced by the test scripts: one EXIT trap that runs every clean-up the
# script and the helpers it sources have asked for, the last asked first, so
# that a helper sourced later (the program, the peers) is stopped before one
# sourced earlier (the display and Wine prefix they use) goes.
#
#   at_exit COMMAND...   run COMMAND (a function or a program) as the script exits
#   own_child PID        true while PID is still a running child of this shell
#   stop_child PID [group]
#                        signal PID (with "group", its process group first)
#                        only while it is still a child of this shell
#
# A process that has ended and been reaped leaves its number free, and with
# the system's 32768 numbers a busy machine hands it to another program
# within minutes: a kill by a remembered number then stopped whatever had it
# now (another test's Wine desktop, a compiler). Only a child of this shell
# is certainly the process that was started: its number cannot pass to
# anyone else before this shell has reaped it.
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

# Sets child_state to PID's state letter when PID is a child of this shell
# (a zombie, "Z", included: its number is not free before it is reaped).
child_of_this_shell() {
    local stat rest
    child_state=""
    [ -n "${1:-}" ] || return 1
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    # pid (name) state ppid ...: the name may hold spaces and parentheses.
    rest="${stat##*) }"
    set -- $rest
    [ "${2:-}" = "$$" ] || [ "${2:-}" = "$BASHPID" ] || return 1
    child_state="$1"
}
own_child() {
    child_of_this_shell "$1" && [ "$child_state" != Z ]
}
stop_child() {
    child_of_this_shell "$1" || return 0
    [ "${2:-}" = group ] && kill -- "-$1" 2>/dev/null
    kill "$1" 2>/dev/null
    return 0
}
