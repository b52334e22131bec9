// Help from "kevra.chm" (HTML Help, bound at run time) or "kevra.hlp".
// A system without the HTML Help library, or without a WinHelp viewer,
// simply shows nothing.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/help_seam.h"
#include "session/help.h"
#include "session/window_win32.h"

namespace {

using html_help_fn = HWND(WINAPI*)(HWND, LPCSTR, UINT, DWORD_PTR);
constexpr UINT HH_DISPLAY_TOPIC = 0;
constexpr UINT HH_CLOSE_ALL = 0x12;

// Shared by all threads and filled by the first help_setup that finds the entry point. The library
// then stays loaded, so the pointer remains valid for the rest of the process.
std::atomic<html_help_fn> html_help{nullptr};

struct help_state {
    std::string winhelp_file;
    bool winhelp_has_contents = false;
    std::string chm_file;
    bool shown = false;
};

// One per thread: help_setup has to run on the same thread that later opens or closes help, or
// that thread sees no files.
thread_local help_state hs;

HMODULE system_library(const char* name)
{
    char folder[MAX_PATH];
    UINT n = GetSystemDirectoryA(folder, sizeof folder);
    // Zero means failure; a value of the buffer's size or more is the length that would have been
    // needed, with no usable path in the buffer.
    if (n == 0 || n >= sizeof folder)
        return nullptr;
    return LoadLibraryA((std::string(folder) + "\\" + name).c_str());
}

bool seam_available()
{
    return help_files_available();
}

void seam_show(const char* topic)
{
    help_open(session_window().window, topic);
}

void seam_close()
{
    help_close(session_window().window);
}

const help_operations seam = {seam_available, seam_show, seam_close};

}  // namespace

bool file_readable(const std::string& path)
{
    // Sharing is for readers only, so a file that another process holds open for writing counts as
    // unreadable.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

std::string program_file_path()
{
    std::vector<char> path(2048);
    DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size() - 1));
    return std::string(path.data(), n < path.size() ? n : 0);
}

void help_setup()
{
    const std::string path = program_file_path();
    // Starting from an empty state drops the paths and the shown mark of an earlier setup on this
    // thread.
    hs = help_state{};
    std::string hlp = help_file_beside(path, "kevra.hlp");
    if (file_readable(hlp))
        hs.winhelp_file = hlp;
    hs.winhelp_has_contents = file_readable(help_file_beside(path, "kevra.cnt"));
    std::string chm = help_file_beside(path, "kevra.chm");
    if (file_readable(chm)) {
        hs.chm_file = chm;
        // Only a found entry point is remembered; after a failed lookup the next setup that sees a
        // readable .chm tries again.
        if (!html_help.load()) {
            HMODULE library = system_library("hhctrl.ocx");
            FARPROC entry = library ? GetProcAddress(library, "HtmlHelpA") : nullptr;
            html_help_fn fn = reinterpret_cast<html_help_fn>(reinterpret_cast<void*>(entry));
            if (fn)
                html_help.store(fn);
            else if (library)
                FreeLibrary(library);
        }
        // Keeps the rule that help_open and help_close rely on: a non-empty chm_file means
        // html_help can be called. Clearing it also lets the .hlp file take over.
        if (!html_help.load())
            hs.chm_file.clear();
    }
    help_install(&seam);
}

void help_shutdown()
{
    help_install(nullptr);
}

bool help_files_available()
{
    return !hs.winhelp_file.empty() || !hs.chm_file.empty();
}

void help_open(void* owner_handle, const char* topic)
{
    HWND owner = static_cast<HWND>(owner_handle);
    if (topic) {
        // HTML Help wins when both files are there. The temporary address lives until the end of
        // the full expression, so it outlasts the call.
        if (!hs.chm_file.empty())
            html_help.load()(owner, help_html_address(hs.chm_file, topic).c_str(), HH_DISPLAY_TOPIC, 0);
        else if (!hs.winhelp_file.empty())
            WinHelpA(owner, hs.winhelp_file.c_str(), HELP_COMMAND,
                     reinterpret_cast<ULONG_PTR>(help_winhelp_command(topic).c_str()));
    } else {
        if (!hs.chm_file.empty())
            html_help.load()(owner, hs.chm_file.c_str(), HH_DISPLAY_TOPIC, 0);
        else if (!hs.winhelp_file.empty())
            WinHelpA(owner, hs.winhelp_file.c_str(), hs.winhelp_has_contents ? HELP_FINDER : HELP_CONTENTS, 0);
    }
    hs.shown = true;
}

void help_close(void* owner_handle)
{
    // Nothing was opened from this thread since setup or the last close, so the help system is not
    // called at all.
    if (!hs.shown)
        return;
    if (!hs.chm_file.empty())
        html_help.load()(nullptr, nullptr, HH_CLOSE_ALL, 0);
    else if (!hs.winhelp_file.empty())
        WinHelpA(static_cast<HWND>(owner_handle), hs.winhelp_file.c_str(), HELP_QUIT, 0);
    hs.shown = false;
}
