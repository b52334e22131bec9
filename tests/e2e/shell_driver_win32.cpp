// Drives the running program from outside: finds its main window, sends
// menu commands, opens New Connection, reads its message boxes, counts the
// session tabs, tells where a box's buttons, a dialog's controls and a
// tab's close button are and what a control holds (the tests click there
// themselves, as a user does: app-driver.sh), and closes the window; and
// looks at the Wine session around it. Points are printed as "x y xid": the
// screen point and the X window that shows it (driver_common_win32.h).
//
//   shell_driver wait-main SECONDS      exit 0 once the main window exists
//   shell_driver wait-gone SECONDS      exit 0 once no main window exists
//   shell_driver prompt SECONDS - [CAPTION]
//                                       waits for the program's message box
//                                       (or the one of that caption) and prints
//                                       its text; exit 3 when none came
//   shell_driver box-button SECONDS yes|no|ok|cancel [CAPTION]
//                                       the same, printing first the box's handle
//                                       and the point of that button
//   shell_driver gone HANDLE|CAPTION SECONDS
//                                       exit 0 once that window (or the dialog of
//                                       that caption) is gone or hidden
//   shell_driver processes              prints the running programs' names
//   shell_driver trust-root CERT.der    trusts (or no longer trusts) a root
//   shell_driver distrust-root CERT.der certificate for the current user
//   shell_driver tabs                   prints the number of session tabs
//   shell_driver title                  prints the main window's title
//   shell_driver command ID             posts WM_COMMAND ID to the main window
//   shell_driver new-connection PROTOCOL HOST PORT [USER] [SAVE_AS]
//                                       opens New Connection and connects
//   shell_driver close-tab-point        prints the point of the active tab's
//                                       close button
//   shell_driver focus                  prints the class and control id of the
//                                       program's window with the keyboard
//                                       focus, and "menu" while a menu is open
//   shell_driver maximise-tab           maximises the active tab's window in the
//                                       workspace; exit 1 when it is not maximised
//   shell_driver file-name SECONDS CAPTION
//                                       waits for the file dialog of that caption
//                                       to have the keyboard in its file name
//                                       box, prints the point of that box
//   shell_driver file-name-text CAPTION prints the text of that dialog's file
//                                       name box
//   shell_driver close                  posts WM_CLOSE to the main window
//   shell_driver round-trip SECONDS     for that long, sends the main window a
//                                       message every 100 ms and times its
//                                       answer; prints count, median and max (ms)
//   shell_driver where CAPTION ID       waits for the dialog (or message box) of
//                                       that caption, prints the point of the
//                                       middle of its control ID
//   shell_driver text CAPTION ID        prints the text of that control
#include <windows.h>
#include <commctrl.h>
#include <tlhelp32.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/e2e/driver_common_win32.h"
#include "tests/harness/trusted_root_win32.h"

namespace {

int fail(const char* text);

HWND wait_main(double seconds)
{
    for (int i = 0; i < int(seconds * 10); i++) {
        if (HWND window = find_main_frame())
            return window;
        Sleep(100);
    }
    return nullptr;
}

// The message boxes of the program carry its name as their caption (the
// security alerts a caption of their own); one that is on its way out
// (hidden, or its text gone) is not asked. With a BUTTON, the box's handle
// and the point of that button come first.
int show_prompt(double seconds, const char* caption, int button)
{
    for (int i = 0; i < int(seconds * 10); i++, Sleep(100)) {
        HWND box = FindWindowA("#32770", caption);
        char text[2048] = "";
        if (box == nullptr || !IsWindowVisible(box) || GetDlgItemTextA(box, 0xFFFF, text, sizeof text) == 0)
            continue;
        if (button != 0) {
            HWND control = GetDlgItem(box, button);
            if (control == nullptr || !IsWindowVisible(control))
                return fail("the box has no such button");
            printf("%llu ", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(box)));
            print_window_centre(control);
        }
        printf("%s\n", text);
        return 0;
    }
    return 3;
}

int button_of(const char* answer)
{
    return strcmp(answer, "yes") == 0      ? IDYES
           : strcmp(answer, "no") == 0     ? IDNO
           : strcmp(answer, "cancel") == 0 ? IDCANCEL
           : strcmp(answer, "ok") == 0     ? IDOK
                                           : 0;
}

