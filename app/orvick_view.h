// The terminal view: replays the session thread's drawing and forwards the
// user's input to the session window.
#pragma once

#include "app/orvick_doc.h"
#include "framework/framework.h"

class COrvickView : public FwView {
public:
    COrvickView();
    ~COrvickView() override;

    COrvickDoc* GetDocument() const { return dynamic_cast<COrvickDoc*>(m_pDocument); }

    void OnDraw(HDC dc) override;
    void OnActivateView(bool activate, FwView* activated, FwView* deactivated) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

    LRESULT OnSessionDrawRequest();
    LRESULT OnSessionClosed();
    // The session shows or hides the pointer (hidden while the user types,
    // where its settings say so).
    void OnSessionPointer(bool visible);
    void OnRestartSession();
    // The framework's print preview; its pages are empty, as the view
    // draws nothing on a printer.
    void OnShowPrintPreview();
    void OnPasteToSession();
    void OnStartLogging();
    void OnStopLogging();

private:
    // The view's picture, kept off screen: a replay draws its runs here
    // and puts the part they cover on the window at once, rather than
    // sending every run to the display on its own.
    struct back_buffer {
        HDC dc = nullptr;
        HBITMAP bitmap = nullptr;
        HGDIOBJ old_bitmap = nullptr;
        int width = 0, height = 0;
    };
    back_buffer m_back;
    // The scroll-bar state a replay last applied; the bar is set (and so
    // redrawn) only when the session's state differs from it.
    exchange_scroll_info m_scrollShown{};
    bool m_scrollKnown = false;
    // Alt is held and no other key has been pressed since it went down.
    bool m_altAlone = false;
    // This view has hidden the pointer (its one step of this thread's
    // display count), at its session's request.
    bool m_pointerHidden = false;
    // The buffer for the window's present size (made again when it
    // changed, starting from what the window shows), or null.
    HDC BackBuffer(HDC window_dc);
    void FreeBackBuffer();

    // Posts to this view's own session; nothing while it has no window.
    bool PostToSession(UINT msg, WPARAM wparam, LPARAM lparam);
    // Posts a session command to the active session, or tells the user
    // there is none.
    void PostToActiveSession(UINT msg, WPARAM wparam);
};

// Whether a message the view sees is a copy the session window wants.
bool view_forwards_message(UINT msg);
// Who takes a system key message (F10, a key with Alt, WM_SYSCHAR) that the
// view sees: the terminal, to which it is posted and where it ends, or the
// window (the frame's menu bar, Alt+F4, the system menu), by the session's
// WINDOW_KEY_* settings. `flags` is the message's lParam; `alt_alone`
// follows whether Alt has been pressed without another key since it went down.
enum class view_key_owner { terminal, window };
view_key_owner view_system_key_owner(UINT msg, WPARAM vk, LPARAM flags, uint32_t window_keys, bool* alt_alone);
// The wParam of a forwarded key or mouse message: its low 16 bits (the
// virtual key, or the MK_* flags) with the user's keyboard state
// (VIEW_KEY_*) in the high bits, read on the calling thread.
WPARAM view_key_wparam(WPARAM vk);
// What a replay has selected into its device context so far: a run that
// needs the same colours, mode, alignment and font sets none of them again.
struct view_dc_state {
    bool known = false;
    COLORREF text_colour = 0, background_colour = 0;
    uint32_t flags = 0;
    HFONT font = nullptr;
};
// Draws one queued run on a device context as the session thread drew it.
void view_draw_text_run(HDC dc, const TextRunSlot& slot, view_dc_state& state);
