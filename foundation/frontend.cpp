/*
 * Forwards engine requests to the function table installed on the calling thread. The wrappers
 * fetch their entry, test it and call it, so engine code needs no checks of its own. Requests
 * without a result are dropped when nobody can serve them, while queries return a neutral answer
 * that lets the caller carry on. The table has to be installed on the same thread that makes the
 * calls, since other threads do not see it.
 */
#include "foundation/frontend.h"

namespace {
// One pointer per thread, so no lock is needed. The table itself is not copied: a change to its
// entries shows at the next call.
thread_local const frontend_operations* installed_ops = nullptr;
}

// The previous table is not handed back; a caller that wants to restore it reads
// frontend_installed first.
void frontend_install(const frontend_operations* ops)
{
    installed_ops = ops;
}

const frontend_operations* frontend_installed()
{
    return installed_ops;
}

void frontend_schedule_wakeup(uint32_t due_tick)
{
    // entry() is defined further down, so both tests are written out here.
    if (installed_ops && installed_ops->schedule_wakeup)
        installed_ops->schedule_wakeup(due_tick);
}

namespace {
// Field is deduced as the entry's own function pointer type, so for ring_bell the result is a void
// (*)(int32_t) and the call stays type-checked. A missing table and an empty entry both come out
// as null, which leaves the wrappers a single test.
template <class Field>
Field entry(Field frontend_operations::*field)
{
    return installed_ops ? installed_ops->*field : nullptr;
}
}  // namespace

void frontend_ring_bell(int32_t mode)
{
    if (auto op = entry(&frontend_operations::ring_bell))
        op(mode);
}

void frontend_change_title(const char* title)
{
    if (auto op = entry(&frontend_operations::change_title))
        op(title);
}

void frontend_change_icon_title(const char* title)
{
    if (auto op = entry(&frontend_operations::change_icon_title))
        op(title);
}

// A missing table, a missing entry and an entry that returns null all end as the empty string. The
// text is not copied, so it lives only as long as the entry's owner keeps it.
const char* frontend_current_title(int32_t which)
{
    const char* title = nullptr;
    if (auto op = entry(&frontend_operations::current_title))
        title = op(which);
    return title ? title : "";
}

void frontend_scrollbar_update(int32_t total, int32_t position, int32_t page)
{
    if (auto op = entry(&frontend_operations::scrollbar_update))
        op(total, position, page);
}

// Index and colour values pass through without a range check.
void frontend_palette_entry_changed(int32_t index, int32_t red, int32_t green, int32_t blue)
{
    if (auto op = entry(&frontend_operations::palette_entry_changed))
        op(index, red, green, blue);
}

void frontend_palette_restore()
{
    if (auto op = entry(&frontend_operations::palette_restore))
        op();
}

void frontend_accept_host_resize(int32_t cols, int32_t rows)
{
    if (auto op = entry(&frontend_operations::accept_host_resize))
        op(cols, rows);
}

void frontend_mouse_reporting(int32_t mode)
{
    if (auto op = entry(&frontend_operations::mouse_reporting))
        op(mode);
}

void frontend_minimise_or_restore(bool minimise)
{
    if (auto op = entry(&frontend_operations::minimise_or_restore))
        op(minimise);
}

void frontend_maximise_or_restore(bool maximise)
{
    if (auto op = entry(&frontend_operations::maximise_or_restore))
        op(maximise);
}

void frontend_position_window(int32_t x, int32_t y)
{
    if (auto op = entry(&frontend_operations::position_window))
        op(x, y);
}

void frontend_raise_or_lower(bool raise)
{
    if (auto op = entry(&frontend_operations::raise_or_lower))
        op(raise);
}

void frontend_repaint_window()
{
    if (auto op = entry(&frontend_operations::repaint_window))
        op();
}

bool frontend_is_minimised()
{
    auto op = entry(&frontend_operations::is_minimised);
    return op ? op() : false;
}

// Both pointers must be valid, because the zeros are written before the entry is looked up. An
// entry that leaves an output alone therefore leaves it at 0.
void frontend_window_position(int32_t* x, int32_t* y)
{
    *x = *y = 0;
    if (auto op = entry(&frontend_operations::window_position))
        op(x, y);
}

// Clears its outputs first, as frontend_window_position does.
void frontend_window_pixel_size(int32_t* width, int32_t* height)
{
    *width = *height = 0;
    if (auto op = entry(&frontend_operations::window_pixel_size))
        op(width, height);
}

void* frontend_session_window()
{
    auto op = entry(&frontend_operations::session_window);
    return op ? op() : nullptr;
}

void frontend_connection_closed()
{
    if (auto op = entry(&frontend_operations::connection_closed))
        op();
}

void frontend_connection_error(const char* text)
{
    if (auto op = entry(&frontend_operations::connection_error))
        op(text);
}

