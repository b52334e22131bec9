// The settings panels under the headless renderer: a fresh in-memory
// registry, back-end tables that carry only their protocol and port, known
// services (user name "alice", two printers), and a configuration with the
// defaults of an unsaved session.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/dialog_model.h"
#include "dialogs/headless_dialog.h"
#include "dialogs/serial_panel.h"
#include "dialogs/settings_services.h"
#include "dialogs/settings_tree.h"
#include "dialogs/windows_settings.h"
#include "foundation/backend.h"
#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/registry.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/settings.h"
#include "foundation/misc.h"

inline session_backend_ops fake_backend(const char* name, int32_t protocol, int32_t port)
{
    session_backend_ops ops{};
    ops.protocol_name = name;
    ops.protocol_code = protocol;
    ops.standard_port = port;
    return ops;
}

struct fake_backends {
    session_backend_ops ssh = fake_backend("ssh", PROTOCOL_SSH, 22);
    session_backend_ops telnet = fake_backend("telnet", PROTOCOL_TELNET, 23);
    session_backend_ops rlogin = fake_backend("rlogin", PROTOCOL_RLOGIN, 513);
    session_backend_ops raw = fake_backend("raw", PROTOCOL_RAW, 0);
    session_backend_ops serial = fake_backend("serial", PROTOCOL_SERIAL, 0);

    void install(bool with_ssh) const
    {
        const session_backend_ops* tables[BACKEND_COUNT] = {with_ssh ? &ssh : nullptr, &telnet, &rlogin, &raw,
                                                            &serial};
        backends_set_available(tables);
    }
};

inline char* alice_user_name()
{
    return copy_string("alice");
}

inline std::vector<std::string> two_printers()
{
    return {"Office Laser", "Label Printer"};
}

// Which dialog a test builds.
struct dialog_kind {
    int32_t midsession;
    int32_t protocol;
    int32_t protocol_info;
    bool ssh_available;
};

constexpr dialog_kind BEFORE_CONNECTING{0, PROTOCOL_SSH, 0, true};

class dialogs_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        memory_ = registry_memory_new();
        registry_install(memory_.get());
        cmdline_reset();
        config_default_protocol() = PROTOCOL_SSH;
        config_default_port() = 22;
        services_ = {"Fennick", alice_user_name, two_printers, session_config_save};
        settings_services_install(&services_);
        config_ = std::make_unique<session_config>();
        reset_config();
    }

    void TearDown() override
    {
        close();
        const session_backend_ops* none[BACKEND_COUNT] = {};
        backends_set_available(none);
        settings_services_install(nullptr);
        registry_install(nullptr);
        cmdline_reset();
    }

    // Builds the layout as the settings dialog does (the portable tree, then
    // the serial panel where the platform's builder adds it) and shows a
    // panel of it.
    void open(const dialog_kind& kind, const char* panel = "Session")
    {
        close();
        backends_.install(kind.ssh_available);
        layout_ = dialog_layout_new();
        build_settings_tree(layout_, kind.midsession, kind.protocol, kind.protocol_info);
        if (!kind.midsession || kind.protocol == PROTOCOL_SERIAL)
            build_serial_panel(layout_, kind.midsession, SERIAL_ALL_PARITIES, SERIAL_ALL_FLOW_CONTROLS);
        dialog_ = std::make_unique<headless_dialog>(layout_, config_.get());
        dialog_->show_panel(panel);
    }

    // The whole dialog as the Windows settings dialog builds it: the
    // portable tree, then the Windows additions (with the serial panel).
    void open_windows(const dialog_kind& kind, const char* panel = "Session")
    {
        close();
        backends_.install(kind.ssh_available);
        layout_ = dialog_layout_new();
        build_settings_tree(layout_, kind.midsession, kind.protocol, kind.protocol_info);
        build_windows_settings(layout_, kind.midsession, kind.protocol);
        dialog_ = std::make_unique<headless_dialog>(layout_, config_.get());
        dialog_->show_panel(panel);
    }

    void close()
    {
        dialog_.reset();
        dialog_layout_free(layout_);
        layout_ = nullptr;
    }

    // The configuration of an unsaved session again.
    void reset_config()
    {
        std::memset(config_.get(), 0, sizeof *config_);
        session_config_defaults(config_.get());
    }

    dialog_control* control(const char* path, const char* label, int32_t kind = -1, int32_t nth = 0)
    {
        dialog_control* c = dialog_->find(path, label, kind, nth);
        EXPECT_NE(c, nullptr) << path << " / " << (label ? label : "(no label)");
        return c;
    }

    std::string shown_text(dialog_control* c) { return dialog_->view(c).text; }

    std::unique_ptr<registry_ops> memory_;
    settings_services services_{};
    fake_backends backends_;
    std::unique_ptr<session_config> config_;
    dialog_layout* layout_ = nullptr;
    std::unique_ptr<headless_dialog> dialog_;
};
