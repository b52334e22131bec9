// Printer pass-through (see printer.h).
#include "terminal/printer.h"

#include <vector>

#include "terminal/terminal.h"

namespace {

thread_local const print_sink_ops* sink = nullptr;

// The last bytes stay queued so that a closing sequence never reaches the
// paper before it is recognised.
constexpr int32_t HELD_BACK = 5;

// How much of the closing CSI 4 i a pass-through has seen.
enum : int32_t {
    END_NONE = 0,
    END_ESC = 1,  // ESC
    END_CSI = 2,  // ESC [ or the 8-bit CSI
    END_FOUR = 3,
    END_SEEN = 4,
};

void job_write(terminal_state* term, const unsigned char* data, int32_t length)
{
    if (term->printer.job && sink && length > 0)
        sink->job_write(term->printer.job, data, length);
}

void finish(terminal_state* term, int32_t terminator_length)
{
    if (!term->printer.printing && !term->printer.printing_only)
        return;
    terminal_flush_printer(term);
    int32_t remaining = byte_queue_size(&term->printer.queue);
    std::vector<unsigned char> rest(remaining);
    if (remaining)
        byte_queue_peek(&term->printer.queue, rest.data(), remaining);
    byte_queue_clear(&term->printer.queue);
    // Only the closing sequence itself is held from the printer: data before
    // it, an ESC of the host's own included, is printed.
    int32_t keep = remaining - terminator_length;
    job_write(term, rest.data(), keep > 0 ? keep : 0);
    if (term->printer.job && sink)
        sink->job_end(term->printer.job);
    term->printer.job = nullptr;
    term->printer.printing = term->printer.printing_only = 0;
    term->printer.end_match = END_NONE;
}

// Length of the CSI 4 i or CSI ? 4 i that ends the queued bytes, 0 if none.
int32_t terminator_at_end(const std::vector<unsigned char>& q)
{
    int32_t n = static_cast<int32_t>(q.size());
    if (n < 3 || q[n - 1] != 'i' || q[n - 2] != '4')
        return 0;
    int32_t i = n - 3;
    if (q[i] == '?') {
        if (--i < 0)
            return 0;
    }
    if (q[i] == 0x9B)
        return n - i;
    if (q[i] == '[' && i > 0 && q[i - 1] == 0x1B)
        return n - i + 1;
    return 0;
}

}  // namespace

void print_sink_install(const print_sink_ops* ops)
{
    sink = ops;
}

void terminal_open_printer(terminal_state* term)
{
    byte_queue_clear(&term->printer.queue);
    term->printer.job = sink ? sink->job_start(term->config.Printer) : nullptr;
}

void terminal_flush_printer(terminal_state* term)
{
    while (byte_queue_size(&term->printer.queue) > HELD_BACK) {
        const unsigned char* bytes;
        int32_t length;
        byte_queue_first_block(&term->printer.queue, &bytes, &length);
        int32_t room = byte_queue_size(&term->printer.queue) - HELD_BACK;
        if (length > room)
            length = room;
        job_write(term, bytes, length);
        byte_queue_consume(&term->printer.queue, length);
    }
}

void terminal_finish_printing(terminal_state* term)
{
    finish(term, 0);
}

void terminal_start_printing(terminal_state* term, bool copy_mode)
{
    if (!term->config.Printer[0])
        return;
    term->printer.printing = 1;
    term->printer.printing_only = copy_mode ? 0 : 1;
    term->printer.end_match = END_NONE;
    terminal_open_printer(term);
}

bool terminal_printer_take_byte(terminal_state* term, unsigned char c)
{
    if (!term->printer.printing)
        return false;
    byte_queue_add(&term->printer.queue, &c, 1);
    if (!term->printer.printing_only)
        return false;
    int32_t& match = term->printer.end_match;
    if (c == 0x1B)
        match = END_ESC;
    else if (c == 0x9B)
        match = END_CSI;
    else if (match == END_ESC && c == '[')
        match = END_CSI;
    else if (match == END_CSI && c == '4')
        match = END_FOUR;
    else if (match == END_FOUR && c == 'i')
        match = END_SEEN;
    else
        match = END_NONE;
    if (match == END_SEEN)
        terminal_printer_end_sequence(term);
    return true;
}

void terminal_printer_end_sequence(terminal_state* term)
{
    if (!term->printer.printing)
        return;
    std::vector<unsigned char> queued(byte_queue_size(&term->printer.queue));
    if (!queued.empty())
        byte_queue_peek(&term->printer.queue, queued.data(), static_cast<int32_t>(queued.size()));
    finish(term, terminator_at_end(queued));
}
