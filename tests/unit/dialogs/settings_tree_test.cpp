#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dialogs/std_handlers.h"
#include "foundation/config/charsets.h"
#include "tests/unit/dialogs/dialogs_fixture.h"
#include "tests/unit/dialogs/layout_dump.h"

// Set by the test program's --update-golden flag.
extern bool update_golden_files;

namespace {

struct variant {
    const char* file;
    dialog_kind kind;
};

const variant variants[] = {
    {"before-ssh.txt", {0, PROTOCOL_SSH, 0, true}},
    {"before-no-ssh.txt", {0, PROTOCOL_TELNET, 0, false}},
    {"during-raw.txt", {1, PROTOCOL_RAW, 0, true}},
    {"during-telnet.txt", {1, PROTOCOL_TELNET, 0, true}},
    {"during-telnet-no-ssh.txt", {1, PROTOCOL_TELNET, 0, false}},
    {"during-rlogin.txt", {1, PROTOCOL_RLOGIN, 0, true}},
    {"during-ssh2.txt", {1, PROTOCOL_SSH, 2, true}},
    {"during-ssh1.txt", {1, PROTOCOL_SSH, 1, true}},
    {"during-serial.txt", {1, PROTOCOL_SERIAL, 0, true}},
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PrintTo(const variant& v, std::ostream* out)
{
    *out << v.file;
}

class settings_tree_test : public dialogs_test, public ::testing::WithParamInterface<variant> {};

// Each variant's description against its golden file (checked by hand
// against the panel tables), and what a renderer relies on.
TEST_P(settings_tree_test, matches_its_golden_dump_and_is_consistent)
{
    open(GetParam().kind);
    std::string dump = dump_layout(layout_);
    std::string path = std::string(GOLDEN_DIR) + "/" + GetParam().file;
    if (update_golden_files) {
        std::ofstream(path, std::ios::binary) << dump;
    } else {
        EXPECT_EQ(dump, read_file(path)) << "run the test program with --update-golden to rewrite " << path;
    }
    for (const std::string& fault : layout_faults(layout_))
        ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(variants, settings_tree_test, ::testing::ValuesIn(variants),
                         [](const ::testing::TestParamInfo<variant>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

// Every panel of every variant shows without an operation on a control of the
// wrong kind, and showing it leaves the configuration as it was.
TEST_P(settings_tree_test, every_panel_shows_without_changing_the_configuration)
{
    open(GetParam().kind);
    // The character-set box shows and keeps the canonical name of the set.
    session_config before = *config_;
    copy_text_cut(before.LineCodePage, sizeof before.LineCodePage,
                  charset_name(charset_from_name(before.LineCodePage)));
    for (int32_t i = 0; i < layout_->group_count; ++i) {
        const char* path = layout_->groups[i]->pathname;
        if (layout_->groups[i]->name == nullptr)
            dialog_->show_panel(path);
    }
    EXPECT_EQ(std::memcmp(&before, config_.get(), sizeof before), 0);
    EXPECT_TRUE(dialog_->errors().empty());
}

}  // namespace

namespace {

// The checks above find what they are meant to find.
TEST(layout_faults, finds_reused_letters_broken_order_and_idle_column_sets)
{
    dialog_layout* layout = dialog_layout_new();
    add_push_button(dialog_layout_get_group(layout, "", "", ""), "OK", 'o', nullptr, nullptr, 0);
    control_group* g = dialog_layout_get_group(layout, "Panel", "g", nullptr);
    add_check_box(g, "Other", 'o', nullptr, nullptr, 0);
    add_columns_control(g, {100});
    dialog_layout_get_group(layout, "Panel/Sub/Deeper", "h", nullptr);
    std::vector<std::string> faults = layout_faults(layout);
    dialog_layout_free(layout);
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_NE(faults[0].find("out of path order"), std::string::npos) << faults[0];
    EXPECT_NE(faults[1].find("neither splits nor joins"), std::string::npos) << faults[1];
    EXPECT_NE(faults[2].find("letter o"), std::string::npos) << faults[2];
}

}  // namespace
