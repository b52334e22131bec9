/*
 * Builds the tables that take a received byte to a font glyph and a typed UTF-16 unit back to a
 * line byte, and translates between character set names and code page numbers.
 * charset_tables_build drives the work: it picks the code pages, fills the font and line tables
 * with Unicode characters, derives the reverse map and control map from them, and then overwrites
 * characters with font-page codes. That order matters, because after linking the line table no
 * longer tells which character a byte stands for. charset_encode_wide later reads the reverse map
 * and leaves the conversion to the system when there is none.
 */
#include "foundation/config/charsets.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "foundation/misc.h"

// Thread-local storage starts zeroed, so reverse_map is null in a new thread and the first
// charset_tables_build finds nothing to free.
thread_local charset_tables session_charsets;

namespace {

#include "foundation/config/charset_tables.inc"

// An own table covers the top end of the byte range: charset_fill_table puts its first element at
// byte 256 - length and lets the lower bytes stand for themselves.
struct charset_entry {
    const char* name;
    int32_t codepage;  // 0: a table of its own; -1: the font's encoding
    int32_t length;
    const uint16_t* table;
};

#define OWN(name, table) {name, 0, static_cast<int32_t>(sizeof table / sizeof table[0]), table}
#define SYSTEM(name, cp) {name, cp, 0, nullptr}

// Order is part of the meaning. CHARSET_OWN_TABLE + n refers to position n, the first fitting
// entry wins in both look-ups, and charset_name expects the font entry to be last. ISO-8859-1 has
// to precede ISO-8859-10, since the prefix "ISO-8859-1" fits both.
const charset_entry charset_list[CHARSET_COUNT] = {
    OWN("ISO-8859-1:1998 (Latin-1, West Europe)", table_iso_8859_1_1998),
    OWN("ISO-8859-2:1999 (Latin-2, East Europe)", table_iso_8859_2_1999),
    OWN("ISO-8859-3:1999 (Latin-3, South Europe)", table_iso_8859_3_1999),
    OWN("ISO-8859-4:1998 (Latin-4, North Europe)", table_iso_8859_4_1998),
    OWN("ISO-8859-5:1999 (Latin/Cyrillic)", table_iso_8859_5_1999),
    OWN("ISO-8859-6:1999 (Latin/Arabic)", table_iso_8859_6_1999),
    OWN("ISO-8859-7:1987 (Latin/Greek)", table_iso_8859_7_1987),
    OWN("ISO-8859-8:1999 (Latin/Hebrew)", table_iso_8859_8_1999),
    OWN("ISO-8859-9:1999 (Latin-5, Turkish)", table_iso_8859_9_1999),
    OWN("ISO-8859-10:1998 (Latin-6, Nordic)", table_iso_8859_10_1998),
    OWN("ISO-8859-11:2001 (Latin/Thai)", table_iso_8859_11_2001),
    OWN("ISO-8859-13:1998 (Latin-7, Baltic)", table_iso_8859_13_1998),
    OWN("ISO-8859-14:1998 (Latin-8, Celtic)", table_iso_8859_14_1998),
    OWN("ISO-8859-15:1999 (Latin-9, \"euro\")", table_iso_8859_15_1999),
    OWN("ISO-8859-16:2001 (Latin-10, Balkan)", table_iso_8859_16_2001),
    SYSTEM("UTF-8", CHARSET_UTF8),
    OWN("KOI8-U", table_koi8_u),
    SYSTEM("KOI8-R", 20866),
    OWN("HP-ROMAN8", table_hp_roman8),
    OWN("VSCII", table_vscii),
    OWN("DEC-MCS", table_dec_mcs),
    SYSTEM("Win1250 (Central European)", 1250),
    SYSTEM("Win1251 (Cyrillic)", 1251),
    SYSTEM("Win1252 (Western)", 1252),
    SYSTEM("Win1253 (Greek)", 1253),
    SYSTEM("Win1254 (Turkish)", 1254),
    SYSTEM("Win1255 (Hebrew)", 1255),
    SYSTEM("Win1256 (Arabic)", 1256),
    SYSTEM("Win1257 (Baltic)", 1257),
    SYSTEM("Win1258 (Vietnamese)", 1258),
    SYSTEM("CP437", 437),
    OWN("CP620 (Mazovia)", table_cp620),
    SYSTEM("CP819", 28591),
    SYSTEM("CP878", 20866),
    SYSTEM("Use font encoding", CHARSET_USE_FONT),
};

// Byte b of the line-drawing set, 0x60 to 0x7F, is element b - 0x60: byte 0x71 gives element 17,
// the horizontal line U+2500.
const uint16_t vt100_line_drawing[32] = {
    0x2666, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B, 0x2518,
    0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524,
    0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7, 0x0020,
};

// Plain ASCII drawn for U+00A0 to U+00FF.
const char latin1_lookalike[96 + 1] =
    "\x20\x21\x63\x4C\x2E\x59\x7C\x53\x22\x43\x61\x3C\x2D\x2D\x52\x7E"
    "\x6F\x2B\x32\x33\x27\x75\x7C\x2E\x2C\x31\x6F\x3E\x2F\x2F\x2F\x3F"
    "\x41\x41\x41\x41\x41\x41\x41\x43\x45\x45\x45\x45\x49\x49\x49\x49"
    "\x44\x4E\x4F\x4F\x4F\x4F\x4F\x78\x4F\x55\x55\x55\x55\x59\x50\x42"
    "\x61\x61\x61\x61\x61\x61\x61\x63\x65\x65\x65\x65\x69\x69\x69\x69"
    "\x6F\x6E\x6F\x6F\x6F\x6F\x6F\x2F\x6F\x75\x75\x75\x75\x79\x70\x79";

// For line bytes 0x60 to 0x7E of the VT100 line-drawing set.
const char vt100_lookalike[31 + 1] =
    "\x2A\x23\x2A\x2A\x2A\x2A\x6F\x7E\x2A\x2A\x2B\x2B\x2B\x2B\x2B\x2D"
    "\x2D\x2D\x2D\x2D\x2B\x2B\x2B\x2B\x7C\x2A\x2A\x2A\x2A\x4C\x2E";

// For SCO (PC graphics) bytes 0x80 to 0xFF.
const char sco_lookalike[128 + 1] =
    "\x43\x75\x65\x61\x61\x61\x61\x63\x65\x65\x65\x69\x69\x69\x41\x41"
    "\x45\x2A\x2A\x6F\x6F\x6F\x75\x75\x79\x4F\x55\x63\x24\x59\x50\x73"
    "\x61\x69\x6F\x75\x6E\x4E\x61\x6F\x3F\x2B\x2B\x2A\x2A\x21\x3C\x3E"
    "\x23\x23\x23\x7C\x7C\x7C\x7C\x2B\x2B\x7C\x7C\x2B\x2B\x2B\x2B\x2B"
    "\x2B\x2D\x2D\x7C\x2D\x2B\x7C\x7C\x2B\x2B\x2D\x2D\x7C\x2D\x2B\x2D"
    "\x2D\x2D\x2D\x2B\x2B\x2B\x2B\x2B\x2B\x2B\x2B\x23\x23\x7C\x7C\x23"
    "\x61\x42\x54\x50\x45\x73\x79\x74\x2A\x2A\x2A\x2A\x2A\x2A\x45\x4E"
    "\x3D\x2B\x3E\x3C\x2B\x2B\x2D\x3D\x2E\x2E\x2E\x20\x6E\x32\x2A\x20";

// Backs the names charset_name composes itself, and its empty result; the next call on the same
// thread overwrites it.
thread_local char name_buffer[64];

bool is_font_page(uint16_t c)
{
    // The range spans PAGE_OEM and PAGE_ANSI, 256 codes each. A value in it is already a glyph
    // reference, which link_font_range must not look up again.
    return c >= 0xF000 && c <= 0xF1FF;
}

bool is_terminal_page(uint16_t c)
{
    // These are the UTF-16 high surrogates, which stand for no character by themselves and so get
    // no entry in the reverse map.
    return c >= 0xD800 && c <= 0xDBFF;
}

bool name_character(char c)
{
    // The cast is needed because isalnum is undefined for negative values other than EOF, and a
    // plain char above 0x7F may be negative.
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':';
}

// The given name matches an entry when, skipping every character that is
// neither a letter, a digit nor ":", it is a case-insensitive prefix.
bool name_matches(const char* name, const char* entry)
{
    for (;;) {
        while (*name && !name_character(*name))
            ++name;
        while (*entry && !name_character(*entry))
            ++entry;
        // The given name is tested for its end before the entry is, so a full match succeeds too:
        // "koi8u" runs out together with "KOI8-U".
        if (!*name)
            return true;
        if (!*entry)
            return false;
        if (std::tolower(static_cast<unsigned char>(*name)) != std::tolower(static_cast<unsigned char>(*entry)))
            return false;
        ++name;
        ++entry;
    }
}

bool starts_with_word(const char* text, const char* word)
{
    // The word must be given in lower case, as only the text is folded. A text shorter than the
    // word stops the loop at its NUL, which differs from any letter of the word.
    for (; *word; ++word, ++text)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    return true;
}

int32_t check_system_codepage(int32_t codepage)
{
    // The special values and own tables mean nothing to the system and pass through. UTF-8 has to
    // leave here as well, or its character size would turn it into CHARSET_MULTIBYTE below.
    if (codepage == CHARSET_USE_FONT || codepage == CHARSET_UTF8 || codepage >= CHARSET_OWN_TABLE || codepage < 0)
        return codepage;
    if (!charset_system_knows(codepage))
        return CHARSET_UNKNOWN;
    if (charset_system_max_char_size(codepage) > 1)
        return CHARSET_MULTIBYTE;
    return codepage;
}

// Replaces each character that font_side also holds by base plus its position there. Entries that
// already name a glyph are skipped, so when a table is linked to two fonts in turn, the first link
// wins.
void link_font_range(uint16_t* table, const uint16_t* font_side, uint16_t base)
{
    for (int i = 0; i < 256; ++i) {
        if (is_font_page(table[i]))
            continue;
        for (int k = 0; k < 256; ++k) {
            // A character present twice in the font is linked to its place at 32 or above: k = 0
            // tries byte 32, k = 223 byte 255, and k = 224 comes round to byte 0.
            int j = (k + 32) & 0xFF;  // bytes 32 to 255, then 0 to 31
            if (font_side[j] == table[i]) {
                table[i] = static_cast<uint16_t>(base + j);
                break;
            }
        }
    }
}

}  // namespace