// The file dialog CAPTION once it is shown with the keyboard in its file
// name box, as it opens (a user types there at once): that box, or null
// after SECONDS, saying where the keyboard was.
HWND wait_file_name_box(double seconds, const char* caption)
{
    HWND focus = nullptr;
    for (int i = 0; i <= int(seconds * 10); i++, Sleep(100)) {
        HWND dialog = FindWindowA("#32770", caption);
        HWND box = dialog && IsWindowVisible(dialog) ? file_name_box(dialog) : nullptr;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (box && GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info)) {
            focus = info.hwndFocus;
            if (focus == box)
                return box;
        }
    }
    char name[64] = "none";
    if (focus)
        GetClassNameA(focus, name, sizeof name);
    fprintf(stderr, "shell_driver: the keyboard is in %s %d\n", name, focus ? GetDlgCtrlID(focus) : 0);
    return nullptr;
}

// What a user's keys would reach now: the focus of the thread in front, and
// whether a menu is open. The thread in front, not the main window's: a
// session's box shown from the session's own thread takes the keys while the
// main window's thread still has the terminal as its focus.
int print_focus()
{
    HWND front = GetForegroundWindow();
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (front && !GetGUIThreadInfo(GetWindowThreadProcessId(front, nullptr), &info))
        return fail("no thread information");
    char name[64] = "none";
    if (info.hwndFocus)
        GetClassNameA(info.hwndFocus, name, sizeof name);
    HWND popup = FindWindowA("#32768", nullptr);
    bool menu = (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE | GUI_SYSTEMMENUMODE)) != 0 ||
                (popup && IsWindowVisible(popup));
    printf("%s %d%s\n", name, info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0, menu ? " menu" : "");
    return 0;
}

int list_processes()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return 1;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        printf("%s\n", entry.szExeFile);
    CloseHandle(snapshot);
    return 0;
}

int change_trusted_root(const char* file, bool trust)
{
    FILE* in = fopen(file, "rb");
    if (in == nullptr)
        return 1;
    static unsigned char encoded[16384];
    size_t size = fread(encoded, 1, sizeof encoded, in);
    fclose(in);
    return test_root_change_trust(encoded, size, trust) ? 0 : 1;
}

int tab_count(HWND main)
{
    HWND tabs = FindWindowExA(main, nullptr, WC_TABCONTROLA, nullptr);
    return tabs ? int(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0)) : -1;
}

int fail(const char* text)
{
    fprintf(stderr, "shell_driver: %s\n", text);
    return 1;
}

// The dialog exists before it has set itself up (filled its lists, taken
// its first values), which is done once it shows: what is chosen in it
// before then may be undone.
HWND open_new_connection(HWND main)
{
    PostMessageA(main, WM_COMMAND, 32791, 0);
    HWND dialog = find_dialog("New Connection", 10);
    for (int i = 0; i < 100 && dialog != nullptr && !IsWindowVisible(dialog); i++)
        Sleep(100);
    return dialog != nullptr && IsWindowVisible(dialog) ? dialog : nullptr;
}

// The dialog is found as soon as it exists, which may be before it has
// filled its lists: the item is looked for until it is there, for up to 10 s.
bool choose_in_list(HWND combo, const char* text)
{
    for (int i = 0; i < 100; i++, Sleep(100)) {
        int index = int(SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text)));
        if (index >= 0)
            return SendMessageA(combo, CB_SETCURSEL, WPARAM(index), 0) != CB_ERR;
    }
    return false;
}

int wait_dialog_closed(HWND dialog)
{
    for (int i = 0; i < 50 && IsWindow(dialog); i++)
        Sleep(100);
    return IsWindow(dialog) ? fail("the dialog stayed open") : 0;
}

