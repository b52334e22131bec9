// Paste: clipboard text typed into the session through the line
// discipline, long texts one line at a time so that the host keeps up.
#pragma once

struct terminal_state;

void terminal_paste_clipboard(terminal_state* term);
// After every message of the session loop: the next line, unless holding.
void terminal_paste_step(terminal_state* term);
// A typed key cancels a paste in progress.
void terminal_paste_discard(terminal_state* term);
