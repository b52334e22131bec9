// Rich text of copied text, command codes, the duplicate-session block,
// help addresses and the jump list's choice of sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/config/config.h"
#include "session/clipboard_rtf.h"
#include "session/commands.h"
#include "session/help.h"
#include "session/jumplist.h"

namespace {

// A Latin-1 code page: every byte is the unit of the same number.
struct latin1 {
    // Indexed by byte value; the identity mapping makes each expected unit easy to read off.
    uint16_t table[256];
    latin1()
    {
        for (int i = 0; i < 256; i++)
            table[i] = uint16_t(i);
    }
};

int32_t two_bytes_above_ff(void*, wchar_t unit)
{
    return unit > 0xFF ? 2 : 1;
}

std::string rtf_of(const std::wstring& text, const std::string& ansi, const std::vector<uint32_t>* attrs,
                   bool bold_as_colour = false)
{
    static latin1 cp;
    static palette_rgb palette[PALETTE_ENTRIES];
    // Each entry is a grey whose level is its own index, so a colour in the output reveals which
    // entry was used. The cast wraps past 255: entry 258 shows as 2.
    for (int i = 0; i < PALETTE_ENTRIES; i++)
        palette[i] = palette_rgb{uint8_t(i), uint8_t(i), uint8_t(i)};
    // The terminator is counted in both lengths, so an attribute list needs one extra element for
    // it; that is the trailing 0 in the colour tests.
    std::wstring units = text + L'\0';
    rtf_source src{units.c_str(), attrs ? attrs->data() : nullptr, int32_t(units.size()), ansi.c_str(),
                   int32_t(ansi.size() + 1)};
    rtf_style style{"Courier New", 10, bold_as_colour, palette, cp.table, two_bytes_above_ff, nullptr};
    return clipboard_build_rtf(src, style);
}

constexpr uint32_t attr(int fg, int bg, uint32_t bits = 0)
{
    // The foreground takes bits 0 to 8 and the background bits 9 to 17, nine each because the
    // default colours 256 and 258 do not fit in eight. attr(1, 258) is 0x20401. Flags start at bit
    // 18.
    return uint32_t(fg) | (uint32_t(bg) << 9) | bits;
}

TEST(RichText, PlainTextEscapesAndParagraphs)
{
    std::string rtf = rtf_of(L"a{b}\\\r\nc\t", "a{b}\\\r\nc\t", nullptr);
    // Rich text gives sizes in half points, so 10 becomes \fs20. Braces and backslashes are
    // escaped, CR LF turns into one paragraph mark, and the tab is written as a hex escape.
    EXPECT_EQ(rtf, "{\\rtf1\\ansi\\deff0{\\fonttbl\\f0\\fmodern Courier New;}\\f0\\fs20"
                   "a\\{b\\}\\\\\\par\r\nc\\'09}");
}

TEST(RichText, ColoursBoldAndUnderline)
{
    // Black on the default background first: no \cf before it.
    std::vector<uint32_t> attrs = {attr(0, 258), attr(1, 258, 0x40000), attr(256, 258, 0x80000), 0};
    std::string rtf = rtf_of(L"abc", "abc", &attrs);
    // The empty first slot before the semicolon is colour 0, the reader's default. Palette colours
    // 0 and 1 therefore become numbers 1 and 2.
    EXPECT_NE(rtf.find("{\\colortbl ;\\red0\\green0\\blue0;\\red1\\green1\\blue1;"), std::string::npos);
    // Codes appear where something changes: "b" switches to colour 2 and bold, and "c" must go
    // back to the default colour and end bold before underline starts.
    EXPECT_NE(rtf.find("}\\highlight0 a\\cf2 \\b b\\cf0 \\b0 \\ul c}"), std::string::npos) << rtf;
    // Reverse video keeps its default colours in the table.
    std::vector<uint32_t> rev = {attr(256, 258, 0x100000), 0};
    std::string r2 = rtf_of(L"x", "x", &rev);
    EXPECT_NE(r2.find("\\red2\\green2\\blue2;"), std::string::npos) << r2;  // entry 258 of the test palette
    // With the two swapped, the text uses the default background, second in the table, and the
    // highlight uses the default foreground, first in it.
    EXPECT_NE(r2.find("\\cf2 \\highlight1 x"), std::string::npos) << r2;
}

TEST(RichText, UnicodeEscapesAreSigned16Bit)
{
    // U+263A cannot be one byte: a two-byte form in a \uc group.
    std::string rtf = rtf_of(L"\u263a", "??", nullptr);
    EXPECT_NE(rtf.find("{\\uc2\\u9786??}"), std::string::npos) << rtf;
    // Above 0x7FFF the number is negative, as readers of rich text expect.
    std::string high = rtf_of(L"\uff01", "??", nullptr);
    // 0xFF01 is 65281, and 65281 - 65536 = -255.
    EXPECT_NE(high.find("\\u-255"), std::string::npos) << high;
}

TEST(SessionCommands, CodesAndNumbers)
{
    EXPECT_EQ(session_command_of(0x50), session_command::settings);
    EXPECT_EQ(session_command_of(0x57), session_command::settings);
    EXPECT_EQ(session_command_of(0x190), session_command::paste);
    EXPECT_EQ(session_command_of(0xF100), session_command::key_menu);
    EXPECT_EQ(session_command_of(0x1234), session_command::none);
    // With three entries, 2 is the last valid index. A code 0x10 higher, or one below the range,
    // gives -1, so the result must be tested before it is used as an index.
    EXPECT_EQ(session_saved_index(0x1010, 3), 2);
    EXPECT_EQ(session_saved_index(0x1020, 3), -1);
    EXPECT_EQ(session_saved_index(0x900, 3), -1);
    EXPECT_EQ(session_special_index(0x420, 3), 2);
    EXPECT_EQ(session_special_index(0x430, 3), -1);
}

TEST(SessionCommands, QuotedArgumentsSurviveTheRuntimeSplit)
{
    // Backslashes are special to the runtime split just before a quote. A trailing one is doubled
    // so it does not escape the closing quote, and a backslash followed by a quote becomes three
    // backslashes and the quote.
    EXPECT_EQ(command_line_quote("@my session"), "\"@my session\"");
    EXPECT_EQ(command_line_quote("@a\"b"), "\"@a\\\"b\"");
    EXPECT_EQ(command_line_quote("@dir\\"), "\"@dir\\\\\"");
    EXPECT_EQ(command_line_quote("@x\\\"y"), "\"@x\\\\\\\"y\"");
}

TEST(SessionCommands, RelayoutAndResizeAfterSettings)
{
    // make_unique value-initialises both, so they start equal and each later assignment is the
    // sole new difference.
    auto before = std::make_unique<session_config>();
    auto after = std::make_unique<session_config>();
    EXPECT_EQ(settings_relayout_mode(*before, *after), relayout_mode::keep_fonts);
    after->Colour[0][0] = 1;
    EXPECT_EQ(settings_relayout_mode(*before, *after), relayout_mode::keep_fonts);
    after->Font.height = 12;
    EXPECT_EQ(settings_relayout_mode(*before, *after), relayout_mode::new_fonts);
    EXPECT_FALSE(settings_need_terminal_resize(*before, *before, false));
    after->TermWidth = 100;
    EXPECT_TRUE(settings_need_terminal_resize(*before, *after, false));
}

TEST(DuplicateBlock, CheckedAndWiped)
{
    auto config = std::make_unique<session_config>();
    std::strcpy(config->HostName, "host.example");
    // An address from one process means nothing in another, so this made-up pointer must arrive as
    // null and must not be followed while packing.
    config->RemoteCommandText = reinterpret_cast<char*>(0x1234);
    std::vector<unsigned char> block(duplicate_block_size());
    duplicate_pack(*config, block.data());
    auto copy = std::make_unique<session_config>();
    ASSERT_TRUE(duplicate_unpack(block.data(), block.size(), copy.get()));
    EXPECT_STREQ(copy->HostName, "host.example");
    EXPECT_EQ(copy->RemoteCommandText, nullptr);
    // Unpacking clears the whole block, since a configuration can hold a password.
    for (unsigned char b : block)
        ASSERT_EQ(b, 0);
    // A short block, or one of another layout, gives nothing.
    duplicate_pack(*config, block.data());
    EXPECT_FALSE(duplicate_unpack(block.data(), block.size() - 1, copy.get()));
    // Packed afresh so that the flipped bit is the sole reason for refusal; a block already wiped
    // would prove nothing.
    duplicate_pack(*config, block.data());
    block[4] ^= 1;
    EXPECT_FALSE(duplicate_unpack(block.data(), block.size(), copy.get()));
}

// A block from another process gets the checks of a saved session: values
// that loading would refuse take their defaults, texts without their end are
// not read past it, and an unknown protocol does not reach the back ends.
TEST(DuplicateBlock, HostileValuesAreHeldToTheLoadedBounds)
{
    auto config = std::make_unique<session_config>();
    session_config_defaults(config.get());
    // Filling the whole array leaves no terminator, so any plain string read would run into the
    // next field.
    std::memset(config->HostName, 'h', sizeof config->HostName);
    std::memset(config->Password, 'p', sizeof config->Password);
    std::memset(config->TerminalModes, 'm', sizeof config->TerminalModes);
    config->Protocol = 99;
    config->PortNumber = 0;
    config->TermWidth = -7;
    config->WindowBorder = INT32_MAX;
    config->Font.height = 1;
    // No cipher has this number, and a valid one follows it, so dropping the bad entry must move
    // DES to the front.
    config->Cipher[0] = 1000;
    config->Cipher[1] = CIPHER_DES;
    std::vector<unsigned char> block(duplicate_block_size());
    duplicate_pack(*config, block.data());
    auto copy = std::make_unique<session_config>();
    ASSERT_TRUE(duplicate_unpack(block.data(), block.size(), copy.get()));
    EXPECT_STREQ(copy->HostName, "");
    EXPECT_STREQ(copy->Password, "");
    // Unlike the host name and password, which come back empty, this field just has to contain a
    // terminator.
    EXPECT_EQ(std::memchr(copy->TerminalModes, 0, sizeof copy->TerminalModes) != nullptr, true);
    EXPECT_EQ(copy->Protocol, config_default_protocol());
    EXPECT_EQ(copy->PortNumber, config_default_port());
    EXPECT_EQ(copy->TermWidth, 80);
    // Too large a border is cut to its maximum, whereas the width and font height beside it fall
    // back to defaults.
    EXPECT_EQ(copy->WindowBorder, CONFIG_WINDOW_BORDER_MAX);
    EXPECT_EQ(copy->Font.height, 10);
    EXPECT_EQ(copy->Cipher[0], CIPHER_DES);
    std::vector<int32_t> ciphers(copy->Cipher, copy->Cipher + CIPHER_COUNT);
    // Sorting brings equal values together, so finding no equal neighbours proves that the
    // repaired list has no duplicates.
    std::sort(ciphers.begin(), ciphers.end());
    EXPECT_EQ(std::adjacent_find(ciphers.begin(), ciphers.end()), ciphers.end());

    // A telnet session without a port keeps its "no port" for the back end.
    session_config_defaults(config.get());
    config->Protocol = PROTOCOL_TELNET;
    config->PortNumber = -1;
    duplicate_pack(*config, block.data());
    // Port 0 was replaced above, but -1 must survive, so the two cannot share one "not positive"
    // test.
    ASSERT_TRUE(duplicate_unpack(block.data(), block.size(), copy.get()));
    EXPECT_EQ(copy->PortNumber, -1);
}

TEST(Help, AddressesOfATopic)
{
    // The file name after the last backslash is replaced. A topic has two halves: WinHelp uses the
    // part before the colon, and the HTML address the part after it.
    EXPECT_EQ(help_file_beside("C:\\Prog\\tolvane.exe", "kevra.chm"), "C:\\Prog\\kevra.chm");
    EXPECT_EQ(help_html_address("C:\\P\\kevra.chm", "config.keyboard:config-keyboard"),
              "C:\\P\\kevra.chm::/config-keyboard.html>main");
    EXPECT_EQ(help_winhelp_command("config.keyboard:config-keyboard"), "JI(`',`config.keyboard')");
}

bool exists_unless_gone(const std::string& name)
{
    return name != "gone";
}

TEST(JumpList, PicksAtMostThirtyAndSkipsRemovedOnes)
{
    std::vector<std::string> recent;
    for (int i = 0; i < 40; i++)
        recent.push_back("s" + std::to_string(i));
    // The caller allows 40, but the function's own cap of 30 wins.
    EXPECT_EQ(jumplist_pick_sessions(recent, 40, {}, exists_unless_gone).size(), 30u);
    // Removed items are listed by description, not by session name, so the names have to be
    // converted before comparing.
    std::vector<std::string> removed = {jumplist_session_description("s0")};
    std::vector<std::string> some = {"s0", "gone", "s1", "s2"};
    // Skipped sessions do not use up the limit of two: s0 was removed and "gone" no longer exists,
    // so the search goes on to s1 and s2.
    auto picked = jumplist_pick_sessions(some, 2, removed, exists_unless_gone);
    EXPECT_EQ(picked, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(jumplist_tool_title("Kevragen.exe"), "Run Kevragen");
    // The literal's own terminator follows the written one, giving the empty string that ends the
    // list. Spaces inside an item do not split it.
    const char multi[] = "a\0b b\0";
    EXPECT_EQ(jumplist_split_list(multi), (std::vector<std::string>{"a", "b b"}));
}

}  // namespace
