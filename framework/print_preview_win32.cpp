/*
 * Shows one blank page at the printer's paper size in a child window laid over the frame's
 * workspace. Opening creates the window hidden, reads the paper, lets the frame lay it out and
 * then shows it; closing destroys the window but keeps the object, which stays with the frame for
 * the next opening. A null window_ therefore means closed, and the methods called by the frame
 * test it first. Zoom and paper size are the only inputs to the page's place, which is worked out
 * anew at each painting.
 */
#include "framework/print_preview.h"

#include <commdlg.h>

#include <algorithm>

#include "framework/framework.h"
#include "framework/window_manager_ids.h"

namespace {

const char preview_class_name[] = "TolvaneFwPreview";
const int BAR_HEIGHT = 28;

// The default printer's paper in tenths of millimetres; A4 or Letter when
// there is no printer.
SIZE default_paper()
{
    PRINTDLGA request{};
    request.lStructSize = sizeof request;
    // PD_RETURNDEFAULT fills in the default printer's data without showing a dialog.
    request.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
    SIZE paper{0, 0};
    if (PrintDlgA(&request) && request.hDC) {
        // The physical size is the whole sheet in device pixels, including the edges that the
        // printer cannot reach.
        int width = GetDeviceCaps(request.hDC, PHYSICALWIDTH);
        int height = GetDeviceCaps(request.hDC, PHYSICALHEIGHT);
        int dpi_x = GetDeviceCaps(request.hDC, LOGPIXELSX);
        int dpi_y = GetDeviceCaps(request.hDC, LOGPIXELSY);
        // An inch is 254 tenths of a millimetre: 4960 pixels at 600 dpi give 2100, the width of
        // A4. MulDiv rounds and keeps the product in 64 bits.
        if (width > 0 && height > 0 && dpi_x > 0 && dpi_y > 0)
            paper = {LONG(MulDiv(width, 254, dpi_x)), LONG(MulDiv(height, 254, dpi_y))};
        DeleteDC(request.hDC);
    }
    // The caller owns both memory blocks, whether or not a device context came with them; they
    // stay null when nothing was returned.
    if (request.hDevMode)
        GlobalFree(request.hDevMode);
    if (request.hDevNames)
        GlobalFree(request.hDevNames);
    if (paper.cx <= 0 || paper.cy <= 0) {
        char measure[4] = "";
        // The locale answers "1" for US measure and "0" for metric. If the call fails the text
        // stays empty, which selects A4.
        GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IMEASURE, measure, sizeof measure);
        int width = 0, height = 0;
        fw_preview_default_paper(measure[0] == '1', &width, &height);
        paper = {width, height};
    }
    return paper;
}

class PrintPreview : public FwPrintPreview {
public:
    explicit PrintPreview(FwMdiFrame& frame) : frame_(frame) {}
    // Destroy and not Close, so that no layout or focus change is asked of the frame during
    // destruction.
    ~PrintPreview() override { Destroy(); }

    // Also serves a preview that is already open: the window is kept, while the view, the paper
    // and the zoom are set afresh.
    bool Open(FwView* view)
    {
        if (window_ == nullptr && !Create())
            return false;
        // The window handle is kept instead of the view pointer, since Close can ask Windows
        // whether a handle still exists.
        view_window_ = view ? view->m_hWnd : nullptr;
        paper_ = default_paper();
        zoom_ = 0;
        UpdateBar();
        // The window was created hidden with no size, so it gets its place before it is shown.
        frame_.RecalcLayout();
        ShowWindow(window_, SW_SHOW);
        SetFocus(window_);
        return true;
    }

    bool IsOpen() const override { return window_ != nullptr; }
    int Zoom() const override { return zoom_; }
    HWND Window() const override { return window_; }
    SIZE Paper() const override { return paper_; }

    void Close() override
    {
        if (window_ == nullptr)
            return;
        // The window goes first, so that Layout finds window_ null when the frame lays itself out
        // again.
        Destroy();
        frame_.RecalcLayout();
        // Back to the view the preview was of, when it is still there.
        if (view_window_ && IsWindow(view_window_))
            SetFocus(view_window_);
        view_window_ = nullptr;
    }

    // The preview covers what is left of the frame for the tabs, panes and
    // the workspace, and leaves that room to them underneath.
    void Layout(RECT& area) override
    {
        if (window_)
            SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                         SWP_NOACTIVATE);
    }

    bool PreTranslateMessage(MSG* msg) override
    {
        // The target window is not checked, so Escape also works while one of the bar's buttons
        // has the focus.
        if (window_ && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
            Close();
            return true;
        }
        return false;
    }

    // True lets the frame close; false means that the request was used up by closing the preview.
    bool OnFrameClose() override
    {
        if (window_ == nullptr)
            return true;
        Close();
        return false;
    }

    void OnLookChanged(const FwLookColours&) override
    {
        if (window_)
            InvalidateRect(window_, nullptr, TRUE);
    }

