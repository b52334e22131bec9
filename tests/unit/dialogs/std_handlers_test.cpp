/*
 * Checks the conversion between numbers and their text, then the standard control handlers that
 * tie one control to one field of a session_config. The fixture puts a control of each kind on a
 * single panel, and the tests show it, act on the controls and look at both the view and the
 * field. Text, check boxes, radio buttons and selectors store at once, whereas a number box stores
 * when it is left or when dialog_check_values runs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "dialogs/headless_dialog.h"
#include "dialogs/number_text.h"
#include "dialogs/settings_fields.h"
#include "dialogs/std_handlers.h"

namespace {

TEST(number_text, scaled_values_read_back_exactly)
{
    // Scales such as 3 and 7 have quotients with endless decimals, so the text must carry enough
    // digits for the nearest whole number to be the original. A value of 1 at scale 3 reads back
    // from 0.33 as 0.99, rounded to 1.
    const int32_t scales[] = {2, 3, 7, 1000, 1024, 60000, 999983};
    // INT32_MIN is here because its magnitude doesn't fit an int32_t, so negating it before
    // formatting would overflow.
    const int32_t values[] = {0, 1, -1, 2, 999, 1001, -1500, 123456789, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int32_t scale : scales) {
        for (int32_t value : values) {
            char text[64];
            format_scaled_decimal(value, scale, text, sizeof text);
            // A value that isn't in the list, so a parser that reports ok without storing anything
            // is caught.
            int32_t back = 12345;
            ASSERT_EQ(parse_scaled_decimal(text, scale, &back), number_status::ok) << text;
            EXPECT_EQ(back, value) << value << " / " << scale << " shown as " << text;
        }
    }
}

TEST(number_text, parses_like_the_edit_boxes_read)
{
    struct {
        const char* text;
        int32_t scale;  // 0: whole number
        number_status status;
        int32_t value;
    } cases[] = {
        {"12abc", 0, number_status::ok, 12},
        {"abc", 0, number_status::ok, 0},
        {"  -7", 0, number_status::ok, -7},
        {"+8", 0, number_status::ok, 8},
        {"2147483647", 0, number_status::ok, INT32_MAX},
        {"-2147483648", 0, number_status::ok, INT32_MIN},
        {"2147483648", 0, number_status::out_of_range, 0},
        {"99999999999999999999999", 0, number_status::out_of_range, 0},
        {"2.5", 1000, number_status::ok, 2500},
        {"0.0019", 1000, number_status::ok, 2},  // nearest, not truncated
        {"0.0014", 1000, number_status::ok, 1},
        {"1.001", 1000, number_status::ok, 1001},
        {"-.75", 2, number_status::ok, -2},  // halves away from zero
        {"3.", 2, number_status::ok, 6},
        {"1.5x", 2, number_status::ok, 3},
        {"abc", 1000, number_status::ok, 0},
        {"2147483.647", 1000, number_status::ok, INT32_MAX},
        {"2147483.6475", 1000, number_status::out_of_range, 0},
        {"3000000", 1000, number_status::out_of_range, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        // Scale 0 picks the whole-number parser. The others multiply and round to the nearest:
        // "-.75" at scale 2 is -1.5 and becomes -2, while "2147483.6475" at 1000 is 2147483647.5,
        // which rounds up past INT32_MAX and is out of range.
        number_status status = c.scale ? parse_scaled_decimal(c.text, c.scale, &value)
                                       : parse_leading_integer(c.text, INT32_MIN, INT32_MAX, &value);
        EXPECT_EQ(status, c.status) << c.text;
        // The value is compared only on success, so the 0 in the out_of_range rows is a filler and
        // promises nothing about the output.
        if (status == number_status::ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(parse_leading_integer_clamped("300", 0, 255), 255);
    EXPECT_EQ(parse_leading_integer_clamped("-5", 0, 255), 0);
    // Even a number too large for 32 bits ends at the bound on its own side.
    EXPECT_EQ(parse_leading_integer_clamped("-99999999999999", 0, 255), 0);
}

// One control of each standard kind on fields of a session_config.
class std_handlers_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        config = std::make_unique<session_config>();
        // Every field starts from zero, so a test sets only the ones it looks at.
        std::memset(config.get(), 0, sizeof *config);
        control_group* g = dialog_layout_get_group(layout, "P", "g", nullptr);
        // The field holds thousandths of what the box shows: 2500 is displayed as 2.5.
        seconds = add_edit_box(g, "Seconds", 's', 20, nullptr, dlg_stdeditbox_handler,
                               CONFIG_SCALED(BellOverloadT, 1000));
        count = add_edit_box(g, "Count", 'c', 20, nullptr, dlg_stdeditbox_handler, CONFIG_INT(BellOverloadN));
        title = add_edit_box(g, "Title", 't', 100, nullptr, dlg_stdeditbox_handler, CONFIG_TEXT(WinTitle));
        check = add_check_box(g, "Plain", 'p', nullptr, dlg_checkbox_config_handler, CONFIG_FIELD(ScrollBar));
        // The inversion flag travels in the same context value as the field, and the handler reads
        // both from it.
        inverted = add_check_box(g, "Inverted", 'i', nullptr, dlg_checkbox_config_handler,
                                 CONFIG_FIELD(WinNameAlways) | CHECKBOX_INVERT);
        // The last number of each button is the value it stores in CurType, here 0 to 2.
        radio = add_radio_group(g, "Cursor", 'u', 3, nullptr, dlg_stdradiobutton_handler, CONFIG_FIELD(CurType),
                                {{"Block", 0, 0}, {"Underline", 0, 1}, {"Bar", 0, 2}});
        file = add_file_selector(g, "Log", 'l', nullptr, 1, "Log file", nullptr, dlg_filename_config_handler,
                                 CONFIG_FIELD(LogFileName));
        font = add_font_selector(g, "Font", 'f', nullptr, dlg_fontspec_config_handler, CONFIG_FIELD(Font));
        dialog = std::make_unique<headless_dialog>(layout, config.get());
    }
    void TearDown() override
    {
        // The dialog was built on the layout's pointer, so it goes first and never outlives what
        // it refers to.
        dialog.reset();
        dialog_layout_free(layout);
    }

    std::unique_ptr<session_config> config;
    // Created with the fixture object, so it exists before SetUp adds the controls. TearDown frees
    // it.
    dialog_layout* layout = dialog_layout_new();
    dialog_control *seconds, *count, *title, *check, *inverted, *radio, *file, *font;
    std::unique_ptr<headless_dialog> dialog;
};

TEST_F(std_handlers_test, showing_a_panel_changes_no_value)
{
    // 1001 thousandths has to be shown as 1.001 in full. A box that rounded it to 1 could write
    // 1000 back.
    config->BellOverloadT = 1001;
    config->BellOverloadN = 7;
    config->CurType = 2;
    std::strcpy(config->WinTitle, "a title");
    dialog->show_panel("P");
    EXPECT_EQ(config->BellOverloadT, 1001);
    EXPECT_EQ(dialog->view(seconds).text, "1.001");
    EXPECT_EQ(dialog->view(count).text, "7");
    EXPECT_EQ(dialog->view(title).text, "a title");
    EXPECT_EQ(dialog->view(radio).radio, 2);
    EXPECT_TRUE(dialog->errors().empty());
}

TEST_F(std_handlers_test, edit_forms_store_what_is_typed)
{
    dialog->show_panel("P");
    struct {
        dialog_control* box;
        const char* typed;
        // A pointer to member lets each row name the field its box belongs to, so one loop serves
        // both boxes.
        int32_t session_config::*field;
        int32_t stored;
    } cases[] = {
        {seconds, "2.5", &session_config::BellOverloadT, 2500},
        {seconds, "0.0019", &session_config::BellOverloadT, 2},
        {count, "12abc", &session_config::BellOverloadN, 12},
        {count, "abc", &session_config::BellOverloadN, 0},
    };
    for (const auto& c : cases) {
        dialog->type(c.box, c.typed);
        // Typing alone leaves a number field untouched, so without this call the old value would
        // still be there.
        dialog->leave(c.box);
        EXPECT_EQ((*config).*c.field, c.stored) << c.typed;
    }
    EXPECT_TRUE(dialog->errors().empty());
}

// A number box holds its field to the range the field is loaded within:
// what is out of it is kept from the field while the user types, and said,
// with that range, once the box is left, which shows the kept value again.
TEST_F(std_handlers_test, an_out_of_range_number_is_refused_with_its_range_when_the_box_is_left)
{
    config->BellOverloadN = 5;
    config->BellOverloadT = 2000;
    dialog->show_panel("P");
    dialog->type(count, "99999999999");
    // Below the lower limit of 0, while the count above is too large for the field's type. Neither
    // is reported until its box is left.
    dialog->type(seconds, "-1");
    EXPECT_EQ(config->BellOverloadN, 5);
    EXPECT_EQ(config->BellOverloadT, 2000);
    EXPECT_TRUE(dialog->errors().empty());
    dialog->leave(count);
    dialog->leave(seconds);
    ASSERT_EQ(dialog->errors().size(), 2u);
    EXPECT_EQ(dialog->errors()[0], "Count: \"99999999999\" is not a number from 0 to 2147483647; 5 is kept.");
    // The limits are shown in the box's own unit: the field's largest value, 2147483647, divided
    // by 1000.
    EXPECT_EQ(dialog->errors()[1], "Seconds: \"-1\" is not a number from 0 to 2147483.647; 2 is kept.");
    EXPECT_EQ(dialog->view(count).text, "5");
    EXPECT_EQ(dialog->view(seconds).text, "2");
    // Typed key by key, a number passes through values it does not end at:
    // only what the box holds when it is left, or when OK takes the values,
    // is taken, without a word when it is in range.
    for (const char* typed : {"7", "70", "700"})
        dialog->type(count, typed);
    // None of the three texts has reached the field, though all are in range: it still holds the 5
    // kept earlier.
    EXPECT_EQ(config->BellOverloadN, 5);
    dialog->leave(count);
    EXPECT_EQ(config->BellOverloadN, 700);
    dialog->type(count, "9");
    // Null means every box was accepted. The call also stores what the boxes hold, so the 9
    // arrives although its box was never left.
    EXPECT_EQ(dialog_check_values(dialog->state()), nullptr);
    EXPECT_EQ(config->BellOverloadN, 9);
    EXPECT_EQ(dialog->errors().size(), 2u);
    // What OK meets first that the field cannot take is where it stops.
    dialog->type(seconds, "1");
    dialog->type(count, "-4");
    // The boxes are taken in layout order and the first refused one is returned. Seconds comes
    // before Count, so its 1 is already stored as 1000 and stays stored, while Count keeps 9.
    EXPECT_EQ(dialog_check_values(dialog->state()), count);
    EXPECT_EQ(config->BellOverloadT, 1000);
    EXPECT_EQ(config->BellOverloadN, 9);
}

// A font of a size the terminal cannot make cells of is refused when chosen.
TEST_F(std_handlers_test, a_font_size_outside_the_loaders_range_is_refused)
{
    std::strcpy(config->Font.name, "Courier New");
    config->Font.height = 10;
    dialog->show_panel("P");
    font_setting huge = config->Font;
    huge.height = 1214;
    // The check is made on choosing, without leaving the control, and the refused font changes
    // neither the field nor the view.
    dialog->choose_font(font, huge);
    EXPECT_EQ(config->Font.height, 10);
    ASSERT_EQ(dialog->errors().size(), 1u);
    EXPECT_NE(dialog->errors()[0].find("from 4 to 200 points"), std::string::npos) << dialog->errors()[0];
    EXPECT_EQ(dialog->view(font).font.height, 10);
    font_setting large = config->Font;
    // The upper limit itself is allowed.
    large.height = 200;
    dialog->choose_font(font, large);
    EXPECT_EQ(config->Font.height, 200);
}

TEST_F(std_handlers_test, a_text_field_keeps_what_fits)
{
    dialog->show_panel("P");
    std::string long_title(300, 'x');
    // Unlike a number, the text is stored while it is typed and is cut rather than refused: 255
    // characters and the terminator fill the field.
    dialog->type(title, long_title.c_str());
    EXPECT_EQ(std::string(config->WinTitle), std::string(255, 'x'));
}

TEST_F(std_handlers_test, check_boxes_show_and_store_the_flag_or_its_inverse)
{
    config->ScrollBar = 1;
    config->WinNameAlways = 1;
    dialog->show_panel("P");
    EXPECT_TRUE(dialog->view(check).checked);
    // The flag is 1 and the box is inverted, so it appears unchecked. Clicking it checks it and
    // stores 0.
    EXPECT_FALSE(dialog->view(inverted).checked);
    dialog->click(inverted);
    EXPECT_EQ(config->WinNameAlways, 0);
    dialog->click(check);
    EXPECT_EQ(config->ScrollBar, 0);
}

TEST_F(std_handlers_test, a_radio_value_without_a_button_checks_none_and_is_kept)
{
    config->CurType = 9;
    dialog->show_panel("P");
    // Showing the panel must not fall back to the first button, as that would replace a value the
    // dialog merely has no button for.
    EXPECT_EQ(dialog->view(radio).radio, -1);
    EXPECT_EQ(config->CurType, 9);
    dialog->click_radio(radio, 1);
    EXPECT_EQ(config->CurType, 1);
}

TEST_F(std_handlers_test, file_and_font_selectors_carry_the_whole_record)
{
    config->LogFileName = file_path_from_text("C:\\logs\\a.log");
    // Every member differs from the font chosen below, so one that the handler failed to copy
    // would keep its old value.
    config->Font = font_setting{"Consolas", 1, 12, 204};
    dialog->show_panel("P");
    EXPECT_EQ(dialog->view(file).text, "C:\\logs\\a.log");
    EXPECT_STREQ(config->LogFileName.path, "C:\\logs\\a.log");  // the echo of the refresh stored nothing else
    // No leave is needed: a selector stores its choice at once.
    dialog->choose_file(file, "D:\\b.log");
    EXPECT_STREQ(config->LogFileName.path, "D:\\b.log");
    dialog->choose_font(font, font_setting{"Lucida Console", 0, 9, 0});
    EXPECT_STREQ(config->Font.name, "Lucida Console");
    EXPECT_EQ(config->Font.height, 9);
    EXPECT_EQ(config->Font.isbold, 0);
}

}  // namespace
