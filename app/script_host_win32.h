// The script host: VBScript programs run on the user-interface thread
// through the Active Scripting interfaces, one new engine per run, with the
// application's automation object as the global name "MyObject".
#pragma once

#include <string>

// Runs `text` (8-bit text of the system code page) as a VBScript program to
// its end. A run starts bound to the active session document; a second run
// on the same document while one waits is refused with a message.
void script_host_run(const std::string& text);
