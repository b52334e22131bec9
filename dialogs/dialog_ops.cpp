/*
 * Connects control handlers to whatever renderer shows the dialog. Events enter through
 * dialog_call_handler, which runs the control's handler; the handler then reads and writes
 * controls through thin calls that forward to the operations table in dialog_state. That state
 * also carries the handler nesting depth, the edit boxes still to be checked, the colour request,
 * the end result and per-control private buffers. dialog_state_init must come before the other
 * calls, and dialog_state_free releases the buffers.
 */
#include "dialogs/dialog_ops.h"

#include <algorithm>

#include "foundation/fatal.h"
#include "foundation/misc.h"

namespace {

// Events a handler's own doing raises: a changed control reports its new
// value, and a message box it shows takes the focus from the box it checks.
bool is_echo_event(int32_t event)
{
    // Refresh, action and colour events are not in this list, so they reach a handler even while
    // another one is running.
    return event == HANDLER_EVENT_VALUE_CHANGED || event == HANDLER_EVENT_SELECTION_CHANGED ||
           event == HANDLER_EVENT_CHECK;
}

// Counts running handlers for the length of a scope. It is a depth and not a flag because a
// handler can refresh another control, and the inner return must not end the outer one's
// protection. Copying is disabled because a copy would decrement without having incremented.
struct handler_running {
    explicit handler_running(dialog_state* state) : state_(state) { ++state_->handler_depth; }
    ~handler_running() { --state_->handler_depth; }
    handler_running(const handler_running&) = delete;
    handler_running& operator=(const handler_running&) = delete;

private:
    dialog_state* state_;
};

}  // namespace

void dialog_state_init(dialog_state* state, dialog_operations* ops, void* data)
{
    // Releases buffers left from an earlier use, so a state can be initialised again. The state
    // must therefore already be a constructed object with valid containers.
    dialog_state_free(state);
    state->ops = ops;
    state->data = data;
    state->colour_wanted = 0;
    state->colour_red = state->colour_green = state->colour_blue = 0;
    state->colour_ok = 0;
    state->ended = 0;
    state->end_result = 0;
    state->fixed_pitch_only = 1;
    state->handler_depth = 0;
    state->unsettled.clear();
    state->refused = nullptr;
}

// May be called repeatedly, since the map is empty after the first call. The operations table and
// the edited data are not freed.
void dialog_state_free(dialog_state* state)
{
    // Private buffers hold what the user typed, passwords among it.
    for (auto& [control, entry] : state->private_data) {
        if (!entry.needs_free)
            continue;
        // Wiping needs the size recorded by dialog_private_alloc and has to happen before the
        // memory is given back.
        memory_wipe(entry.data, entry.size);
        checked_free(entry.data);
    }
    state->private_data.clear();
    state->unsettled.clear();
}

// When a refresh handler sets an edit text and the renderer reports the change, the depth is 1 and
// the report is dropped. Otherwise the handler could store values back while it is still filling
// its controls.
void dialog_call_handler(dialog_state* state, dialog_control* control, int32_t event)
{
    if (!control->generic.handler)
        return;
    if (state->handler_depth > 0 && is_echo_event(event))
        return;
    // Raised after the echo test, since raising it earlier would make every event look nested.
    handler_running running(state);
    control->generic.handler(control, state, state->data, event);
}

void dialog_set_radio(dialog_control* control, dialog_state* state, int32_t which)
{
    state->ops->set_radio(state, control, which);
}

int32_t dialog_get_radio(dialog_control* control, dialog_state* state)
{
    return state->ops->get_radio(state, control);
}

void dialog_set_check(dialog_control* control, dialog_state* state, bool on)
{
    state->ops->set_check(state, control, on);
}

bool dialog_get_check(dialog_control* control, dialog_state* state)
{
    return state->ops->get_check(state, control);
}

void dialog_set_edit_text(dialog_control* control, dialog_state* state, const char* text)
{
    state->ops->set_edit_text(state, control, text);
}

// The size goes along with the buffer so that the renderer knows how much room there is.
void dialog_get_edit_text(dialog_control* control, dialog_state* state, char* buffer, size_t size)
{
    state->ops->get_edit_text(state, control, buffer, size);
}

void dialog_change_label(dialog_control* control, dialog_state* state, const char* text)
{
    state->ops->change_label(state, control, text);
}

void dialog_list_clear(dialog_control* control, dialog_state* state)
{
    state->ops->list_clear(state, control);
}

void dialog_list_delete(dialog_control* control, dialog_state* state, int32_t index)
{
    state->ops->list_delete(state, control, index);
}

void dialog_list_append(dialog_control* control, dialog_state* state, const char* text)
{
    state->ops->list_append(state, control, text);
}

void dialog_list_append_with_id(dialog_control* control, dialog_state* state, const char* text, int32_t id)
{
    state->ops->list_append_with_id(state, control, text, id);
}

int32_t dialog_list_item_id(dialog_control* control, dialog_state* state, int32_t index)
{
    return state->ops->list_item_id(state, control, index);
}

int32_t dialog_list_selected_index(dialog_control* control, dialog_state* state)
{
    return state->ops->list_selected_index(state, control);
}

bool dialog_list_is_selected(dialog_control* control, dialog_state* state, int32_t index)
{
    return state->ops->list_is_selected(state, control, index);
}

