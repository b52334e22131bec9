// The reorderable list: the Up and Down buttons, dragging with an insertion
// mark, and moving an item with its value.
#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "dialogs/dialog_win32.h"

namespace {

// The results are bits, so a drop can report both: CONSUMED | CHANGED is 3. Zero means the message
// was not acted on.
constexpr int32_t CHANGED = 2;
constexpr int32_t CONSUMED = 1;

// Where the cursor would drop the item: at most the dummy item's index.
int32_t drop_destination(const drag_list_state* state, HWND list, POINT point)
{
    // The lower half of the dummy item would give the index after it. With three real items the
    // dummy is at 3, and a result of 4 is cut to 3, the end of the list. A miss stays -1.
    int32_t destination = drag_list_item_from_point(list, point, true);
    return destination > state->dummy_index ? state->dummy_index : destination;
}

// Moves the selected item one place. drag_list_move_item() selects it again at its new index, so
// pressing the button repeatedly carries the same item along.
int32_t up_or_down(const drag_list_state* state, HWND dialog, int32_t button)
{
    HWND list = GetDlgItem(dialog, state->list_id);
    int32_t selected = int32_t(SendMessageA(list, LB_GETCURSEL, 0, 0));
    if (selected < 0) {
        MessageBeep(0);
        return 0;
    }
    int32_t count = int32_t(SendMessageA(list, LB_GETCOUNT, 0, 0));
    if (button == state->up_id && selected > 0)
        drag_list_move_item(dialog, state->list_id, selected, selected - 1);
    else if (button == state->down_id && selected < count - 1)
        drag_list_move_item(dialog, state->list_id, selected, selected + 1);
    // Also returned when the item is already at the end it was sent towards and nothing moved.
    return CHANGED;
}

int32_t drag_notice(drag_list_state* state, HWND dialog, const DRAGLISTINFO* info)
{
    HWND list = GetDlgItem(dialog, state->list_id);
    switch (info->uNotification) {
    case DL_BEGINDRAG:
        // The empty item gives the cursor something to hit below the last real item. Its index is
        // kept because both ways a drag can end must delete it.
        state->dummy_index = int32_t(SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("")));
        state->drag_source = drag_list_item_from_point(list, info->ptCursor, true);
        state->dragging = 0;
        // A dialog procedure hands back a message's result through DWLP_MSGRESULT; TRUE lets the
        // drag begin.
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
        return CONSUMED;
    case DL_DRAGGING: {
        state->dragging = 1;
        int32_t destination = drop_destination(state, list, info->ptCursor);
        DrawInsert(dialog, list, destination);
        SetWindowLongPtrA(dialog, DWLP_MSGRESULT, destination >= 0 ? DL_MOVECURSOR : DL_STOPCURSOR);
        return CONSUMED;
    }
    case DL_DROPPED: {
        int32_t destination = -1;
        // Without a DL_DRAGGING since the drag began, the drop only removes the dummy and reports
        // no change.
        if (state->dragging) {
            destination = drop_destination(state, list, info->ptCursor);
            DrawInsert(dialog, list, -1);
        }
        // The destination was worked out with the dummy still listed; it must go before the move
        // shifts the indexes.
        SendMessageA(list, LB_DELETESTRING, WPARAM(state->dummy_index), 0);
        int32_t result = CONSUMED;
        if (state->dragging) {
            state->dragging = 0;
            if (destination >= 0 && state->drag_source >= 0) {
                // The destination counts the item being moved, which is removed first. Moving A in
                // A, B, C to the gap at 2 becomes an insertion at 1: B, A, C.
                if (destination > state->drag_source)
                    --destination;
                drag_list_move_item(dialog, state->list_id, state->drag_source, destination);
            }
            result |= CHANGED;
        }
        return result;
    }
    case DL_CANCELDRAG:
        DrawInsert(dialog, list, -1);
        SendMessageA(list, LB_DELETESTRING, WPARAM(state->dummy_index), 0);
        state->dragging = 0;
        return CONSUMED;
    default:
        return 0;
    }
}

}  // namespace

int32_t drag_list_message(drag_list_state* state, bool is_drag_message, HWND dialog, WPARAM wparam, LPARAM lparam)
{
    if (!is_drag_message) {
        const int32_t id = LOWORD(wparam);
        const UINT code = HIWORD(wparam);
        if ((id == state->up_id || id == state->down_id) && (code == BN_CLICKED || code == BN_DOUBLECLICKED))
            return up_or_down(state, dialog, id);
        return 0;
    }
    if (int32_t(wparam) != state->list_id)
        return 0;
    return drag_notice(state, dialog, reinterpret_cast<const DRAGLISTINFO*>(lparam));
}

int32_t drag_list_item_from_point(HWND list, POINT point, bool auto_scroll)
{
    if (LBItemFromPt(list, point, auto_scroll ? TRUE : FALSE) < 0)
        return -1;
    // Asked again because the first call may have scrolled the list and put another item under the
    // cursor.
    const int32_t base = LBItemFromPt(list, point, FALSE);
    int32_t above = 0, below = 0;
    // Steps outwards a pixel at a time to the nearest row that is not this item. In an item 16
    // pixels high, a cursor 12 below its top row finds above = 13 and below = 4, so the gap after
    // it is chosen. A tie goes before it, and zero means no edge was found.
    for (int32_t d = 1; d < 4096 && (above == 0 || below == 0); ++d) {
        if (above == 0 && LBItemFromPt(list, POINT{point.x, point.y - d}, FALSE) != base)
            above = d;
        if (below == 0 && LBItemFromPt(list, POINT{point.x, point.y + d}, FALSE) != base)
            below = d;
    }
    // The lower half of an item inserts after it.
    return below != 0 && (above == 0 || below < above) ? base + 1 : base;
}

// `to` is the index the item has once it has been taken out.
void drag_list_move_item(HWND dialog, int32_t list_id, int32_t from, int32_t to)
{
    HWND list = GetDlgItem(dialog, list_id);
    LRESULT length = SendMessageA(list, LB_GETTEXTLEN, WPARAM(from), 0);
    if (length < 0)
        return;
    std::vector<char> text(size_t(length) + 1, '\0');
    SendMessageA(list, LB_GETTEXT, WPARAM(from), reinterpret_cast<LPARAM>(text.data()));
    // Read before the deletion, which discards the item's value along with its text.
    LRESULT value = SendMessageA(list, LB_GETITEMDATA, WPARAM(from), 0);
    SendMessageA(list, LB_SETSEL, FALSE, LPARAM(from));
    SendMessageA(list, LB_DELETESTRING, WPARAM(from), 0);
    LRESULT at = SendMessageA(list, LB_INSERTSTRING, WPARAM(to), reinterpret_cast<LPARAM>(text.data()));
    SendMessageA(list, LB_SETITEMDATA, WPARAM(at), value);
    SendMessageA(list, LB_SETCURSEL, WPARAM(at), 0);
}
