// Without a window system there is no one to ask: every question is
// cancelled, which abandons a connection rather than trusting it.
#include "dialogs/alerts.h"

int32_t alert_platform_box(const alert_request& request)
{
    return request.kind == ALERT_OLD_KEY_FILE ? ALERT_OK : ALERT_CANCEL;
}
