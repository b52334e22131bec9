// The session's event log: time-stamped lines kept for the life of the
// session thread, copied into the session log file (which writes them when it
// records packets) and shown by the event-log window while that is open.
// Everything is per session thread.
#pragma once

#include <cstdint>
#include <ctime>

struct session_log;

struct event_log_store {
    char** entries = nullptr;  // oldest first; each "%Y-%m-%d %H:%M:%S\t" + text
    int32_t count = 0;
    int32_t capacity = 0;      // grows by 64 slots
    int64_t dropped = 0;       // entries left out between the first and the latest
};

// The store is bounded, so that a peer that makes the session log events
// without end cannot exhaust memory: it keeps the first entries and at least
// the latest EVENT_LOG_LATEST_KEPT, and in their place one entry (at index
// EVENT_LOG_FIRST_KEPT) that says how many were dropped. Once the latest
// reach twice that number, the older half of them is dropped at once, so an
// entry costs constant time on average. Every entry still reaches the session
// log and the open window.
constexpr int32_t EVENT_LOG_FIRST_KEPT = 200;
constexpr int32_t EVENT_LOG_LATEST_KEPT = 2000;

// The calling thread's store.
event_log_store& event_log_entries();

// Where new entries go besides the store: the session's log context (may be
// null) and the open event-log window (a callback, null while none is open).
void event_log_set_session_log(session_log* log);
using event_log_observer = void (*)(const char* entry);
void event_log_set_observer(event_log_observer observer);

// The local time used for the stamps; null restores the system's.
void event_log_set_clock(std::tm (*clock)());

// Adds one entry; the text is copied, with its line breaks and the other
// controls but tab (C0 and DEL) written as \r, \n and \xNN.
void event_log_add(const char* text);

// Frees every entry (the end of the session thread).
void event_log_clear();
