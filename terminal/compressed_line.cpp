#include "terminal/compressed_line.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/misc.h"
#include "terminal/screen_line.h"

namespace {

constexpr int LITERAL_MAX = 128;  // items in one literal run
constexpr int REPEAT_MAX = 129;   // items one repeat run stands for
// The longest item: a column's combining chain, each mark in at most five
// bytes, and its terminator.
constexpr size_t ITEM_MAX = 5 * SCREEN_CELL_MAX_COMBINING + 1;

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

// Run-length coder of one stream, fed one encoded item at a time.
//
// Two equal one-byte items stay in a literal run and a repeat starts at the
// third, while longer items repeat from the second: a repeat run costs its
// header byte, which two short items would not repay. A literal run holds at
// most 128 items and a repeat stands for at most 129; after either the next
// item starts afresh with nothing before it to equal.
//
// Literal items are written straight into the output behind a header byte
// kept open until the run ends; items taken back for a repeat are simply
// written over. The output must have room for every item plus one header
// byte each (see stream_bound).
class run_coder {
public:
    void begin(unsigned char* out)
    {
        out_ = out;
        literal_header_ = nullptr;
        literal_count_ = 0;
        previous_repeated_ = false;
        repeating_ = false;
    }

    unsigned char* end() const { return out_; }

    void push(const unsigned char* item, size_t length)
    {
        if (repeating_) {
            if (repeat_count_ < REPEAT_MAX && same_as_repeated(item, length)) {
                ++repeat_count_;
                return;
            }
            end_repeat();
        }
        bool equal = literal_count_ > 0 && length == last_length_ && same_bytes(last_item_, item, length);
        if (equal && (length > 1 || previous_repeated_)) {
            int32_t back = length > 1 ? 1 : 2;  // earlier copies taken back out of the literal run
            out_ -= static_cast<size_t>(back) * length;
            literal_count_ -= back;
            end_literal();
            ENGINE_ASSERT("TERMINAL", length <= ITEM_MAX);
            std::memcpy(repeated_, item, length);
            repeated_length_ = length;
            repeating_ = true;
            repeat_count_ = back + 1;
            return;
        }
        previous_repeated_ = equal;
        if (literal_count_ == 0)
            literal_header_ = out_++;
        last_item_ = out_;
        last_length_ = length;
        for (size_t k = 0; k < length; ++k)
            out_[k] = item[k];
        out_ += length;
        if (++literal_count_ == LITERAL_MAX)
            end_literal();
    }

    // The same as `count` calls of push with one item: long runs of equal
    // cells (blank tails, uniform attributes) cost a few steps, not one each.
    void push_many(const unsigned char* item, size_t length, int32_t count)
    {
        while (count > 0) {
            if (repeating_ && repeat_count_ < REPEAT_MAX && same_as_repeated(item, length)) {
                int32_t take = std::min(count, REPEAT_MAX - repeat_count_);
                repeat_count_ += take;
                count -= take;
                continue;
            }
            push(item, length);
            --count;
        }
    }

    void finish()
    {
        if (repeating_)
            end_repeat();
        end_literal();
    }

private:
    // Items are mostly one to five bytes: a library call would cost more
    // than the comparison.
    static bool same_bytes(const unsigned char* a, const unsigned char* b, size_t length)
    {
        for (size_t k = 0; k < length; ++k)
            if (a[k] != b[k])
                return false;
        return true;
    }
    bool same_as_repeated(const unsigned char* item, size_t length) const
    {
        return repeated_length_ == length && same_bytes(repeated_, item, length);
    }
    // An emptied run leaves no header behind.
    void end_literal()
    {
        if (literal_count_ > 0)
            *literal_header_ = static_cast<unsigned char>(literal_count_ - 1);
        else if (literal_header_)
            out_ = literal_header_;
        literal_header_ = nullptr;
        literal_count_ = 0;
        previous_repeated_ = false;
    }
    void end_repeat()
    {
        *out_++ = static_cast<unsigned char>(repeat_count_ + 126);
        for (size_t k = 0; k < repeated_length_; ++k)
            *out_++ = repeated_[k];
        repeating_ = false;
    }