private:
    FwMdiFrame& frame_;
    HWND window_ = nullptr;
    HWND view_window_ = nullptr;
    SIZE paper_{2100, 2970};
    int zoom_ = 0;

    bool Create()
    {
        HINSTANCE instance = fw_module_instance();
        if (!fw_register_window_class(preview_class_name, StaticProc))
            return false;
        // Made without WS_VISIBLE, as Open shows it later. WS_CLIPCHILDREN keeps Paint from
        // drawing over the buttons.
        window_ = CreateWindowExA(0, preview_class_name, "Print Preview", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                  frame_.m_hWnd, nullptr, instance, this);
        if (window_ == nullptr)
            return false;
        static const struct {
            int id;
            const char* text;
            int width;
        } buttons[] = {
            {FW_IDC_PREVIEW_PRINT, "&Print...", 64},     {FW_IDC_PREVIEW_NEXT, "&Next Page", 72},
            {FW_IDC_PREVIEW_PREV, "Pre&v Page", 72},     {FW_IDC_PREVIEW_ZOOM_IN, "Zoom &In", 64},
            {FW_IDC_PREVIEW_ZOOM_OUT, "Zoom &Out", 64}, {FW_IDC_PREVIEW_CLOSE, "&Close", 56},
        };
        // Each button starts 4 pixels after the one before: x is 4, then 4 + 64 + 4 = 72, then 72
        // + 72 + 4 = 148.
        int x = 4;
        for (const auto& b : buttons) {
            // For a child window the menu argument is its control id, by which UpdateBar and
            // OnButton know the button.
            HWND button = CreateWindowExA(0, "BUTTON", b.text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, x, 3, b.width,
                                          BAR_HEIGHT - 6, window_,
                                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)), instance, nullptr);
            SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
            x += b.width + 4;
        }
        return true;
    }

    void Destroy()
    {
        if (window_ == nullptr)
            return;
        // window_ and the stored object pointer are cleared before DestroyWindow, so messages sent
        // during destruction get default handling and never reach this object. The buttons go with
        // their parent.
        HWND window = window_;
        window_ = nullptr;
        SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
    }

    void UpdateBar()
    {
        // One page: the view draws nothing on a printer.
        EnableWindow(GetDlgItem(window_, FW_IDC_PREVIEW_NEXT), FALSE);
        EnableWindow(GetDlgItem(window_, FW_IDC_PREVIEW_PREV), FALSE);
        // At zoom 0 only Zoom In works, at FW_PREVIEW_ZOOM_MAX only Zoom Out.
        EnableWindow(GetDlgItem(window_, FW_IDC_PREVIEW_ZOOM_IN), zoom_ < FW_PREVIEW_ZOOM_MAX);
        EnableWindow(GetDlgItem(window_, FW_IDC_PREVIEW_ZOOM_OUT), zoom_ > 0);
        InvalidateRect(window_, nullptr, TRUE);
    }

    void OnButton(int id)
    {
        switch (id) {
        case FW_IDC_PREVIEW_PRINT:
            // Closed first, so the preview is gone and the focus is back on the view before the
            // print command is routed.
            Close();
            frame_.RouteCommand(FW_ID_FILE_PRINT);
            break;
        case FW_IDC_PREVIEW_ZOOM_IN:
        case FW_IDC_PREVIEW_ZOOM_OUT:
            zoom_ = std::clamp(zoom_ + (id == FW_IDC_PREVIEW_ZOOM_IN ? 1 : -1), 0, FW_PREVIEW_ZOOM_MAX);
            UpdateBar();
            break;
        case FW_IDC_PREVIEW_CLOSE:
            Close();
            break;
        }
    }

    // Fills the whole client area, which is what allows StaticProc to skip erasing.
    void Paint(HDC dc)
    {
        RECT client;
        GetClientRect(window_, &client);
        // Fetched at each painting, so OnLookChanged need only invalidate the window.
        const FwLookColours& colours = frame_.LookColours();
        RECT bar = client;
        bar.bottom = BAR_HEIGHT;
        HBRUSH bar_brush = CreateSolidBrush(colours.status);
        FillRect(dc, &bar, bar_brush);
        DeleteObject(bar_brush);
        RECT room = client;
        room.top = BAR_HEIGHT;
        HBRUSH workspace = CreateSolidBrush(colours.workspace);
        FillRect(dc, &room, workspace);
        DeleteObject(workspace);
        FwPreviewPage page = fw_preview_page_place(room.right - room.left, room.bottom - room.top, paper_.cx,
                                                   paper_.cy, zoom_);
        // The page is placed relative to the room below the bar, so the bar's height is added to
        // its vertical coordinates.
        RECT sheet{page.left, room.top + page.top, page.left + page.width, room.top + page.top + page.height};
        RECT shadow = sheet;
        // Drawn before the sheet, so only a strip of 4 pixels stays visible at the right and the
        // bottom.
        OffsetRect(&shadow, 4, 4);
        FillRect(dc, &shadow, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
        FillRect(dc, &sheet, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        FrameRect(dc, &sheet, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, RGB(0, 0, 0));
        HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        RECT label = bar;
        label.right -= 8;
        DrawTextA(dc, "Page 1", -1, &label, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
        SelectObject(dc, old);
    }

    static LRESULT CALLBACK StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        if (msg == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<PrintPreview*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self == nullptr)
            return DefWindowProcA(window, msg, wparam, lparam);
        switch (msg) {
        case WM_ERASEBKGND:
            // Claims the background as erased; Paint covers it all, and erasing first would
            // flicker.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            self->Paint(dc);
            EndPaint(window, &ps);
            return 0;
        }
        case WM_SIZE:
            // A new size moves and rescales the page, so the whole window is repainted and not
            // just the uncovered part.
            InvalidateRect(window, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED) {
                // Print and Close destroy this window inside the call, so nothing may use it or
                // its buttons afterwards.
                self->OnButton(LOWORD(wparam));
                return 0;
            }
            break;
        }
        return DefWindowProcA(window, msg, wparam, lparam);
    }
};

}  // namespace

FwPrintPreview* fw_print_preview_open(FwMdiFrame& frame, FwView* view)
{
    // A preview added earlier is used again, so repeated openings add no second one. If Open fails
    // the object stays with the frame and null is returned.
    auto* preview = dynamic_cast<PrintPreview*>(frame.FindExtension<FwPrintPreview>());
    if (preview == nullptr)
        preview = frame.AddExtension(std::make_unique<PrintPreview>(frame));
    return preview->Open(view) ? preview : nullptr;
}
