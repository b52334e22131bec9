/*
 * Creates the session log from the session's configuration, links it to the terminal and the event
 * log, and undoes both links before freeing it. Later changes write the log type or file name into
 * that same configuration and then have the log reconfigured from it.
 */
#include "session/logging_win32.h"

#include <algorithm>
#include <cstring>

#include "dialogs/eventlog.h"
#include "session/engine_win32.h"
#include "terminal/logging.h"
#include "terminal/terminal.h"

void session_logging_open()
{
    session_logging_state& l = session_logging();
    session_core_state& s = session_core();
    l.log = session_log_new(nullptr, &s.config);
    terminal_set_session_log(s.term, l.log, session_log_terminal_link());
    event_log_set_session_log(l.log);
}

void session_logging_flush()
{
    if (session_log* log = session_logging().log)
        session_log_flush(log);
}

void session_logging_close()
{
    // The links go first, so that neither the event log nor a terminal that still exists is left
    // pointing at a freed log.
    session_logging_state& l = session_logging();
    event_log_set_session_log(nullptr);
    if (terminal_state* term = session_core().term)
        terminal_set_session_log(term, nullptr, nullptr);
    if (l.log) {
        session_log_free(l.log);
        l.log = nullptr;
    }
}

void start_session_logging()
{
    session_config& c = session_core().config;
    c.LogType = LOGTYPE_ASCII;
    session_log_reconfigure(session_logging().log, &c);
}

void stop_session_logging()
{
    session_config& c = session_core().config;
    c.LogType = LOGTYPE_NONE;
    session_log_reconfigure(session_logging().log, &c);
}

void session_apply_log_file_name()
{
    session_core_state& s = session_core();
    const char* name = s.exchange ? s.exchange->log_file_name.load(std::memory_order_acquire) : nullptr;
    if (!name)
        return;
    session_config& c = s.config;
    // A name too long for the path field is cut, with one byte kept for the terminator.
    size_t n = std::min(std::strlen(name), sizeof c.LogFileName.path - 1);
    std::memcpy(c.LogFileName.path, name, n);
    c.LogFileName.path[n] = '\0';
    session_log_reconfigure(session_logging().log, &c);
}
