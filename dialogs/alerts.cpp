/*
 * Puts security and log-file questions to the user and turns the button pressed into the small
 * integer the caller acts on. Every box goes through `show`, which picks between a replacement set
 * for the thread and the platform's own box. The host-key and weak-algorithm questions may be
 * answered later: the box then returns ALERT_PENDING, the function returns -1, and a heap record
 * keeps what is needed until the answer handler frees it and calls the caller back. An immediate
 * answer is translated the same way and returned directly, without the callback.
 */
#include "dialogs/alerts.h"

#include <cstdarg>
#include <string>

#include "dialogs/settings_services.h"
#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"
#include "network/net.h"

namespace {

// One per thread: a box set on one thread leaves the others with the platform's box.
thread_local alert_box_fn scripted_box = nullptr;

const char* application_name()
{
    return current_settings_services().appname;
}

int32_t show(alert_kind kind, const std::string& text, const std::string& caption, alert_answered_fn answered,
             void* context)
{
    alert_request request{kind, text.c_str(), caption.c_str()};
    if (scripted_box)
        return scripted_box(request, answered, context);
    // The platform box gets neither the handler nor its context, so its answer can come only
    // through the return value.
    return alert_platform_box(request);
}

std::string security_caption()
{
    return std::string(application_name()) + " Security Alert";
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = format_string_va(format, args);
    va_end(args);
    // Copying into a std::string before the free means that callers have no heap text to release.
    std::string copy = text;
    checked_free(text);
    return copy;
}

// What the host-key question needs once its answer is in.
struct host_key_question {
    // The strings are owned copies, because a pending question outlives the call whose pointers it
    // was built from.
    std::string host;
    int32_t port;
    std::string key_type;
    std::string key_text;
    alert_answered_fn callback;
    void* context;
};

// Yes and No both give 1, to go on connecting, but only Yes stores the key; Cancel gives 0.
// ALERT_PENDING is no button and must be dealt with before this is called.
int32_t settle_host_key(const host_key_question& q, int32_t button)
{
    ENGINE_ASSERT("confirm_host_key", button == ALERT_YES || button == ALERT_NO || button == ALERT_CANCEL);
    if (button == ALERT_YES)
        store_host_key_save(q.host.c_str(), q.port, q.key_type.c_str(), q.key_text.c_str());
    return button == ALERT_CANCEL ? 0 : 1;
}

void host_key_answered(void* context, int32_t button)
{
    auto* q = static_cast<host_key_question*>(context);
    int32_t answer = settle_host_key(*q, button);
    // The record is freed before the callback runs, so what the call needs is copied out first and
    // the callback is free to start another question.
    alert_answered_fn callback = q->callback;
    void* caller = q->context;
    delete q;
    callback(caller, answer);
}

struct weak_question {
    alert_answered_fn callback;
    void* context;
};

void weak_answered(void* context, int32_t button)
{
    auto* q = static_cast<weak_question*>(context);
    alert_answered_fn callback = q->callback;
    void* caller = q->context;
    delete q;
    net_reenable_notifications();
    callback(caller, button == ALERT_YES ? 1 : 0);
}

}  // namespace

// Passing null brings back the platform's box for this thread.
void alerts_set_box(alert_box_fn box)
{
    scripted_box = box;
}

