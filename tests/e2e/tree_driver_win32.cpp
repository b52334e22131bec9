// Reads the main window's tree pane, menu bar and script editors back from
// outside and finds where a user would click; the clicks and keys
// themselves come from xdotool. Points are printed as "x y xid": the screen
// point and the X window that shows it (driver_common_win32.h).
//
//   tree_driver tree                  prints every tree item as a path
//   tree_driver tree-point PATH       selects the item, prints its point
//   tree_driver menubar               prints the menu bar's side and the
//                                     screen x y of its gripper
//   tree_driver menu-point MENU       prints the point of the menu bar's
//                                     item MENU ("Sessions", as shown)
//   tree_driver tab-strip             prints the screen rectangles (left top
//                                     right bottom) of the tab strip, of the
//                                     active tab and of its close button
//   tree_driver status                prints the status bar's message pane
//   tree_driver wait-front            waits until the main window is in front
//   tree_driver dialog-text CAPTION   waits for the dialog, prints its labels
//   tree_driver button-point CAPTION TEXT
//                                     waits for the dialog, prints the point
//                                     of its button TEXT (as shown)
//   tree_driver editors               prints how many script editors are open
//   tree_driver editor-path           prints the first editor's file name box
//   tree_driver editor-point BUTTON   the point of the first editor's button
//                                     open, save-as, ok, cancel or run
//   tree_driver hold PATH RELEASE [alone]
//                                     keeps the file open, sharing it with no
//                                     writer (with no one at all), for that long
//   tree_driver clipboard FILE        puts the file's bytes on the clipboard
//                                     as text, as a user copying them would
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

const char editor_caption[] = "Script Editor";

int fail(const char* text)
{
    fprintf(stderr, "tree_driver: %s\n", text);
    return 1;
}

HWND find_descendant(HWND parent, const char* class_name)
{
    struct search {
        const char* name;
        HWND found;
    } s{class_name, nullptr};
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<search*>(param);
            char name[64] = "";
            GetClassNameA(window, name, sizeof name);
            if (strcmp(name, s->name) == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND the_tree(HWND main) { return find_descendant(main, WC_TREEVIEWA); }

// A menu's or a button's text as shown: without its shortcut marks.
std::string as_shown(const char* text)
{
    std::string shown;
    for (const char* p = text; *p; p++)
        if (*p != '&')
            shown += *p;
    return shown;
}

int tree_point(HWND main, const char* path)
{
    HWND tree = the_tree(main);
    if (tree == nullptr)
        return fail("no tree");
    std::vector<remote_tree_entry> entries;
    remote_tree_collect(tree, TreeView_GetRoot(tree), "", entries);
    for (const remote_tree_entry& entry : entries) {
        if (entry.path != path)
            continue;
        TreeView_EnsureVisible(tree, entry.item);
        return print_screen_centre(tree, remote_tree_item_rect(tree, entry.item));
    }
    return fail("no such item");
}

int menu_bar(HWND main)
{
    HWND bar = FindWindowExA(main, nullptr, "TolvaneFwMenuBar", nullptr);
    if (bar == nullptr)
        return fail("no menu bar");
    RECT client, place;
    GetClientRect(main, &client);
    GetWindowRect(bar, &place);
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&place), 2);
    bool tall = place.bottom - place.top > place.right - place.left;
    const char* side = tall ? (place.left <= client.left + 2 ? "left" : "right")
                            : (place.top <= client.top + 2 ? "top" : "bottom");
    POINT grip{place.left + 4, place.top + 4};
    ClientToScreen(main, &grip);
    printf("%s %ld %ld\n", side, long(grip.x), long(grip.y));
    return 0;
}

