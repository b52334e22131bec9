// The session's event log: time-stamped lines kept for the life of the
// session thread, copied into the session log file (which writes them when it
// records packets) and shown by the event-log window while that is open.
// Everything is per session thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

struct session_log;

struct event_log_store {
    char** entries = nullptr;  // oldest first; each "%Y-%m-%d %H:%M:%S\t" + text
    int32_t count = 0;
    int32_t capacity = 0;      // grows by 64 slots
};

// The calling thread's store.
event_log_store& event_log_entries();

// Where new entries go besides the store: the session's log context (may be
// null) and the open event-log window (a callback, null while none is open).
void event_log_set_session_log(session_log* log);
using event_log_observer = void (*)(const char* entry);
void event_log_set_observer(event_log_observer observer);

// The local time used for the stamps; null restores the system's.
void event_log_set_clock(std::tm (*clock)());

// Adds one entry; the text is copied.
void event_log_add(const char* text);

// The entries at these positions, in the order given, each ended by CR LF;
// positions outside the store are left out.
std::string event_log_copy_text(const int32_t* positions, int32_t count);

// Frees every entry (the end of the session thread).
void event_log_clear();
