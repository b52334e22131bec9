// The security alerts and questions a session puts to its user: a host key
// not yet stored or different from the stored one, an algorithm below the
// configured warning threshold, a session log file that already exists, and
// a private key file in the old format.
//
// The texts and what an answer does are portable; the box itself is the
// platform's (a Win32 message box) unless a test installs a scripted one,
// which may also answer later ("pending"): the caller's callback then gets
// the answer. The texts name the application as the settings services do.
#pragma once

#include <cstdint>

enum alert_kind : int32_t {
    ALERT_HOST_KEY_ABSENT,
    ALERT_HOST_KEY_CHANGED,
    ALERT_WEAK_ALGORITHM,
    ALERT_LOG_FILE_EXISTS,
    ALERT_OLD_KEY_FILE,
};

// The button a box was closed with.
enum alert_button : int32_t {
    ALERT_PENDING = -1,  // a scripted box that answers later
    ALERT_CANCEL = 0,
    ALERT_YES = 1,
    ALERT_NO = 2,
    ALERT_OK = 3,
};

struct alert_request {
    alert_kind kind;
    const char* text;
    const char* caption;
};

using alert_answered_fn = void (*)(void* context, int32_t answer);

// Shows the box; ALERT_PENDING when the button comes later through
// `answered(context, button)`.
using alert_box_fn = int32_t (*)(const alert_request& request, alert_answered_fn answered, void* context);

// Test seam: scripted boxes on the calling thread; null restores the
// platform's.
void alerts_set_box(alert_box_fn box);

// The platform's box (alerts_win32.cpp; natively there is no user to ask,
// and every question is cancelled).
int32_t alert_platform_box(const alert_request& request);

// 1 to go on connecting, 0 to abandon, or negative when the answer comes
// later through the callback (only from a scripted box). A key that matches
// the stored one is accepted without asking; Yes stores the key.
int32_t confirm_host_key(void* frontend, const char* host, int32_t port, const char* key_type, const char* key_text,
                         const char* fingerprint, alert_answered_fn callback, void* context);
// 1 to go on, 0 to abandon, negative as above.
int32_t confirm_weak_algorithm(void* frontend, const char* kind, const char* name, alert_answered_fn callback,
                               void* context);
// 2 overwrite, 1 append, 0 no log for this session.
int32_t ask_log_file_action(void* frontend, const char* file_name, alert_answered_fn callback, void* context);
void warn_old_key_file_format();
