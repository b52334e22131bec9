// Drives the running program's settings dialog, event-log window and font
// chooser from outside, as a user's clicks and typing would, and reads back
// what they show from the window tree.
//
//   settings_driver wait CAPTION SECONDS    exit 0 once a dialog with this caption is open
//   settings_driver gone CAPTION SECONDS    exit 0 once it has closed
//   settings_driver walk CAPTION FOLDER     shows every panel in turn; for each writes the window tree
//                                           (class, style, rectangle in dialog units, text) and a
//                                           screenshot into FOLDER, and checks that no control overlaps
//                                           another, leaves its group box or the dialog, or is too
//                                           small for its text; exit 1 on any fault
//   settings_driver panel CAPTION PATH      selects the panel PATH ("Window/Appearance")
//   settings_driver panel-point CAPTION PATH
//                                           prints the screen x y of the panel PATH in the tree
//   settings_driver where CAPTION LABEL     prints the screen x y of the middle of the button, check box
//                                           or radio button LABEL, else of the box labelled LABEL, and
//                                           the X window there (driver_common_win32.h): where the test
//                                           clicks, to press it or to type into it
//   settings_driver read CAPTION LABEL      prints the text of the box labelled LABEL
//   settings_driver pick CAPTION LABEL ITEM selects ITEM in the list labelled LABEL
//   settings_driver font CAPTION SIZE       opens the font chooser and picks the size SIZE
//   settings_driver colour CAPTION R G B    opens the colour chooser (Modify) and picks that colour
//   settings_driver file CAPTION TITLE PATH opens the file chooser titled TITLE (Browse...) and picks PATH
//   settings_driver event-log               lists the event-log window's lines, copies them all
//                                           and prints the clipboard after "clipboard:"
//   settings_driver event-log-frame         prints whether the event-log window's list can be scrolled
//                                           to its widest line (hscroll=1) and whether it grows with
//                                           the window, made larger as a drag of its corner would
//                                           (grows=1), with the sizes seen
//
// Labels and texts are given as shown, without the shortcut marks ("Port",
// not "&Port").
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver_common_win32.h"
#include "remote_tree_win32.h"

namespace {

int fail(const std::string& text)
{
    std::fprintf(stderr, "settings_driver: %s\n", text.c_str());
    return 1;
}

// A control's text as the control itself holds it (GetWindowText would ask
// another process's controls for their caption only).
std::string window_text(HWND window)
{
    wchar_t wide[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(1023), reinterpret_cast<LPARAM>(wide), SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    char text[2048] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text - 1, nullptr, nullptr);
    return text;
}

std::string class_of(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// A label as shown: shortcut marks taken out, "&&" as one "&".
std::string shown(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '&' && i + 1 < text.size())
            i++;
        out += text[i];
    }
    return out;
}

std::vector<HWND> children(HWND dialog)
{
    std::vector<HWND> out;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        out.push_back(child);
    return out;
}

HWND child_with_text(HWND dialog, const std::string& text)
{
    for (HWND child : children(dialog))
        if (IsWindowVisible(child) && shown(window_text(child)) == text)
            return child;
    return nullptr;
}

// The field a label stands for: the control with the next id.
HWND field_of(HWND dialog, const std::string& label)
{
    HWND label_window = child_with_text(dialog, label);
    return label_window ? GetDlgItem(dialog, GetDlgCtrlID(label_window) + 1) : nullptr;
}

std::vector<remote_tree_entry> panels_of(HWND dialog)
{
    HWND tree = GetDlgItem(dialog, 1008);
    std::vector<remote_tree_entry> out;
    if (tree)
        remote_tree_collect(tree, TreeView_GetRoot(tree), "", out);
    return out;
}

bool select_panel(HWND dialog, const std::string& path)
{
    HWND tree = GetDlgItem(dialog, 1008);
    for (const remote_tree_entry& p : panels_of(dialog)) {
        if (p.path == path) {
            TreeView_SelectItem(tree, p.item);
            Sleep(150);
            return true;
        }
    }
    return false;
}

