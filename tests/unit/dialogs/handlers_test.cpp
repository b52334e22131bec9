/*
 * Runs the settings dialog through clicks, typing, picks and drags, and checks that the stored
 * configuration and the controls agree afterwards. A test fills config_ first and then calls
 * open(), because opening a panel is what loads the stored values into its controls. From there it
 * acts through dialog_ and reads back config_ or what the controls show. Errors and colour
 * requests add up inside dialog_, so the expected figures are running totals. Tests that open the
 * dialog more than once call reset_config() between rounds, so that one round's values do not leak
 * into the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dialogs/settings_handlers.h"
#include "foundation/config/charsets.h"
#include "tests/unit/dialogs/dialogs_fixture.h"

namespace {

using strings = std::vector<std::string>;

class handlers_test : public dialogs_test {
protected:
    dialog_control* type_radio() { return control("Session", "Type:", CTRL_RADIO); }
    dialog_control* host_box() { return dialog_->find("Session", "Hostname/IP address", CTRL_EDITBOX); }
    // Still finds the box when its visible label has changed to "Speed": the first test calls this
    // after a switch to serial. The lookup has to go by the label in the layout, not the one on
    // screen.
    dialog_control* port_box() { return dialog_->find("Session", "Port", CTRL_EDITBOX); }
};

// Turns a value such as PROTOCOL_SSH into the position of its button, since click_radio() and
// view().radio work with positions. A value without a button gives -1, which is no valid position.
int32_t button_of(dialog_control* radio, int32_t value)
{
    for (int32_t i = 0; i < radio->radio.nbuttons; ++i)
        if (radio->radio.values[i] == value)
            return i;
    return -1;
}

// A port that is the standard one of the old type is replaced by that of the new type: 22 under
// SSH becomes 23 under Telnet. 2222 is not SSH's standard port, so it is carried over unchanged.
TEST_F(handlers_test, a_standard_port_follows_the_connection_type_and_a_chosen_one_stays)
{
    struct {
        int32_t from;
        int32_t port;
        int32_t to;
        int32_t expected;
        // Kept apart from expected because the two can differ: a stored port of 0 appears as an
        // empty box for a raw connection and as the speed for a serial one.
        const char* shown;
    } cases[] = {
        {PROTOCOL_SSH, 22, PROTOCOL_TELNET, 23, "23"},
        {PROTOCOL_SSH, 2222, PROTOCOL_TELNET, 2222, "2222"},
        {PROTOCOL_TELNET, 23, PROTOCOL_RLOGIN, 513, "513"},
        {PROTOCOL_RLOGIN, 513, PROTOCOL_RAW, 0, ""},
        {PROTOCOL_RAW, 0, PROTOCOL_SSH, 22, "22"},
        {PROTOCOL_SERIAL, 0, PROTOCOL_SSH, 22, "22"},
        {PROTOCOL_SSH, 22, PROTOCOL_SERIAL, 0, "9600"},  // the box now shows the speed
        {PROTOCOL_SSH, 22, PROTOCOL_SSH, 22, "22"},
    };
    for (const auto& c : cases) {
        config_->Protocol = c.from;
        config_->PortNumber = c.port;
        open(BEFORE_CONNECTING);
        EXPECT_EQ(dialog_->view(type_radio()).radio, button_of(type_radio(), c.from));
        dialog_->click_radio(type_radio(), button_of(type_radio(), c.to));
        EXPECT_EQ(config_->Protocol, c.to);
        EXPECT_EQ(config_->PortNumber, c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(shown_text(port_box()), c.shown) << c.from << " -> " << c.to;
        reset_config();
    }
}

// The same two controls serve both modes, so typed text must land in different fields: "COM3" goes
// to SerialLine while HostName keeps "host.example", ready to be shown again on the way back to
// SSH.
TEST_F(handlers_test, the_destination_boxes_become_serial_line_and_speed)
{
    std::strcpy(config_->HostName, "host.example");
    config_->SerialSpeed = 115200;
    open(BEFORE_CONNECTING);
    dialog_control* host = host_box();
    dialog_control* port = port_box();
    EXPECT_EQ(shown_text(host), "host.example");
    dialog_->click_radio(type_radio(), button_of(type_radio(), PROTOCOL_SERIAL));
    EXPECT_EQ(dialog_->view(host).label, "Serial line");
    EXPECT_EQ(dialog_->view(port).label, "Speed");
    EXPECT_EQ(shown_text(host), "COM1");
    EXPECT_EQ(shown_text(port), "115200");
    dialog_->type(host, "COM3");
    dialog_->type(port, "57600");
    dialog_->leave(port);
    EXPECT_STREQ(config_->SerialLine, "COM3");
    EXPECT_STREQ(config_->HostName, "host.example");
    EXPECT_EQ(config_->SerialSpeed, 57600);
    dialog_->click_radio(type_radio(), button_of(type_radio(), PROTOCOL_SSH));
    EXPECT_EQ(dialog_->view(host).label, "Hostname/IP address");
    EXPECT_EQ(shown_text(host), "host.example");
}

// The range check waits until the box is left, so a half-typed number raises no message. On
// leaving, 70000 is dropped, the stored 22 is put back in the box and one error is recorded.
TEST_F(handlers_test, a_port_outside_the_tcp_range_is_refused)
{
    config_->PortNumber = 22;
    open(BEFORE_CONNECTING);
    dialog_->type(port_box(), "70000");
    EXPECT_EQ(config_->PortNumber, 22);
    EXPECT_TRUE(dialog_->errors().empty());  // not while typing
    dialog_->leave(port_box());
    EXPECT_EQ(dialog_->errors(), strings{"Port: \"70000\" is not a number from 0 to 65535; 22 is kept."});
    EXPECT_EQ(shown_text(port_box()), "22");
    dialog_->type(port_box(), "8022");
    dialog_->leave(port_box());
    EXPECT_EQ(config_->PortNumber, 8022);
    // Still just the error from 70000: a valid entry adds none.
    EXPECT_EQ(dialog_->errors().size(), 1u);
}

// Under Telnet the panel has no button for LOGTYPE_SSHRAW, so merely opening it selects button 0
// and overwrites the stored type. With BEFORE_CONNECTING the button exists, at position 4, and the
// stored type survives.
TEST_F(handlers_test, a_packet_log_type_without_its_button_becomes_none)
{
    config_->LogType = LOGTYPE_SSHRAW;
    open({1, PROTOCOL_TELNET, 0, true}, "Session/Logging");
    dialog_control* radio = control("Session/Logging", "Session logging:", CTRL_RADIO);
    EXPECT_EQ(dialog_->view(radio).radio, 0);
    EXPECT_EQ(config_->LogType, LOGTYPE_NONE);
    reset_config();

    config_->LogType = LOGTYPE_SSHRAW;
    open(BEFORE_CONNECTING, "Session/Logging");
    EXPECT_EQ(dialog_->view(control("Session/Logging", "Session logging:", CTRL_RADIO)).radio, 4);
    EXPECT_EQ(config_->LogType, LOGTYPE_SSHRAW);
}

// Three buttons stand for two flags. NetHackKeypad wins on display, so {1, 1} shows button 2. A
// click writes both flags, never just one.
TEST_F(handlers_test, the_keypad_radio_maps_two_flags)
{
    struct {
        int32_t application, nethack, shown;
    } refreshes[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}, {1, 1, 2}};
    for (const auto& r : refreshes) {
        config_->ApplicationKeypad = r.application;
        config_->NetHackKeypad = r.nethack;
        open(BEFORE_CONNECTING, "Terminal/Keyboard");
        dialog_control* radio = control("Terminal/Keyboard", "Initial state of numeric keypad:", CTRL_RADIO);
        EXPECT_EQ(dialog_->view(radio).radio, r.shown);
        // In the rounds that start with NetHackKeypad set, button 2 is already selected; from {1,
        // 1} the click must still clear ApplicationKeypad.
        dialog_->click_radio(radio, 2);
        EXPECT_EQ(config_->ApplicationKeypad, 0);
        EXPECT_EQ(config_->NetHackKeypad, 1);
        dialog_->click_radio(radio, 1);
        EXPECT_EQ(config_->ApplicationKeypad, 1);
        EXPECT_EQ(config_->NetHackKeypad, 0);
        reset_config();
    }
}

TEST_F(handlers_test, preference_lists_show_the_configured_order_and_store_a_new_one)
{
    const int32_t ciphers[CIPHER_COUNT] = {CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR,
                                           CIPHER_DES};
    std::memcpy(config_->Cipher, ciphers, sizeof ciphers);
    open(BEFORE_CONNECTING, "Connection/SSH");
    dialog_control* list = control("Connection/SSH", "Encryption cipher selection policy:", CTRL_LISTBOX);
    // The extra parentheses stop the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(dialog_->item_texts(list), (strings{"AES (SSH-2 only)", "Blowfish", "3DES", "-- warn below here --",
                                                  "Arcfour (SSH-2 only)", "DES"}));
    // Row 5, DES, moves to the front and the other five slide down one place. The warning line is
    // a row like the others and goes from index 3 to 4.
    dialog_->drag(list, 5, 0);
    const int32_t moved[CIPHER_COUNT] = {CIPHER_DES, CIPHER_AES, CIPHER_BLOWFISH, CIPHER_3DES, CIPHER_WARN,
                                         CIPHER_ARCFOUR};
    EXPECT_EQ(std::memcmp(config_->Cipher, moved, sizeof moved), 0);

    dialog_->show_panel("Connection/SSH/Kex");
    dialog_control* kex = control("Connection/SSH/Kex", "Algorithm selection policy:", CTRL_LISTBOX);
    EXPECT_EQ(dialog_->item_ids(kex), (std::vector<int32_t>(config_->KEX, config_->KEX + KEX_COUNT)));
    dialog_->drag(kex, 0, 4);
    EXPECT_EQ(config_->KEX[4], dialog_->item_ids(kex)[4]);

    dialog_->show_panel("Connection/SSH/Auth/GSSAPI");
    dialog_control* gss = control("Connection/SSH/Auth/GSSAPI", "Preference order for GSSAPI libraries:",
                                  CTRL_LISTBOX);
    // Relies on the starting configuration having GSSLIB_CUSTOM at index 2.
    dialog_->drag(gss, 2, 0);
    EXPECT_EQ(config_->GSSLibs[0], GSSLIB_CUSTOM);
    EXPECT_EQ(dialog_->item_texts(gss)[0], "User-specified GSSAPI DLL");
}

// Row 0 means no printer: picking it stores an empty string, not NO_PRINTER_TEXT, and an empty
// setting is shown as that text.
TEST_F(handlers_test, the_printer_box_lists_the_printers_each_time_it_is_left)
{
    open(BEFORE_CONNECTING, "Terminal");
    dialog_control* box = control("Terminal", "Printer to send ANSI printer output to:", CTRL_EDITBOX);
    EXPECT_EQ(dialog_->item_texts(box), (strings{NO_PRINTER_TEXT, "Office Laser", "Label Printer"}));
    EXPECT_EQ(shown_text(box), NO_PRINTER_TEXT);
    dialog_->pick(box, 1);
    EXPECT_STREQ(config_->Printer, "Office Laser");
    dialog_->pick(box, 0);
    EXPECT_STREQ(config_->Printer, "");
    dialog_->type(box, "Label Printer");
    // Replacing the service after the list was filled proves that leaving the box asks for the
    // printers again. "Office Laser" goes, while the typed text survives the rebuild.
    services_.printer_names = [] { return std::vector<std::string>{"Label Printer"}; };
    dialog_->leave(box);
    EXPECT_EQ(dialog_->item_texts(box), (strings{NO_PRINTER_TEXT, "Label Printer"}));
    EXPECT_EQ(shown_text(box), "Label Printer");
}

// Opening the panel already rewrites "utf8" as "UTF-8" in the configuration, not just on screen.
TEST_F(handlers_test, the_character_set_box_keeps_the_canonical_name)
{
    std::strcpy(config_->LineCodePage, "utf8");
    open(BEFORE_CONNECTING, "Window/Translation");
    dialog_control* box = control("Window/Translation", "Remote character set:", CTRL_EDITBOX);
    EXPECT_EQ(dialog_->item_texts(box).size(), static_cast<size_t>(CHARSET_COUNT));
    EXPECT_EQ(shown_text(box), "UTF-8");
    EXPECT_STREQ(config_->LineCodePage, "UTF-8");
    // The canonical name is stored while typing, but the box keeps "koi8-r" until it is left, so
    // the text does not change under the user's hands.
    dialog_->type(box, "koi8-r");
    EXPECT_STREQ(config_->LineCodePage, "KOI8-R");
    EXPECT_EQ(shown_text(box), "koi8-r");
    dialog_->leave(box);
    EXPECT_EQ(shown_text(box), "KOI8-R");
}

// Rows are translated to constants: row 2 is FORCE_ON and row 1 is FORCE_OFF. No selection, given
// as -1, stores AUTO.
TEST_F(handlers_test, bug_drop_downs_offer_auto_off_on)
{
    config_->BugRekey2 = FORCE_ON;
    open(BEFORE_CONNECTING, "Connection/SSH/Bugs");
    dialog_control* rekey = control("Connection/SSH/Bugs", "Handles SSH-2 key re-exchange badly", CTRL_LISTBOX);
    EXPECT_EQ(dialog_->item_texts(rekey), (strings{"Auto", "Off", "On"}));
    EXPECT_EQ(dialog_->view(rekey).current, 2);
    dialog_->pick(rekey, 1);
    EXPECT_EQ(config_->BugRekey2, FORCE_OFF);
    dialog_->pick(rekey, -1);
    EXPECT_EQ(config_->BugRekey2, AUTO);
}

TEST_F(handlers_test, setting_a_class_changes_only_the_selected_characters)
{
    open(BEFORE_CONNECTING, "Window/Selection");
    dialog_control* list = control("Window/Selection", "Character classes:", CTRL_LISTBOX);
    dialog_control* box = control("Window/Selection", "Set to class", CTRL_EDITBOX);
    dialog_control* set = control("Window/Selection", "Set", CTRL_PUSHBUTTON);
    strings rows = dialog_->item_texts(list);
    ASSERT_EQ(rows.size(), 128u);
    // A row holds the code in decimal, the code in hex, the character and its class, separated by
    // tabs. For code 32 the character is itself a space.
    EXPECT_EQ(rows[32], "32\t(0x20)\t \t0");
    EXPECT_EQ(rows[65], "65\t(0x41)\tA\t2");
    int16_t before[256];
    std::memcpy(before, config_->Wordness, sizeof before);

    dialog_->select_rows(list, {48, 49, 50, 51, 52, 53, 54, 55, 56, 57});
    dialog_->type(box, "7");
    dialog_->click(set);
    // Covers all 256 entries although the list has 128 rows, so a write straying into the upper
    // half would be caught. Codes 48 to 57 are the digits just set to 7.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ(config_->Wordness[c], c >= 48 && c <= 57 ? 7 : before[c]) << c;
    EXPECT_EQ(dialog_->item_texts(list)[50], "50\t(0x32)\t2\t7");

    // A class that does not fit the 16-bit field is refused, not wrapped.
    dialog_->select_rows(list, {65});
    // Cut to 16 bits, 70000 would become 70000 - 65536 = 4464, a believable class that nobody
    // typed.
    dialog_->type(box, "70000");
    dialog_->click(set);
    EXPECT_EQ(config_->Wordness[65], before[65]);
    EXPECT_EQ(dialog_->errors(), strings{"\"70000\" is not a number from -32768 to 32767."});
}

// Unlike the port box, which keeps the old number, a component out of range is pulled to the
// nearest limit: 300 becomes 255 and -5 becomes 0, with one error for each box when it is left.
TEST_F(handlers_test, the_colour_editor_clamps_components_and_uses_the_chooser)
{
    open(BEFORE_CONNECTING, "Window/Colours");
    dialog_control* list = control("Window/Colours", "Select a colour to adjust:", CTRL_LISTBOX);
    dialog_control* red = control("Window/Colours", "Red", CTRL_EDITBOX);
    dialog_control* green = control("Window/Colours", "Green", CTRL_EDITBOX);
    dialog_control* modify = control("Window/Colours", "Modify", CTRL_PUSHBUTTON);
    EXPECT_EQ(dialog_->item_texts(list).size(), 22u);
    EXPECT_EQ(dialog_->item_texts(list)[5], "Cursor Colour");

    dialog_->type(red, "10");  // nothing selected: nothing stored
    dialog_->click(modify);
    EXPECT_EQ(dialog_->beeps(), 1);
    EXPECT_EQ(dialog_->colour_requests(), 0);

    dialog_->select_rows(list, {8});
    EXPECT_EQ(shown_text(red), std::to_string(config_->Colour[8][0]));
    dialog_->type(red, "300");
    dialog_->type(green, "-5");
    EXPECT_TRUE(dialog_->errors().empty());  // not while typing
    dialog_->leave(red);
    dialog_->leave(green);
    EXPECT_EQ(config_->Colour[8][0], 255);
    EXPECT_EQ(config_->Colour[8][1], 0);
    EXPECT_EQ(dialog_->errors(), (strings{"Red: \"300\" is not a number from 0 to 255; 255 is used.",
                                          "Green: \"-5\" is not a number from 0 to 255; 0 is used."}));
    EXPECT_EQ(shown_text(red), "255");

    // An empty answer means the chooser was cancelled: the colour stays, but the request still
    // counts, hence the total of 2 after the second click.
    dialog_->answer_colour(std::nullopt);
    dialog_->click(modify);
    EXPECT_EQ(config_->Colour[8][0], 255);
    dialog_->answer_colour(std::array<uint8_t, 3>{1, 2, 3});
    dialog_->click(modify);
    EXPECT_EQ(dialog_->colour_requests(), 2);
    EXPECT_EQ(config_->Colour[8][0], 1);
    EXPECT_EQ(config_->Colour[8][2], 3);
    EXPECT_EQ(shown_text(green), "2");
    dialog_->select_rows(list, {});
    EXPECT_EQ(shown_text(red), "");
}

}  // namespace