const char* charset_name_at(int32_t index)
{
    if (index < 0 || index >= CHARSET_COUNT)
        return nullptr;
    return charset_list[index].name;
}

// Tries the named list first and then reads the text as a number with an optional "cp" and "ibm"
// in front. The result is a system code page, CHARSET_OWN_TABLE plus a list position, or a
// negative CHARSET_ value.
int32_t charset_from_name(const char* name)
{
    const char* wanted = name ? name : "";
    // No name given: the default follows the system's ANSI code page. With 1252 the name becomes
    // "ISO-8859-1", which matches position 0 and returns 0x10000.
    if (!*wanted) {
        switch (charset_system_ansi()) {
        case 1250: wanted = "ISO-8859-2"; break;
        case 1251: wanted = "KOI8-U"; break;
        case 1252: wanted = "ISO-8859-1"; break;
        case 1253: wanted = "ISO-8859-7"; break;
        case 1254: wanted = "ISO-8859-9"; break;
        case 1255: wanted = "ISO-8859-8"; break;
        case 1256: wanted = "ISO-8859-6"; break;
        case 1257: wanted = "ISO-8859-13"; break;
        default: return CHARSET_USE_FONT;
        }
    }
    for (int32_t i = 0; i < CHARSET_COUNT; ++i) {
        const charset_entry& entry = charset_list[i];
        if (!name_matches(wanted, entry.name))
            continue;
        if (entry.codepage == CHARSET_UTF8 || entry.codepage == CHARSET_USE_FONT)
            return entry.codepage;
        if (entry.codepage == 0)
            return CHARSET_OWN_TABLE + i;
        // When the system lacks this code page the search goes on, and a later entry or the
        // numeric form may still fit.
        if (charset_system_knows(entry.codepage))
            return check_system_codepage(entry.codepage);
    }
    const char* rest = wanted;
    if (starts_with_word(rest, "cp"))
        rest += 2;
    if (starts_with_word(rest, "ibm"))
        rest += 3;
    if (*rest) {
        int64_t value = 0;
        const char* p = rest;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Growth stops once the value passes 0xFFFFF, so a long run of digits cannot overflow.
            // The remaining digits are still consumed, and the value stays above 0xFFFF and is
            // refused below.
            if (value <= 0xFFFFF)
                value = value * 10 + (*p - '0');
            ++p;
        }
        // Text after the digits makes the name unknown. "cp1250" fits no list entry, loses its
        // prefix and arrives here as 1250, while "1250x" does not get in.
        if (!*p) {
            // The numbers 0 and 1 are placeholders and are resolved to real code pages here,
            // because charset_system_knows rejects both.
            if (value == CHARSET_SYSTEM_ANSI)
                value = charset_system_ansi();
            else if (value == CHARSET_SYSTEM_OEM)
                value = charset_system_oem();
            else if (value > 0xFFFF)
                return CHARSET_UNKNOWN;
            return check_system_codepage(static_cast<int32_t>(value));
        }
    }
    return CHARSET_UNKNOWN;
}