int panel_point(HWND dialog, const std::string& path)
{
    HWND tree = GetDlgItem(dialog, 1008);
    for (const remote_tree_entry& p : panels_of(dialog)) {
        if (p.path != path)
            continue;
        TreeView_EnsureVisible(tree, p.item);
        return print_screen_centre(tree, remote_tree_item_rect(tree, p.item));
    }
    return fail("no panel " + path);
}

// --- measuring as the dialog does ----------------------------------------------------

INT_PTR CALLBACK ignore_messages(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

// A dialog of our own with the settings dialog's font: its dialog units and
// its font are those of the program's dialog on this display.
class reference_dialog {
public:
    reference_dialog()
    {
        struct alignas(4) {
            DLGTEMPLATE head;
            WORD menu, window_class, title;
            WORD point_size;
            wchar_t face[13];
        } t{};
        t.head.style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.head.cx = 300;
        t.head.cy = 252;
        t.point_size = 8;
        std::wcscpy(t.face, L"MS Shell Dlg");
        window_ = CreateDialogIndirectParamA(GetModuleHandleA(nullptr), &t.head, nullptr, ignore_messages, 0);
        RECT units{0, 0, 400, 800};
        MapDialogRect(window_, &units);
        x_per_100_ = units.right;
        y_per_100_ = units.bottom / 8;
        font_ = reinterpret_cast<HFONT>(SendMessageA(window_, WM_GETFONT, 0, 0));
    }
    ~reference_dialog() { DestroyWindow(window_); }

    // Pixels to dialog units (rounded to the nearest).
    int x_units(int pixels) const { return (pixels * 400 + x_per_100_ / 2) / x_per_100_; }
    int y_units(int pixels) const { return (pixels * 100 + y_per_100_ / 2) / y_per_100_; }
    int x_pixels(int units) const { return MulDiv(units, x_per_100_, 400); }
    int y_pixels(int units) const { return MulDiv(units, y_per_100_, 100); }

    // The size of a text the control breaks into lines at its width itself.
    SIZE wrapped_size(const std::string& text, int width) const
    {
        HDC dc = GetDC(window_);
        HGDIOBJ old = SelectObject(dc, font_);
        RECT r{0, 0, width, 0};
        DrawTextA(dc, text.c_str(), int(text.size()), &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(window_, dc);
        return SIZE{r.right - r.left, r.bottom - r.top};
    }

    SIZE text_size(const std::string& text) const
    {
        HDC dc = GetDC(window_);
        HGDIOBJ old = SelectObject(dc, font_);
        SIZE size{};
        GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
        SelectObject(dc, old);
        ReleaseDC(window_, dc);
        return size;
    }

private:
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    int x_per_100_ = 1;  // pixels of 400 horizontal units
    int y_per_100_ = 1;  // pixels of 100 vertical units
};

struct control_view {
    HWND window;
    int id;
    std::string class_name;
    DWORD style;
    DWORD ex_style;
    RECT rect;  // pixels in the dialog's client area
    std::string text;
};

std::vector<control_view> controls_of(HWND dialog)
{
    std::vector<control_view> out;
    for (HWND child : children(dialog)) {
        if (!IsWindowVisible(child))
            continue;
        control_view c{child, GetDlgCtrlID(child), class_of(child), DWORD(GetWindowLongA(child, GWL_STYLE)),
                       DWORD(GetWindowLongA(child, GWL_EXSTYLE)), {}, window_text(child)};
        GetWindowRect(child, &c.rect);
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&c.rect), 2);
        out.push_back(c);
    }
    return out;
}

bool is_group_box(const control_view& c)
{
    return _stricmp(c.class_name.c_str(), "Button") == 0 && (c.style & 0xF) == BS_GROUPBOX;
}

bool overlaps(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
           inner.bottom <= outer.bottom;
}

