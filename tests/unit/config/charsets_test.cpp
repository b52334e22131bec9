/*
 * Checks how character set names turn into code pages and back, how byte tables are filled, and
 * how wide text is encoded through them. The fixture pins the system code pages first, because
 * empty and numeric names resolve through them. Tests that need a session's tables call build,
 * which puts the settings in place and derives the tables; the encoding tests then hand those same
 * tables to the encoder. The keyboard lookups at the end depend on their arguments alone and use
 * no fixture.
 */
#include "foundation/config/charsets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/config/keyboard_tables.h"
#include "foundation/config/settings.h"

namespace {

class Charsets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The native stand-in plays a Western system; Wine's default prefix is one.
        charset_system_set_for_test(1252, 437);
        config = std::make_unique<session_config>();
        session_config_defaults(config.get());
        // Cleared here because TearDown frees the tables even after tests that never call build.
        tables = charset_tables{};
    }
    void TearDown() override { charset_tables_free(&tables); }

    // The font fields and settings go in before charset_tables_build runs. A test may call this
    // again to compare two modes on the same tables.
    void build(const char* line, int32_t mode, int32_t font_codepage = 1252, bool dbcs = false)
    {
        std::strcpy(config->LineCodePage, line);
        config->FontVTMode = mode;
        tables.font_codepage = font_codepage;
        tables.dbcs_font = dbcs;
        charset_tables_build(config.get(), &tables);
    }

    std::unique_ptr<session_config> config;
    charset_tables tables;
};

TEST_F(Charsets, NamesToCodePages)
{
    struct row {
        const char* name;
        int32_t expected;
    };
    // Case, spaces and hyphens do not count, so three spellings of Latin-1 all reach index 0.
    // Names with a table of their own give CHARSET_OWN_TABLE plus an index, others the plain code
    // page number. "0" and "CP1" pick the two system code pages set in SetUp, 1252 and 437.
    const row cases[] = {
        {"iso-8859-1", CHARSET_OWN_TABLE + 0},
        {"ISO8859-1", CHARSET_OWN_TABLE + 0},
        {"iso 8859 1", CHARSET_OWN_TABLE + 0},
        {"ISO-8859-15:1999 (Latin-9, \"euro\")", CHARSET_OWN_TABLE + 13},
        {"koi8-u", CHARSET_OWN_TABLE + 16},
        {"utf8", CHARSET_UTF8},
        {"UTF-8", CHARSET_UTF8},
        {"KOI8-R", 20866},
        {"cp866", 866},
        {"IBM850", 850},
        {"1251", 1251},
        {"cp932", CHARSET_MULTIBYTE},
        {"cp99999", CHARSET_UNKNOWN},
        {"cp4242", CHARSET_UNKNOWN},
        {"use font", CHARSET_USE_FONT},
        {"no such set", CHARSET_UNKNOWN},
        {"", CHARSET_OWN_TABLE + 0},  // the system is Western (1252)
        {"0", 1252},
        {"CP1", 437},
    };
    for (const row& r : cases)
        EXPECT_EQ(charset_from_name(r.name), r.expected) << r.name;
}

TEST_F(Charsets, CodePagesToNames)
{
    EXPECT_STREQ(charset_name(CHARSET_OWN_TABLE), "ISO-8859-1:1998 (Latin-1, West Europe)");
    EXPECT_STREQ(charset_name(866), "CP866");
    EXPECT_STREQ(charset_name(20866), "KOI8-R");
    EXPECT_STREQ(charset_name(CHARSET_USE_FONT), "Use font encoding");
    EXPECT_STREQ(charset_name(CHARSET_UNKNOWN), "");
    EXPECT_STREQ(charset_name(CHARSET_MULTIBYTE), "");
    // The number is padded to three digits.
    EXPECT_STREQ(charset_name(65), "CP065");
    EXPECT_STREQ(charset_name_at(0), "ISO-8859-1:1998 (Latin-1, West Europe)");
    EXPECT_STREQ(charset_name_at(34), "Use font encoding");
    // An index past either end gives nullptr, so a caller can walk the list upwards from 0 until
    // it stops.
    EXPECT_EQ(charset_name_at(35), nullptr);
    EXPECT_EQ(charset_name_at(-1), nullptr);
    // Every listed name leads back to its own entry (or to the first entry
    // with the same code page).
    for (int i = 0; i < CHARSET_COUNT; ++i) {
        int32_t cp = charset_from_name(charset_name_at(i));
        // Entry 33 shares code page 20866 with KOI8-R, so it comes back under that name instead of
        // its own.
        EXPECT_STREQ(charset_name(cp), i == 33 ? "KOI8-R" : charset_name_at(i)) << i;
    }
}

TEST_F(Charsets, FillTable)
{
    uint16_t table[256];
    // In UTF-8 a byte above 0x7F is no character by itself, so the table passes each byte through
    // unchanged.
    charset_fill_table(CHARSET_UTF8, table, charset_fill::text);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(table[i], i);
    charset_fill_table(CHARSET_OWN_TABLE + 6, table, charset_fill::text);  // ISO-8859-7:1987
    EXPECT_EQ(table[0x41], 0x41);
    // 0xFFFD marks a byte to which the set assigns no character.
    EXPECT_EQ(table[0xA4], 0xFFFD);
    EXPECT_EQ(table[0xC1], 0x0391);
    charset_fill_table(CHARSET_OWN_TABLE + 16, table, charset_fill::text);  // KOI8-U
    EXPECT_EQ(table[0x95], 0x2022);
    charset_fill_table(1252, table, charset_fill::text);
    EXPECT_EQ(table[0x80], 0x20AC);
    // A byte that is not a whole character on its own.
    charset_fill_table(932, table, charset_fill::text);
    EXPECT_EQ(table[0x41], 0x41);
    EXPECT_EQ(table[0x81], 0xFFFD);
    // Tells a lead byte from an unassigned one, which the table alone cannot: both hold 0xFFFD
    // there.
    EXPECT_TRUE(charset_is_lead_byte(932, 0x81));
    EXPECT_FALSE(charset_is_lead_byte(1252, 0x81));
}

