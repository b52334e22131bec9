// What the interpreter asks of the selection and the visual bell; the
// paint driver and its timers are in display.cpp.
#include "foundation/platform.h"
#include "foundation/timers.h"
#include "terminal/display.h"
#include "terminal/selection.h"
#include "terminal/terminal_internal.h"

void terminal_deselect(terminal_state* term)
{
    terminal_clear_selection(term);
    terminal_display_changed(term);
}

namespace {
constexpr int32_t VISUAL_BELL_MS = 100;
}

void terminal_visual_bell(terminal_state* term, bool started, uint32_t start_tick)
{
    uint32_t now = platform_tick_count();
    int32_t elapsed = started ? static_cast<int32_t>(now - start_tick) : 0;
    if (elapsed >= VISUAL_BELL_MS) {
        term->timers.visual_bell_on = 0;
    } else {
        // The display timer clears it when the rest of the flash is over.
        term->timers.visual_bell_on = 1;
        term->timers.visual_bell_end = timer_schedule(VISUAL_BELL_MS - elapsed, terminal_timer_callback, term);
    }
    terminal_display_changed(term);
}
