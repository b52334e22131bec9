/*
 * Collects the terminal's whole text for a script by borrowing the ordinary copy path: the
 * clipboard operation is swapped for one that fills a local vector, the copy runs, and the
 * installed table goes back before the text reaches the exchange block.
 */
#include "session/automation_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "session/session_exchange.h"
#include "foundation/frontend.h"
#include "foundation/platform_helpers_win32.h"
#include "session/engine_win32.h"
#include "terminal/selection.h"

namespace {

// Non-null only while the redirected copy runs, since it points at a local of the caller.
thread_local std::vector<wchar_t>* captured = nullptr;

// Takes the copy in place of the clipboard.
void capture_copy(const wchar_t* text, const uint32_t*, int32_t length, bool)
{
    if (captured && text && length > 0)
        captured->assign(text, text + length);
}

}  // namespace

void session_copy_all_for_script()
{
    SessionExchange* exchange = session_core().exchange;
    terminal_state* term = session_core().term;
    if (!exchange)
        return;
    std::vector<wchar_t> text;
    if (term) {
        const frontend_operations* installed = frontend_installed();
        frontend_operations redirected = installed ? *installed : frontend_operations{};
        redirected.copy_to_clipboard = capture_copy;
        captured = &text;
        frontend_install(&redirected);
        try {
            terminal_copy_whole_buffer(term);
        } catch (...) {
            frontend_install(installed);
            captured = nullptr;
            throw;
        }
        frontend_install(installed);
        captured = nullptr;
    }
    // The copy carries its terminator; the text keeps none of its own.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    session_exchange_put_screen_text(*exchange, ansi_from_wide(text.data(), text.size()).c_str());
    // The release store comes last, so a reader that acquires the 1 also sees the finished text,
    // which is empty without a terminal.
    exchange->text_copied.store(1, std::memory_order_release);
}
