#!/bin/bash
# The remote command of the SSH cat benchmark (see cat_meter.py): in the
# session's terminal, cats FILE and waits for the terminal's answer to a
# cursor position query sent after it. With "unanswered" it asks nothing and
# the clock stops when the cat ends: for a client with no terminal. MARKS.end
# also holds the processor time of the host's cat (user + system): what the
# host pays for writing through its pty.
#   cat_remote.sh MARKS FILE [unanswered]
marks="$1" file="$2" answer="${3:-answered}"
# The answer comes without a line end and must not be echoed.
stty -icanon -echo min 1 time 0
read -r rows cols < <(stty size)
echo "$rows $cols" >"$marks.start.tmp" && mv "$marks.start.tmp" "$marks.start"
# Waits up to a minute for the meter to make MARKS.NAME.
wait_mark() {
    for _ in $(seq 1 6000); do
        [ -f "$marks.$1" ] && break
        sleep 0.01
    done
}
wait_mark go
start=$EPOCHREALTIME
TIMEFORMAT="%U %S"
# The shell's time goes to MARKS.cat, cat's own errors to the terminal.
exec 3>&2
{ time cat "$file" 2>&3; } 2>"$marks.cat"
if [ "$answer" = answered ]; then
    printf '\033[6n'
    IFS= read -r -d R _
fi
end=$EPOCHREALTIME
read -r cat_user cat_system <"$marks.cat"
echo "$start $end $cat_user $cat_system" >"$marks.end.tmp" && mv "$marks.end.tmp" "$marks.end"
# The client stays until its CPU has been read.
wait_mark done
