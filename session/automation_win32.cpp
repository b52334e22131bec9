#include "session/automation_win32.h"

#include <windows.h>

#include <string>
#include <vector>

#include "session/session_exchange.h"
#include "foundation/frontend.h"
#include "session/engine_win32.h"
#include "terminal/selection.h"

namespace {

thread_local std::vector<wchar_t>* captured = nullptr;

// Takes the copy in place of the clipboard.
void capture_copy(const wchar_t* text, const uint32_t*, int32_t length, bool)
{
    if (captured && text && length > 0)
        captured->assign(text, text + length);
}

std::string to_ansi(const std::vector<wchar_t>& units)
{
    if (units.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, units.data(), int(units.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string text(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, units.data(), int(units.size()), text.data(), n, nullptr, nullptr);
    // The units carry their terminator; the text keeps none of its own.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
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
    session_exchange_put_screen_text(*exchange, to_ansi(text).c_str());
    exchange->text_copied.store(1, std::memory_order_release);
}
