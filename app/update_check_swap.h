// The command script that puts a verified update in the program's place.
//
// The program starts the script just before it ends, with the script's
// standard input on a pipe whose only writer the program holds: the
// script's first read returns when that writer closes, which is when the
// program's process has ended, whatever became of its id meanwhile. The
// script then moves the program aside, moves the update in, and starts the
// program again; when the update cannot be put in place the old program is
// moved back and started, and the update is deleted.
#pragma once

#include <optional>
#include <string>

struct update_swap_plan {
    std::string program;      // the running program's full path
    std::string replacement;  // the verified download's full path
};

// The old program while the update is moved in.
std::string update_swap_backup(const std::string& program);

// The script's text (lines end with CR LF), paths in the code page the
// command processor reads it in. None when a path is empty or holds a
// character that cannot stand inside a quoted name of a script (a quote, a
// line end or another control character).
std::optional<std::string> update_swap_script(const update_swap_plan& plan);
