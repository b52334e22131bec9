// The line discipline: every byte a session sends as typed input passes
// here, to be edited and echoed locally or passed straight to the back end.
#pragma once

#include <cstdint>

#include "foundation/config/config.h"
#include "foundation/backend.h"

struct terminal_state;
struct line_discipline;

// The byte a control key sends: control_code('C') is 3.
constexpr unsigned char control_code(char letter)
{
    return static_cast<unsigned char>(letter & 0x1F);
}

// Conversions in place of the session's character tables (session_charsets
// and the system's code pages), for tests. encode_wide follows the system
// conversion's contract: with no output buffer it returns the bytes needed;
// otherwise the bytes written, or a negative value when they do not fit.
// decode_bytes returns the units written. A null function uses the
// session's own conversion.
struct ldisc_codec {
    int32_t line_codepage;  // 65001 for UTF-8
    int32_t (*encode_wide)(void* context, const wchar_t* units, int32_t count, char* out, int32_t size);
    int32_t (*decode_bytes)(void* context, int32_t codepage, const char* bytes, int32_t length, wchar_t* out,
                            int32_t capacity);
    void* context;
};

struct line_discipline {
    terminal_state* terminal;
    const session_backend_ops* backend;
    const session_config* config;  // the live configuration, not a copy
    void* backend_instance;
    void* frontend;
    unsigned char* buffer;
    int32_t length;
    int32_t capacity;
    int32_t quote_next;
    const ldisc_codec* codec;  // null: the session's character tables
};

line_discipline* line_discipline_new(const session_config* config, terminal_state* terminal,
                                     const session_backend_ops* backend, void* backend_instance, void* frontend);
void line_discipline_free(line_discipline* ldisc);
void line_discipline_set_codec(line_discipline* ldisc, const ldisc_codec* codec);

// length 0: report echo and edit state only; negative: a NUL-terminated
// string of key codes. interactive: typed by the user, not generated.
void line_discipline_send(line_discipline* ldisc, const char* data, int32_t length, bool interactive);
// A negative code page: the bytes are in the session's encoding already.
void line_discipline_send_codepage(line_discipline* ldisc, int32_t codepage, const char* data, int32_t length,
                                   bool interactive);
void line_discipline_send_utf16(line_discipline* ldisc, const wchar_t* units, int32_t count, bool interactive);
// The line discipline attached to a terminal, or null (none, or another kind
// of link).
line_discipline* line_discipline_of(const terminal_state* term);
void line_discipline_echo(line_discipline* ldisc, const char* data, int32_t length);
