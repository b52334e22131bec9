// The terminal's side of the display: what the interpreter marks and arms.
// The paint driver and the timers that act on these marks come with the
// display update; until it is linked nothing is drawn.
#include "foundation/platform.h"
#include "terminal/terminal_internal.h"

void terminal_display_changed(terminal_state* term)
{
    term->output_seen = 1;
}

void terminal_output_seen(terminal_state* term)
{
    terminal_display_changed(term);
    term->cursor_blink_on = 1;
    term->cursor_blink_pending = 0;
    terminal_arm_cursor_blink(term);
}

void terminal_arm_text_blink(terminal_state* term)
{
    if (!term->text_blinks) {
        term->text_blink_phase = 1;
        term->text_blink_pending = 0;
    }
}

void terminal_arm_cursor_blink(terminal_state* term)
{
    if (!term->config.BlinkCur || !term->has_focus) {
        term->cursor_blink_on = 1;
        term->cursor_blink_pending = 0;
    }
}

void terminal_update_display(terminal_state* term)
{
    term->update_pending = 0;
}

void terminal_mark_all_stale(terminal_state* term)
{
    if (!term->display)
        return;
    for (int32_t i = 0; i < term->rows; ++i)
        for (int32_t j = 0; j < term->display[i]->cols; ++j)
            term->display[i]->cells[j].attr |= CELL_STALE;
    terminal_display_changed(term);
}

void terminal_key_pressed(terminal_state* term)
{
    term->bell_head = term->bell_tail = term->bell_count = 0;
    term->bell_overloaded = 0;
}

void terminal_deselect(terminal_state* term)
{
    term->selection_state = SELECTION_NONE;
}

void terminal_visual_bell(terminal_state* term, bool started, uint32_t start_tick)
{
    uint32_t now = platform_tick_count();
    int32_t elapsed = started ? static_cast<int32_t>(now - start_tick) : 0;
    if (elapsed >= 100) {
        term->visual_bell_on = 0;
    } else {
        term->visual_bell_on = 1;
        term->visual_bell_end = now + static_cast<uint32_t>(100 - elapsed);
    }
    terminal_display_changed(term);
}
