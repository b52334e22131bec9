#include "app/update_check_swap.h"

#include <initializer_list>

namespace {

// A path inside double quotes: only "%" still means something there (in a
// script file, "%%" is one "%"); the script runs with delayed expansion off,
// so "!" is plain.
std::optional<std::string> quoted(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    std::string out = "\"";
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '"')
            return std::nullopt;
        if (c == '%')
            out += '%';
        out += char(c);
    }
    return out + "\"";
}

// The folder of a full path, as the starting folder of the program; a
// drive's root keeps its backslash.
std::string folder_of(const std::string& path)
{
    size_t slash = path.find_last_of('\\');
    if (slash == std::string::npos)
        return ".";
    std::string folder = path.substr(0, slash);
    if (folder.empty() || folder.back() == ':')
        folder += '\\';
    return folder;
}

}  // namespace

std::string update_swap_backup(const std::string& program)
{
    return program + ".old";
}

std::optional<std::string> update_swap_script(const update_swap_plan& plan)
{
    std::optional<std::string> program = quoted(plan.program);
    std::optional<std::string> replacement = quoted(plan.replacement);
    std::optional<std::string> backup = quoted(update_swap_backup(plan.program));
    std::optional<std::string> folder = quoted(folder_of(plan.program));
    if (!program || !replacement || !backup || !folder)
        return std::nullopt;
    // Whether a move worked is read from the files, not from the error level,
    // which not every command processor sets for a move that succeeded.
    std::string script;
    for (const std::string& line : std::initializer_list<std::string>{
             "@echo off",
             "rem Puts the verified update in the program's place once the program has ended.",
             "set /p ended=",
             "move /y " + *program + " " + *backup + " >nul",
             "if exist " + *program + " goto failed",
             "move /y " + *replacement + " " + *program + " >nul",
             "if exist " + *replacement + " goto restore",
             "if not exist " + *program + " goto restore",
             "del " + *backup,
             "goto start",
             ":restore",
             "move /y " + *backup + " " + *program + " >nul",
             ":failed",
             "if exist " + *replacement + " del " + *replacement,
             ":start",
             "start \"\" /d " + *folder + " " + *program,
         })
        script += line + "\r\n";
    return script;
}
