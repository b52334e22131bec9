/*
 * Opens the settings window in different situations and checks which controls it holds, where they
 * stand in their groups and what a click on them writes into the configuration. Each test first
 * calls open_windows with a dialog_kind; the layout, the dialogue and the configuration are read
 * after that. Controls are looked up by panel path and label, so renaming either breaks the
 * lookup. Where a control may rightly be missing, the lookup result is compared with null instead
 * of being used.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "dialogs/windows_settings.h"
#include "tests/unit/dialogs/dialogs_fixture.h"
#include "tests/unit/dialogs/layout_dump.h"

namespace {

// One kind of dialogue with the additions expected in it. The three flags are compared for
// equality, so a false one demands that the addition is absent.
struct presence_case {
    const char* name;
    dialog_kind kind;
    bool local_proxy;
    bool x_authority;
    bool serial_panel;
};

// The local proxy type is expected before connecting only. The X authority file also needs SSH,
// and the serial panel is expected before connecting or while a serial session runs.
const presence_case presence_cases[] = {
    {"before-ssh", {0, PROTOCOL_SSH, 0, true}, true, true, true},
    {"before-no-ssh", {0, PROTOCOL_TELNET, 0, false}, true, false, true},
    {"during-ssh", {1, PROTOCOL_SSH, 2, true}, false, false, false},
    {"during-telnet", {1, PROTOCOL_TELNET, 0, true}, false, false, false},
    {"during-serial", {1, PROTOCOL_SERIAL, 0, true}, false, false, true},
};

class windows_settings_test : public dialogs_test {
protected:
    // Several groups can share one path, so this walks them: -1 starts the search, each index
    // found is passed back to go on after it, and a negative result ends the walk. Unnamed groups
    // are skipped before strcmp sees them. Null means that the path has no group of that name.
    control_group* group(const char* path, const char* name)
    {
        for (int32_t g = dialog_layout_find_group(layout_, path, -1); g >= 0; g = dialog_layout_find_group(layout_, path, g))
            if (layout_->groups[g]->name && std::strcmp(layout_->groups[g]->name, name) == 0)
                return layout_->groups[g];
        return nullptr;
    }
    // A control without a label reads as an empty string, since a std::string must not be built
    // from null. The index has to be below control_count.
    std::string label_at(control_group* g, int32_t i)
    {
        const char* label = g->controls[i]->generic.label;
        return label ? label : "";
    }
};

TEST_F(windows_settings_test, each_variant_has_its_additions_and_stays_consistent)
{
    for (const presence_case& c : presence_cases) {
        SCOPED_TRACE(c.name);
        open_windows(c.kind);
        // Each fault is added as a failure of its own that does not stop the test, so one run
        // shows all of them for every variant.
        for (const std::string& fault : layout_faults(layout_))
            ADD_FAILURE() << fault;
        bool has_local = false;
        // The group may be missing altogether; has_local then stays false, which is what a row
        // without the local proxy expects.
        if (control_group* basics = group("Connection/Proxy", "basics")) {
            dialog_control* method = basics->controls[0];
            // Local is looked for as the last button only, so a type added after it would make
            // this false.
            has_local = std::strcmp(method->radio.labels[method->radio.nbuttons - 1], "Local") == 0;
            if (has_local) {
                EXPECT_EQ(method->radio.values[method->radio.nbuttons - 1], PROXY_CMD);
            }
        }
        EXPECT_EQ(has_local, c.local_proxy);
        EXPECT_EQ(dialog_->find("Connection/SSH/X11", "X authority file for local display") != nullptr,
                  c.x_authority);
        // Index 0 is a valid group, so presence is tested with >= 0.
        EXPECT_EQ(dialog_layout_find_group(layout_, "Connection/Serial", -1) >= 0, c.serial_panel);
        // Every addition present in every variant.
        EXPECT_NE(dialog_->find("Window/Behaviour", "Full screen on Alt-Enter"), nullptr);
        EXPECT_NE(dialog_->find("Terminal/Keyboard", "AltGr acts as Compose key"), nullptr);
        EXPECT_NE(dialog_->find("Window/Colours", "Use system colours"), nullptr);
        EXPECT_NE(dialog_->find("Window", "When window is resized:"), nullptr);
    }
}

TEST_F(windows_settings_test, the_bell_styles_end_with_the_pc_speaker_and_a_sound_file)
{
    open_windows(BEFORE_CONNECTING, "Terminal/Bell");
    dialog_control* bell = control("Terminal/Bell", "Action to happen when a bell occurs:", CTRL_RADIO);
    const radio_fields& r = bell->radio;
    // Positions 3 and 4 are read below, so the test stops here if there are not exactly five
    // buttons.
    ASSERT_EQ(r.nbuttons, 5);
    EXPECT_STREQ(r.labels[3], "Beep using the PC speaker");
    EXPECT_EQ(r.values[3], 4);
    EXPECT_STREQ(r.labels[4], "Play a custom sound file");
    EXPECT_EQ(r.values[4], 3);
    // The click takes a button's position while the configuration gets its value. The last two
    // differ in order: position 3 stores 4 and position 4 stores 3.
    dialog_->click_radio(bell, 4);
    EXPECT_EQ(config_->Beep, 3);

    dialog_control* wave = control("Terminal/Bell", "Custom sound file to play as a bell:", CTRL_FILESELECT);
    dialog_->choose_file(wave, "C:\\sounds\\ding.wav");
    EXPECT_STREQ(config_->BellWaveFile.path, "C:\\sounds\\ding.wav");
}

TEST_F(windows_settings_test, moved_controls_stand_where_their_neighbours_expect_them)
{
    open_windows(BEFORE_CONNECTING, "Window");
    control_group* scrollback = group("Window", "scrollback");
    ASSERT_NE(scrollback, nullptr);
    int32_t bar = -1;
    for (int32_t i = 0; i < scrollback->control_count; ++i)
        if (label_at(scrollback, i) == "Display scrollbar")
            bar = i;
    // Without this stop, a missing scrollbar control would leave bar at -1 and the next check
    // would look at control 0.
    ASSERT_GE(bar, 0);
    EXPECT_EQ(label_at(scrollback, bar + 1), "Display scrollbar in full screen mode");
    EXPECT_EQ(label_at(scrollback, scrollback->control_count - 1), "Push erased text into scrollback");

    control_group* mouse = group("Window/Selection", "mouse");
    ASSERT_NE(mouse, nullptr);
    EXPECT_EQ(label_at(mouse, 0), "Action of mouse buttons:");
    EXPECT_EQ(label_at(mouse, 1), "Shift overrides application's use of mouse");

    control_group* linedraw = group("Window/Translation", "linedraw");
    ASSERT_NE(linedraw, nullptr);
    const radio_fields& modes = linedraw->controls[0]->radio;
    ASSERT_EQ(modes.nbuttons, 5);
    // The string is built from a range of five characters, one shortcut for each button, so it
    // needs no terminator.
    EXPECT_EQ(std::string(modes.shortcuts, modes.shortcuts + 5), "upxbe");
}

TEST_F(windows_settings_test, variable_pitch_fonts_change_the_chooser_and_not_the_configuration)
{
    open_windows(BEFORE_CONNECTING, "Window/Appearance");
    dialog_control* variable = control("Window/Appearance", "Allow selection of variable-pitch fonts", CTRL_CHECKBOX);
    EXPECT_FALSE(dialog_->view(variable).checked);  // fixed pitch only at the start
    // The choice is kept in the dialogue's state. Two clicks take it from 1 to 0 and back, and the
    // configuration is then compared with this copy byte for byte.
    auto before = std::make_unique<session_config>(*config_);
    dialog_->click(variable);
    EXPECT_EQ(dialog_fixed_pitch_only(dialog_->state()), 0);
    dialog_->click(variable);
    EXPECT_EQ(dialog_fixed_pitch_only(dialog_->state()), 1);
    EXPECT_EQ(std::memcmp(before.get(), config_.get(), sizeof *before), 0);

    dialog_control* quality = control("Window/Appearance", "Font quality:", CTRL_RADIO);
    // Position 2 stores the value 3, so position and value differ here as well.
    dialog_->click_radio(quality, 2);
    EXPECT_EQ(config_->FontQuality, 3);  // ClearType
}

TEST_F(windows_settings_test, the_proxy_command_box_names_the_local_command_before_connecting)
{
    open_windows(BEFORE_CONNECTING, "Connection/Proxy");
    EXPECT_NE(dialog_->find("Connection/Proxy", "Telnet command, or local proxy command"), nullptr);
    // Positions count from zero, so 5 is the sixth proxy type, the one that stores PROXY_CMD.
    dialog_->click_radio(control("Connection/Proxy", "Proxy type:", CTRL_RADIO), 5);
    EXPECT_EQ(config_->ProxyMethod, PROXY_CMD);
    open_windows({1, PROTOCOL_TELNET, 0, true}, "Connection");
    EXPECT_EQ(dialog_->find("Connection/Proxy", "Telnet command, or local proxy command"), nullptr);
}

}  // namespace
