/*
 * Drives the settings dialog through its headless form and checks what the closing buttons leave
 * in the running configuration and in the stored sessions. A typical test fills config_, opens a
 * dialog, types and clicks in controls looked up by panel and label, then reads the store back
 * through saved, stored or stored_secret. OK and Apply save under the configuration's session name
 * if it has one, Save As goes by the name box, and Cancel saves nothing. A refused value or a
 * failed save adds an error and leaves the dialog open, so ended is checked as well as the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogs/config_snapshot.h"
#include "dialogs/settings_handlers.h"
#include "foundation/config/secret_protect.h"
#include "tests/unit/dialogs/dialogs_fixture.h"

namespace {

using strings = std::vector<std::string>;

// The memory registry, refusing to create any key below "Sessions".
class read_only_sessions final : public registry_ops {
public:
    // Only a reference is kept, so the wrapped registry has to outlive this object.
    explicit read_only_sessions(registry_ops& inner) : inner_(inner) {}
    registry_key open(registry_key parent, const char* path, bool create) override
    {
        // A create without a parent still reaches the inner registry, so opening the top key
        // succeeds and the failure comes one level down, at the session's own key. Plain opens
        // pass through and find what is already there.
        if (create && parent)
            return nullptr;
        return inner_.open(parent, path, create);
    }
    void close(registry_key key) override { inner_.close(key); }
    registry_value query(registry_key key, const char* name, size_t limit) override
    {
        return inner_.query(key, name, limit);
    }
    bool set(registry_key key, const char* name, uint32_t type, const void* data, size_t size) override
    {
        return inner_.set(key, name, type, data, size);
    }
    bool delete_value(registry_key key, const char* name) override { return inner_.delete_value(key, name); }
    bool enum_subkey(registry_key key, uint32_t index, std::string* name) override
    {
        return inner_.enum_subkey(key, index, name);
    }
    bool delete_subkey(registry_key key, const char* name) override { return inner_.delete_subkey(key, name); }

private:
    registry_ops& inner_;
};

class saver_test : public dialogs_test {
protected:
    dialog_control* ok() { return control("", "OK", CTRL_PUSHBUTTON); }
    dialog_control* cancel() { return control("", "Cancel", CTRL_PUSHBUTTON); }
    dialog_control* name_box() { return control("Session", "Session name:", CTRL_EDITBOX); }
    dialog_control* password_box() { return control("Session", "Password:", CTRL_EDITBOX); }
    dialog_control* save_as() { return control("Session", "Save As", CTRL_PUSHBUTTON); }

    bool saved(const char* session)
    {
        registry_key_holder key(store_session_open_read(session));
        return static_cast<bool>(key);
    }

    // A stored value as text; "<none>" when the session or value is missing.
    std::string stored(const char* session, const char* value)
    {
        registry_key_holder key(store_session_open_read(session));
        std::vector<char> buffer(65536);
        if (!key || !store_read_text(key.get(), value, buffer.data(), buffer.size()))
            return "<none>";
        return buffer.data();
    }

    std::string stored_secret(const char* session, const char* value)
    {
        std::string text = stored(session, value);
        // EXPECT rather than ASSERT, because an ASSERT returns without a value and can't be used
        // in a function that returns a string.
        EXPECT_TRUE(text.empty() || secret_is_protected(text.c_str())) << value << " stored as " << text;
        // Room for the longest password the configuration takes, 255 characters and the
        // terminator.
        char secret[256];
        if (!secret_unprotect_text(text.c_str(), secret, sizeof secret))
            return "";
        return secret;
    }
};

TEST_F(saver_test, ok_saves_under_the_session_name_and_save_as_under_the_typed_one)
{
    std::strcpy(config_->SessionName, "work");
    std::strcpy(config_->HostName, "work.example");
    open(BEFORE_CONNECTING);
    EXPECT_EQ(shown_text(name_box()), "work");
    // The name box alone doesn't rename the session: OK goes by config_->SessionName, so the host
    // lands under "work" and "other" is never created.
    dialog_->type(name_box(), "other");
    dialog_->click(ok());
    EXPECT_TRUE(dialog_->ended());
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_EQ(stored("work", "HostName"), "work.example");
    EXPECT_FALSE(saved("other"));

    // OK ended the first dialog, so Save As needs a new one on the same configuration, which still
    // carries the host to be copied.
    open(BEFORE_CONNECTING);
    dialog_->type(name_box(), "copy");
    dialog_->click(save_as());
    EXPECT_EQ(dialog_->result(), 1);
    EXPECT_EQ(stored("copy", "HostName"), "work.example");
}

TEST_F(saver_test, apply_during_a_session_saves_the_running_session)
{
    std::strcpy(config_->SessionName, "work");
    open({1, PROTOCOL_SSH, 2, true});
    // This kind of dialog offers Apply where the one before connecting has OK.
    EXPECT_EQ(dialog_->find("", "OK", CTRL_PUSHBUTTON), nullptr);
    dialog_->type(password_box(), "applied");
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    EXPECT_EQ(dialog_->result(), 1);
    // Apply has to do both: hand the password to the running configuration and store it,
    // protected, with the session.
    EXPECT_STREQ(config_->Password, "applied");
    EXPECT_EQ(stored_secret("work", "encpw"), "applied");
}

TEST_F(saver_test, save_as_with_an_empty_name_box_saves_under_the_session_name)
{
    std::strcpy(config_->SessionName, "work");
    open(BEFORE_CONNECTING);
    // The box was filled with "work" when the panel was shown, so it has to be emptied by hand to
    // reach the fallback to the session's own name.
    dialog_->type(name_box(), "");
    dialog_->click(save_as());
    EXPECT_TRUE(dialog_->ended());
    EXPECT_TRUE(saved("work"));
}

TEST_F(saver_test, cancel_saves_nothing)
{
    std::strcpy(config_->SessionName, "work");
    open(BEFORE_CONNECTING);
    dialog_->type(password_box(), "typed");
    dialog_->click(cancel());
    EXPECT_TRUE(dialog_->ended());
    EXPECT_EQ(dialog_->result(), 0);
    EXPECT_FALSE(saved("work"));
    // Typing goes to the dialog's private buffer, not to the configuration, so Cancel has nothing
    // to undo here.
    EXPECT_STREQ(config_->Password, "");
}

TEST_F(saver_test, a_typed_password_is_kept_on_ok_only_and_saved_protected_with_a_named_session)
{
    std::strcpy(config_->SessionName, "work");
    std::strcpy(config_->Password, "old secret");
    open(BEFORE_CONNECTING);
    EXPECT_EQ(shown_text(password_box()), "");  // the saved password is never shown
    dialog_->type(password_box(), "new secret");
    // Still the old one: the typed password moves into the configuration when OK is clicked, not
    // key by key.
    EXPECT_STREQ(config_->Password, "old secret");
    dialog_->click(ok());
    EXPECT_STREQ(config_->Password, "new secret");
    EXPECT_EQ(stored_secret("work", "encpw"), "new secret");
    // What was typed does not stay in the dialog's buffer.
    auto* buffer = static_cast<const char*>(dialog_private_get(password_box(), dialog_->state()));
    // ASSERT, since the next line reads through the pointer.
    ASSERT_NE(buffer, nullptr);
    // Both strings are built with an explicit length, so the comparison covers the whole buffer.
    // Built from the pointer alone, the left one would end at the first zero byte and miss remains
    // of the password behind it.
    EXPECT_EQ(std::string(buffer, SAVER_BUFFER_SIZE), std::string(SAVER_BUFFER_SIZE, '\0'));
}

TEST_F(saver_test, default_settings_never_get_a_password)
{
    // Three spellings of the default settings: no name, the name itself, and the name in another
    // case. Each of them is stored where the session "" is read.
    const char* default_names[] = {"", "Default Settings", "default settings"};
    for (const char* name : default_names) {
        // Every pass starts from a fresh configuration, because Save As makes the typed name the
        // session's own and would carry it into the next pass.
        reset_config();
        std::strcpy(config_->Password, "loaded secret");
        open(BEFORE_CONNECTING);
        dialog_->type(name_box(), name);
        dialog_->click(save_as());
        EXPECT_TRUE(dialog_->ended());
        EXPECT_EQ(stored_secret("", "encpw"), "") << name;
    }

    reset_config();
    open(BEFORE_CONNECTING);
    dialog_->type(password_box(), "typed secret");
    dialog_->click(ok());
    EXPECT_STREQ(config_->Password, "typed secret");  // still used for this connection
    EXPECT_EQ(stored("", "encpw"), "");
}

// A session of no name (a New Connection without "Save AS") is applied,
// not saved: the defaults every new session starts from change only when
// the user names them, and Save As makes its name the session's own.
TEST_F(saver_test, ok_and_apply_of_a_session_without_a_name_leave_the_defaults_alone)
{
    std::strcpy(config_->HostName, "running.example");
    open(BEFORE_CONNECTING);
    dialog_->click(ok());
    EXPECT_EQ(dialog_->result(), 1);
    open({1, PROTOCOL_SSH, 2, true});
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    EXPECT_EQ(dialog_->result(), 1);
    // Checked after both clicks, so neither OK nor Apply may have created the default session.
    EXPECT_FALSE(saved(""));

    open({1, PROTOCOL_SSH, 2, true});
    dialog_->type(name_box(), "kept");
    dialog_->click(save_as());
    EXPECT_STREQ(config_->SessionName, "kept");
    // Changed behind the dialog's back, so that the next Apply has something new to store and
    // shows which session it writes to.
    std::strcpy(config_->HostName, "changed.example");
    open({1, PROTOCOL_SSH, 2, true});
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    EXPECT_EQ(stored("kept", "HostName"), "changed.example");
    EXPECT_FALSE(saved(""));

    // Named, the defaults are saved as any session.
    std::strcpy(config_->SessionName, "Default Settings");
    open({1, PROTOCOL_SSH, 2, true});
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    // Stored under its full name and read back under the empty one: both lead to the same session.
    EXPECT_EQ(stored("", "HostName"), "changed.example");
}

// OK and Apply take what the number boxes hold; one that holds what its
// field cannot take keeps the dialog open, says so with the field's range
// and keeps nothing of it. Leaving the panel says so too.
TEST_F(saver_test, apply_takes_the_number_boxes_and_refuses_one_out_of_range)
{
    std::strcpy(config_->SessionName, "work");
    // The value to fall back on. It appears in the error text and returns to the box once the
    // typed number is refused.
    config_->TermWidth = 80;
    open({1, PROTOCOL_SSH, 2, true}, "Window");
    dialog_control* columns = control("Window", "Columns", CTRL_EDITBOX);
    dialog_->type(columns, "999999999");
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    EXPECT_FALSE(dialog_->ended());
    EXPECT_EQ(dialog_->errors(), strings{"Columns: \"999999999\" is not a number from 1 to 2000; 80 is kept."});
    EXPECT_EQ(shown_text(columns), "80");
    // The refusal comes before the save, so not even the valid settings are stored.
    EXPECT_FALSE(saved("work"));

    // One below the lowest width of 1. This time no button is clicked: switching to another panel
    // is what has the box checked.
    dialog_->type(columns, "0");
    dialog_->show_panel("Session");
    // Errors add up over the life of the dialog, so this is the one from Apply plus the one from
    // leaving the panel.
    EXPECT_EQ(dialog_->errors().size(), 2u);
    EXPECT_EQ(config_->TermWidth, 80);

    dialog_->show_panel("Window");
    dialog_->type(control("Window", "Columns", CTRL_EDITBOX), "132");
    dialog_->click(control("", "Apply", CTRL_PUSHBUTTON));
    EXPECT_TRUE(dialog_->ended()) << ::testing::PrintToString(dialog_->errors());
    EXPECT_EQ(config_->TermWidth, 132);
    EXPECT_EQ(stored("work", "TermWidth"), "<none>");  // a number, not a text
    // Still the two from before: a number in range is taken silently.
    EXPECT_EQ(dialog_->errors().size(), 2u);
}

TEST_F(saver_test, the_proxy_password_is_stored_protected)
{
    std::strcpy(config_->SessionName, "proxied");
    open(BEFORE_CONNECTING, "Connection/Proxy");
    dialog_->type(control("Connection/Proxy", "Password", CTRL_EDITBOX), "proxy secret");
    dialog_->click(ok());
    EXPECT_EQ(stored("proxied", "ProxyPassword").find("proxy secret"), std::string::npos);
    EXPECT_EQ(stored_secret("proxied", "ProxyPassword"), "proxy secret");
}

TEST_F(saver_test, a_password_longer_than_the_field_is_refused)
{
    std::strcpy(config_->SessionName, "work");
    open(BEFORE_CONNECTING);
    // One character more than the field holds beside its terminator. The password is refused as a
    // whole, not cut to 255, since a cut one would fail later without a reason given.
    std::string long_password(256, 'p');
    dialog_->type(password_box(), long_password.c_str());
    dialog_->click(ok());
    EXPECT_FALSE(dialog_->ended());
    EXPECT_EQ(dialog_->errors().size(), 1u);
    EXPECT_STREQ(config_->Password, "");
    EXPECT_FALSE(saved("work"));

    // The same dialog goes on after the refusal, and the longest password that fits closes it.
    dialog_->type(password_box(), std::string(255, 'p').c_str());
    dialog_->click(ok());
    EXPECT_TRUE(dialog_->ended());
    EXPECT_EQ(std::strlen(config_->Password), 255u);
}

TEST_F(saver_test, a_failed_save_keeps_the_dialog_open_and_says_why)
{
    read_only_sessions failing(*memory_);
    // Installed before the dialog opens, so that both saves below go through the failing registry.
    registry_install(&failing);
    std::strcpy(config_->SessionName, "work");
    open(BEFORE_CONNECTING);
    dialog_->click(ok());
    EXPECT_FALSE(dialog_->ended());
    EXPECT_EQ(dialog_->errors(),
              strings{"Unable to create registry key\nHKEY_CURRENT_USER\\Software\\Halvorn\\Fennick\\Sessions\\work"});
    // Save As fails the same way, and the session must not take the typed name from a save that
    // didn't happen.
    dialog_->type(name_box(), "other");
    dialog_->click(save_as());
    EXPECT_FALSE(dialog_->ended());
    EXPECT_EQ(dialog_->errors().size(), 2u);
    EXPECT_STREQ(config_->SessionName, "work");  // not saved: not its name
    dialog_->type(name_box(), std::string(256, 'n').c_str());
    dialog_->click(save_as());
    EXPECT_EQ(dialog_->errors().size(), 3u);
    // A dialog held open by failed saves can still be left through Cancel.
    dialog_->click(cancel());
    EXPECT_EQ(dialog_->result(), 0);
    // The wrapper is a local of this test, so the memory registry has to be back in place before
    // it goes out of scope.
    registry_install(memory_.get());
}

TEST_F(saver_test, the_reconfiguration_copy_restores_every_byte_and_is_wiped)
{
    std::strcpy(config_->Password, "session secret");
    session_config original = *config_;
    // Taken before the dialog opens, since controls such as the check box and the rows box write
    // into the configuration while the dialog is in use.
    config_snapshot snapshot(*config_);
    open({1, PROTOCOL_SSH, 2, true}, "Terminal");
    dialog_->click(control("Terminal", "Auto wrap mode initially on", CTRL_CHECKBOX));
    dialog_->show_panel("Window");
    dialog_->type(control("Window", "Rows", CTRL_EDITBOX), "50");
    dialog_->show_panel("Session");
    dialog_->type(password_box(), "other");
    dialog_->click(cancel());
    // Cancel takes back none of those direct changes. This shows that there is something to
    // restore, without which the comparison below would prove nothing.
    EXPECT_NE(std::memcmp(&original, config_.get(), sizeof original), 0);
    snapshot.restore(config_.get());
    EXPECT_EQ(std::memcmp(&original, config_.get(), sizeof original), 0);
    snapshot.discard();
    // The saved copy stays readable after discard, which lets each of its bytes be checked for
    // zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&snapshot.saved());
    for (size_t i = 0; i < sizeof(session_config); ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

}  // namespace
