// The runner's host on a real terminal and line discipline.
#pragma once

#include <cstdint>

#include "session/minilang.h"

struct terminal_state;
struct line_discipline;

// Where the session keeps its terminal, line discipline and keyboard code
// page; read at every call, so the host follows a terminal made later or a
// line discipline that went away.
struct script_terminal_binding {
    terminal_state* const* term;
    line_discipline* const* ldisc;
    const int32_t* keyboard_codepage;
};

// The host table for `binding` (which must outlive it).
script_host script_terminal_host(const script_terminal_binding* binding);

// Appends the UTF-8 form of cell character `chr` to `out` (room `size`,
// NUL kept); returns the new length. Character pages give their byte.
int32_t script_append_cell_char(uint32_t chr, char* out, int32_t length, int32_t size);