// Returns a list name where there is one, otherwise a composed "CP" name, otherwise an empty
// string; the result is not null.
const char* charset_name(int32_t codepage)
{
    name_buffer[0] = '\0';
    if (codepage == CHARSET_USE_FONT)
        return charset_list[CHARSET_COUNT - 1].name;
    if (codepage >= CHARSET_OWN_TABLE && codepage < CHARSET_OWN_TABLE + CHARSET_COUNT) {
        const charset_entry& own = charset_list[codepage - CHARSET_OWN_TABLE];
        // A list position that belongs to a system code page is not a valid own-table value and
        // yields the empty name.
        if (own.codepage != 0)
            return name_buffer;
        for (const charset_entry& entry : charset_list)
            if (entry.codepage == 0 && entry.table == own.table)
                return entry.name;
    }
    // Code pages listed twice get their first name: 20866 is "KOI8-R", not "CP878".
    for (const charset_entry& entry : charset_list)
        if (entry.codepage > 0 && entry.codepage == codepage)
            return entry.name;
    // Numbers are padded to three digits, so 37 reads "CP037".
    if (codepage >= 1 && codepage <= 0xFFFF)
        std::snprintf(name_buffer, sizeof name_buffer, "CP%03d", static_cast<int>(codepage));
    return name_buffer;
}