TEST_F(Charsets, EmptyLineSetOnAWesternSystemIsLatin1)
{
    build("", 4);
    EXPECT_EQ(tables.line_codepage, CHARSET_OWN_TABLE);
    for (int i = 0xA0; i <= 0xFF; ++i)
        ASSERT_EQ(tables.line_table[i] & 0xFF, i);  // the character itself, or the font's glyph of it
    ASSERT_NE(tables.reverse_map, nullptr);
    uint16_t text[] = {'a', 0xE9, 0x20AC, 0};
    char out[8];
    // Length -1 means the text runs to its zero, which is encoded and counted too: 'a', 0xE9, '.',
    // 0 makes 4. The euro sign is not in Latin-1 and, with no replacement given, becomes a dot.
    int32_t n = charset_encode_wide(tables.line_codepage, 0, text, -1, out, sizeof out, nullptr, nullptr, &tables);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(out, 4), std::string("a\xE9.\0", 4));
}

TEST_F(Charsets, EncodeHonoursTheBufferSize)
{
    build("ISO-8859-1", 4);
    uint16_t text[] = {'a', 'b', 0x20AC, 'c'};
    char out[8];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(charset_encode_wide(tables.line_codepage, 0, text, 4, out, 2, nullptr, nullptr, &tables), 2);
    // The byte just past the allowed size must keep its filler.
    EXPECT_EQ(out[2], 'z');
    int32_t used = 0;
    // After "ab" two bytes are left, but "<?>" needs three. Encoding stops there at 2; it neither
    // writes part of the replacement nor skips ahead to 'c'.
    EXPECT_EQ(charset_encode_wide(tables.line_codepage, 0, text, 4, out, 4, "<?>", &used, &tables), 2);
    // Here 2 + 3 + 1 = 6 bytes fit exactly.
    EXPECT_EQ(charset_encode_wide(tables.line_codepage, 0, text, 4, out, 6, "<?>", &used, &tables), 6);
    EXPECT_EQ(std::string(out, 6), "ab<?>c");
    EXPECT_EQ(used, 1);
}

TEST_F(Charsets, PoorMansModeDirectToTheFont)
{
    build("Win1252", 3);
    EXPECT_EQ(tables.line_codepage, 1252);
    // Line and font code page are both 1252, so bytes go straight to the font's glyphs and no
    // reverse map is built.
    EXPECT_EQ(tables.reverse_map, nullptr);
    EXPECT_EQ(tables.line_table[0x41], PAGE_ANSI + 0x41);
    EXPECT_EQ(tables.line_table[0xE9], PAGE_ANSI + 0xE9);
    EXPECT_EQ(tables.control_map[0x1B], 0x1B);
    EXPECT_EQ(tables.control_map[0x7F], 0x7F);
    // Control bytes map to themselves; 0xFF marks a byte that is not a control.
    EXPECT_EQ(tables.control_map[0x41], 0xFF);
}

TEST_F(Charsets, LookAlikesOnlyOutsideUnicodeLineDrawing)
{
    build("ISO-8859-2", 4);
    // Bytes whose character the font lacks stay Unicode in mode 4.
    EXPECT_EQ(tables.xterm_table[0x71], 0x2500);
    build("ISO-8859-2", 1);
    // In mode 1 the horizontal line must be a glyph of the font, so the value lies in the
    // direct-to-font range and not at 0x2500.
    EXPECT_GE(tables.xterm_table[0x71], 0xF000);
    EXPECT_LE(tables.xterm_table[0x71], 0xF1FF);
    // The blank of the line-drawing set becomes the font's own space.
    EXPECT_EQ(tables.xterm_table[0x5F], 0x20 + PAGE_ANSI);
}

TEST(KeyboardTables, ComposeAndCyrillic)
{
    struct row {
        int first, second;
        int32_t expected;
    };
    // Either order of the two keys works: 'C' '/' and '/' 'C' both give the cent sign. A pair with
    // no entry gives -1.
    const row cases[] = {
        {0x2B, 0x2B, 0x0023}, {0x43, 0x2F, 0x00A2}, {0x43, 0x7C, 0x00A2}, {0x2F, 0x43, 0x00A2},
        {0x65, 0x27, 0x00E9}, {0x74, 0x6D, 0x2122},  // "tm" only exists upper-case as TM
        {0x21, 0x21, 0x00A1}, {0x31, 0x32, 0x00BD}, {0x7E, 0x7E, -1},
    };
    for (const row& r : cases)
        EXPECT_EQ(compose_pair(r.first, r.second), r.expected) << std::hex << r.first << " " << r.second;
    // The plain lookup fails for the reversed pair accepted above, so it is compose_pair that
    // tries the other order.
    EXPECT_EQ(compose_lookup(0x2F, 0x43, true), -1);
    EXPECT_EQ(cyrillic_for_us_key(0x71), 0x0439);
    EXPECT_EQ(cyrillic_for_us_key(0x41), 0x0424);
    EXPECT_EQ(cyrillic_for_us_key(0x31), 0x31);
    // The high bit of the key is ignored, so this equals the result for 0x71.
    EXPECT_EQ(cyrillic_for_us_key(0x71 | 0x80), 0x0439);
}

}  // namespace