    unsigned char* out_ = nullptr;
    unsigned char* literal_header_ = nullptr;  // the open literal run's header byte
    int32_t literal_count_ = 0;
    const unsigned char* last_item_ = nullptr;
    size_t last_length_ = 0;
    bool previous_repeated_ = false;
    bool repeating_ = false;
    unsigned char repeated_[ITEM_MAX];
    size_t repeated_length_ = 0;
    int32_t repeat_count_ = 0;
};

unsigned char* put_number(unsigned char* out, uint32_t value)
{
    while (value >= 0x80) {
        *out++ = static_cast<unsigned char>(0x80 | (value & 0x7F));
        value >>= 7;
    }
    *out++ = static_cast<unsigned char>(value);
    return out;
}

// The most bytes a line can take: every item costs at most its own bytes
// and one header byte. Characters take up to 5 bytes, attributes 4, and a
// column's combining chain 5 a mark and its terminator.
size_t line_bound(const screen_line* line)
{
    size_t cols = static_cast<size_t>(line->cols);
    size_t marks = static_cast<size_t>(line->size - line->cols);
    return 16 + cols * (6 + 5 + 2) + marks * 5;
}

// Equal cells give equal items, except that a character's first copy is
// coded against the character before the run.
unsigned char* put_chars(run_coder& coder, unsigned char* out, const screen_cell* cells, int32_t cols)
{
    unsigned char item[5];
    coder.begin(out);
    uint32_t previous = 0;
    for (int32_t i = 0; i < cols;) {
        uint32_t c = cells[i].chr;
        int32_t end = i + 1;
        while (end < cols && cells[end].chr == c)
            ++end;
        coder.push(item, encode_char(item, c, previous));
        previous = c & ~0xFFu;
        if (end - i > 1)
            coder.push_many(item, encode_char(item, c, previous), end - i - 1);
        i = end;
    }
    coder.finish();
    return coder.end();
}

unsigned char* put_attrs(run_coder& coder, unsigned char* out, const screen_cell* cells, int32_t cols)
{
    unsigned char item[4];
    coder.begin(out);
    for (int32_t i = 0; i < cols;) {
        uint32_t attr = cells[i].attr & 0x7FFFFFFF;
        int32_t end = i + 1;
        while (end < cols && (cells[end].attr & 0x7FFFFFFF) == attr)
            ++end;
        coder.push_many(item, encode_attr(item, cells[i].attr), end - i);
        i = end;
    }
    coder.finish();
    return coder.end();
}

unsigned char* put_combining(run_coder& coder, unsigned char* out, const screen_cell* cells, int32_t cols)
{
    thread_local std::vector<unsigned char> chain;
    unsigned char item[5];
    coder.begin(out);
    for (int32_t i = 0; i < cols;) {
        const screen_cell* cc = screen_cell_next_combining(&cells[i]);
        if (!cc) {
            int32_t end = i + 1;
            while (end < cols && cells[end].cc_next == 0)
                ++end;
            const unsigned char none = 0;
            coder.push_many(&none, 1, end - i);
            i = end;
            continue;
        }
        chain.clear();
        for (; cc; cc = screen_cell_next_combining(cc))
            chain.insert(chain.end(), item, item + encode_char(item, cc->chr, 0));
        chain.push_back(0);
        coder.push(chain.data(), chain.size());
        ++i;
    }
    coder.finish();
    return coder.end();
}

}  // namespace

unsigned char* screen_line_compress(const screen_line* line, size_t* length)
{
    // Lines are compressed one by one as they scroll off, so the working
    // storage stays with the thread.
    thread_local std::vector<unsigned char> buffer;
    run_coder coder;
    size_t bound = line_bound(line);
    if (buffer.size() < bound)
        buffer.resize(bound);
    unsigned char* out = buffer.data();
    out = put_number(out, static_cast<uint32_t>(line->cols));
    out = put_number(out, line->line_attr);
    out = put_chars(coder, out, line->cells, line->cols);
    out = put_attrs(coder, out, line->cells, line->cols);
    out = put_combining(coder, out, line->cells, line->cols);

    size_t used = static_cast<size_t>(out - buffer.data());
    ENGINE_ASSERT("TERMINAL", used <= bound);
    auto* result = static_cast<unsigned char*>(checked_alloc(used, 1));
    std::memcpy(result, buffer.data(), used);
    if (length)
        *length = used;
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