void charset_fill_table(int32_t codepage, uint16_t* table, charset_fill fill)
{
    // With lower_glyphs the upper 128 elements are left untouched, and the caller has to fill
    // them.
    int count = fill == charset_fill::lower_glyphs ? 128 : 256;
    // The placeholders are resolved before the tests below, so that a system whose ANSI code page
    // is UTF-8 takes the UTF-8 branch.
    if (codepage == CHARSET_SYSTEM_ANSI)
        codepage = charset_system_ansi();
    else if (codepage == CHARSET_SYSTEM_OEM)
        codepage = charset_system_oem();
    if (codepage == CHARSET_UTF8) {
        for (int i = 0; i < count; ++i)
            table[i] = static_cast<uint16_t>(i);
        return;
    }
    if (codepage >= CHARSET_OWN_TABLE) {
        int32_t index = codepage - CHARSET_OWN_TABLE;
        const charset_entry* entry =
            index < CHARSET_COUNT && charset_list[index].codepage == 0 ? &charset_list[index] : nullptr;
        // A table of 96 elements, for example, begins at byte 160. Without a usable entry the
        // limit is 256 and each byte stands for itself.
        int first = entry ? 256 - entry->length : 256;
        for (int i = 0; i < count; ++i)
            table[i] = i < first ? static_cast<uint16_t>(i) : entry->table[i - first];
        return;
    }
    uint32_t flags = CHARSET_MB_ERR_INVALID_CHARS;
    if (fill != charset_fill::text)
        flags |= CHARSET_MB_USEGLYPHCHARS;
    for (int i = 0; i < count; ++i) {
        char byte = static_cast<char>(i);
        uint16_t units[4];
        int32_t got = charset_system_decode(codepage, flags, &byte, 1, units, 4);
        // A byte that is undefined, or that needs a second byte to form a character, does not
        // decode to exactly one unit and becomes U+FFFD.
        table[i] = got == 1 ? units[0] : 0xFFFD;
    }
}

