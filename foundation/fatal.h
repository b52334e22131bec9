// Ending one session on a fatal condition.
//
// A fatal condition ("Out of memory!", a broken internal invariant, a fatal
// connection error) or a command-line error ends only the session thread it
// happens on; the process and the other sessions go on. The condition is
// raised as one exception type, `session_fatal`, which is caught at the top of
// the session thread (where the session's message box is shown) and at every
// boundary with Win32 (window procedures, callbacks), so that it never unwinds
// through a system frame. A boundary parks the exception with
// `fatal_guard_boundary` and the session loop re-raises it with
// `fatal_rethrow_pending` once the system call has returned.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

enum class fatal_kind {
    fatal,         // "%s Fatal Error"
    command_line,  // "%.70s Command Line Error"
};

class session_fatal : public std::runtime_error {
public:
    session_fatal(fatal_kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    fatal_kind kind() const noexcept { return kind_; }
    std::string text() const { return what(); }

private:
    fatal_kind kind_;
};

// Ends the calling session thread with a fatal error.
[[noreturn]] void frontend_fatal_error_modal(const char* text);
// Ends the calling session thread with a command-line error.
[[noreturn]] void frontend_command_line_error(const char* text);

// Reports a broken internal invariant of an engine module. Such a condition is
// a programming error that no input may reach; it ends the session like any
// other fatal condition, naming the module and the condition.
[[noreturn]] void engine_assertion_failed(const char* module, const char* condition);

#define ENGINE_ASSERT(module, condition) \
    ((condition) ? (void)0 : engine_assertion_failed(module, #condition))

// Runs `body` at a Win32 boundary. A session_fatal (or an allocation failure
// from the C++ library, which becomes "Out of memory!") is parked for the
// session loop and `fallback` is returned instead.
void fatal_park(std::exception_ptr pending);
bool fatal_pending();
// Re-raises a parked condition on the session thread, outside any system frame.
void fatal_rethrow_pending();

template <class Body, class Result>
Result fatal_guard_boundary(Body&& body, Result fallback) noexcept
{
    try {
        return std::forward<Body>(body)();
    } catch (const session_fatal&) {
        fatal_park(std::current_exception());
    } catch (const std::bad_alloc&) {
        fatal_park(std::make_exception_ptr(session_fatal(fatal_kind::fatal, "Out of memory!")));
    }
    return fallback;
}

template <class Body>
void fatal_guard_boundary(Body&& body) noexcept
{
    fatal_guard_boundary([&] { std::forward<Body>(body)(); return 0; }, 0);
}

// The top of a session thread: runs `body` and returns the condition that
// ended it, if any (the caller shows it). Allocation failures of the C++
// library count as "Out of memory!".
struct fatal_outcome {
    bool ended_by_fatal = false;
    fatal_kind kind = fatal_kind::fatal;
    std::string text;
};

template <class Body>
fatal_outcome fatal_run_session(Body&& body) noexcept
{
    fatal_outcome outcome;
    try {
        std::forward<Body>(body)();
        fatal_rethrow_pending();
    } catch (const session_fatal& e) {
        outcome = {true, e.kind(), e.text()};
    } catch (const std::bad_alloc&) {
        outcome = {true, fatal_kind::fatal, "Out of memory!"};
    }
    fatal_park(nullptr);
    return outcome;
}
