/*
 * Checks the serial settings panel and the Session panel of a running serial session. The tests
 * set the serial fields of config_, show a panel, compare what the controls display and then pick
 * or type to see what is stored. List positions and stored values agree only while every choice is
 * offered, so one test builds the panel by hand with a choice left out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs/serial_panel.h"
#include "tests/unit/dialogs/dialogs_fixture.h"

namespace {

using strings = std::vector<std::string>;

class serial_panel_test : public dialogs_test {
protected:
    dialog_control* parity() { return control("Connection/Serial", "Parity", CTRL_LISTBOX); }
    dialog_control* flow() { return control("Connection/Serial", "Flow control", CTRL_LISTBOX); }
};

TEST_F(serial_panel_test, the_lists_show_the_choices_and_store_the_picked_one)
{
    config_->SerialParity = 2;
    config_->SerialFlowControl = 3;
    open(BEFORE_CONNECTING, "Connection/Serial");
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(dialog_->item_texts(parity()), (strings{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(dialog_->item_texts(flow()), (strings{"None", "XON/XOFF", "RTS/CTS", "DSR/DTR"}));
    EXPECT_EQ(dialog_->view(parity()).current, 2);
    EXPECT_EQ(dialog_->view(flow()).current, 3);
    dialog_->pick(parity(), 4);
    dialog_->pick(flow(), 1);
    EXPECT_EQ(config_->SerialParity, 4);
    EXPECT_EQ(config_->SerialFlowControl, 1);
}

TEST_F(serial_panel_test, a_value_without_an_entry_becomes_the_first_shown_one)
{
    // No entry stands for 7, so the list selects its first one and writes that value back, which
    // keeps the display and the configuration in step.
    config_->SerialParity = 7;
    open(BEFORE_CONNECTING, "Connection/Serial");
    EXPECT_EQ(dialog_->view(parity()).current, 0);
    EXPECT_EQ(config_->SerialParity, 0);
    // Ends the dialog opened above before the fixture's layout and dialog are replaced by
    // hand-built ones.
    close();

    // A platform that offers no "None": what is shown is what is stored.
    backends_.install(true);
    layout_ = dialog_layout_new();
    // Clearing bit 0 drops "None". Position 0 of the list then stands for parity 1, "Odd", which
    // is why the configuration changes from 0 to 1 below.
    build_serial_panel(layout_, 0, SERIAL_ALL_PARITIES & ~1, SERIAL_ALL_FLOW_CONTROLS);
    dialog_ = std::make_unique<headless_dialog>(layout_, config_.get());
    dialog_->show_panel("Connection/Serial");
    EXPECT_EQ(dialog_->item_texts(parity()), (strings{"Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(dialog_->view(parity()).current, 0);
    EXPECT_EQ(config_->SerialParity, 1);
}

TEST_F(serial_panel_test, stop_bits_are_shown_in_halves)
{
    // Three half bits are shown as 3 / 2 = 1.5, and a typed 2 is stored as 2 * 2 = 4.
    config_->SerialStopHalfbits = 3;
    open(BEFORE_CONNECTING, "Connection/Serial");
    dialog_control* stop = control("Connection/Serial", "Stop bits", CTRL_EDITBOX);
    EXPECT_EQ(shown_text(stop), "1.5");
    dialog_->type(stop, "2");
    // The number is taken when the box is left, not while it is typed.
    dialog_->leave(stop);
    EXPECT_EQ(config_->SerialStopHalfbits, 4);
}

TEST_F(serial_panel_test, a_serial_session_reconfigures_its_line_without_a_type_button)
{
    config_->Protocol = PROTOCOL_SERIAL;
    std::strcpy(config_->SerialLine, "COM2");
    open({1, PROTOCOL_SERIAL, 0, true});
    dialog_control* type = control("Session", "Type:", CTRL_RADIO);
    EXPECT_EQ(type->radio.nbuttons, 4);
    EXPECT_EQ(dialog_->view(type).radio, -1);  // no button stands for the serial line
    dialog_control* host = control("Session", "Hostname/IP address", CTRL_EDITBOX);
    EXPECT_EQ(dialog_->view(host).label, "Serial line");
    // For a serial session the host box is relabelled and works on SerialLine instead of the host
    // name.
    EXPECT_EQ(shown_text(host), "COM2");
    EXPECT_EQ(config_->Protocol, PROTOCOL_SERIAL);
    EXPECT_EQ(dialog_->find("Connection/Serial", "Serial line to connect to"), nullptr);
}

}  // namespace