// The pages go before the array that holds them. Clearing the pointer makes a second call harmless
// and sends charset_encode_wide to the system's conversion.
void charset_tables_free(charset_tables* tables)
{
    if (!tables->reverse_map)
        return;
    for (int i = 0; i < 256; ++i)
        checked_free(tables->reverse_map[i]);
    checked_free(tables->reverse_map);
    tables->reverse_map = nullptr;
}

namespace {

// Both the ANSI and the OEM form of the font are in use.
bool uses_oem_font(int32_t mode)
{
    return mode == VT_XWINDOWS || mode == VT_OEMANSI;
}

// The line's code page (the settings', or the font's), and the font's in
// OEM-only mode.
void choose_code_pages(const session_config* config, charset_tables* tables, int32_t mode)
{
    tables->line_codepage = charset_from_name(config->LineCodePage);
    // Both fields are input as well as output: a font code page of 1 or more is kept, and anything
    // lower falls back to the system's ANSI code page.
    if (tables->font_codepage < 1) {
        tables->font_codepage = CHARSET_SYSTEM_ANSI;
        tables->dbcs_font = false;
    }
    if (mode == VT_OEMONLY) {
        tables->font_codepage = CHARSET_OEM_US;
        tables->dbcs_font = false;
        // Values below 1 include the font, unknown and multi-byte results of charset_from_name, so
        // an unusable setting ends up with a working code page instead of an error.
        if (tables->line_codepage < 1)
            tables->line_codepage = charset_system_ansi();
    } else if (tables->line_codepage < 1) {
        tables->line_codepage = tables->font_codepage;
    }
}

// The characters of the font, the OEM code page and the SCO set.
void build_font_tables(charset_tables* tables, int32_t mode)
{
    // Here the upper half refers straight to the font's glyphs, so no Unicode character is known
    // for it and link_font_range finds matches among the lower 128 only.
    if (tables->dbcs_font || tables->font_codepage == CHARSET_SYSTEM_ANSI) {
        charset_fill_table(tables->font_codepage, tables->font_table, charset_fill::lower_glyphs);
        for (int i = 128; i < 256; ++i)
            tables->font_table[i] = static_cast<uint16_t>(PAGE_ANSI + i);
    } else {
        charset_fill_table(tables->font_codepage, tables->font_table, charset_fill::glyphs);
        // U+FFFF is a noncharacter, so ordinary text is not linked to glyphs 0 and 255.
        if (tables->font_codepage == CHARSET_OEM_US)
            tables->font_table[0] = tables->font_table[255] = 0xFFFF;
    }
    // The line-drawing characters take over font positions 1 to 32. The last of them is U+0020, so
    // position 32 remains a space.
    if (mode == VT_XWINDOWS)
        for (int i = 1; i <= 32; ++i)
            tables->font_table[i] = vt100_line_drawing[i - 1];

    charset_fill_table(charset_system_oem(), tables->oem_table, charset_fill::glyphs);
    if (uses_oem_font(mode))
        std::memcpy(tables->sco_table, tables->oem_table, sizeof tables->sco_table);
    else
        charset_fill_table(CHARSET_OEM_US, tables->sco_table, charset_fill::glyphs);
}

// The line's characters (the font's own bytes when the line goes straight
// to the font) and the line-drawing set over them.
void build_line_tables(charset_tables* tables, bool to_font)
{
    // Going straight to the font leaves bytes below 32 as they are and 127 as well, so that
    // charset_tables_build still recognises them as controls.
    if (!to_font) {
        charset_fill_table(tables->line_codepage, tables->line_table, charset_fill::text);
    } else {
        for (int i = 0; i < 256; ++i)
            tables->line_table[i] = static_cast<uint16_t>(i < 32 ? i : PAGE_ANSI + i);
        tables->line_table[127] = 127;
    }
    // The copy comes before linking, so the line-drawing table holds characters too and goes
    // through link_font_range on its own.
    std::memcpy(tables->xterm_table, tables->line_table, sizeof tables->xterm_table);
    for (int i = 0x60; i <= 0x7F; ++i)
        tables->xterm_table[i] = vt100_line_drawing[i - 0x60];
    tables->xterm_table[0x5F] = 0x20;
}

// From each character of the line's code page back to its byte.
void build_reverse_map(charset_tables* tables)
{
    tables->reverse_map = checked_alloc_array<uint8_t*>(256);
    for (int i = 0; i < 256; ++i)
        tables->reverse_map[i] = nullptr;
    for (int i = 0; i < 256; ++i) {
        uint16_t c = tables->line_table[i];
        if (is_terminal_page(c) || is_font_page(c))
            continue;
        uint8_t*& page = tables->reverse_map[c >> 8];
        if (!page) {
            page = checked_alloc_array<uint8_t>(256);
            std::memset(page, 0, 256);
        }
        // If byte 0xA1 stands for U+0104, page 0x01 receives 0xA1 at position 0x04. When two bytes
        // share a character, the higher byte wins.
        page[c & 0xFF] = static_cast<uint8_t>(i);
    }
}

// Characters the font has are drawn with the font's own bytes.
void link_font_pages(charset_tables* tables, int32_t mode)
{
    // With both forms of the font in use, the SCO set is linked to the OEM glyphs first, whereas
    // the line and line-drawing tables prefer the screen font and take from the OEM font what is
    // left.
    if (uses_oem_font(mode))
        link_font_range(tables->sco_table, tables->oem_table, PAGE_OEM);
    link_font_range(tables->line_table, tables->font_table, PAGE_ANSI);
    link_font_range(tables->sco_table, tables->font_table, PAGE_ANSI);
    link_font_range(tables->xterm_table, tables->font_table, PAGE_ANSI);
    if (uses_oem_font(mode)) {
        link_font_range(tables->line_table, tables->oem_table, PAGE_OEM);
        link_font_range(tables->xterm_table, tables->oem_table, PAGE_OEM);
    }
    // This replaces whatever link byte 0x5C, the ASCII backslash, received above.
    if (tables->dbcs_font && tables->font_codepage != tables->line_codepage)
        tables->line_table[0x5C] = static_cast<uint16_t>(PAGE_OEM + 0x5C);
}

// Outside the Unicode mode, what the font cannot show becomes a look-alike.
void use_lookalikes(charset_tables* tables)
{
    // Linked entries lie above 0xFF and fail the range test, so only characters still without a
    // glyph change. U+00E9 picks element 0x49, the letter e, and becomes 0xF165.
    for (int i = 0xA0; i <= 0xFF; ++i) {
        uint16_t c = tables->line_table[i];
        if (c >= 0xA0 && c <= 0xFF)
            tables->line_table[i] = static_cast<uint16_t>(PAGE_ANSI + static_cast<uint8_t>(latin1_lookalike[c - 0xA0]));
    }
    for (int i = 0x60; i <= 0x7E; ++i)
        if (!is_font_page(tables->xterm_table[i]))
            tables->xterm_table[i] = static_cast<uint16_t>(PAGE_ANSI + static_cast<uint8_t>(vt100_lookalike[i - 0x60]));
    for (int i = 0x80; i <= 0xFF; ++i)
        if (!is_font_page(tables->sco_table[i]))
            tables->sco_table[i] = static_cast<uint16_t>(PAGE_ANSI + static_cast<uint8_t>(sco_lookalike[i - 0x80]));
}

}  // namespace

