/*
 * Drives the panels for terminal modes, environment variables and port forwardings through a
 * dialog, and compares the list box rows with the bytes stored in config_. A test may first pack
 * entries into a config_ field. It then calls an open_ helper, which looks up the panel's controls
 * into shared pointers, and clicks and types through those. Packing comes before opening, so that
 * the list box starts out with the entries. Errors and beeps add up over a test, so later checks
 * expect the running total.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogs/list_editors.h"
#include "tests/unit/dialogs/dialogs_fixture.h"

namespace {

using strings = std::vector<std::string>;

// Sets a list field to these entries; the rest of the field is cleared.
template <size_t N>
void set_entries(char (&field)[N], const strings& entries)
{
    // The list ends at the first empty string, so zeroing the whole field supplies the closing NUL
    // after the last entry.
    std::memset(field, 0, N);
    size_t at = 0;
    for (const std::string& e : entries) {
        // The 2 stands for the entry's own NUL and the one that closes the list. An entry of 5
        // characters at offset 0 therefore needs 7 bytes. Throwing here stops a test whose
        // starting data would be cut short.
        if (at + e.size() + 2 > N)
            throw std::length_error("the entries do not fit the field");
        std::memcpy(field + at, e.c_str(), e.size() + 1);
        at += e.size() + 1;
    }
}

// Reads the packed strings back in stored order. It stops at the first empty string or at the end
// of the array, so bytes left behind the list do not show up here; tail_is_clear looks at those.
template <size_t N>
strings entries_of(const char (&field)[N])
{
    strings out;
    for (size_t at = 0; at < N && field[at]; at += std::strlen(field + at) + 1)
        out.emplace_back(field + at);
    return out;
}

// Every byte after the list's end is zero.
template <size_t N>
bool tail_is_clear(const char (&field)[N])
{
    size_t at = 0;
    // Steps over each entry with its NUL, which leaves the index on the closing NUL, or at N or
    // beyond if there is none.
    while (at < N && field[at])
        at += std::strlen(field + at) + 1;
    for (; at < N; ++at)
        if (field[at])
            return false;
    return true;
}

// Adds one open_ helper for each editor panel. A test must call its helper before it touches a
// control pointer, because nothing else sets them.
class list_editors_test : public dialogs_test {
protected:
    void open_tty()
    {
        open(BEFORE_CONNECTING, "Connection/SSH/TTY");
        const char* p = "Connection/SSH/TTY";
        mode = control(p, "Mode:", CTRL_LISTBOX);
        // The radio group and the list on this panel have no label, so they are looked up by
        // control type alone.
        kind = control(p, nullptr, CTRL_RADIO);
        value = control(p, nullptr, CTRL_EDITBOX);
        add = control(p, "Add", CTRL_PUSHBUTTON);
        remove = control(p, "Remove", CTRL_PUSHBUTTON);
        list = control(p, nullptr, CTRL_LISTBOX);
    }
    void open_environment()
    {
        open(BEFORE_CONNECTING, "Connection/Data");
        const char* p = "Connection/Data";
        variable = control(p, "Variable", CTRL_EDITBOX);
        value = control(p, "Value", CTRL_EDITBOX);
        add = control(p, "Add", CTRL_PUSHBUTTON);
        remove = control(p, "Remove", CTRL_PUSHBUTTON);
        list = control(p, nullptr, CTRL_LISTBOX);
    }
    void open_tunnels()
    {
        open(BEFORE_CONNECTING, "Connection/SSH/Tunnels");
        const char* p = "Connection/SSH/Tunnels";
        source = control(p, "Source port", CTRL_EDITBOX);
        destination = control(p, "Destination", CTRL_EDITBOX);
        // Both radio groups here lack a label; the last argument tells them apart, 0 for the
        // direction and 1 for the address family.
        direction = control(p, nullptr, CTRL_RADIO, 0);
        family = control(p, nullptr, CTRL_RADIO, 1);
        add = control(p, "Add", CTRL_PUSHBUTTON);
        remove = control(p, "Remove", CTRL_PUSHBUTTON);
        list = control(p, nullptr, CTRL_LISTBOX);
    }
    // Fills in all four editors and clicks Add. Setting each of them every time keeps a call
    // independent of what an earlier add, refusal or removal left in the panel.
    void add_forwarding(int32_t dir, int32_t fam, const char* src, const char* dest)
    {
        dialog_->click_radio(direction, dir);
        dialog_->click_radio(family, fam);
        dialog_->type(source, src);
        dialog_->type(destination, dest);
        dialog_->click(add);
    }

    // These are filled in per panel: value, add, remove and list are shared by several panels,
    // while source, for example, is set by open_tunnels alone.
    dialog_control *mode, *kind, *value, *add, *remove, *list, *variable, *source, *destination, *direction, *family;
};

// Turns a mode name into its row in the mode box, which is expected to list the 53 names in table
// order. An unknown name gives -1, the same number a test passes to pick to leave no mode chosen.
int32_t mode_position(const char* name)
{
    for (int32_t i = 0; i < 53; ++i)
        if (std::strcmp(terminal_mode_names[i], name) == 0)
            return i;
    return -1;
}

TEST_F(list_editors_test, adding_a_mode_replaces_its_entry_and_moves_it_to_the_end)
{
    // After the tab, A means automatic and is shown as "(auto)", while V is followed by the
    // literal value and is dropped for display: "ERASE\tV^?" becomes the row "ERASE\t^?".
    set_entries(config_->TerminalModes, {"INTR\tA", "ERASE\tV^?", "QUIT\tA"});
    open_tty();
    EXPECT_EQ(dialog_->item_texts(list), (strings{"INTR\t(auto)", "ERASE\t^?", "QUIT\t(auto)"}));
    EXPECT_EQ(dialog_->item_texts(mode).size(), 53u);
    EXPECT_EQ(dialog_->view(mode).current, 0);
    EXPECT_EQ(dialog_->view(kind).radio, 0);

    dialog_->pick(mode, mode_position("ERASE"));
    dialog_->click_radio(kind, 1);
    dialog_->type(value, "^H");
    dialog_->click(add);
    // ERASE was the second of three entries. Its old text is gone and the new one stands last, so
    // a mode never appears twice after an add.
    EXPECT_EQ(entries_of(config_->TerminalModes), (strings{"INTR\tA", "QUIT\tA", "ERASE\tV^H"}));
    EXPECT_EQ(dialog_->item_texts(list), (strings{"INTR\t(auto)", "QUIT\t(auto)", "ERASE\t^H"}));

    dialog_->click_radio(kind, 0);
    dialog_->pick(mode, mode_position("ECHO"));
    dialog_->click(add);
    // With the first radio button the entry is just the name and A; no value text is stored.
    EXPECT_EQ(entries_of(config_->TerminalModes).back(), "ECHO\tA");
    EXPECT_TRUE(tail_is_clear(config_->TerminalModes));

    // Without a chosen mode there is nothing to add, which is answered by a beep.
    dialog_->pick(mode, -1);
    dialog_->click(add);
    EXPECT_EQ(dialog_->beeps(), 1);
}

TEST_F(list_editors_test, removing_modes_puts_one_back_into_the_editors)
{
    set_entries(config_->TerminalModes, {"INTR\tA", "ERASE\tV^?", "QUIT\tA", "ECHO\tV1"});
    open_tty();
    // With two rows removed at once there is no single entry to show, so the editors are not
    // touched. A single removed row does go back into them.
    dialog_->select_rows(list, {0, 2});
    dialog_->click(remove);
    EXPECT_EQ(entries_of(config_->TerminalModes), (strings{"ERASE\tV^?", "ECHO\tV1"}));
    EXPECT_EQ(dialog_->view(mode).current, 0);  // the editors are as they were
    EXPECT_EQ(dialog_->view(kind).radio, 0);

    // ERASE was row 1 and has moved up to row 0 after the first removal.
    dialog_->select_rows(list, {0});
    dialog_->click(remove);
    EXPECT_EQ(entries_of(config_->TerminalModes), (strings{"ECHO\tV1"}));
    EXPECT_EQ(dialog_->view(mode).current, mode_position("ERASE"));
    // The V prefix selects the second radio button, and only the text behind it goes into the
    // value box.
    EXPECT_EQ(dialog_->view(kind).radio, 1);
    EXPECT_EQ(shown_text(value), "^?");
    EXPECT_EQ(dialog_->item_texts(list), (strings{"ECHO\t1"}));
}

TEST_F(list_editors_test, removing_from_a_full_mode_list_leaves_the_next_field_alone)
{
    // Forty entries put the stored list close to a large size, and removal has to shift the rest
    // down without reading or writing past the field. set_entries throws if they would not fit.
    strings modes;
    for (int i = 0; i < 40; ++i)
        modes.push_back(std::string(terminal_mode_names[i]) + "\tV" + std::string(10, 'a' + i % 26));
    set_entries(config_->TerminalModes, modes);
    ASSERT_GT(entries_of(config_->TerminalModes).size(), 30u);
    set_entries(config_->Environment, {"NEXT\tfield"});
    // A copy of the whole array, not just its one entry, so that a stray write anywhere in
    // Environment is noticed.
    std::vector<char> environment(config_->Environment, config_->Environment + sizeof config_->Environment);
    open_tty();
    // Rows from the start, the middle and the very end are taken together; 40 entries less 3
    // leaves 37.
    dialog_->select_rows(list, {0, 5, 39});
    dialog_->click(remove);
    EXPECT_EQ(entries_of(config_->TerminalModes).size(), 37u);
    EXPECT_TRUE(tail_is_clear(config_->TerminalModes));
    EXPECT_EQ(std::memcmp(environment.data(), config_->Environment, environment.size()), 0);
}

TEST_F(list_editors_test, a_mode_that_does_not_fit_is_refused_not_cut)
{
    // Eleven long entries leave too little room for a twelfth of the same kind. The refusal must
    // leave the stored list exactly as it was, with no shortened entry at its end.
    strings modes;
    for (int i = 0; i < 11; ++i)
        modes.push_back(std::string(terminal_mode_names[i]) + "\tV" + std::string(60, 'x'));
    set_entries(config_->TerminalModes, modes);
    open_tty();
    dialog_->pick(mode, mode_position("ECHO"));
    dialog_->click_radio(kind, 1);
    dialog_->type(value, std::string(60, 'y').c_str());
    dialog_->click(add);
    EXPECT_EQ(dialog_->errors(), strings{"Terminal modes too big"});
    EXPECT_EQ(entries_of(config_->TerminalModes), modes);

    // Replacing an entry frees its room first.
    dialog_->pick(mode, mode_position("INTR"));
    // The value box still holds the y's from the refused add. An INTR entry is exactly as long as
    // the refused ECHO one, so it can fit only because the old INTR entry gives up its bytes.
    dialog_->click(add);
    EXPECT_EQ(entries_of(config_->TerminalModes).back(), "INTR\tV" + std::string(60, 'y'));
    EXPECT_EQ(dialog_->errors().size(), 1u);
}

TEST_F(list_editors_test, the_environment_limit_refuses_an_entry_that_fills_the_field)
{
    // "A", the tab and 997 letters make 999 characters, and the NUL brings it to 1000. A new entry
    // of 22 characters with its NUL and the closing NUL would end at 1024 and is refused; one of
    // 21 ends at 1023 and is taken.
    set_entries(config_->Environment, {"A\t" + std::string(997, 'x')});  // 1000 bytes in use
    open_environment();
    dialog_->type(variable, "B");
    dialog_->type(value, std::string(20, 'v').c_str());  // 22 characters
    dialog_->click(add);
    EXPECT_EQ(dialog_->errors(), strings{"Environment too big"});
    EXPECT_EQ(entries_of(config_->Environment).size(), 1u);

    // Only the value is typed again, since a refused add leaves the variable name in its box.
    dialog_->type(value, std::string(19, 'v').c_str());  // 21 characters
    dialog_->click(add);
    EXPECT_EQ(entries_of(config_->Environment).back(), "B\t" + std::string(19, 'v'));
    EXPECT_EQ(dialog_->item_texts(list).back(), "B\t" + std::string(19, 'v'));
    EXPECT_EQ(shown_text(variable), "");
    EXPECT_EQ(shown_text(value), "");
    EXPECT_TRUE(tail_is_clear(config_->Environment));
}

TEST_F(list_editors_test, environment_entries_need_a_name_and_a_value)
{
    open_environment();
    // First both boxes are empty, then only the value is, and each click gives one beep.
    dialog_->click(add);
    dialog_->type(variable, "LANG");
    dialog_->click(add);
    EXPECT_EQ(dialog_->beeps(), 2);
    EXPECT_TRUE(entries_of(config_->Environment).empty());
    dialog_->type(value, "C");
    dialog_->click(add);
    // A successful add empties both boxes, so the name and value are typed again. The same pair is
    // then stored a second time: unlike modes, environment entries are neither replaced nor
    // checked for duplicates.
    dialog_->type(variable, "LANG");
    dialog_->type(value, "C");
    dialog_->click(add);
    EXPECT_EQ(entries_of(config_->Environment), (strings{"LANG\tC", "LANG\tC"}));
}

TEST_F(list_editors_test, removing_an_environment_entry_takes_it_apart_first)
{
    // "BROKEN" has no tab, so it cannot be split into a name and a value.
    set_entries(config_->Environment, {"BROKEN", "LANG\tC.UTF-8"});
    open_environment();
    // No row is selected yet, which earns the first beep.
    dialog_->click(remove);
    EXPECT_EQ(dialog_->beeps(), 1);

    // The entry is split before anything is deleted. When that fails, the row and the stored entry
    // both stay, so the list box and config_ keep matching row for row.
    dialog_->select_rows(list, {0});
    dialog_->click(remove);
    EXPECT_EQ(dialog_->beeps(), 2);
    EXPECT_EQ(dialog_->item_texts(list).size(), 2u);  // the row stays with its entry
    EXPECT_EQ(entries_of(config_->Environment).size(), 2u);

    dialog_->select_rows(list, {1});
    dialog_->click(remove);
    EXPECT_EQ(entries_of(config_->Environment), strings{"BROKEN"});
    EXPECT_EQ(dialog_->item_texts(list), strings{"BROKEN"});
    EXPECT_EQ(shown_text(variable), "LANG");
    EXPECT_EQ(shown_text(value), "C.UTF-8");
}

TEST_F(list_editors_test, the_forwarding_limit_accepts_an_entry_that_fills_the_field)
{
    // "D" and 998 digits are 999 characters, 1000 with the NUL. The 22-character entry, its NUL
    // and the closing NUL end at exactly 1024 and are accepted here, one byte more than the
    // environment editor allows. With 23 characters the total would be 1025.
    set_entries(config_->PortForwardings, {"D" + std::string(998, '1')});  // 1000 bytes in use
    open_tunnels();
    add_forwarding(0, 0, "8080", "localhost:1234567");  // 23 characters
    EXPECT_EQ(dialog_->errors(), strings{"Too many forwardings"});
    add_forwarding(0, 0, "8080", "localhost:123456");  // 22 characters
    EXPECT_EQ(entries_of(config_->PortForwardings).back(), "L8080\tlocalhost:123456");
    EXPECT_EQ(dialog_->errors().size(), 1u);
    EXPECT_EQ(shown_text(source), "");
    EXPECT_EQ(shown_text(destination), "");
}

TEST_F(list_editors_test, forwardings_are_checked_before_they_are_stored)
{
    open_tunnels();
    EXPECT_EQ(dialog_->view(direction).radio, 0);
    EXPECT_EQ(dialog_->view(family).radio, 0);
    // Direction 2 stores a D entry, which needs no destination. Family 2 puts a 6 in front, so
    // "6D1080" counts as different from "D1080" and only the third call is a duplicate.
    add_forwarding(2, 0, "1080", "");
    add_forwarding(2, 2, "1080", "");
    add_forwarding(2, 2, "1080", "");
    // The destination lacks a colon and port, and the next call lacks a source port. Each is
    // refused with its own message and stores nothing.
    add_forwarding(0, 0, "8080", "localhost");
    add_forwarding(1, 0, "", "localhost:22");
    EXPECT_EQ(entries_of(config_->PortForwardings), (strings{"D1080", "6D1080"}));
    EXPECT_EQ(dialog_->item_texts(list), (strings{"D1080", "6D1080"}));
    EXPECT_EQ(dialog_->errors(),
              (strings{"Specified forwarding already exists",
                       "You need to specify a destination address\nin the form \"host.name:port\"",
                       "You need to specify a source port number"}));
}

TEST_F(list_editors_test, removing_a_forwarding_puts_its_parts_back)
{
    set_entries(config_->PortForwardings, {"L2222", "4L8080\tlocalhost:80", "6R2200\t[::1]:22", "D1080"});
    open_tunnels();
    dialog_->select_rows(list, {1});
    dialog_->click(remove);
    // "4L8080\tlocalhost:80" comes apart as family 1 for the 4, direction 0 for the L, then the
    // source and destination on either side of the tab.
    EXPECT_EQ(dialog_->view(family).radio, 1);
    EXPECT_EQ(dialog_->view(direction).radio, 0);
    EXPECT_EQ(shown_text(source), "8080");
    EXPECT_EQ(shown_text(destination), "localhost:80");
    EXPECT_EQ(entries_of(config_->PortForwardings), (strings{"L2222", "6R2200\t[::1]:22", "D1080"}));

    // After the first removal D1080 is row 2. It has no family digit and no destination, so the
    // family returns to 0 and the destination left by the previous removal must be emptied.
    dialog_->select_rows(list, {2});
    dialog_->click(remove);
    EXPECT_EQ(dialog_->view(direction).radio, 2);
    EXPECT_EQ(dialog_->view(family).radio, 0);
    EXPECT_EQ(shown_text(source), "1080");
    EXPECT_EQ(shown_text(destination), "");

    // A local forwarding without its destination cannot be taken apart.
    dialog_->select_rows(list, {0});
    dialog_->click(remove);
    EXPECT_EQ(dialog_->beeps(), 1);
    EXPECT_EQ(dialog_->item_texts(list), (strings{"L2222", "6R2200\t[::1]:22"}));
    EXPECT_EQ(entries_of(config_->PortForwardings), (strings{"L2222", "6R2200\t[::1]:22"}));
    EXPECT_TRUE(tail_is_clear(config_->PortForwardings));
}

}  // namespace