// The middle of the menu bar's button whose text, without its shortcut
// mark, is `name`.
int menu_point(HWND main, const char* name)
{
    HWND bar = FindWindowExA(main, nullptr, "TolvaneFwMenuBar", nullptr);
    HWND buttons = bar ? FindWindowExA(bar, nullptr, TOOLBARCLASSNAMEA, nullptr) : nullptr;
    if (buttons == nullptr)
        return fail("no menu bar");
    remote_buffer remote(buttons);
    if (!remote.ok())
        return fail("cannot reach the menu bar");
    int count = int(SendMessageA(buttons, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        SendMessageA(buttons, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(remote.at(0)));
        TBBUTTON button{};
        remote.read(0, &button, sizeof button);
        char text[256] = {};
        LRESULT length = SendMessageA(buttons, TB_GETBUTTONTEXTA, WPARAM(button.idCommand),
                                      reinterpret_cast<LPARAM>(remote.at(1024)));
        if (length <= 0 || length >= LRESULT(sizeof text))
            continue;
        remote.read(1024, text, size_t(length));
        if (as_shown(text) != name)
            continue;
        SendMessageA(buttons, TB_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(remote.at(0)));
        RECT place{};
        remote.read(0, &place, sizeof place);
        return print_screen_centre(buttons, place);
    }
    return fail("no such menu");
}

void print_screen_rect(HWND window, RECT rect)
{
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    printf(" %ld %ld %ld %ld", long(rect.left), long(rect.top), long(rect.right), long(rect.bottom));
}

int tab_strip(HWND main)
{
    HWND strip = FindWindowExA(main, nullptr, WC_TABCONTROLA, nullptr);
    HWND close = strip ? FindWindowExA(strip, nullptr, "Button", nullptr) : nullptr;
    if (close == nullptr)
        return fail("no tab strip");
    remote_buffer remote(strip);
    int active = int(SendMessageA(strip, TCM_GETCURSEL, 0, 0));
    if (!remote.ok() || active < 0 ||
        !SendMessageA(strip, TCM_GETITEMRECT, WPARAM(active), reinterpret_cast<LPARAM>(remote.at(0))))
        return fail("no active tab");
    RECT tab{}, whole{}, button{};
    remote.read(0, &tab, sizeof tab);
    GetClientRect(strip, &whole);
    GetClientRect(close, &button);
    printf("strip");
    print_screen_rect(strip, whole);
    printf(" tab");
    print_screen_rect(strip, tab);
    printf(" close");
    print_screen_rect(close, button);
    printf("\n");
    return 0;
}

HWND wait_dialog(const char* caption, double seconds)
{
    for (int i = 0; i < int(seconds * 10); i++, Sleep(100))
        if (HWND dialog = FindWindowA("#32770", caption))
            if (IsWindowVisible(dialog))
                return dialog;
    return nullptr;
}

// The children of class KIND of the dialog CAPTION, once it shows, each
// with its text, in window order until `visit` answers true: 1 when one did,
// 0 when none did, -1 when no such dialog showed.
template <typename Visit>
int visit_children(const char* caption, const char* kind, Visit visit)
{
    HWND dialog = wait_dialog(caption, 10);
    if (dialog == nullptr)
        return -1;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char name[32] = "", text[512] = "";
        GetClassNameA(child, name, sizeof name);
        if (_stricmp(name, kind) != 0)
            continue;
        GetWindowTextA(child, text, sizeof text);
        if (visit(child, text))
            return 1;
    }
    return 0;
}

int button_point(const char* caption, const char* name)
{
    int found = visit_children(caption, "Button", [&](HWND child, const char* text) {
        if (as_shown(text) != name)
            return false;
        RECT place{};
        GetClientRect(child, &place);
        print_screen_centre(child, place);
        return true;
    });
    return found < 0 ? fail("no such dialog") : found ? 0 : fail("no such button");
}

int dialog_text(const char* caption)
{
    int found = visit_children(caption, "Static", [](HWND, const char* text) {
        if (*text)
            printf("%s\n", text);
        return false;
    });
    return found < 0 ? fail("no such dialog") : 0;
}

int editor_count()
{
    int count = 0;
    for (HWND window = FindWindowA("#32770", editor_caption); window;
         window = FindWindowExA(nullptr, window, "#32770", editor_caption))
        count += IsWindowVisible(window) ? 1 : 0;
    return count;
}