void frontend_echo_edit_changed(bool echo, bool edit)
{
    if (auto op = entry(&frontend_operations::echo_edit_changed))
        op(echo, edit);
}

void frontend_input_seen()
{
    if (auto op = entry(&frontend_operations::input_seen))
        op();
}

int32_t frontend_host_output(bool is_stderr, const char* data, int32_t length)
{
    auto op = entry(&frontend_operations::host_output);
    return op ? op(is_stderr, data, length) : 0;
}

void frontend_event_log_add(const char* text)
{
    if (auto op = entry(&frontend_operations::event_log_add))
        op(text);
}

// Only a negative result promises a later callback. Without an entry the answer 0 is final and the
// callback is never called, so the caller must not wait for it or leave the release of context to
// it.
int32_t frontend_ask_log_file_action(const char* file_name, void (*callback)(void* context, int32_t answer),
                                     void* context)
{
    auto op = entry(&frontend_operations::ask_log_file_action);
    return op ? op(file_name, callback, context) : 0;
}

void* frontend_begin_draw()
{
    auto op = entry(&frontend_operations::begin_draw);
    return op ? op() : nullptr;
}

// The context is passed on as it is, even when frontend_begin_draw gave null.
void frontend_end_draw(void* context)
{
    if (auto op = entry(&frontend_operations::end_draw))
        op(context);
}

// The fallback is true because false means a full queue: a caller that repeats refused runs would
// wait for room that no view will ever make.
bool frontend_draw_text(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                        int32_t line_attr)
{
    auto op = entry(&frontend_operations::draw_text);
    return op ? op(context, col, row, text, length, attr, line_attr) : true;
}

// Falls back to true for the same reason as frontend_draw_text.
bool frontend_draw_cursor(void* context, int32_t col, int32_t row, wchar_t* text, int32_t length, uint32_t attr,
                          int32_t line_attr)
{
    auto op = entry(&frontend_operations::draw_cursor);
    return op ? op(context, col, row, text, length, attr, line_attr) : true;
}

// One cell per character keeps column sums moving without a font to measure: ten characters count
// as ten columns.
int32_t frontend_char_cells(void* context, uint32_t c)
{
    auto op = entry(&frontend_operations::char_cells);
    return op ? op(context, c) : 1;
}

void frontend_place_caret(int32_t col, int32_t row)
{
    if (auto op = entry(&frontend_operations::place_caret))
        op(col, row);
}

// Without an entry this returns at once even when wait_for_room is set, as there is nothing to
// wait for.
void frontend_hand_over_draws(void* context, bool wait_for_room)
{
    if (auto op = entry(&frontend_operations::hand_over_draws))
        op(context, wait_for_room);
}

// A fallback of true would hold updates back for good, since no view would ever finish its batch.
bool frontend_view_busy()
{
    auto op = entry(&frontend_operations::view_busy);
    return op ? op() : false;
}

int32_t frontend_caret_blink_time()
{
    // Without a front end the caret blinks at the system's usual rate.
    constexpr int32_t DEFAULT_CARET_BLINK_MS = 500;
    auto op = entry(&frontend_operations::caret_blink_time);
    return op ? op() : DEFAULT_CARET_BLINK_MS;
}

void frontend_copy_to_clipboard(const wchar_t* text, const uint32_t* attrs, int32_t length, bool must_deselect)
{
    if (auto op = entry(&frontend_operations::copy_to_clipboard))
        op(text, attrs, length, must_deselect);
}

void frontend_copy_plain_to_clipboard(const char* bytes, int32_t length, bool must_deselect)
{
    if (auto op = entry(&frontend_operations::copy_plain_to_clipboard))
        op(bytes, length, must_deselect);
}

// Only starts the fetch; the text is picked up by a separate call to frontend_paste_data.
void frontend_start_clipboard_fetch()
{
    if (auto op = entry(&frontend_operations::start_clipboard_fetch))
        op();
}

// The outputs are cleared first, so an entry that has no text may simply return. Both pointers
// must be valid.
void frontend_paste_data(const wchar_t** text, int32_t* length)
{
    *text = nullptr;
    *length = 0;
    if (auto op = entry(&frontend_operations::paste_data))
        op(text, length);
}

// The fallback is 0 and not -1, which would keep the back end waiting for input that nobody
// delivers.
int32_t frontend_login_prompts(prompt_set* set, const unsigned char* input, int32_t length)
{
    auto op = entry(&frontend_operations::login_prompts);
    return op ? op(set, input, length) : 0;
}

void frontend_specials_menu_rebuild()
{
    if (auto op = entry(&frontend_operations::specials_menu_rebuild))
        op();
}

// Ownership passes straight through from the entry to the caller.
char* frontend_pty_mode_text(const char* mode)
{
    auto op = entry(&frontend_operations::pty_mode_text);
    return op ? op(mode) : nullptr;
}

void frontend_modal_window_closed()
{
    if (auto op = entry(&frontend_operations::modal_window_closed))
        op();
}