void dialog_list_select(dialog_control* control, dialog_state* state, int32_t index)
{
    state->ops->list_select(state, control, index);
}

void dialog_begin_update(dialog_control* control, dialog_state* state)
{
    state->ops->begin_update(state, control);
}

void dialog_end_update(dialog_control* control, dialog_state* state)
{
    state->ops->end_update(state, control);
}

void dialog_set_file(dialog_control* control, dialog_state* state, const file_path& path)
{
    state->ops->set_file(state, control, path);
}

file_path dialog_get_file(dialog_control* control, dialog_state* state)
{
    return state->ops->get_file(state, control);
}

void dialog_set_font(dialog_control* control, dialog_state* state, const font_setting& font)
{
    state->ops->set_font(state, control, font);
}

font_setting dialog_get_font(dialog_control* control, dialog_state* state)
{
    return state->ops->get_font(state, control);
}

void dialog_focus_control(dialog_control* control, dialog_state* state)
{
    state->ops->focus_control(state, control);
}

// With a control, runs its handler directly; with null, asks the renderer to refresh the whole
// dialog. Refresh is no echo event, so this also works from inside a handler.
void dialog_refresh_controls(dialog_control* control, dialog_state* state)
{
    if (control)
        dialog_call_handler(state, control, HANDLER_EVENT_REFRESH);
    else
        state->ops->refresh_all(state);
}

void dialog_beep(dialog_state* state)
{
    state->ops->beep(state);
}

void dialog_show_error(dialog_state* state, const char* text)
{
    state->ops->show_error(state, text);
}

// Only records the outcome, so the calling handler carries on normally. A second call replaces the
// result.
void dialog_finish(dialog_state* state, int32_t result)
{
    state->ended = 1;
    state->end_result = result;
}

// Keeps each box at most once, in the order first marked: marking A, B and A again leaves A, B.
// Clearing a box that is not listed does nothing.
void dialog_mark_unsettled(dialog_control* control, dialog_state* state, bool unsettled)
{
    auto& boxes = state->unsettled;
    auto at = std::find(boxes.begin(), boxes.end(), control);
    if (unsettled && at == boxes.end())
        boxes.push_back(control);
    else if (!unsettled && at != boxes.end())
        boxes.erase(at);
}

// Called by a handler that rejects its text during a check. The first refusal is kept, so later
// ones do not replace the box that gets reported.
void dialog_refuse_value(dialog_control* control, dialog_state* state)
{
    if (!state->refused)
        state->refused = control;
}

// Asks the unsettled boxes in order until one refuses, and returns that box, or null when none
// did. With A, B and C listed and B refusing, A and B leave the list, B is returned and C stays
// for the next call.
dialog_control* dialog_check_values(dialog_state* state)
{
    // One refusal is said at a time: the boxes after it wait for the next check.
    state->refused = nullptr;
    while (!state->unsettled.empty() && !state->refused) {
        dialog_control* box = state->unsettled.front();
        // Asked for (by OK's handler, say), not an echo.
        if (box->generic.handler) {
            // Calls the handler directly because dialog_call_handler would drop a check event
            // while another handler runs. The depth still rises, so echoes of this call are
            // dropped.
            handler_running running(state);
            box->generic.handler(box, state, state->data, HANDLER_EVENT_CHECK);
        }
        // Taking the box off, refused or not, is what moves the loop forward. It is looked up
        // again because the handler may have changed the list meanwhile.
        dialog_mark_unsettled(box, state, false);
    }
    dialog_control* refused = state->refused;
    state->refused = nullptr;
    return refused;
}

// Only notes the wish and the starting colour. The state has room for one request, so a new one
// replaces the last, whichever control asks.
void dialog_request_colour(dialog_control* control, dialog_state* state, uint8_t red, uint8_t green, uint8_t blue)
{
    state->colour_wanted = 1;
    state->colour_red = red;
    state->colour_green = green;
    state->colour_blue = blue;
}

int32_t dialog_colour_result(dialog_control* control, dialog_state* state, uint8_t* red, uint8_t* green,
                             uint8_t* blue)
{
    // The output values stay untouched in this case, so the caller must test the result before
    // using them.
    if (!state->colour_ok)
        return 0;
    *red = state->colour_red;
    *green = state->colour_green;
    *blue = state->colour_blue;
    return 1;
}

int32_t dialog_fixed_pitch_only(dialog_state* state)
{
    return state->fixed_pitch_only;
}

void dialog_set_fixed_pitch_only(dialog_state* state, int32_t flag)
{
    state->fixed_pitch_only = flag;
}

void* dialog_private_get(dialog_control* control, dialog_state* state)
{
    // Uses find because indexing the map would create an empty entry for a control that has no
    // buffer.
    auto it = state->private_data.find(control);
    return it == state->private_data.end() ? nullptr : it->second.data;
}

// The buffer belongs to the state and lives until dialog_state_free or the next dialog_state_init.
// Its contents are not cleared, so fill it before reading.
void* dialog_private_alloc(dialog_control* control, dialog_state* state, size_t size)
{
    control_private_data& entry = state->private_data[control];
    // One buffer per control: a second one would overwrite the pointer to the first, which could
    // then be neither wiped nor freed.
    ENGINE_ASSERT("dialogs", !entry.needs_free);
    entry.data = checked_alloc(1, size);
    entry.size = size;
    entry.needs_free = true;
    return entry.data;
}
