#include "dialogs/eventlog.h"

#include <cstring>
#include <string>

#include "foundation/misc.h"
#include "terminal/logging.h"

namespace {

struct event_log_thread {
    event_log_store store;
    session_log* log = nullptr;
    event_log_observer observer = nullptr;
    std::tm (*clock)() = nullptr;
};

thread_local event_log_thread event_log_state;

std::tm system_local_time()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    return local;
}

// An entry is one line: line breaks and the other controls in its text
// (server messages, names, error texts) are written as escapes, so that
// no text can end the entry and start one that looks like the program's
// own, in the window or in the session log. A tab stays, since entries
// lay out their columns with it (the window has tab stops); so do bytes
// from 0x80 on, characters of the text's own character set.
std::string escaped_text(const char* text)
{
    std::string out;
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 0x20 && c != 0x7F) || c == '\t') {
            out.push_back(static_cast<char>(c));
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

char* stamped_entry(const event_log_thread& s, const char* text)
{
    std::tm local = s.clock ? s.clock() : system_local_time();
    char stamp[40];
    size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\t", &local);
    size_t text_length = std::strlen(text);
    char* entry = static_cast<char*>(checked_alloc(stamp_length + text_length + 1, 1));
    std::memcpy(entry, stamp, stamp_length);
    std::memcpy(entry + stamp_length, text, text_length + 1);
    return entry;
}

// Once the latest entries reach twice their bound, drops the older half of
// them at once and puts the running count of dropped entries in the one
// entry that stands for them all.
void drop_older_entries(event_log_thread& s)
{
    event_log_store& store = s.store;
    const int32_t marker = EVENT_LOG_FIRST_KEPT;
    const int32_t latest_start = store.dropped > 0 ? marker + 1 : marker;
    const int32_t latest = store.count - latest_start;
    if (latest < 2 * EVENT_LOG_LATEST_KEPT)
        return;
    const int32_t drop = latest - EVENT_LOG_LATEST_KEPT;
    for (int32_t i = latest_start; i < latest_start + drop; i++)
        checked_free(store.entries[i]);
    if (store.dropped > 0)
        checked_free(store.entries[marker]);
    store.dropped += drop;
    std::memmove(store.entries + marker + 1, store.entries + latest_start + drop,
                 sizeof(char*) * size_t(EVENT_LOG_LATEST_KEPT));
    store.count = marker + 1 + EVENT_LOG_LATEST_KEPT;
    char* text = format_string("(%lld entries dropped here: the event log keeps the first %d and the latest)",
                               static_cast<long long>(store.dropped), EVENT_LOG_FIRST_KEPT);
    store.entries[marker] = stamped_entry(s, text);
    checked_free(text);
}

}  // namespace

event_log_store& event_log_entries()
{
    return event_log_state.store;
}

void event_log_set_session_log(session_log* log)
{
    event_log_state.log = log;
}

void event_log_set_observer(event_log_observer observer)
{
    event_log_state.observer = observer;
}

void event_log_set_clock(std::tm (*clock)())
{
    event_log_state.clock = clock;
}

void event_log_add(const char* raw_text)
{
    const std::string safe = escaped_text(raw_text ? raw_text : "");
    const char* text = safe.c_str();
    event_log_thread& s = event_log_state;
    if (s.log)
        session_log_event_line(s.log, text);
    event_log_store& store = s.store;
    if (store.count >= store.capacity) {
        store.entries = static_cast<char**>(
            checked_realloc(store.entries, size_t(store.capacity) + 64, sizeof(char*)));
        store.capacity += 64;
    }
    char* entry = stamped_entry(s, text);
    store.entries[store.count++] = entry;
    drop_older_entries(s);
    if (s.observer)
        s.observer(entry);
}

void event_log_clear()
{
    event_log_store& store = event_log_state.store;
    for (int32_t i = 0; i < store.count; i++)
        checked_free(store.entries[i]);
    checked_free(store.entries);
    store = event_log_store{};
}
