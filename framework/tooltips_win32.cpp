/*
 * Keeps the handles of the created tooltip windows in one shared list, so that a change of look
 * can recolour those already made. The same state remembers the last colours, for tooltips created
 * afterwards. Handles of destroyed windows are dropped when a tooltip is created or a look
 * applied, not at the moment of destruction.
 */
#include "framework/tooltips.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "framework/framework.h"

namespace {

struct TooltipState {
    std::vector<HWND> tips;
    // While false, the zeros below are no real colours and are not sent, so a tooltip keeps the
    // system's own.
    bool coloured = false;
    COLORREF background = 0;
    COLORREF text = 0;
};

// UI thread only, as every window of the frame.
TooltipState& state()
{
    static TooltipState tooltips;
    return tooltips;
}

void colour(HWND tip)
{
    const TooltipState& s = state();
    if (!s.coloured)
        return;
    SendMessageA(tip, TTM_SETTIPBKCOLOR, s.background, 0);
    SendMessageA(tip, TTM_SETTIPTEXTCOLOR, s.text, 0);
}

void forget_dead()
{
    auto& tips = state().tips;
    tips.erase(std::remove_if(tips.begin(), tips.end(), [](HWND tip) { return !IsWindow(tip); }), tips.end());
}

class TooltipLook : public FwFrameExtension {
public:
    void OnLookChanged(const FwLookColours& colours) override { fw_tooltips_apply_look(colours); }
};

}  // namespace

void fw_tooltip_colours(const FwLookColours& colours, COLORREF* background, COLORREF* text)
{
    *background = colours.status;
    // The weights add up to 1000, so the result stays within 0-255. RGB(0, 122, 204) gives 94870 /
    // 1000 = 94, below 110, hence white text.
    int luminance = (GetRValue(colours.status) * 299 + GetGValue(colours.status) * 587 +
                     GetBValue(colours.status) * 114) / 1000;
    *text = luminance < 110 ? RGB(255, 255, 255) : RGB(0, 0, 0);
}

HWND fw_tooltip_create(HWND owner)
{
    HINSTANCE instance = fw_app() ? fw_app()->m_hInstance : GetModuleHandleA(nullptr);
    HWND tip = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, instance,
                               nullptr);
    if (tip == nullptr)
        return nullptr;
    SendMessageA(tip, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    forget_dead();
    state().tips.push_back(tip);
    // Until a look has been applied, the main window's is fetched; the new handle is already
    // listed, so that call colours it too.
    if (!state().coloured && fw_app() && fw_app()->m_pMainWnd)
        fw_tooltips_apply_look(fw_app()->m_pMainWnd->LookColours());
    else
        colour(tip);
    return tip;
}

void fw_tooltips_apply_look(const FwLookColours& colours)
{
    TooltipState& s = state();
    fw_tooltip_colours(colours, &s.background, &s.text);
    s.coloured = true;
    forget_dead();
    for (HWND tip : s.tips)
        colour(tip);
}

std::unique_ptr<FwFrameExtension> fw_tooltip_manager_create() { return std::make_unique<TooltipLook>(); }
