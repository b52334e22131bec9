// The alerts as Win32 message boxes. The host-key box belongs to the session
// window and offers help; the others have no owner.
#include <windows.h>

#include "dialogs/alerts.h"
#include "foundation/frontend.h"
#include "foundation/platform_helpers_win32.h"

namespace {

// An alert comes to the front with the keyboard, as on the system it is
// written for: shown from a session's thread without this, it stayed
// behind the main window's keyboard, and what was typed to answer it went
// to the terminal.
constexpr UINT IN_FRONT = MB_SETFOREGROUND;

int32_t ask(const alert_request& request)
{
    int answer = 0;
    switch (request.kind) {
    case ALERT_HOST_KEY_ABSENT:
    case ALERT_HOST_KEY_CHANGED:
        answer = message_box_with_help(request.text, request.caption,
                                       MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON3 | IN_FRONT,
                                       request.kind == ALERT_HOST_KEY_CHANGED ? HELP_CONTEXT_HOSTKEY_CHANGED
                                                                              : HELP_CONTEXT_HOSTKEY_ABSENT);
        break;
    case ALERT_WEAK_ALGORITHM:
        answer = MessageBoxA(nullptr, request.text, request.caption,
                             MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2 | IN_FRONT);
        break;
    case ALERT_LOG_FILE_EXISTS:
        answer = MessageBoxA(nullptr, request.text, request.caption,
                             MB_ICONQUESTION | MB_YESNOCANCEL | MB_DEFBUTTON3 | IN_FRONT);
        break;
    case ALERT_OLD_KEY_FILE:
        MessageBoxA(nullptr, request.text, request.caption, MB_OK | IN_FRONT);
        return ALERT_OK;
    }
    return answer == IDYES ? ALERT_YES : answer == IDNO ? ALERT_NO : ALERT_CANCEL;
}

}  // namespace

int32_t alert_platform_box(const alert_request& request)
{
    int32_t answer = ask(request);
    // Ownerless, the box gives the keyboard back to no window by itself.
    frontend_modal_window_closed();
    return answer;
}
