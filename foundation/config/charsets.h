// Character sets of the line and of the screen font (module RORADA).
//
// `session_charsets` connects the session's line character set with the
// font: what each received byte stands for, what the font can draw
// directly, how line drawing is shown in each display mode (FontVTMode),
// and how typed or pasted Unicode becomes line bytes again. Beside it: the
// 35 named character sets of the settings dialog, the conversion between
// names and code pages, and wrappers of the system's code-page conversions
// (charsets_platform_win32.cpp; a native stand-in for the tests).
#pragma once

#include <cstdint>

#include "foundation/config/config.h"

// Table values that name a font byte directly.
enum : uint16_t {
    PAGE_OEM = 0xF000,   // byte b of the OEM code page
    PAGE_ANSI = 0xF100,  // the screen font's own glyph for byte b
};

// Flags of the system conversions, with the system's values.
enum : uint32_t {
    CHARSET_MB_USEGLYPHCHARS = 0x04,
    CHARSET_MB_ERR_INVALID_CHARS = 0x08,
};

enum : int32_t {
    CHARSET_SYSTEM_ANSI = 0,   // the system's ANSI code page
    CHARSET_SYSTEM_OEM = 1,    // the system's OEM code page
    CHARSET_OEM_US = 437,      // the PC's own set, which the SCO set and OEM-only fonts use
    CHARSET_UTF8 = 65001,
    CHARSET_OWN_TABLE = 0x10000,    // + n: entry n of the named list
    CHARSET_USE_FONT = -1,
    CHARSET_UNKNOWN = -2,
    CHARSET_MULTIBYTE = -3,
    CHARSET_COUNT = 35,
};

struct charset_tables {
    uint8_t** reverse_map;  // 256 pages of 256 bytes or null; 0 = no byte
    bool dbcs_font;
    int32_t font_codepage;
    int32_t line_codepage;
    uint16_t sco_table[256];
    uint16_t line_table[256];
    uint16_t font_table[256];
    uint16_t xterm_table[256];
    uint16_t oem_table[256];
    uint8_t control_map[256];
    // No byte from 0x20 to 0x7E is a control in the line's code page, as
    // in every code page but a few: text of those bytes needs no look-up.
    bool printable_ascii_plain;
};

// The session thread's own tables; the font code stores font_codepage and
// dbcs_font before building them.
extern thread_local charset_tables session_charsets;

void charset_tables_build(const session_config* config, charset_tables* tables);
// Frees the reverse map (at the end of the session thread).
void charset_tables_free(charset_tables* tables);

int32_t charset_from_name(const char* name);
// The display name; the text stays valid until the thread's next call.
const char* charset_name(int32_t codepage);
const char* charset_name_at(int32_t index);

// What charset_fill_table fills: all 256 bytes as text, all 256 with the
// glyphs of control positions, or only the lower 128 with those glyphs.
enum class charset_fill { text, glyphs, lower_glyphs };
void charset_fill_table(int32_t codepage, uint16_t* table, charset_fill fill);

// UTF-16 units to line bytes. Never writes more than `size` bytes; returns
// the bytes written (0 when the system conversion fails).
int32_t charset_encode_wide(int32_t codepage, uint32_t flags, const uint16_t* text, int32_t count, char* out,
                            int32_t size, const char* default_text, int32_t* default_used,
                            const charset_tables* tables);
int32_t charset_decode_bytes(int32_t codepage, uint32_t flags, const char* bytes, int32_t count, uint16_t* out,
                             int32_t capacity);
bool charset_is_lead_byte(int32_t codepage, uint8_t byte);

// The system's code pages (charsets_platform_*.cpp).
int32_t charset_system_ansi();
int32_t charset_system_oem();
bool charset_system_knows(int32_t codepage);
int32_t charset_system_max_char_size(int32_t codepage);
int32_t charset_system_decode(int32_t codepage, uint32_t flags, const char* bytes, int32_t count, uint16_t* out,
                              int32_t capacity);
int32_t charset_system_encode(int32_t codepage, uint32_t flags, const uint16_t* text, int32_t count, char* out,
                              int32_t size, const char* default_text, int32_t* default_used);
bool charset_system_is_lead_byte(int32_t codepage, uint8_t byte);
// Native builds: the code pages the stand-in reports as the system's.
void charset_system_set_for_test(int32_t ansi, int32_t oem);
