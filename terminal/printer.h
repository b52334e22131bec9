// Printer pass-through: bytes the host sends between CSI 5 i (or CSI ? 5 i)
// and CSI 4 i go to a raw print job on the printer of the "Printer" setting.
// The print job itself belongs to the session engine, reached through the
// print sink installed for the session thread.
#pragma once

#include <cstdint>

struct terminal_state;

struct print_sink_ops {
    void* (*job_start)(const char* printer);  // null when the job cannot be started
    void (*job_write)(void* job, const void* data, int32_t length);
    void (*job_end)(void* job);
};

// The calling thread's print sink (null removes it: no job can start).
void print_sink_install(const print_sink_ops* ops);

void terminal_open_printer(terminal_state* term);
void terminal_flush_printer(terminal_state* term);
// Ends a pass-through or copy, printing everything still held.
void terminal_finish_printing(terminal_state* term);

// CSI 5 i (copy_mode 0) or CSI ? 5 i (copy_mode 1); ignored without a printer.
void terminal_start_printing(terminal_state* term, bool copy_mode);
// The interpreter hands every byte here first while `printing` is set.
// Returns true when the byte goes no further (pass-through without display).
bool terminal_printer_take_byte(terminal_state* term, unsigned char c);
// CSI 4 i or CSI ? 4 i seen by the interpreter in copy mode: the sequence,
// already queued, is dropped and the job ends.
void terminal_printer_end_sequence(terminal_state* term);