// Needs font_codepage, dbcs_font and reverse_map to hold valid values on entry, as the old map is
// freed and the font fields are read. It can be called again when the settings or the font change.
void charset_tables_build(const session_config* config, charset_tables* tables)
{
    const int32_t mode = config->FontVTMode;
    choose_code_pages(config, tables, mode);
    build_font_tables(tables, mode);
    // The line goes straight to the font when both code pages are equal and, in addition, the font
    // is double-byte, the mode is VT_POORMAN or the font uses the system's ANSI code page.
    const bool to_font = !(tables->line_codepage != tables->font_codepage ||
                           (!tables->dbcs_font && mode != VT_POORMAN && tables->font_codepage != CHARSET_SYSTEM_ANSI));
    build_line_tables(tables, to_font);
    charset_tables_free(tables);
    if (!to_font)
        build_reverse_map(tables);
    tables->printable_ascii_plain = true;
    for (int i = 0; i < 256; ++i) {
        uint16_t c = tables->line_table[i];
        // A control keeps its byte value and everything else gets 0xFF. The test needs characters,
        // so it runs before linking turns them into glyph codes.
        tables->control_map[i] = (c < 0x20 || (c >= 0x7F && c <= 0x9F)) ? static_cast<uint8_t>(i) : 0xFF;
        if (i >= 0x20 && i < 0x7F && tables->control_map[i] != 0xFF)
            tables->printable_ascii_plain = false;
    }
    link_font_pages(tables, mode);
    if (mode != VT_UNICODE)
        use_lookalikes(tables);
}