int editor_point(const char* button)
{
    const struct {
        const char* name;
        int id;
    } buttons[] = {{"ok", 1009}, {"save-as", 1010}, {"cancel", 1011}, {"open", 1012}, {"run", 1013}};
    HWND editor = wait_dialog(editor_caption, 5);
    if (editor == nullptr)
        return fail("no script editor");
    for (const auto& b : buttons) {
        if (strcmp(b.name, button) == 0) {
            HWND control = GetDlgItem(editor, b.id);
            if (control == nullptr || !IsWindowVisible(control))
                return fail("the button is not shown");
            return print_window_centre(control);
        }
    }
    return fail("no such button");
}

int set_clipboard(const char* path)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return fail("cannot open the file");
    std::string text;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
        text.append(chunk, got);
    fclose(file);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (memory == nullptr)
        return fail("no memory for the clipboard");
    memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    if (!OpenClipboard(nullptr)) {
        GlobalFree(memory);
        return fail("the clipboard is busy");
    }
    EmptyClipboard();
    bool set = SetClipboardData(CF_TEXT, memory) != nullptr;
    CloseClipboard();
    if (!set) {
        GlobalFree(memory);
        return fail("the clipboard took no text");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* verb = argc > 1 ? argv[1] : nullptr;
    if (verb == nullptr)
        return fail("no command");
    if (strcmp(verb, "dialog-text") == 0 && argc > 2)
        return dialog_text(argv[2]);
    if (strcmp(verb, "button-point") == 0 && argc > 3)
        return button_point(argv[2], argv[3]);
    if (strcmp(verb, "editors") == 0) {
        printf("%d\n", editor_count());
        return 0;
    }
    if (strcmp(verb, "editor-path") == 0) {
        HWND editor = wait_dialog(editor_caption, 5);
        if (editor == nullptr)
            return fail("no script editor");
        char text[1024] = "";
        GetDlgItemTextA(editor, 1002, text, sizeof text);
        printf("%s\n", text);
        return 0;
    }
    if (strcmp(verb, "editor-point") == 0 && argc > 2)
        return editor_point(argv[2]);
    if (strcmp(verb, "hold") == 0 && argc > 3) {
        DWORD share = argc > 4 && strcmp(argv[4], "alone") == 0 ? 0 : FILE_SHARE_READ;
        HANDLE file = CreateFileA(argv[2], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return fail("cannot open the file");
        printf("held\n");
        fflush(stdout);
        // Until the test says (the file RELEASE exists), at most two minutes.
        for (int i = 0; i < 2400 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; i++)
            Sleep(50);
        CloseHandle(file);
        return 0;
    }
    if (strcmp(verb, "clipboard") == 0 && argc > 2)
        return set_clipboard(argv[2]);
    HWND main = nullptr;
    for (int i = 0; i < 50 && (main = find_main_frame()) == nullptr; i++)
        Sleep(100);
    if (main == nullptr)
        return fail("no main window");
    if (strcmp(verb, "tree") == 0) {
        HWND tree = the_tree(main);
        if (tree == nullptr)
            return fail("no tree");
        std::vector<remote_tree_entry> entries;
        remote_tree_collect(tree, TreeView_GetRoot(tree), "", entries);
        for (const remote_tree_entry& entry : entries)
            printf("%s\n", entry.path.c_str());
        return 0;
    }
    if (strcmp(verb, "tree-point") == 0 && argc > 2)
        return tree_point(main, argv[2]);
    if (strcmp(verb, "menubar") == 0)
        return menu_bar(main);
    if (strcmp(verb, "menu-point") == 0 && argc > 2)
        return menu_point(main, argv[2]);
    if (strcmp(verb, "tab-strip") == 0)
        return tab_strip(main);
    if (strcmp(verb, "status") == 0) {
        HWND bar = FindWindowExA(main, nullptr, STATUSCLASSNAMEA, nullptr);
        remote_buffer remote(main);
        if (bar == nullptr || !remote.ok())
            return fail("no status bar");
        SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(remote.at(0)));
        char text[512] = {};
        remote.read(0, text, sizeof text - 1);
        printf("%s\n", text);
        return 0;
    }
    if (strcmp(verb, "wait-front") == 0) {
        // Until a dialog that just closed has given the front back.
        for (int i = 0; i < 100 && GetForegroundWindow() != main; i++)
            Sleep(100);
        return GetForegroundWindow() == main ? 0 : fail("the main window is not in front");
    }
    return fail("unknown command");
}
