// Display update and the terminal's timers: output only marks the display
// and arms a 20 ms timer; the paint driver then draws the runs of cells
// that changed since the last paint through the front end's drawing
// operations. The same timer callback drives text blink, cursor blink and
// the end of the visual bell.
#pragma once

#include <cstdint>

struct terminal_state;
struct screen_line;
struct screen_cell;

void terminal_display_changed(terminal_state* term);
void terminal_arm_update_timer(terminal_state* term);
void terminal_arm_text_blink(terminal_state* term);
void terminal_arm_cursor_blink(terminal_state* term);
void terminal_output_seen(terminal_state* term);
void terminal_key_pressed(terminal_state* term);
void terminal_timer_fired(terminal_state* term, uint32_t now);
// The timer queue's form of terminal_timer_fired (context: the terminal),
// for every timer of the terminal, the visual bell's included.
void terminal_timer_callback(void* context, uint32_t now);
void terminal_update_display(terminal_state* term);
void terminal_draw_changes(terminal_state* term, void* context);
void terminal_mark_all_stale(terminal_state* term);
void terminal_repaint_rect(terminal_state* term, void* context, int32_t left, int32_t top, int32_t right,
                           int32_t bottom, bool immediate);

// The display order of a row (display row = row - view_top): the reordered
// cells, or null when the row is shown as stored. The maps give display
// column by logical column (forward) and back; they stay valid until the
// row is reordered again.
const screen_cell* terminal_bidi_line(terminal_state* term, const screen_line* line, int32_t display_row,
                                      const int32_t** forward, const int32_t** backward);
// The logical column shown at a display column of a display row.
int32_t terminal_display_to_logical_col(const terminal_state* term, int32_t display_row, int32_t col);
// Releases the paint driver's buffers and the reordering cache.
void terminal_display_free(terminal_state* term);
