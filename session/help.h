// Help from files beside the executable: a compiled HTML Help file, or a
// WinHelp file with an optional contents file. A topic is one text,
// "winhelp-topic:html-page".
#pragma once

#include <string>

// `exe_path` with its file name replaced by `name`.
std::string help_file_beside(const std::string& exe_path, const char* name);
// The HTML Help address of a topic inside `chm_file`.
std::string help_html_address(const std::string& chm_file, const char* topic);
// The WinHelp macro that jumps to a topic.
std::string help_winhelp_command(const char* topic);

// Whether the file can be opened for reading (Win32).
bool file_readable(const std::string& path);
// The running program's file (Win32; empty when it cannot be told).
std::string program_file_path();

// Session start and end on the calling thread: look for the files (and
// install the thread's help for the settings dialog), and forget them.
void help_setup();
void help_shutdown();
bool help_files_available();
// Opens the topic, or the whole help for null; closes help opened here.
void help_open(void* owner, const char* topic);
void help_close(void* owner);