// Returns 1 to go on, 0 to abandon and -1 when the answer will reach `callback` later. A key that
// matches the stored one gives 1 at once, with no box shown.
int32_t confirm_host_key(void*, const char* host, int32_t port, const char* key_type, const char* key_text,
                         const char* fingerprint, alert_answered_fn callback, void* context)
{
    int32_t stored = store_host_key_check(host, port, key_type, key_text);
    if (stored == 0)
        return 1;
    std::string text;
    alert_kind kind;
    // 2 means a different key is stored for this host; any other nonzero result is treated as no
    // key stored.
    if (stored == 2) {
        kind = ALERT_HOST_KEY_CHANGED;
        text = format_text(
            "WARNING - POTENTIAL SECURITY BREACH!\n\nThe server's host key does not match the one %s has\ncached in "
            "the registry. This means that either the\nserver administrator has changed the host key, or you\nhave "
            "actually connected to another computer pretending\nto be the server.\nThe new %s key fingerprint "
            "is:\n%s\nIf you were expecting this change and trust the new key,\nhit Yes to update %s's cache and "
            "continue connecting.\nIf you want to carry on connecting but without updating\nthe cache, hit No.\nIf "
            "you want to abandon the connection completely, hit\nCancel. Hitting Cancel is the ONLY guaranteed "
            "safe\nchoice.\n",
            application_name(), key_type, fingerprint, application_name());
    } else {
        kind = ALERT_HOST_KEY_ABSENT;
        text = format_text(
            "The server's host key is not cached in the registry. You\nhave no guarantee that the server is the "
            "computer you\nthink it is.\nThe server's %s key fingerprint is:\n%s\nIf you trust this host, hit Yes to "
            "add the key to\n%s's cache and carry on connecting.\nIf you want to carry on connecting just once, "
            "without\nadding the key to the cache, hit No.\nIf you do not trust this host, hit Cancel to abandon "
            "the\nconnection.\n",
            key_type, fingerprint, application_name());
    }
    // Made before the box is shown, since its address is the handler's context. Ownership depends
    // on the outcome: after ALERT_PENDING host_key_answered deletes it, otherwise this function
    // does.
    auto* q = new host_key_question{host, port, key_type, key_text, callback, context};
    int32_t button = show(kind, text, security_caption(), host_key_answered, q);
    if (button == ALERT_PENDING)
        return -1;
    int32_t answer = settle_host_key(*q, button);
    delete q;
    return answer;
}

// The name is cut to 64 characters in the text, so a long one cannot swell the box. Only Yes gives
// 1; any other button gives 0, and -1 means that weak_answered will finish the job.
int32_t confirm_weak_algorithm(void*, const char* kind, const char* name, alert_answered_fn callback, void* context)
{
    std::string text = format_text("The first %s supported by the server\nis %.64s, which is below the "
                                   "configured\nwarning threshold.\nDo you want to continue with this connection?\n",
                                   kind, name);
    auto* q = new weak_question{callback, context};
    int32_t button = show(ALERT_WEAK_ALGORITHM, text, security_caption(), weak_answered, q);
    if (button == ALERT_PENDING)
        return -1;
    delete q;
    net_reenable_notifications();
    return button == ALERT_YES ? 1 : 0;
}

// Returns 2 to overwrite, 1 to append and 0 to leave logging off. The file name is limited to 260
// characters by the precision argument, and a null name shows as empty.
int32_t ask_log_file_action(void*, const char* file_name, alert_answered_fn, void*)
{
    std::string text = format_text("The session log file \"%.*s\" already exists.\nYou can overwrite it with a new "
                                   "session log,\nappend your session log to the end of it,\nor disable session "
                                   "logging for this session.\nHit Yes to wipe the file, No to append to it,\nor "
                                   "Cancel to disable logging.",
                                   260, file_name ? file_name : "");
    int32_t button =
        show(ALERT_LOG_FILE_EXISTS, text, std::string(application_name()) + " Log to File", nullptr, nullptr);
    net_reenable_notifications();
    return button == ALERT_YES ? 2 : button == ALERT_NO ? 1 : 0;
}

// Purely a notice: the button is ignored and nothing is returned.
void warn_old_key_file_format()
{
    std::string text = format_text("You are loading an SSH-2 private key which has an\nold version of the file "
                                   "format. This means your key\nfile is not fully tamperproof. Future versions "
                                   "of\n%s may stop supporting this private key format,\nso we recommend you convert "
                                   "your key to the new\nformat.\n\nYou can perform this conversion by loading the "
                                   "key\ninto Kevragen and then saving it again.",
                                   application_name());
    show(ALERT_OLD_KEY_FILE, text, std::string(application_name()) + " Key File Warning", nullptr, nullptr);
    net_reenable_notifications();
}
