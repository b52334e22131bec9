// Holds the desktop of the Windows unit tests' Wine prefix for the whole
// suite. Wine makes the desktop (and starts its process) for the first
// program that makes a window, and takes it down again within seconds of
// the last such program's end; the unit tests come one after another with
// gaps between them, so each could find it gone and have to wait for it
// anew, on a machine busy with builds. Made once here, before any test, it
// is also checked once: a desktop that cannot be made fails the set-up with
// the reason, rather than every test that makes a window.
//
// Says "ready" on its standard output once a window could be made, then
// waits for its end (the test command ends the prefix's server).
#include <windows.h>

#include <cstdio>

int main()
{
    HWND window = CreateWindowExA(0, "STATIC", "desktop keeper", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) {
        fprintf(stderr, "desktop_keeper: no window could be made (error %lu)\n", GetLastError());
        return 1;
    }
    // The thread stays on the desktop without a window of its own, so that
    // no broadcast or window list of a test ever meets it.
    DestroyWindow(window);
    printf("ready\n");
    fflush(stdout);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0)
        DispatchMessageA(&msg);
    return 0;
}