std::string describe(const reference_dialog& units, const control_view& c)
{
    char line[1400];
    std::snprintf(line, sizeof line, "%d %s style=0x%08lx ex=0x%08lx dlu=(%d,%d %dx%d) \"%s\"", c.id,
                  c.class_name.c_str(), c.style, c.ex_style, units.x_units(c.rect.left), units.y_units(c.rect.top),
                  units.x_units(c.rect.right - c.rect.left), units.y_units(c.rect.bottom - c.rect.top),
                  c.text.c_str());
    return line;
}

// The room a control's own text needs, in pixels, beside the text itself.
int text_margin(const control_view& c)
{
    if (_stricmp(c.class_name.c_str(), "Button") != 0)
        return 0;
    switch (c.style & 0xF) {
    case BS_AUTOCHECKBOX:
    case BS_CHECKBOX:
    case BS_AUTORADIOBUTTON:
    case BS_RADIOBUTTON:
        return GetSystemMetrics(SM_CXMENUCHECK) + 4;
    case BS_GROUPBOX:
        return 16;
    default:
        return 6;
    }
}

bool has_own_text(const control_view& c)
{
    if (c.text.empty())
        return false;
    if (_stricmp(c.class_name.c_str(), "Button") == 0)
        return true;
    if (_stricmp(c.class_name.c_str(), "Static") == 0)
        return (c.style & SS_TYPEMASK) != SS_OWNERDRAW;
    return false;
}

// Statics without SS_LEFTNOWORDWRAP and multi-line buttons break their text
// into lines themselves.
bool wraps_itself(const control_view& c)
{
    if (_stricmp(c.class_name.c_str(), "Static") == 0)
        return (c.style & SS_TYPEMASK) == SS_LEFT;
    return (c.style & BS_MULTILINE) != 0;
}

