/*
 * Works out what a mouse event means from plain numbers, without calling the system. Only two
 * things last between calls, and the caller owns both: the click state, which chains presses into
 * double and triple clicks, and the wheel accumulator, which holds the part of a notch not yet
 * reported.
 */
#include "session/mouse.h"

#include "foundation/config/config.h"
#include "terminal/selection.h"

int32_t mouse_button_role(int32_t button, int32_t mouse_is_xterm)
{
    switch (button) {
    case MOUSE_LEFT: return MOUSE_SELECT;
    case MOUSE_MIDDLE: return mouse_is_xterm == MOUSE_XTERM ? MOUSE_PASTE : MOUSE_EXTEND;
    case MOUSE_RIGHT: return mouse_is_xterm == MOUSE_XTERM ? MOUSE_EXTEND : MOUSE_PASTE;
    default: return 0;
    }
}

int32_t mouse_count_click(mouse_click_state& state, int32_t button, uint32_t time, bool host_owns)
{
    if (host_owns) {
        // Forgetting the button keeps a press made for the host from becoming the first half of a
        // double click.
        state.last_button = 0;
        return MOUSE_CLICK;
    }
    int32_t action;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms. A fourth quick press starts again as a single click.
    if (button == state.last_button && time - state.last_click_time < state.double_click_time) {
        switch (state.last_click_action) {
        case MOUSE_CLICK: action = MOUSE_DOUBLE_CLICK; break;
        case MOUSE_DOUBLE_CLICK: action = MOUSE_TRIPLE_CLICK; break;
        case MOUSE_TRIPLE_CLICK: action = MOUSE_CLICK; break;
        default: action = 0; break;
        }
    } else {
        state.last_button = button;
        action = MOUSE_CLICK;
    }
    state.last_click_action = action;
    state.last_click_time = time;
    return action;
}

void mouse_pixel_to_cell(const mouse_geometry& g, int32_t x, int32_t y, int32_t* col, int32_t* row)
{
    const int32_t w = g.cell_width > 0 ? g.cell_width : 1;
    const int32_t h = g.cell_height > 0 ? g.cell_height : 1;
    // A position left of or above the window rounds down to a negative
    // cell; the border inside the window belongs to the first cell.
    if (x < 0)
        x -= w - 1;
    // Division truncates towards zero, so the shift is needed: with height 16 and no margin, y =
    // -1 becomes -16 and gives row -1 instead of 0.
    if (y < 0)
        y -= h - 1;
    *col = (x - g.margin_left) / w;
    *row = (y - g.margin_top) / h;
}

int32_t mouse_wheel_steps(int32_t& accumulator, int32_t delta, int32_t* buttons, int32_t room)
{
    // Summed in 64 bits so that a large delta cannot overflow. An accumulator of 100 and a delta
    // of 160 make 260: two notches up, and 20 stays.
    int64_t sum = int64_t(accumulator) + delta;
    int32_t n = 0;
    while ((sum >= 120 || sum <= -120) && n < room) {
        if (sum > 0) {
            buttons[n++] = MOUSE_WHEEL_UP;
            sum -= 120;
        } else {
            buttons[n++] = MOUSE_WHEEL_DOWN;
            sum += 120;
        }
    }
    // Notches beyond `room` are dropped rather than kept for later.
    if (sum >= 120 || sum <= -120)
        sum %= 120;
    accumulator = int32_t(sum);
    return n;
}
