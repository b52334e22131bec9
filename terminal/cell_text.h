// Character translation shared by the paint driver and the copy.
#pragma once

#include "foundation/config/charsets.h"
#include "terminal/terminal.h"

// A cell's character as text: the terminal's own pages through the
// session's tables (line drawing through the xterm table unless
// `raw_line_drawing`), then the OEM and font pages to Unicode.
uint32_t terminal_translate_char(const terminal_state* term, uint32_t c, bool raw_line_drawing);
