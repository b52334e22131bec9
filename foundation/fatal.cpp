/*
 * Raises session_fatal for the calling thread and holds one parked exception per thread until the
 * session loop raises it again.
 */
#include "foundation/fatal.h"

#include <string>

namespace {
thread_local std::exception_ptr parked_fatal;
}

void frontend_fatal_error_modal(const char* text)
{
    throw session_fatal(fatal_kind::fatal, text ? text : "");
}

void frontend_command_line_error(const char* text)
{
    throw session_fatal(fatal_kind::command_line, text ? text : "");
}

void engine_assertion_failed(const char* module, const char* condition)
{
    throw session_fatal(fatal_kind::fatal,
                        std::string("Assertion failed in ") + module + ": " + condition);
}

// A null argument empties the slot, as fatal_run_session does at its end.
void fatal_park(std::exception_ptr pending)
{
    // The first condition wins: later ones are consequences of it.
    if (!pending || !parked_fatal)
        parked_fatal = pending;
}

bool fatal_pending()
{
    return parked_fatal != nullptr;
}

void fatal_rethrow_pending()
{
    if (parked_fatal) {
        std::exception_ptr pending = parked_fatal;
        // Emptied before the throw, which does not return; otherwise the same condition would be
        // raised twice.
        parked_fatal = nullptr;
        std::rethrow_exception(pending);
    }
}
