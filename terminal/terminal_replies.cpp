// Answers to the host and the cursor-key sequences of the key translation.
#include <cstdio>
#include <vector>

#include "terminal/terminal_internal.h"

// Replies to the host leave through the line discipline in the order they arose: text the parser
// has queued goes out in one piece before a direct reply or a notice of changed modes. The queue
// is emptied even when no line discipline is there to take the text. The key translation gets its
// cursor-key sequences written to its own buffer and sends nothing here.
void terminal_send_answerbacks(terminal_state* term)
{
    byte_queue& pending = term->parser.answerbacks;
    const int32_t length = byte_queue_size(&pending);
    if (length == 0)
        return;
    std::vector<char> text(static_cast<size_t>(length));
    byte_queue_peek(&pending, text.data(), length);
    byte_queue_consume(&pending, length);
    if (term->links.ldisc_ops && term->links.ldisc_ops->send_codepage)
        term->links.ldisc_ops->send_codepage(term->links.ldisc, 0, text.data(), length, false);
}

void terminal_send_reply(terminal_state* term, const char* data, int32_t length)
{
    // An empty send would ask the line discipline to re-read the modes.
    if (length <= 0 || !term->links.ldisc_ops || !term->links.ldisc_ops->send)
        return;
    terminal_send_answerbacks(term);
    term->links.ldisc_ops->send(term->links.ldisc, data, length, false);
}

void terminal_line_modes_changed(terminal_state* term)
{
    terminal_send_answerbacks(term);
    if (term->links.ldisc_ops)
        term->links.ldisc_ops->send(term->links.ldisc, nullptr, 0, false);
}

void terminal_send_identify(terminal_state* term)
{
    int32_t length = 0;
    while (length < IDENTIFY_REPLY_MAX && term->parser.identify_reply[length])
        ++length;
    terminal_send_reply(term, term->parser.identify_reply, length);
}

int32_t terminal_cursor_key_sequence(char* buffer, terminal_state* term, char key, int32_t modifiers)
{
    // The longest form is three characters and the terminating zero, which is why the buffer needs
    // room for 4.
    if (term->modes.vt52_mode)
        return std::snprintf(buffer, 4, "\033%c", key);
    bool application = term->modes.app_cursor_keys && !term->config.NoApplicationCursors;
    // A modifier flips the form: with application mode on, plain Up gives ESC O A and modified Up
    // gives ESC [ A.
    if (modifiers != 0)
        application = !application;
    return std::snprintf(buffer, 4, application ? "\033O%c" : "\033[%c", key);
}
