// The session saver: OK (Apply during a session), Cancel, Save As, the
// session-name box and the password box. What the user types into the two
// boxes is kept in private buffers of the dialog; OK saves the whole
// configuration under its own session name (the saved session it was
// started from, or the name it was last saved as), and nowhere when it has
// none: "Default Settings" change only when the user names them. Save As
// saves under the typed name and makes it the configuration's own.
//
// Passwords: the box never shows the saved password; a typed one reaches the
// configuration only on OK, and only when it fits the field. It is saved
// (protected, by the store) with a named session, never into "Default
// Settings", which every new session starts from. The buffers are wiped when
// the dialog ends.
#include <cstring>
#include <memory>

#include "dialogs/settings_handlers.h"
#include "dialogs/settings_services.h"
#include "dialogs/std_handlers.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"

namespace {

struct saver_buffers {
    char* session_name;
    char* password;
};

saver_buffers saver_buffers_of(const session_saver_block* block, dialog_state* state,
                               const session_config* config)
{
    auto* name = static_cast<char*>(dialog_private_get(block->session_name, state));
    auto* password = static_cast<char*>(dialog_private_get(block->password, state));
    if (!name) {
        name = static_cast<char*>(dialog_private_alloc(block->session_name, state, SAVER_BUFFER_SIZE));
        password = static_cast<char*>(dialog_private_alloc(block->password, state, SAVER_BUFFER_SIZE));
        std::memset(name, 0, SAVER_BUFFER_SIZE);
        std::memset(password, 0, SAVER_BUFFER_SIZE);
    }
    if (!name[0])
        copy_text_cut(name, SAVER_BUFFER_SIZE, config->SessionName);
    return {name, password};
}

// Saves under `name`, showing what went wrong; false when nothing was saved.
bool save_configuration(dialog_state* state, const char* name, const session_config* config)
{
    char* (*save)(const char*, const session_config*) = current_settings_services().save_session;
    char* error;
    if (store_names_default_session(name) && config->Password[0]) {
        auto without_password = std::make_unique<session_config>(*config);
        memory_wipe(without_password->Password, sizeof without_password->Password);
        error = save(name, without_password.get());
        memory_wipe(without_password.get(), sizeof *without_password);
    } else {
        error = save(name, config);
    }
    if (!error)
        return true;
    dialog_show_error(state, error);
    checked_free(error);
    return false;
}

void end_dialog(dialog_state* state, const saver_buffers& buffers, int32_t result)
{
    memory_wipe(buffers.password, SAVER_BUFFER_SIZE);
    dialog_finish(state, result);
}

// False, with the box said and in focus, when a box held what its field
// cannot take.
bool values_settled(dialog_state* state)
{
    dialog_control* unsettled = dialog_check_values(state);
    if (unsettled)
        dialog_focus_control(unsettled, state);
    return unsettled == nullptr;
}

void press_ok(dialog_state* state, const saver_buffers& buffers, session_config* config)
{
    if (!values_settled(state))
        return;
    if (buffers.password[0]) {
        if (std::strlen(buffers.password) >= sizeof config->Password) {
            dialog_show_error(state, "The password is too long to be kept: it may have at most 255 characters.");
            return;
        }
        memory_wipe(config->Password, sizeof config->Password);
        copy_text_cut(config->Password, sizeof config->Password, buffers.password);
    }
    // A session of no name of its own is not saved: that would make the
    // running session every new session's defaults.
    if (!config->SessionName[0] || save_configuration(state, config->SessionName, config))
        end_dialog(state, buffers, 1);
}

void press_save_as(dialog_state* state, const saver_buffers& buffers, session_config* config)
{
    if (!values_settled(state))
        return;
    if (std::strlen(buffers.session_name) >= sizeof config->SessionName) {
        dialog_show_error(state, "The session name is too long: it may have at most 255 characters.");
        return;
    }
    char before[sizeof config->SessionName];
    copy_text_cut(before, sizeof before, config->SessionName);
    copy_text_cut(config->SessionName, sizeof config->SessionName, buffers.session_name);
    if (save_configuration(state, config->SessionName, config)) {
        end_dialog(state, buffers, 1);
        return;
    }
    copy_text_cut(config->SessionName, sizeof config->SessionName, before);
}

}  // namespace

void session_saver_handler(dialog_control* control, dialog_state* state, void* data, int32_t event)
{
    auto* config = static_cast<session_config*>(data);
    auto* block = context_pointer<session_saver_block>(control->generic.context);
    saver_buffers buffers = saver_buffers_of(block, state, config);
    char* buffer = control == block->session_name ? buffers.session_name
                   : control == block->password   ? buffers.password
                                                  : nullptr;
    switch (event) {
    case HANDLER_EVENT_REFRESH:
        if (buffer)
            dialog_set_edit_text(control, state, buffer);
        break;
    case HANDLER_EVENT_VALUE_CHANGED:
        if (buffer)
            dialog_get_edit_text(control, state, buffer, SAVER_BUFFER_SIZE);
        break;
    case HANDLER_EVENT_ACTION:
        if (control == block->ok)
            press_ok(state, buffers, config);
        else if (control == block->save_as)
            press_save_as(state, buffers, config);
        else if (control == block->cancel)
            end_dialog(state, buffers, 0);
        break;
    default:
        break;
    }
}
