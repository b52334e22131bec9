// The terminal modes of a pseudo-terminal request: the walker over the
// "TerminalModes" setting (shared by both protocol versions), the SSH-2
// encoder, and the parsers of a mode's value text.
#pragma once

#include <cstdint>

struct ssh_connection;
class wire_writer;

using terminal_mode_writer = void (*)(void* context, const char* name, const char* value);

// For each entry, in order: its value (asked of the terminal for the flag
// 'A', else the text after the flag) and, when there is one, the writer.
void ssh_walk_terminal_modes(ssh_connection* ssh, const char* modes, terminal_mode_writer writer, void* context);

// Appends opcode and value of a named mode to an SSH-2 modes string (the
// context is its wire_writer); a name not in the table is skipped.
void ssh2_encode_terminal_mode(void* context, const char* name, const char* value);

// The same for an SSH-1 pty request, whose values are one byte.
void ssh1_encode_terminal_mode(void* context, const char* name, const char* value);
// 0 to 255: empty gives 255, caret notation its byte, else the first byte.
uint32_t terminal_mode_char_value(const char* text);
// yes/on/true/+ give 1, no/off/false/- 0 (any case), else the decimal
// value's truth.
uint32_t terminal_mode_bool_value(const char* text);
