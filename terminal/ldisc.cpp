// The line discipline (see ldisc.h).
#include "terminal/ldisc.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/config/charsets.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "terminal/terminal.h"

namespace {

// A key code is its byte plus KEY: the keys that edit the line are told
// from the same bytes typed or pasted as text.
constexpr int32_t KEY = 256;
// Each key code lies above the byte range: Backspace is 0x108, Delete 0x17F and Return 0x10D. A
// plain 0x08 in the data therefore doesn't match the Backspace case and is stored as text. Casting
// a key code to unsigned char gives the byte back.
constexpr int32_t KEY_BACKSPACE = KEY + 0x08;
constexpr int32_t KEY_DELETE = KEY + 0x7F;
constexpr int32_t KEY_RETURN = KEY + 0x0D;

// The bytes that edit the line.
constexpr int32_t ERASE_WORD = control_code('W');
// Unlike the three key codes above, these are matched without KEY, so a plain control byte in the
// data triggers the edit.
constexpr int32_t ERASE_LINE = control_code('U');
constexpr int32_t INTERRUPT = control_code('C');
constexpr int32_t SUSPEND = control_code('Z');
constexpr int32_t ABORT = control_code('\\');
constexpr int32_t END_OF_FILE = control_code('D');
constexpr int32_t REPRINT = control_code('R');
constexpr int32_t QUOTE_NEXT = control_code('V');

// The edit buffer grows by this many bytes when a line fills it.
constexpr int32_t LINE_GROWTH = 256;

// The terminal holds the line discipline as an untyped pointer, so this adapter casts it back. It
// relies on the terminal passing the same pointer it was given at attachment.
void link_send(void* ldisc, const char* data, int32_t length, bool interactive)
{
    line_discipline_send(static_cast<line_discipline*>(ldisc), data, length, interactive);
}

void link_send_codepage(void* ldisc, int32_t codepage, const char* data, int32_t length, bool interactive)
{
    line_discipline_send_codepage(static_cast<line_discipline*>(ldisc), codepage, data, length, interactive);
}

// The address of this table also serves as an identity: line_discipline_of compares against it
// before it casts the terminal's pointer. There must be only this one instance.
const terminal_ldisc_link terminal_link = {link_send, link_send_codepage};

// An attached codec overrides the session's character set. Without one, the shared session setting
// is read at every call, so a change there takes effect at once.
int32_t line_codepage(const line_discipline* ld)
{
    return ld->codec ? ld->codec->line_codepage : session_charsets.line_codepage;
}

// Either source is enough: the terminal having been switched to UTF-8, or the line's code page
// being UTF-8. Echo widths, backspacing and the encoding of UTF-16 input all depend on this
// answer, so they must keep asking the same function.
bool utf8_mode(const line_discipline* ld)
{
    return (ld->terminal && ld->terminal->cursor.utf8_mode) || line_codepage(ld) == CHARSET_UTF8;
}

// The line's bytes for UTF-16 text in its code page; empty when the text
// cannot be converted.
std::string encode_line(const line_discipline* ld, const wchar_t* units, int32_t count)
{
    std::string out;
    if (ld->codec && ld->codec->encode_wide) {
        // The first call passes no buffer and only measures; the second fills a string of exactly
        // that size. A result of zero or less from either call yields an empty string.
        int32_t needed = ld->codec->encode_wide(ld->codec->context, units, count, nullptr, 0);
        if (needed <= 0)
            return out;
        out.resize(needed);
        int32_t written = ld->codec->encode_wide(ld->codec->context, units, count, out.data(), needed);
        out.resize(written > 0 ? written : 0);
        return out;
    }
    const int32_t codepage = line_codepage(ld);
    // The table converter takes 16-bit units, so the text is copied into that type first, whatever
    // width wchar_t has.
    const std::vector<uint16_t> text(units, units + count);
    // Room for the longest character of the code page: some need more than
    // two bytes, and a short buffer would lose the whole text.
    int32_t per_unit = charset_system_max_char_size(codepage);
    if (per_unit < 2)
        per_unit = 2;
    // One byte per unit is added on top of the longest character. Three units in a single-byte
    // code page get 3 * (2 + 1) = 9 bytes, and the string is then cut to what was written.
    out.resize(static_cast<size_t>(count) * (per_unit + 1));
    int32_t written = charset_encode_wide(codepage, 0, text.data(), count, out.data(), static_cast<int32_t>(out.size()),
                                          nullptr, nullptr, &session_charsets);
    out.resize(written > 0 ? written : 0);
    return out;
}

// A forced setting decides alone. Under AUTO, echo is on if either the back end or the terminal
// asks for it, and a missing one counts as not asking. The answer can change between two bytes, so
// callers ask again instead of keeping it.
bool echoing(const line_discipline* ld)
{
    int32_t setting = ld->config->LocalEcho;
    if (setting == FORCE_ON)
        return true;
    if (setting != AUTO)
        return false;
    return (ld->backend && ld->backend->line_option(ld->backend_instance, LINE_OPTION_ECHO)) ||
           (ld->terminal && terminal_line_option(ld->terminal, LINE_OPTION_ECHO));
}

// Works like echoing, but for LocalEdit: AUTO turns local editing on when either side wants it,
// and any setting other than FORCE_ON and AUTO turns it off.
bool editing(const line_discipline* ld)
{
    int32_t setting = ld->config->LocalEdit;
    if (setting == FORCE_ON)
        return true;
    if (setting != AUTO)
        return false;
    return (ld->backend && ld->backend->line_option(ld->backend_instance, LINE_OPTION_EDIT)) ||
           (ld->terminal && terminal_line_option(ld->terminal, LINE_OPTION_EDIT));
}

void send_to_backend(line_discipline* ld, const char* data, int32_t length)
{
    if (ld->backend && length > 0)
        ld->backend->send_data(ld->backend_instance, data, length);
}

void special(line_discipline* ld, int32_t code)
{
    if (ld->backend)
        ld->backend->special_command(ld->backend_instance, code);
}

// Columns a byte's echo takes, for erasing it again.
int32_t echo_width(const line_discipline* ld, unsigned char c)
{
    // These widths must match what visible_form prints: two columns for ^C, four for <9B>, one for
    // a plain byte. A mismatch would erase too much or too little of the screen.
    if (c < 0x20 || c == 0x7F)
        return 2;
    // A UTF-8 continuation byte takes no column of its own; the lead byte accounts for the
    // character. Erasing C3 A9 thus removes 0 + 1 = 1 column.
    if (c >= 0x80 && c < 0xC0 && utf8_mode(ld))
        return 0;
    if (c >= 0x80 && c < 0xA0)
        return 4;
    return 1;
}

std::string visible_form(const line_discipline* ld, unsigned char c)
{
    // Adding 0x40 turns a control byte into its caret letter: 0x03 becomes 0x43, shown as ^C.
    if (c < 0x20)
        return std::string{'^', static_cast<char>(c + 0x40)};
    if (c == 0x7F)
        return "^?";
    if (c >= 0x80 && c < 0xA0 && !utf8_mode(ld)) {
        char text[8];
        std::snprintf(text, sizeof text, "<%02X>", c);
        return text;
    }
    return std::string(1, static_cast<char>(c));
}

void echo_text(line_discipline* ld, const std::string& text)
{
    line_discipline_echo(ld, text.data(), static_cast<int32_t>(text.size()));
}

void erase_echo_of(line_discipline* ld, unsigned char c)
{
    std::string text;
    // Each round steps back one column, overwrites it with a blank and steps back again, leaving
    // the cursor where the erased text began.
    for (int32_t i = echo_width(ld, c); i > 0; --i)
        text += "\b \b";
    if (!text.empty())
        echo_text(ld, text);
}

// Drops the last byte of the line, erasing its echo when echoing.
unsigned char drop_last(line_discipline* ld, bool echo)
{
    // The caller must make sure the line isn't empty. Only the length shrinks: the byte itself
    // stays in the buffer, which is why wiping has to cover the whole capacity.
    unsigned char c = ld->buffer[--ld->length];
    if (echo)
        erase_echo_of(ld, c);
    return c;
}

// The line may be a password typed with local editing: the old block is
// wiped before it goes back to the heap, where a realloc would leave it.
void grow_line(line_discipline* ld)
{
    // Called when the line is full, so length equals capacity: the first call goes from no buffer
    // to 256 bytes, the next to 512.
    const int32_t capacity = ld->length + LINE_GROWTH;
    auto* buffer = checked_alloc_array<unsigned char>(static_cast<size_t>(capacity));
    if (ld->buffer) {
        std::memcpy(buffer, ld->buffer, static_cast<size_t>(ld->length));
        memory_wipe(ld->buffer, static_cast<size_t>(ld->capacity));
        checked_free(ld->buffer);
    }
    ld->buffer = buffer;
    ld->capacity = capacity;
}

void add_ordinary(line_discipline* ld, unsigned char c, bool echo)
{
    if (ld->length >= ld->capacity)
        grow_line(ld);
    ld->buffer[ld->length++] = c;
    if (echo)
        echo_text(ld, visible_form(ld, c));
    // A quote covers a single byte, and storing that byte ends it.
    ld->quote_next = 0;
}

// Sends the bytes but leaves the line in place; the caller must reset the length afterwards, or
// the same text would go out again.
void send_line(line_discipline* ld)
{
    send_to_backend(ld, reinterpret_cast<const char*>(ld->buffer), ld->length);
}

// Backspace drops a character: in UTF-8 its continuation bytes go with it.
void erase_char(line_discipline* ld, bool echo)
{
    // For E2 82 AC the loop drops AC and 82 as continuation bytes, then E2, and stops there.
    // Outside UTF-8 it stops after one byte, and an empty line is left alone.
    bool utf8 = utf8_mode(ld);
    while (ld->length > 0) {
        unsigned char c = drop_last(ld, echo);
        if (!(utf8 && c >= 0x80 && c < 0xC0))
            break;
    }
}

// The last word and the blanks after it.
void erase_word(line_discipline* ld, bool echo)
{
    while (ld->length > 0) {
        unsigned char c = drop_last(ld, echo);
        const bool dropped_space = c == ' ' || c == '\t';
        // Stops only when the byte just dropped belonged to a word and a blank now ends the line.
        // With "foo bar " the trailing blank goes first, then r, a and b, leaving "foo " with its
        // blank.
        if (ld->length > 0 && !dropped_space) {
            unsigned char last = ld->buffer[ld->length - 1];
            if (last == ' ' || last == '\t')
                break;
        }
    }
}

// ^U, and ^C, ^Z and ^\ as well: the line goes; the signal keys then reach
// Telnet as its special commands, or start the new line themselves.
void erase_line(line_discipline* ld, int32_t v, bool echo)
{
    // The echo of each byte is erased one at a time because the bytes differ in width on screen.
    while (ld->length > 0)
        drop_last(ld, echo);
    special(ld, SPECIAL_ERASE_LINE);
    if (ld->config->TelnetKey) {
        if (v == INTERRUPT)
            special(ld, SPECIAL_INTERRUPT_PROCESS);
        else if (v == SUSPEND)
            special(ld, SPECIAL_SUSPEND_PROCESS);
        else if (v == ABORT)
            special(ld, SPECIAL_ABORT_PROCESS);
    } else {
        add_ordinary(ld, static_cast<unsigned char>(v), echo);
    }
}

void reprint_line(line_discipline* ld)
{
    echo_text(ld, "^R\r\n");
    std::string text;
    for (int32_t i = 0; i < ld->length; ++i)
        text += visible_form(ld, ld->buffer[i]);
    echo_text(ld, text);
}

// Return: the line and the end of line the protocol wants.
void send_line_with_end(line_discipline* ld, bool echo)
{
    const int32_t protocol = ld->config->Protocol;
    // The text must leave before its terminator. An empty line still sends the terminator, so
    // Return alone reaches the host.
    if (ld->length > 0)
        send_line(ld);
    if (protocol == PROTOCOL_RAW)
        send_to_backend(ld, "\r\n", 2);
    else if (protocol == PROTOCOL_TELNET && ld->config->TelnetRet)
        special(ld, SPECIAL_END_OF_LINE);
    else
        send_to_backend(ld, "\r", 1);
    if (echo)
        echo_text(ld, "\r\n");
    // The buffer is kept for the next line; only the length is reset.
    ld->length = 0;
}

void edit_one(line_discipline* ld, int32_t v, bool echo)
{
    if (ld->quote_next) {
        // After a quote no byte has an editing meaning. The cast strips KEY, so a quoted
        // Backspace, 0x108, is stored as 0x08.
        add_ordinary(ld, static_cast<unsigned char>(v), echo);
        return;
    }
    switch (v) {
    case KEY_BACKSPACE:
    case KEY_DELETE:
        erase_char(ld, echo);
        return;
    case ERASE_WORD:
        erase_word(ld, echo);
        return;
    case ERASE_LINE:
    case INTERRUPT:
    case SUSPEND:
    case ABORT:
        erase_line(ld, v, echo);
        return;
    case END_OF_FILE:
        // With text waiting, ^D sends it without an end of line; only on an empty line does it
        // signal the end of file.
        if (ld->length > 0) {
            send_line(ld);
            ld->length = 0;
        } else {
            special(ld, SPECIAL_END_OF_FILE);
        }
        return;
    case REPRINT:
        if (echo)
            reprint_line(ld);
        return;
    case QUOTE_NEXT:
        ld->quote_next = 1;
        return;
    case '\n':
        // In a raw session a typed CR LF ends the line once: the CR waiting
        // in the line is dropped.
        if (!(ld->config->Protocol == PROTOCOL_RAW && ld->length > 0 && ld->buffer[ld->length - 1] == '\r')) {
            add_ordinary(ld, '\n', echo);
            return;
        }
        drop_last(ld, echo);
        send_line_with_end(ld, echo);
        return;
    case KEY_RETURN:
        send_line_with_end(ld, echo);
        return;
    default:
        add_ordinary(ld, static_cast<unsigned char>(v), echo);
        return;
    }
}

void pass_through(line_discipline* ld, const char* data, const std::vector<int32_t>& values, bool echo)
{
    // Text left from local editing goes out before the new bytes, so the back end receives
    // everything in typing order. Its local echo is then erased byte by byte, which also empties
    // the line.
    if (ld->length > 0) {
        send_line(ld);
        while (ld->length > 0)
            drop_last(ld, echo);
    }
    const int32_t length = static_cast<int32_t>(values.size());
    if (echo)
        line_discipline_echo(ld, data, length);
    // Only a single key press in a Telnet session can become a special command. Longer runs, and
    // bytes without KEY, are sent unchanged as data.
    if (length == 1 && values[0] >= KEY && ld->config->Protocol == PROTOCOL_TELNET) {
        const int32_t key = values[0];
        const bool telnet_key = ld->config->TelnetKey != 0;
        if ((key == KEY_BACKSPACE || key == KEY_DELETE) && telnet_key) {
            special(ld, SPECIAL_ERASE_CHAR);
            return;
        }
        if (key == KEY + INTERRUPT && telnet_key) {
            special(ld, SPECIAL_INTERRUPT_PROCESS);
            return;
        }
        if (key == KEY + SUSPEND && telnet_key) {
            special(ld, SPECIAL_SUSPEND_PROCESS);
            return;
        }
        if (key == KEY_RETURN) {
            if (ld->config->TelnetRet)
                special(ld, SPECIAL_END_OF_LINE);
            else
                send_to_backend(ld, "\r", 1);
            return;
        }
    }
    send_to_backend(ld, data, length);
}

// Splits the code point into groups of six bits below a lead byte that tells the length: U+20AC
// becomes E2 82 AC.
void put_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

line_discipline* line_discipline_new(const session_config* config, terminal_state* terminal,
                                     const session_backend_ops* backend, void* backend_instance, void* frontend)
{
    auto* ld = checked_alloc_array<line_discipline>(1);
    *ld = line_discipline{};
    ld->terminal = terminal;
    ld->backend = backend;
    // The configuration is referenced, not copied, so it must outlive the line discipline; later
    // changes to it apply from the next byte.
    ld->config = config;
    ld->backend_instance = backend_instance;
    ld->frontend = frontend;
    if (terminal)
        terminal_attach_line_discipline(terminal, ld, &terminal_link);
    if (backend && backend->attach_line_discipline)
        backend->attach_line_discipline(backend_instance, ld);
    return ld;
}

void line_discipline_free(line_discipline* ld)
{
    if (!ld)
        return;
    // Both sides are detached before the memory goes, so that neither keeps a pointer to a freed
    // object.
    if (ld->terminal)
        terminal_attach_line_discipline(ld->terminal, nullptr, nullptr);
    if (ld->backend && ld->backend->attach_line_discipline)
        ld->backend->attach_line_discipline(ld->backend_instance, nullptr);
    if (ld->buffer)
        memory_wipe(ld->buffer, ld->capacity);  // the line may have held a typed password
    checked_free(ld->buffer);
    checked_free(ld);
}

// Gives null when the terminal is linked through another table, since its pointer would then not
// be a line_discipline.
line_discipline* line_discipline_of(const terminal_state* term)
{
    return term->links.ldisc_ops == &terminal_link ? static_cast<line_discipline*>(term->links.ldisc) : nullptr;
}

// The codec stays the caller's and must remain valid while set. Null returns to the session's
// character set.
void line_discipline_set_codec(line_discipline* ld, const ldisc_codec* codec)
{
    ld->codec = codec;
}

void line_discipline_echo(line_discipline* ld, const char* data, int32_t length)
{
    if (length > 0)
        frontend_host_output(0, data, length);
}

void line_discipline_send(line_discipline* ld, const char* data, int32_t length, bool interactive)
{
    // A zero length carries no input: it asks for the current echo and edit state to be reported
    // to the front end again.
    if (length == 0) {
        frontend_echo_edit_changed(echoing(ld), editing(ld));
        return;
    }
    frontend_input_seen();
    // A negative length marks a zero-terminated string of key codes, and every byte of it gets KEY
    // added.
    const bool key_codes = length < 0;
    if (key_codes)
        length = static_cast<int32_t>(std::strlen(data));
    std::vector<int32_t> values(length);
    for (int32_t i = 0; i < length; ++i) {
        int32_t v = static_cast<unsigned char>(data[i]);
        // A carriage return that isn't interactive counts as the Return key: 13 + 256 equals
        // KEY_RETURN. An interactive one stays 13 and is stored in the line as text.
        if (key_codes || (v == 13 && !interactive))
            v += KEY;
        values[i] = v;
    }
    // Echo and edit are decided afresh for every byte: an earlier byte may
    // have changed what the back end or the terminal wants.
    if (editing(ld)) {
        for (int32_t i = 0; i < length; ++i) {
            if (!editing(ld)) {
                // Once editing is switched off midway, the remaining bytes go out in one piece,
                // and pass_through first sends what was already edited.
                std::vector<int32_t> rest(values.begin() + i, values.end());
                pass_through(ld, data + i, rest, echoing(ld));
                return;
            }
            edit_one(ld, values[i], echoing(ld));
        }
    } else {
        pass_through(ld, data, values, echoing(ld));
    }
}

void line_discipline_send_codepage(line_discipline* ld, int32_t codepage, const char* data, int32_t length,
                                   bool interactive)
{
    // A negative code page means the bytes need no conversion. The length goes along untouched, so
    // a negative one still marks key codes.
    if (codepage < 0) {
        line_discipline_send(ld, data, length, interactive);
        return;
    }
    // On the converting path a negative length only means zero-terminated; the text loses its key
    // code meaning here.
    if (length < 0)
        length = static_cast<int32_t>(std::strlen(data));
    if (length == 0)
        return;
    // Leaves room for two UTF-16 units per input byte.
    std::vector<wchar_t> units(2 * static_cast<size_t>(length));
    int32_t count = 0;
    if (ld->codec && ld->codec->decode_bytes) {
        count = ld->codec->decode_bytes(ld->codec->context, codepage, data, length, units.data(),
                                        static_cast<int32_t>(units.size()));
    } else {
        std::vector<uint16_t> decoded(units.size());
        count = charset_decode_bytes(codepage, 0, data, length, decoded.data(), static_cast<int32_t>(decoded.size()));
        for (int32_t i = 0; i < count; ++i)
            units[i] = decoded[i];
    }
    if (count > 0)
        line_discipline_send_utf16(ld, units.data(), count, interactive);
}

void line_discipline_send_utf16(line_discipline* ld, const wchar_t* units, int32_t count, bool interactive)
{
    if (count <= 0)
        return;
    std::string out;
    if (utf8_mode(ld)) {
        for (int32_t i = 0; i < count; ++i) {
            uint32_t u = static_cast<uint32_t>(units[i]) & 0xFFFF;
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
                uint32_t low = static_cast<uint32_t>(units[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600. The extra increment then skips the low half.
                    put_utf8(out, 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF));
                    ++i;
                    continue;
                }
            }
            // A surrogate without its partner encodes no character; sending
            // its own value would put invalid UTF-8 on the line.
            put_utf8(out, u >= 0xD800 && u <= 0xDFFF ? 0xFFFD : u);
        }
    } else {
        out = encode_line(ld, units, count);
    }
    // An empty result must not be passed on, because a zero length would be taken as a request to
    // report the echo and edit state.
    if (!out.empty())
        line_discipline_send(ld, out.data(), static_cast<int32_t>(out.size()), interactive);
}
