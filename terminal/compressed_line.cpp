#include "terminal/compressed_line.h"

#include <cstring>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "terminal/screen_line.h"

namespace {

constexpr int LITERAL_MAX = 128;  // items in one literal run
constexpr int REPEAT_MAX = 129;   // items one repeat run stands for

// Output that grows by half plus a little, as scrolled lines are short.
struct byte_sink {
    unsigned char* data = nullptr;
    size_t length = 0;
    size_t capacity = 0;

    void reserve(size_t extra)
    {
        if (length + extra <= capacity)
            return;
        size_t grown = capacity * 3 / 2 + 512;
        if (grown < length + extra)
            grown = length + extra;
        data = static_cast<unsigned char*>(checked_realloc(data, grown, 1));
        capacity = grown;
    }
    void put(unsigned char byte)
    {
        reserve(1);
        data[length++] = byte;
    }
    void put(const unsigned char* bytes, size_t count)
    {
        reserve(count);
        std::memcpy(data + length, bytes, count);
        length += count;
    }
};

void put_number(byte_sink& out, uint32_t value)
{
    while (value >= 0x80) {
        out.put(static_cast<unsigned char>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.put(static_cast<unsigned char>(value));
}

// One character against the high bits `previous` of the character before.
size_t encode_char(unsigned char* out, uint32_t c, uint32_t previous)
{
    if ((c & ~0x7Fu) == previous) {
        out[0] = static_cast<unsigned char>(c & 0x7F);
        return 1;
    }
    if (c < 0x4000) {
        out[0] = static_cast<unsigned char>(0x80 | (c >> 8));
        out[1] = static_cast<unsigned char>(c);
        return 2;
    }
    if (c < 0x200000) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 16));
        out[1] = static_cast<unsigned char>(c >> 8);
        out[2] = static_cast<unsigned char>(c);
        return 3;
    }
    if (c < 0x10000000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 24));
        out[1] = static_cast<unsigned char>(c >> 16);
        out[2] = static_cast<unsigned char>(c >> 8);
        out[3] = static_cast<unsigned char>(c);
        return 4;
    }
    out[0] = 0xF0;
    out[1] = static_cast<unsigned char>(c >> 24);
    out[2] = static_cast<unsigned char>(c >> 16);
    out[3] = static_cast<unsigned char>(c >> 8);
    out[4] = static_cast<unsigned char>(c);
    return 5;
}

uint32_t attr_pack(uint32_t a)
{
    return (a & 0xF) | ((a >> 8) & 0x1F) << 4 | ((a >> 17) & 0x3FFF) << 9 | ((a >> 4) & 0xF) << 23 |
           ((a >> 13) & 0xF) << 27;
}

uint32_t attr_unpack(uint32_t b)
{
    return (b & 0xF) | ((b >> 4) & 0x1F) << 8 | ((b >> 9) & 0x3FFF) << 17 | ((b >> 23) & 0xF) << 4 |
           ((b >> 27) & 0xF) << 13;
}

size_t encode_attr(unsigned char* out, uint32_t attr)
{
    uint32_t b = attr_pack(attr);
    if (b <= 0x7FFF) {
        out[0] = static_cast<unsigned char>(b >> 8);
        out[1] = static_cast<unsigned char>(b);
        return 2;
    }
    out[0] = static_cast<unsigned char>(0x80 | (b >> 24));
    out[1] = static_cast<unsigned char>(b >> 16);
    out[2] = static_cast<unsigned char>(b >> 8);
    out[3] = static_cast<unsigned char>(b);
    return 4;
}

// The encoded items of one stream, laid end to end.
struct item_list {
    byte_sink bytes;
    size_t* offsets;  // cols + 1 entries
    int32_t count = 0;

    explicit item_list(int32_t cols)
        : offsets(checked_alloc_array<size_t>(static_cast<size_t>(cols) + 1))
    {
        offsets[0] = 0;
    }
    ~item_list()
    {
        checked_free(offsets);
        checked_free(bytes.data);
    }
    item_list(const item_list&) = delete;
    item_list& operator=(const item_list&) = delete;

    void end_item() { offsets[++count] = bytes.length; }
    size_t size(int32_t i) const { return offsets[i + 1] - offsets[i]; }
    const unsigned char* at(int32_t i) const { return bytes.data + offsets[i]; }
    bool same(int32_t i, int32_t j) const
    {
        return size(i) == size(j) && std::memcmp(at(i), at(j), size(i)) == 0;
    }
};

void put_literal(byte_sink& out, const item_list& items, int32_t first, int32_t count)
{
    if (count == 0)
        return;
    out.put(static_cast<unsigned char>(count - 1));
    for (int32_t i = first; i < first + count; ++i)
        out.put(items.at(i), items.size(i));
}

// Two equal one-byte items stay in a literal run and a repeat starts at the
// third, while longer items repeat from the second: a repeat run costs its
// header byte, which two short items would not repay.
void put_runs(byte_sink& out, const item_list& items)
{
    int32_t n = items.count;
    int32_t literal_start = 0;
    int32_t i = 0;
    bool previous_repeated = false;
    while (i < n) {
        int32_t literal_count = i - literal_start;
        bool equal_to_previous = literal_count > 0 && items.same(i, i - 1);
        if (equal_to_previous && (items.size(i) > 1 || previous_repeated)) {
            int32_t back = items.size(i) > 1 ? 1 : 2;  // earlier copies taken out of the literal run
            int32_t repeat_start = i - back;
            put_literal(out, items, literal_start, repeat_start - literal_start);
            int32_t count = back + 1;
            int32_t j = i + 1;
            while (j < n && count < REPEAT_MAX && items.same(j, repeat_start)) {
                ++count;
                ++j;
            }
            out.put(static_cast<unsigned char>(count + 126));
            out.put(items.at(repeat_start), items.size(repeat_start));
            i = j;
            literal_start = i;
            previous_repeated = false;
            continue;
        }
        previous_repeated = equal_to_previous;
        ++i;
        if (i - literal_start == LITERAL_MAX) {
            put_literal(out, items, literal_start, LITERAL_MAX);
            literal_start = i;
            previous_repeated = false;
        }
    }
    put_literal(out, items, literal_start, i - literal_start);
}

}  // namespace

