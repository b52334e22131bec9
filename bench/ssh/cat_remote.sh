#!/bin/bash
# The remote command of the SSH cat benchmark (see cat_meter.py): in the
# session's terminal, cats FILE and waits for the terminal's answer to a
# cursor position query sent after it.
#   cat_remote.sh MARKS FILE
marks="$1" file="$2"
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
cat "$file"
printf '\033[6n'
IFS= read -r -d R _
end=$EPOCHREALTIME
echo "$start $end" >"$marks.end.tmp" && mv "$marks.end.tmp" "$marks.end"
# The client stays until its CPU has been read.
wait_mark done