// Uses the reverse map if the tables were built for this code page; flags then have no effect. A
// full buffer ends the conversion early, and the count of bytes written so far is returned.
int32_t charset_encode_wide(int32_t codepage, uint32_t flags, const uint16_t* text, int32_t count, char* out,
                            int32_t size, const char* default_text, int32_t* default_used,
                            const charset_tables* tables)
{
    if (!(tables && tables->line_codepage == codepage && tables->reverse_map))
        return charset_system_encode(codepage, flags, text, count, out, size, default_text, default_used);
    if (count < 0) {
        count = 0;
        while (text[count])
            ++count;
        ++count;  // the terminating NUL as well
    }
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint16_t unit = text[i];
        const uint8_t* page = tables->reverse_map[unit >> 8];
        uint8_t byte = page ? page[unit & 0xFF] : 0;
        // Zero means that no byte was found. Units up to 0x7F are then sent unchanged, which also
        // carries NUL through, and higher ones are replaced.
        if (byte) {
            if (written >= size)
                break;
            out[written++] = static_cast<char>(byte);
        } else if (unit > 0x7F) {
            const char* replacement = default_text ? default_text : ".";
            int32_t length = static_cast<int32_t>(std::strlen(replacement));
            // A replacement is written whole or not at all: three characters with two bytes left
            // end the loop.
            if (length > size - written)
                break;
            std::memcpy(out + written, replacement, static_cast<size_t>(length));
            written += length;
            // The flag is set but not cleared here, so the caller has to initialise it.
            if (default_text && default_used)
                *default_used = 1;
        } else {
            if (written >= size)
                break;
            out[written++] = static_cast<char>(unit);
        }
    }
    return written;
}

int32_t charset_decode_bytes(int32_t codepage, uint32_t flags, const char* bytes, int32_t count, uint16_t* out,
                             int32_t capacity)
{
    return charset_system_decode(codepage, flags, bytes, count, out, capacity);
}

bool charset_is_lead_byte(int32_t codepage, uint8_t byte)
{
    return charset_system_is_lead_byte(codepage, byte);
}