unsigned char* screen_line_compress(const screen_line* line, size_t* length)
{
    byte_sink out;
    int32_t cols = line->cols;
    put_number(out, static_cast<uint32_t>(cols));
    put_number(out, line->line_attr);

    unsigned char scratch[5];
    {
        item_list chars(cols);
        uint32_t previous = 0;
        for (int32_t i = 0; i < cols; ++i) {
            uint32_t c = line->cells[i].chr;
            chars.bytes.put(scratch, encode_char(scratch, c, previous));
            chars.end_item();
            previous = c & ~0xFFu;
        }
        put_runs(out, chars);
    }
    {
        item_list attrs(cols);
        for (int32_t i = 0; i < cols; ++i) {
            attrs.bytes.put(scratch, encode_attr(scratch, line->cells[i].attr));
            attrs.end_item();
        }
        put_runs(out, attrs);
    }
    {
        item_list marks(cols);
        for (int32_t i = 0; i < cols; ++i) {
            for (const screen_cell* cc = screen_cell_next_combining(&line->cells[i]); cc;
                 cc = screen_cell_next_combining(cc))
                marks.bytes.put(scratch, encode_char(scratch, cc->chr, 0));
            marks.bytes.put(0);
            marks.end_item();
        }
        put_runs(out, marks);
    }

    auto* result = static_cast<unsigned char*>(checked_realloc(out.data, out.length, 1));
    if (length)
        *length = out.length;
    return result;
}

namespace {

struct byte_source {
    const unsigned char* data;
    size_t pos = 0;
    unsigned char get() { return data[pos++]; }
};

uint32_t get_number(byte_source& in)
{
    uint32_t value = 0;
    int shift = 0;
    unsigned char byte;
    do {
        byte = in.get();
        ENGINE_ASSERT("TERMINAL", shift < 32);
        value |= static_cast<uint32_t>(byte & 0x7F) << shift;
        shift += 7;
    } while (byte & 0x80);
    return value;
}

uint32_t decode_char(byte_source& in, uint32_t previous)
{
    unsigned char first = in.get();
    if (first < 0x80)
        return previous | first;
    if (first < 0xC0)
        return static_cast<uint32_t>(first & 0x3F) << 8 | in.get();
    if (first < 0xE0) {
        uint32_t c = static_cast<uint32_t>(first & 0x1F) << 16;
        c |= static_cast<uint32_t>(in.get()) << 8;
        return c | in.get();
    }
    if (first < 0xF0) {
        uint32_t c = static_cast<uint32_t>(first & 0x0F) << 24;
        c |= static_cast<uint32_t>(in.get()) << 16;
        c |= static_cast<uint32_t>(in.get()) << 8;
        return c | in.get();
    }
    ENGINE_ASSERT("TERMINAL", first == 0xF0);
    uint32_t c = static_cast<uint32_t>(in.get()) << 24;
    c |= static_cast<uint32_t>(in.get()) << 16;
    c |= static_cast<uint32_t>(in.get()) << 8;
    return c | in.get();
}

uint32_t decode_attr(byte_source& in)
{
    uint32_t b = static_cast<uint32_t>(in.get()) << 8 | in.get();
    if (b & 0x8000) {
        b = (b & 0x7FFF) << 16;
        b |= static_cast<uint32_t>(in.get()) << 8;
        b |= in.get();
    }
    return attr_unpack(b);
}

// Runs `decode_item(column)` once per column, replaying a repeat run's item
// from the same input position for each copy.
template <class DecodeItem>
void get_runs(byte_source& in, int32_t cols, DecodeItem&& decode_item)
{
    int32_t col = 0;
    while (col < cols) {
        unsigned char header = in.get();
        if (header < 0x80) {
            int32_t count = header + 1;
            ENGINE_ASSERT("TERMINAL", col + count <= cols);
            for (int32_t k = 0; k < count; ++k)
                decode_item(col++);
        } else {
            int32_t count = header - 126;
            ENGINE_ASSERT("TERMINAL", col + count <= cols);
            size_t start = in.pos;
            for (int32_t k = 0; k < count; ++k) {
                in.pos = start;
                decode_item(col++);
            }
        }
    }
}

}  // namespace

screen_line* screen_line_decompress(const unsigned char* data, int32_t serial, size_t* consumed)
{
    byte_source in{data};
    int32_t cols = static_cast<int32_t>(get_number(in));
    screen_line* line = screen_line_alloc(cols, screen_cell{0, 0, 0}, serial);
    line->temporary = 1;
    line->line_attr = static_cast<uint16_t>(get_number(in));

    uint32_t previous = 0;
    get_runs(in, cols, [&](int32_t col) {
        uint32_t c = decode_char(in, previous);
        line->cells[col].chr = c;
        previous = c & ~0xFFu;
    });
    get_runs(in, cols, [&](int32_t col) { line->cells[col].attr = decode_attr(in); });
    get_runs(in, cols, [&](int32_t col) {
        for (;;) {
            uint32_t c = decode_char(in, 0);
            if (c == 0)
                break;
            screen_line_add_combining(line, col, c);
        }
    });
    if (consumed)
        *consumed = in.pos;
    return line;
}
