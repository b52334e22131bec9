#include "dialogs/eventlog.h"

#include <cstring>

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

void event_log_add(const char* text)
{
    if (!text)
        text = "";
    event_log_thread& s = event_log_state;
    if (s.log)
        session_log_event_line(s.log, text);
    event_log_store& store = s.store;
    if (store.count >= store.capacity) {
        store.entries = static_cast<char**>(
            checked_realloc(store.entries, size_t(store.capacity) + 64, sizeof(char*)));
        store.capacity += 64;
    }
    std::tm local = s.clock ? s.clock() : system_local_time();
    char stamp[40];
    size_t stamp_length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S\t", &local);
    size_t text_length = std::strlen(text);
    char* entry = static_cast<char*>(checked_alloc(stamp_length + text_length + 1, 1));
    std::memcpy(entry, stamp, stamp_length);
    std::memcpy(entry + stamp_length, text, text_length + 1);
    store.entries[store.count++] = entry;
    if (s.observer)
        s.observer(entry);
}

std::string event_log_copy_text(const int32_t* positions, int32_t count)
{
    const event_log_store& store = event_log_state.store;
    std::string text;
    for (int32_t i = 0; i < count; i++) {
        if (positions[i] < 0 || positions[i] >= store.count)
            continue;
        text += store.entries[positions[i]];
        text += "\r\n";
    }
    return text;
}

void event_log_clear()
{
    event_log_store& store = event_log_state.store;
    for (int32_t i = 0; i < store.count; i++)
        checked_free(store.entries[i]);
    checked_free(store.entries);
    store = event_log_store{};
}