void check_text_fits(const reference_dialog& units, const control_view& c, std::vector<std::string>& faults)
{
    if (!has_own_text(c))
        return;
    if (wraps_itself(c)) {
        int width = c.rect.right - c.rect.left - text_margin(c);
        SIZE needed = units.wrapped_size(shown(c.text), width);
        if (needed.cx > width || needed.cy > c.rect.bottom - c.rect.top + 1)
            faults.push_back("text clipped (needs " + std::to_string(needed.cx) + "x" + std::to_string(needed.cy) +
                             " pixels): " + describe(units, c));
        return;
    }
    int widest = 0, lines = 0, line_height = 0;
    size_t start = 0;
    while (start <= c.text.size()) {
        size_t end = c.text.find('\n', start);
        std::string line = shown(c.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        SIZE size = units.text_size(line);
        widest = size.cx > widest ? size.cx : widest;
        line_height = size.cy;
        lines++;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    int width = c.rect.right - c.rect.left;
    int height = c.rect.bottom - c.rect.top;
    if (widest + text_margin(c) > width)
        faults.push_back("text clipped (needs " + std::to_string(widest + text_margin(c)) + " of " +
                         std::to_string(width) + " pixels): " + describe(units, c));
    if (lines > 1 && lines * line_height > height + 2)
        faults.push_back("lines clipped: " + describe(units, c));
}

std::vector<std::string> layout_faults(HWND dialog, const reference_dialog& units,
                                       const std::vector<control_view>& controls)
{
    std::vector<std::string> faults;
    RECT client{};
    GetClientRect(dialog, &client);
    const int panel_bottom = units.y_pixels(235);
    for (size_t i = 0; i < controls.size(); i++) {
        const control_view& a = controls[i];
        if (!inside(a.rect, client))
            faults.push_back("outside the dialog: " + describe(units, a));
        if (a.id >= 1041 && a.rect.bottom > panel_bottom)
            faults.push_back("runs into the action area: " + describe(units, a));
        check_text_fits(units, a, faults);
        for (size_t k = i + 1; k < controls.size(); k++) {
            const control_view& b = controls[k];
            if (!overlaps(a.rect, b.rect))
                continue;
            if (is_group_box(a) != is_group_box(b)) {
                const control_view& box = is_group_box(a) ? a : b;
                const control_view& other = is_group_box(a) ? b : a;
                // The frame is drawn half a line below the box's top, through its caption.
                RECT frame = box.rect;
                frame.top += units.text_size("Xg").cy / 2;
                if (!overlaps(other.rect, frame))
                    continue;
                InflateRect(&frame, -1, -1);
                if (!inside(other.rect, frame))
                    faults.push_back("crosses its group box: " + describe(units, other) + " / " + describe(units, box));
                continue;
            }
            faults.push_back("overlap: " + describe(units, a) + " / " + describe(units, b));
        }
    }
    return faults;
}

// --- screenshots -----------------------------------------------------------------

bool save_screenshot(HWND window, const std::string& path)
{
    RECT r{};
    GetWindowRect(window, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    GdiFlush();
    DWORD row = DWORD((width * 3 + 3) & ~3);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + row * DWORD(height);
    bool ok = false;
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
             std::fwrite(bits, row, size_t(height), out) == size_t(height);
        std::fclose(out);
    }
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

std::string file_name_of(const std::string& path)
{
    std::string out;
    for (char c : path)
        out += (c == '/' || c == ' ') ? '-' : c;
    return out;
}

int walk(HWND dialog, const std::string& folder)
{
    reference_dialog units;
    std::vector<remote_tree_entry> panels = panels_of(dialog);
    if (panels.empty())
        return fail("the dialog has no category tree");
    int faults = 0, index = 0;
    std::string list;
    for (const remote_tree_entry& p : panels) {
        index++;
        TreeView_SelectItem(GetDlgItem(dialog, 1008), p.item);
        SetForegroundWindow(dialog);
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        Sleep(400);
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d-", index);
        std::string base = folder + "\\" + prefix + file_name_of(p.path);
        std::vector<control_view> controls = controls_of(dialog);
        std::string dump = "panel " + p.path + "\n";
        for (const control_view& c : controls)
            dump += describe(units, c) + "\n";
        for (const std::string& fault : layout_faults(dialog, units, controls)) {
            std::printf("FAULT %s: %s\n", p.path.c_str(), fault.c_str());
            dump += "FAULT " + fault + "\n";
            faults++;
        }
        if (FILE* out = std::fopen((base + ".txt").c_str(), "wb")) {
            std::fputs(dump.c_str(), out);
            std::fclose(out);
        }
        if (!save_screenshot(dialog, base + ".bmp"))
            return fail("no screenshot of " + p.path);
        list += p.path + "\n";
    }
    if (FILE* out = std::fopen((folder + "\\panels.txt").c_str(), "wb")) {
        std::fputs(list.c_str(), out);
        std::fclose(out);
    }
    std::printf("%d panels, %d faults\n", index, faults);
    return faults == 0 ? 0 : 1;
}

// --- the font chooser and the event log ---------------------------------------------

// Clicks the button that opens a common dialog and waits for that dialog.
HWND open_chooser(HWND dialog, const char* button_text, const char* caption)
{
    HWND button = child_with_text(dialog, button_text);
    if (!button)
        return nullptr;
    PostMessageA(button, BM_CLICK, 0, 0);
    for (int i = 0; i < 100; i++) {
        Sleep(100);
        HWND candidate = FindWindowA("#32770", caption);
        if (candidate && GetWindow(candidate, GW_OWNER) == dialog) {
            Sleep(300);
            return candidate;
        }
    }
    return nullptr;
}

// Presses the chooser's OK and waits for it to close.
int confirm_chooser(HWND chooser, const char* what)
{
    PostMessageA(GetDlgItem(chooser, IDOK), BM_CLICK, 0, 0);
    for (int i = 0; i < 50 && IsWindow(chooser); i++)
        Sleep(100);
    return IsWindow(chooser) ? fail(std::string("the ") + what + " chooser stayed open") : 0;
}

int choose_font_size(HWND dialog, const char* size)
{
    HWND chooser = open_chooser(dialog, "Change...", "Font");
    if (!chooser)
        return fail("the font chooser did not open");
    HWND sizes = GetDlgItem(chooser, 0x472);  // the size box
    LRESULT index = SendMessageA(sizes, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(size));
    if (index < 0)
        return fail(std::string("the font chooser offers no size ") + size);
    SendMessageA(sizes, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(chooser, WM_COMMAND, MAKEWPARAM(0x472, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sizes));
    return confirm_chooser(chooser, "font");
}

int choose_colour(HWND dialog, const char* const rgb[3])
{
    HWND chooser = open_chooser(dialog, "Modify", "Color");
    if (!chooser)
        return fail("the colour chooser did not open");
    // The chooser's red, green and blue boxes; it takes what is typed into
    // them as the chosen colour.
    const int boxes[3] = {706, 707, 708};
    for (int i = 0; i < 3; i++) {
        HWND box = GetDlgItem(chooser, boxes[i]);
        if (!box)
            return fail("the colour chooser has no red, green and blue boxes");
        SendMessageA(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(rgb[i]));
        SendMessageA(chooser, WM_COMMAND, MAKEWPARAM(boxes[i], EN_UPDATE), reinterpret_cast<LPARAM>(box));
        SendMessageA(chooser, WM_COMMAND, MAKEWPARAM(boxes[i], EN_CHANGE), reinterpret_cast<LPARAM>(box));
    }
    return confirm_chooser(chooser, "colour");
}

int choose_file(HWND dialog, const char* title, const char* path)
{
    HWND chooser = open_chooser(dialog, "Browse...", title);
    if (!chooser)
        return fail(std::string("no file chooser titled ") + title);
    HWND name = file_name_box(chooser);
    if (!name)
        return fail("the file chooser has no file name box");
    SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path));
    return confirm_chooser(chooser, "file");
}

std::string clipboard_text()
{
    std::string text;
    for (int i = 0; i < 20 && !OpenClipboard(nullptr); i++)
        Sleep(100);
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* p = static_cast<const char*>(GlobalLock(data))) {
            text = p;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

int event_log()
{
    HWND window = find_dialog("Fennick Event Log", 10);
    if (!window)
        return fail("no event-log window");
    HWND list = GetDlgItem(window, 1001);
    int count = int(SendMessageA(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        // Read in wide characters: those are what crosses between processes.
        LRESULT length = SendMessageW(list, LB_GETTEXTLEN, WPARAM(i), 0);
        std::vector<wchar_t> wide(size_t(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, WPARAM(i), reinterpret_cast<LPARAM>(wide.data()));
        char line[2048] = {};
        WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, line, sizeof line - 1, nullptr, nullptr);
        std::printf("line: %s\n", line);
    }
    SendMessageA(list, LB_SETSEL, TRUE, -1);
    SendMessageA(GetDlgItem(window, 1002), BM_CLICK, 0, 0);
    Sleep(300);
    std::printf("clipboard:\n%s", clipboard_text().c_str());
    std::printf("selected after copy: %d\n", int(SendMessageA(list, LB_GETSELCOUNT, 0, 0)));
    return count > 0 ? 0 : fail("the event log is empty");
}

// The window has no frame to drag under a display without a window
// manager: it is given the size a drag would, through the message a drag
// sends.
int event_log_frame()
{
    HWND window = find_dialog("Fennick Event Log", 10);
    if (!window)
        return fail("no event-log window");
    HWND list = GetDlgItem(window, 1001);
    RECT inside{}, before{}, after{}, frame{};
    GetClientRect(list, &inside);
    int extent = int(SendMessageA(list, LB_GETHORIZONTALEXTENT, 0, 0));
    bool bar = (GetWindowLongA(list, GWL_STYLE) & WS_HSCROLL) != 0;
    GetWindowRect(list, &before);
    GetWindowRect(window, &frame);
    SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left + 300, frame.bottom - frame.top + 200,
                 SWP_NOMOVE | SWP_NOZORDER);
    Sleep(300);
    GetWindowRect(list, &after);
    RECT grown{}, close{};
    GetWindowRect(window, &grown);
    GetWindowRect(GetDlgItem(window, IDOK), &close);
    // The list takes the new room; the buttons stay below it, inside the window.
    bool grows = after.right - after.left >= before.right - before.left + 250 &&
                 after.bottom - after.top >= before.bottom - before.top + 150 && close.top >= after.bottom &&
                 close.bottom <= grown.bottom && close.left >= grown.left && close.right <= grown.right &&
                 IsWindowVisible(GetDlgItem(window, IDOK));
    std::printf("hscroll=%d grows=%d extent=%d list_width=%ld list_before=%ldx%ld list_after=%ldx%ld "
                "close_at=%ld,%ld window_bottom=%ld\n",
                bar && extent > inside.right ? 1 : 0, grows ? 1 : 0, extent, long(inside.right),
                long(before.right - before.left), long(before.bottom - before.top), long(after.right - after.left),
                long(after.bottom - after.top), long(close.left), long(close.top), long(grown.bottom));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("no command");
    const std::string verb = argv[1];
    if (verb == "event-log")
        return event_log();
    if (verb == "event-log-frame")
        return event_log_frame();
    if (argc < 3)
        return fail("no caption");
    const char* caption = argv[2];
    if (verb == "wait")
        return find_dialog(caption, argc > 3 ? std::atof(argv[3]) : 30) ? 0 : fail(std::string("no ") + caption);
    if (verb == "gone") {
        double seconds = argc > 3 ? std::atof(argv[3]) : 10;
        for (int i = 0; i <= int(seconds * 10); i++) {
            if (!FindWindowA("#32770", caption))
                return 0;
            Sleep(100);
        }
        return fail(std::string(caption) + " stayed open");
    }
    HWND dialog = find_dialog(caption, 10);
    if (!dialog)
        return fail(std::string("no ") + caption);
    if (verb == "walk" && argc > 3)
        return walk(dialog, argv[3]);
    if (verb == "panel" && argc > 3)
        return select_panel(dialog, argv[3]) ? 0 : fail(std::string("no panel ") + argv[3]);
    if (verb == "panel-point" && argc > 3)
        return panel_point(dialog, argv[3]);
    if (verb == "where" && argc > 3) {
        HWND field = child_with_text(dialog, argv[3]);
        if (field && _stricmp(class_of(field).c_str(), "Button") != 0)
            field = field_of(dialog, argv[3]);
        if (!field || !IsWindowVisible(field))
            return fail(std::string("no button or box labelled ") + argv[3]);
        return print_window_centre(field);
    }
    if (verb == "read" && argc > 3) {
        HWND field = field_of(dialog, argv[3]);
        if (!field)
            return fail(std::string("no box labelled ") + argv[3]);
        std::printf("%s\n", window_text(field).c_str());
        return 0;
    }
    if (verb == "pick" && argc > 4) {
        // The first list after the label: a list with a caption line of
        // its own ("Forwarded ports:") comes a few controls after it.
        HWND label = child_with_text(dialog, argv[3]);
        HWND list = nullptr;
        for (int step = 1; label && !list && step <= 3; step++) {
            HWND next = GetDlgItem(dialog, GetDlgCtrlID(label) + step);
            if (next && (_stricmp(class_of(next).c_str(), "ListBox") == 0 ||
                         _stricmp(class_of(next).c_str(), "ComboBox") == 0))
                list = next;
        }
        if (!list)
            return fail(std::string("no list labelled ") + argv[3]);
        bool combo = _stricmp(class_of(list).c_str(), "ComboBox") == 0;
        LRESULT index = SendMessageA(list, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, WPARAM(-1),
                                     reinterpret_cast<LPARAM>(argv[4]));
        if (index < 0)
            return fail(std::string("no item ") + argv[4]);
        SendMessageA(list, combo ? CB_SETCURSEL : LB_SETCURSEL, WPARAM(index), 0);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
        return 0;
    }
    if (verb == "font" && argc > 3)
        return choose_font_size(dialog, argv[3]);
    if (verb == "colour" && argc > 5)
        return choose_colour(dialog, argv + 3);
    if (verb == "file" && argc > 4)
        return choose_file(dialog, argv[3], argv[4]);
    return fail("unknown command " + verb);
}