// How long the main window's thread takes to answer, sampled while the
// program works: a message that waits behind a long paint shows it.
int time_round_trips(HWND main, double seconds)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::vector<double> samples;
    auto elapsed_ms = [&](const LARGE_INTEGER& from) {
        QueryPerformanceCounter(&now);
        return double(now.QuadPart - from.QuadPart) * 1000.0 / double(frequency.QuadPart);
    };
    while (elapsed_ms(start) < seconds * 1000.0) {
        LARGE_INTEGER sent;
        QueryPerformanceCounter(&sent);
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutA(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer))
            return fail("the main window did not answer within 5 s");
        samples.push_back(elapsed_ms(sent));
        Sleep(100);
    }
    if (samples.empty())
        return fail("no sample");
    std::sort(samples.begin(), samples.end());
    printf("count=%zu median_ms=%.2f max_ms=%.2f\n", samples.size(), samples[samples.size() / 2], samples.back());
    return 0;
}

// The control ID of the dialog or message box CAPTION, once it is shown.
HWND dialog_control(const char* caption, const char* id)
{
    HWND dialog = nullptr;
    for (int i = 0; i < 100 && dialog == nullptr; i++) {
        dialog = FindWindowA("#32770", caption);
        if (dialog == nullptr || !IsWindowVisible(dialog)) {
            dialog = nullptr;
            Sleep(100);
        }
    }
    return dialog ? GetDlgItem(dialog, atoi(id)) : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("no command");
    const char* verb = argv[1];
    if (strcmp(verb, "wait-main") == 0)
        return wait_main(argc > 2 ? atof(argv[2]) : 30) ? 0 : fail("no main window");
    if (strcmp(verb, "wait-gone") == 0) {
        for (int i = 0; i < int((argc > 2 ? atof(argv[2]) : 30) * 10) && find_main_frame(); i++)
            Sleep(100);
        return find_main_frame() ? fail("the main window is still there") : 0;
    }
    if (strcmp(verb, "file-name") == 0 && argc > 3) {
        HWND box = wait_file_name_box(atof(argv[2]), argv[3]);
        return box ? print_window_centre(box) : fail("no file dialog with the keyboard in its name box");
    }
    if (strcmp(verb, "file-name-text") == 0 && argc > 2) {
        HWND dialog = FindWindowA("#32770", argv[2]);
        HWND box = dialog ? file_name_box(dialog) : nullptr;
        if (box == nullptr)
            return fail("no file dialog with a name box");
        char text[MAX_PATH + 1] = "";
        SendMessageA(box, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
        printf("%s\n", text);
        return 0;
    }
    if (strcmp(verb, "prompt") == 0 && argc > 2) {
        if (argc > 3 && strcmp(argv[3], "-") != 0)
            return fail("a box is answered with the mouse (box-button)");
        return show_prompt(atof(argv[2]), argc > 4 ? argv[4] : "Tolvane", 0);
    }
    if (strcmp(verb, "box-button") == 0 && argc > 3) {
        int button = button_of(argv[3]);
        if (button == 0)
            return fail("no such answer");
        return show_prompt(atof(argv[2]), argc > 4 ? argv[4] : "Tolvane", button);
    }
    if (strcmp(verb, "gone") == 0 && argc > 3) {
        // A handle, or the caption of a dialog.
        bool handle = strspn(argv[2], "0123456789") == strlen(argv[2]);
        auto shown = [&] {
            HWND window = handle ? reinterpret_cast<HWND>(static_cast<ULONG_PTR>(strtoull(argv[2], nullptr, 10)))
                                 : FindWindowA("#32770", argv[2]);
            return window != nullptr && IsWindow(window) && IsWindowVisible(window);
        };
        for (int i = 0; i < int(atof(argv[3]) * 10) && shown(); i++)
            Sleep(100);
        return shown() ? fail("the window is still there") : 0;
    }
    if (strcmp(verb, "processes") == 0)
        return list_processes();
    if ((strcmp(verb, "trust-root") == 0 || strcmp(verb, "distrust-root") == 0) && argc > 2)
        return change_trusted_root(argv[2], strcmp(verb, "trust-root") == 0);
    if (strcmp(verb, "where") == 0 && argc > 3) {
        HWND control = dialog_control(argv[2], argv[3]);
        if (control == nullptr || !IsWindowVisible(control))
            return fail("no such control");
        return print_window_centre(control);
    }
    if (strcmp(verb, "text") == 0 && argc > 3) {
        HWND control = dialog_control(argv[2], argv[3]);
        if (control == nullptr)
            return fail("no such control");
        // Another process's control answers only the message.
        char text[2048] = "";
        SendMessageA(control, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
        printf("%s\n", text);
        return 0;
    }
    HWND main_window = wait_main(5);
    if (main_window == nullptr)
        return fail("no main window");
    if (strcmp(verb, "focus") == 0)
        return print_focus();
    if (strcmp(verb, "tabs") == 0) {
        printf("%d\n", tab_count(main_window));
        return 0;
    }
    if (strcmp(verb, "title") == 0) {
        char title[256] = "";
        GetWindowTextA(main_window, title, sizeof title);
        printf("%s\n", title);
        return 0;
    }
    if (strcmp(verb, "command") == 0 && argc > 2) {
        PostMessageA(main_window, WM_COMMAND, WPARAM(atoi(argv[2])), 0);
        return 0;
    }
    if (strcmp(verb, "close-tab-point") == 0) {
        HWND tabs = FindWindowExA(main_window, nullptr, WC_TABCONTROLA, nullptr);
        HWND button = tabs ? FindWindowExA(tabs, nullptr, "Button", nullptr) : nullptr;
        if (button == nullptr || !IsWindowVisible(button))
            return fail("no close button on the active tab");
        return print_window_centre(button);
    }
    if (strcmp(verb, "maximise-tab") == 0) {
        // The tab's window has no caption to click: the workspace's own
        // message maximises it, as its system menu would.
        HWND workspace = FindWindowExA(main_window, nullptr, "MDICLIENT", nullptr);
        HWND child = workspace ? reinterpret_cast<HWND>(SendMessageA(workspace, WM_MDIGETACTIVE, 0, 0)) : nullptr;
        if (child == nullptr)
            return fail("no active tab");
        SendMessageA(workspace, WM_MDIMAXIMIZE, reinterpret_cast<WPARAM>(child), 0);
        return IsZoomed(child) ? 0 : fail("the tab's window is not maximised");
    }
    if (strcmp(verb, "round-trip") == 0 && argc > 2)
        return time_round_trips(main_window, atof(argv[2]));
    if (strcmp(verb, "close") == 0) {
        PostMessageA(main_window, WM_CLOSE, 0, 0);
        return 0;
    }
    if (strcmp(verb, "open-saved") == 0 && argc > 2) {
        HWND dialog = open_new_connection(main_window);
        if (dialog == nullptr)
            return fail("no New Connection dialog");
        HWND saved = GetDlgItem(dialog, 1005);
        if (!choose_in_list(saved, argv[2])) {
            // What the list does hold, for the test's message.
            printf("the list holds:");
            for (int i = 0; i < int(SendMessageA(saved, CB_GETCOUNT, 0, 0)); i++) {
                char item[256] = "";
                if (SendMessageA(saved, CB_GETLBTEXTLEN, WPARAM(i), 0) < LRESULT(sizeof item))
                    SendMessageA(saved, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(item));
                printf(" [%s]", item);
            }
            printf("\n");
            return fail("the saved session is not in the list");
        }
        PostMessageA(GetDlgItem(dialog, 1009), BM_CLICK, 0, 0);
        return wait_dialog_closed(dialog);
    }
    if (strcmp(verb, "new-connection") == 0 && argc > 4) {
        HWND dialog = open_new_connection(main_window);
        if (dialog == nullptr)
            return fail("no New Connection dialog");
        HWND protocols = GetDlgItem(dialog, 1000);
        if (!choose_in_list(protocols, argv[2]))
            return fail("no such protocol in the list");
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1000, CBN_SELCHANGE), reinterpret_cast<LPARAM>(protocols));
        SetDlgItemTextA(dialog, 1001, argv[3]);
        SetDlgItemTextA(dialog, 1002, argv[4]);
        if (argc > 5)
            SetDlgItemTextA(dialog, 1003, argv[5]);
        if (argc > 6)
            SetDlgItemTextA(dialog, 1004, argv[6]);
        PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        return wait_dialog_closed(dialog);
    }
    return fail("unknown command");
}
