// The help viewer as the foundation sees it. The session engine installs the
// real help for its thread; until it does (and in tests that install none),
// no help is available and nothing is shown.
#pragma once

struct help_operations {
    bool (*available)();
    void (*show)(const char* topic);
    // Closes the help windows this thread opened.
    void (*close)();
};

// Installs the calling thread's help (null removes it). The table must
// outlive its use on the thread.
void help_install(const help_operations* ops);

// Whether a help file can be opened.
bool help_available();
// Opens the topic ("file-part:anchor"), when help is available.
void help_show(const char* topic);
// Closes what help_show opened on this thread.
void help_close_all();
