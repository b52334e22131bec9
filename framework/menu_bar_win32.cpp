// The frame's menu bar: a toolbar of the menu's top-level items in a host
// window with a gripper, docked on a side of the frame.
#include "framework/menu_bar.h"

#include <windowsx.h>

#include <algorithm>
#include <vector>

#include "framework/bar_docking.h"
#include "framework/framework.h"

namespace {

const char host_class[] = "TolvaneFwMenuBar";
const char profile_section[] = "MenuBar";
const char profile_side[] = "Side";
const int GRIPPER = FW_BAR_GRIPPER;
// Command ids of the bar's buttons; the menu's items keep their own.
const int FIRST_BUTTON = 1;

bool vertical(FwToolbarSide side) { return fw_bar_vertical(side); }

// Declared ahead of its definition so that g_tracking can name the type; the hook procedure gets
// no pointer of its own and finds the bar through that variable.
class MenuBar;
// The bar whose pop-up is open, for the message hook of the menu's loop.
MenuBar* g_tracking = nullptr;

// Every way of opening a pop-up ends in OpenPopup. Clicks on a button and the keys seen in
// PreTranslateMessage get there through WM_APP posted to the host, SC_KEYMENU by a direct call
// from HandleMessage. The menu handle is only borrowed: nothing here destroys it.
class MenuBar : public FwMenuBar {
public:
    explicit MenuBar(FwMdiFrame& frame) : frame_(frame)
    {
        // A stored text that does not parse leaves side_ at its initial top.
        if (auto side = fw_dock_side_parse(fw_app()->m_profile.GetString(profile_section, profile_side, "top")))
            side_ = *side;
        fw_register_window_class(host_class, StaticHostProc);
        HINSTANCE instance = fw_app()->m_hInstance;
        // `this` travels as the creation parameter, and StaticHostProc stores it at WM_NCCREATE,
        // so host_ is set before this call returns. The size stays zero until Layout places the
        // window.
        host_ = CreateWindowExA(0, host_class, "Menu Bar", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                frame.m_hWnd, nullptr, instance, this);
        // CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from sizing and placing itself
        // against its parent; Layout does both.
        buttons_ = CreateWindowExA(0, TOOLBARCLASSNAMEA, "",
                                   WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NODIVIDER |
                                       CCS_NORESIZE | CCS_NOPARENTALIGN,
                                   0, 0, 0, 0, host_, nullptr, instance, nullptr);
        // Must come before any button is added: the toolbar learns from it which TBBUTTON layout
        // the caller uses.
        SendMessageA(buttons_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        // The buttons carry text alone, so no room is kept for images.
        SendMessageA(buttons_, TB_SETBITMAPSIZE, 0, MAKELPARAM(0, 0));
        SendMessageA(buttons_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    }

    ~MenuBar() override
    {
        // The hook and HandleMessage compare or follow this pointer, so it must not outlive the
        // bar.
        if (g_tracking == this)
            g_tracking = nullptr;
    }

    void SetMenu(HMENU menu) override
    {
        // Set before Fill, which reads the items from menu_; the layout comes last because it
        // measures the new buttons. A null menu leaves the bar without buttons.
        menu_ = menu;
        Fill();
        frame_.RecalcLayout();
    }
    HMENU Menu() const override { return menu_; }
    FwToolbarSide Side() const override { return side_; }
    HWND HostWindow() const override { return host_; }
    HWND ButtonWindow() const override { return buttons_; }

    void Dock(FwToolbarSide side) override
    {
        side_ = side;
        // The constructor reads this entry back, so the bar returns to the same side next time.
        fw_app()->m_profile.WriteString(profile_section, profile_side, std::string(fw_dock_side_name(side)));
        // The buttons are rebuilt because their wrap state depends on side_, and they must be in
        // their new shape before Layout measures them.
        Fill();
        frame_.RecalcLayout();
        InvalidateRect(host_, nullptr, TRUE);
    }

    void Layout(RECT& area) override
    {
        if (host_ == nullptr)
            return;
        // The size already includes the gripper's length. From it come the host's place in the
        // frame and the toolbar's offset inside the host.
        SIZE size = ButtonsSize();
        RECT place;
        POINT inner;
        fw_bar_take_room(area, side_, size, &place, &inner);
        SetWindowPos(host_, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        MoveWindow(buttons_, inner.x, inner.y, size.cx, size.cy, TRUE);
    }

    bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override
    {
        // The system uses the low four bits of a WM_SYSCOMMAND code itself, so they are masked off
        // before comparing.
        if (msg == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_KEYMENU) {
            // The system's own menu stays on Alt+Space.
            if (lparam == ' ')
                return false;
            // lparam holds the typed character, or 0 when the menu key came without a letter; that
            // case opens the first item.
            int index = lparam == 0 ? 0 : MnemonicIndex(char(lparam));
            if (index < 0) {
                // An unknown letter still counts as handled, so the system does not go on to
                // search for a menu itself.
                MessageBeep(0);
            } else {
                OpenPopup(index);
            }
            *result = 0;
            return true;
        }
        // Notes what is highlighted for MenuKeyHook and then returns false, so the frame still
        // gets the message. A closing menu also sends one, with flags 0xFFFF and a null menu; that
        // is why OpenPopup sets both fields afresh for each pop-up.
        if (msg == WM_MENUSELECT && g_tracking == this) {
            selected_is_popup_ = (HIWORD(wparam) & MF_POPUP) != 0;
            selected_menu_ = reinterpret_cast<HMENU>(lparam);
        }
        return false;
    }

    // Alt alone, F10 and Alt with an item's letter open the bar from any
    // window of the frame, before the system would look for a menu of its
    // own on the top-level window.
    bool PreTranslateMessage(MSG* msg) override
    {
        if (menu_ == nullptr)
            return false;
        switch (msg->message) {
        case WM_SYSKEYDOWN:
            if (msg->wParam == VK_MENU) {
                // Bit 30 is set when the key was already down. The first press arms the flag, and
                // the auto-repeat of a held Alt disarms it again.
                alt_alone_ = !(msg->lParam & (1 << 30));
                return false;
            }
            // Another key during Alt makes it a combination, so releasing Alt after Alt+F4, say,
            // does not open the bar.
            alt_alone_ = false;
            // Shift+F10 is the system's key for a context menu and is let through.
            if (msg->wParam == VK_F10 && !(GetKeyState(VK_SHIFT) & 0x8000)) {
                PostOpen(0);
                return true;
            }
            // The virtual key codes of digits and letters equal their ASCII characters, so the
            // code can be looked up as a mnemonic directly. A key that matches no item is passed
            // on.
            if (msg->wParam >= '0' && msg->wParam <= 'Z') {
                int index = MnemonicIndex(char(msg->wParam));
                if (index >= 0) {
                    PostOpen(index);
                    return true;
                }
            }
            return false;
        case WM_SYSKEYUP:
            if (msg->wParam == VK_MENU && alt_alone_) {
                alt_alone_ = false;
                PostOpen(0);
                // The release is swallowed, since default handling would turn it into an
                // SC_KEYMENU and ask for the menu a second time.
                return true;
            }
            return false;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
            // Alt with a mouse click arrives as an ordinary button message, so the flag has to be
            // cleared here too.
            alt_alone_ = false;
            return false;
        default:
            return false;
        }
    }

    // Runs the menu's modal loop and returns only after the pop-up has closed. When an arrow key
    // asked for a neighbour, the loop goes round once more with that index. An index out of range
    // does nothing.
    void OpenPopup(int index) override
    {
        // The menu loop dispatches messages, so a second request can arrive while a pop-up is
        // open; it is dropped. As g_tracking is shared, this holds across all bars.
        if (g_tracking != nullptr || menu_ == nullptr)
            return;
        int count = GetMenuItemCount(menu_);
        while (index >= 0 && index < count) {
            // A top-level item without a pop-up ends the loop, also when an arrow key led to it.
            HMENU popup = GetSubMenu(menu_, index);
            if (popup == nullptr)
                return;
            // Cleared for each round, so that a move asked for in the last pop-up does not count
            // again after this one.
            next_ = -1;
            RECT button;
            SendMessageA(buttons_, TB_GETITEMRECT, WPARAM(index), reinterpret_cast<LPARAM>(&button));
            // The toolbar reports the rectangle in its own client coordinates, while
            // TrackPopupMenuEx wants screen ones. The count of 2 converts both corners.
            MapWindowPoints(buttons_, nullptr, reinterpret_cast<POINT*>(&button), 2);
            // TB_PRESSBUTTON takes a command id, not a position, hence the offset.
            SendMessageA(buttons_, TB_PRESSBUTTON, FIRST_BUTTON + index, TRUE);
            // Set before tracking starts, because both MenuKeyHook and HandleMessage ignore
            // messages while it is null.
            g_tracking = this;
            top_popup_ = popup;
            // Until the first WM_MENUSELECT nothing is highlighted. These values let Right and
            // Left act at once, as if an ordinary item of the top pop-up were selected.
            selected_is_popup_ = false;
            selected_menu_ = popup;
            // Limited to this thread, so no module handle is needed. If the hook cannot be set the
            // pop-up still opens, only without the move to a neighbour.
            HHOOK hook = SetWindowsHookExA(WH_MSGFILTER, MenuKeyHook, nullptr, GetCurrentThreadId());
            POINT at;
            UINT align = PopupAlignment(button, &at);
            // Opened for the frame: its items are enabled through the command
            // chain, their prompts go to the status bar, their commands to it.
            TrackPopupMenuEx(popup, align | TPM_LEFTBUTTON, at.x, at.y, frame_.m_hWnd, nullptr);
            if (hook)
                UnhookWindowsHookEx(hook);
            g_tracking = nullptr;
            SendMessageA(buttons_, TB_PRESSBUTTON, FIRST_BUTTON + index, FALSE);
            if (next_ < 0)
                return;
            // Right on the last item wraps to the first: with 3 items, next_ is 3 and (3 + 3) % 3
            // gives 0.
            index = (next_ + count) % count;
        }
    }

private:
    // Held by reference, so the frame must outlive the bar.
    FwMdiFrame& frame_;
    HWND host_ = nullptr;
    HWND buttons_ = nullptr;
    HMENU menu_ = nullptr;
    FwToolbarSide side_ = FwToolbarSide::top;
    // One text per top-level item, in menu order; an index here is also the menu position and the
    // button's index.
    std::vector<std::string> texts_;
    // True from a first press of Alt until its release, a repeat, another key or a click.
    bool alt_alone_ = false;
    bool dragging_ = false;
    int next_ = -1;
    // The pop-up dropped from the bar itself. It equals selected_menu_ while the highlight is not
    // inside a sub-menu.
    HMENU top_popup_ = nullptr;
    bool selected_is_popup_ = false;
    HMENU selected_menu_ = nullptr;

    int MnemonicIndex(char key) const { return fw_menu_mnemonic_index(texts_, key); }

    // After the key's own handling, so that its character is not left over.
    void PostOpen(int index) { PostMessageA(host_, WM_APP, WPARAM(index), 0); }

    // Picks the corner from which the pop-up grows away from the docked side, into the frame. On
    // the bottom, a button whose top is at 700 gets a pop-up whose lower edge is at 700.
    UINT PopupAlignment(const RECT& button, POINT* at) const
    {
        switch (side_) {
        case FwToolbarSide::left:
            *at = {button.right, button.top};
            return TPM_LEFTALIGN | TPM_TOPALIGN;
        case FwToolbarSide::right:
            *at = {button.left, button.top};
            return TPM_RIGHTALIGN | TPM_TOPALIGN;
        case FwToolbarSide::bottom:
            *at = {button.left, button.top};
            return TPM_LEFTALIGN | TPM_BOTTOMALIGN;
        case FwToolbarSide::top:
            break;
        }
        *at = {button.left, button.bottom};
        return TPM_LEFTALIGN | TPM_TOPALIGN;
    }

    // Rebuilds the buttons and texts_ from menu_ together, so their indices keep matching. Must
    // run again whenever the menu or the side changes.
    void Fill()
    {
        while (SendMessageA(buttons_, TB_BUTTONCOUNT, 0, 0) > 0)
            SendMessageA(buttons_, TB_DELETEBUTTON, 0, 0);
        texts_.clear();
        int count = menu_ ? GetMenuItemCount(menu_) : 0;
        for (int i = 0; i < count; ++i) {
            // Holds 127 characters and the terminator; a longer text is cut.
            char text[128] = "";
            GetMenuStringA(menu_, UINT(i), text, sizeof text, MF_BYPOSITION);
            texts_.emplace_back(text);
        }
        // The texts are a null-separated list ending with an empty text.
        std::string strings;
        for (const std::string& text : texts_)
            strings += text + '\0';
        strings += '\0';
        // Deleting buttons does not empty the toolbar's string pool, so new texts land after the
        // old ones. After a first fill of 3 texts the next fill starts at 3, and iString has to
        // count from there.
        int first = texts_.empty() ? 0 : int(SendMessageA(buttons_, TB_ADDSTRINGA, 0, LPARAM(strings.data())));
        std::vector<TBBUTTON> buttons(texts_.size());
        for (size_t i = 0; i < texts_.size(); ++i) {
            TBBUTTON& b = buttons[i];
            b.iBitmap = I_IMAGENONE;
            b.idCommand = FIRST_BUTTON + int(i);
            // The wrap state puts the next button on a new row, which stacks them in a column on
            // the left and right sides.
            b.fsState = TBSTATE_ENABLED | (vertical(side_) ? TBSTATE_WRAP : 0);
            b.fsStyle = BTNS_BUTTON | BTNS_AUTOSIZE | BTNS_SHOWTEXT;
            b.iString = first + INT_PTR(i);
        }
        if (!buttons.empty())
            SendMessageA(buttons_, TB_ADDBUTTONSA, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
        SendMessageA(buttons_, TB_AUTOSIZE, 0, 0);
    }

    // Adds the buttons up along the bar and takes the largest across it. Buttons of 40x22 and
    // 50x22 give 90 + GRIPPER by 22 on top, and 50 by 44 + GRIPPER on the left.
    SIZE ButtonsSize() const
    {
        SIZE size{0, 0};
        int count = int(SendMessageA(buttons_, TB_BUTTONCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            RECT r;
            // On failure the rectangle is not filled in, so the button is left out of the sum.
            if (!SendMessageA(buttons_, TB_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&r)))
                continue;
            if (vertical(side_)) {
                size.cx = std::max<LONG>(size.cx, r.right - r.left);
                size.cy += r.bottom - r.top;
            } else {
                size.cx += r.right - r.left;
                size.cy = std::max<LONG>(size.cy, r.bottom - r.top);
            }
        }
        // With no buttons measured, a bar along the top or bottom still keeps a height.
        if (size.cy == 0)
            size.cy = 20;
        if (vertical(side_))
            size.cy += GRIPPER;
        else
            size.cx += GRIPPER;
        return size;
    }

    void EndDrag(POINT screen)
    {
        FwToolbarSide nearest = fw_bar_nearest_side(frame_.m_hWnd, screen);
        // Dropping the bar on its own side changes nothing and writes nothing to the profile.
        if (nearest != side_)
            Dock(nearest);
    }

    LRESULT HostProc(UINT msg, WPARAM wparam, LPARAM lparam)
    {
        switch (msg) {
        case WM_PAINT:
            fw_bar_paint_gripper(host_, vertical(side_), GetSysColorBrush(COLOR_BTNFACE));
            return 0;
        case WM_LBUTTONDOWN: {
            POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            // The gripper is at the top of a vertical bar and at the left of a horizontal one, so
            // only that coordinate decides.
            if ((vertical(side_) ? point.y : point.x) < GRIPPER + FW_BAR_EDGE) {
                dragging_ = true;
                // With the capture, the button's release reaches the host even when the pointer is
                // far outside it.
                SetCapture(host_);
                SetCursor(LoadCursor(nullptr, IDC_SIZEALL));
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            if (!dragging_)
                return 0;
            // Read and cleared before ReleaseCapture, which sends WM_CAPTURECHANGED straight back
            // to this procedure.
            dragging_ = false;
            if (GetCapture() == host_)
                ReleaseCapture();
            // The signed macros matter: with the mouse captured, a point left of or above the host
            // has negative coordinates. They are converted before EndDrag can move the host.
            POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            ClientToScreen(host_, &point);
            EndDrag(point);
            return 0;
        }
        // Losing the capture to another window abandons the drag without docking.
        case WM_CAPTURECHANGED:
            dragging_ = false;
            return 0;
        case WM_COMMAND:
            // A click on an item's button drops its pop-up down.
            if (HWND(lparam) == buttons_) {
                int index = int(LOWORD(wparam)) - FIRST_BUTTON;
                // Posted rather than called, so the toolbar finishes handling the click before the
                // modal menu loop starts.
                PostMessageA(host_, WM_APP, WPARAM(index), 0);
                return 0;
            }
            break;
        case WM_APP:
            OpenPopup(int(wparam));
            return 0;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            // Returning 0 allows the toolbar to change its hot item.
            if (header->hwndFrom == buttons_ && header->code == TBN_HOTITEMCHANGE)
                return 0;
            break;
        }
        }
        return DefWindowProcA(host_, msg, wparam, lparam);
    }

    static LRESULT CALLBACK StaticHostProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<MenuBar*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // Messages that come before WM_NCCREATE have no object yet and get the default handling.
        if (self == nullptr)
            return DefWindowProcA(window, msg, wparam, lparam);
        // HostProc uses host_ already for messages sent during creation, when CreateWindowExA has
        // not yet returned the handle.
        self->host_ = window;
        return self->HostProc(msg, wparam, lparam);
    }

    // Left and Right inside an open pop-up move to the neighbouring item of
    // the bar, unless Right opens a sub-menu or Left closes one.
    static LRESULT CALLBACK MenuKeyHook(int code, WPARAM wparam, LPARAM lparam)
    {
        auto* msg = reinterpret_cast<MSG*>(lparam);
        MenuBar* self = g_tracking;
        if (code == MSGF_MENU && self && msg->message == WM_KEYDOWN) {
            bool next = msg->wParam == VK_RIGHT && !self->selected_is_popup_;
            bool previous = msg->wParam == VK_LEFT && self->selected_menu_ == self->top_popup_;
            if (next || previous) {
                int current = self->CurrentIndex();
                // The hook only notes the target. EndMenu makes TrackPopupMenuEx return, and the
                // loop in OpenPopup then reads next_. Returning 1 keeps the key from the closing
                // menu.
                self->next_ = current + (next ? 1 : -1);
                EndMenu();
                return 1;
            }
        }
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }

    // Finds the open pop-up by its handle; gives 0 when the menu no longer contains it.
    int CurrentIndex() const
    {
        int count = GetMenuItemCount(menu_);
        for (int i = 0; i < count; ++i)
            if (GetSubMenu(menu_, i) == top_popup_)
                return i;
        return 0;
    }
};

}  // namespace

std::unique_ptr<FwMenuBar> fw_menu_bar_create(FwMdiFrame& frame) { return std::make_unique<MenuBar>(frame); }
