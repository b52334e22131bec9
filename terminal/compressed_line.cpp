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
class run_coder {
public:
    // Starts a stream; the storage stays from stream to stream.
    void begin(std::vector<unsigned char>* out)
    {
        out_ = out;
        literal_used_ = 0;
        literal_count_ = 0;
        previous_repeated_ = false;
        repeating_ = false;
    }

    void push(const unsigned char* item, size_t length)
    {
        if (repeating_) {
            if (repeat_count_ < REPEAT_MAX && same_as(repeated_, item, length)) {
                ++repeat_count_;
                return;
            }
            end_repeat();
        }
        bool equal = literal_count_ > 0 && length == last_length_ &&
                     same_bytes(literal_.data() + last_offset_, item, length);
        if (equal && (length > 1 || previous_repeated_)) {
            int32_t back = length > 1 ? 1 : 2;  // earlier copies taken back out of the literal run
            repeated_.assign(item, item + length);
            literal_used_ -= static_cast<size_t>(back) * length;
            literal_count_ -= back;
            end_literal();
            repeating_ = true;
            repeat_count_ = back + 1;
            return;
        }
        previous_repeated_ = equal;
        last_offset_ = literal_used_;
        last_length_ = length;
        if (literal_.size() < literal_used_ + length)
            literal_.resize((literal_used_ + length) * 2 + 1024);
        unsigned char* at = literal_.data() + literal_used_;
        for (size_t k = 0; k < length; ++k)
            at[k] = item[k];
        literal_used_ += length;
        if (++literal_count_ == LITERAL_MAX)
            end_literal();
    }

    // The same as `count` calls of push with one item: long runs of equal
    // cells (blank tails, uniform attributes) cost a few steps, not one each.
    void push_many(const unsigned char* item, size_t length, int32_t count)
    {
        while (count > 0) {
            if (repeating_ && repeat_count_ < REPEAT_MAX && same_as(repeated_, item, length)) {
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
    static bool same_as(const std::vector<unsigned char>& a, const unsigned char* b, size_t length)
    {
        return a.size() == length && same_bytes(a.data(), b, length);
    }
    void end_literal()
    {
        if (literal_count_ > 0) {
            out_->push_back(static_cast<unsigned char>(literal_count_ - 1));
            out_->insert(out_->end(), literal_.begin(), literal_.begin() + static_cast<std::ptrdiff_t>(literal_used_));
        }
        literal_used_ = 0;
        literal_count_ = 0;
        previous_repeated_ = false;
    }
    void end_repeat()
    {
        out_->push_back(static_cast<unsigned char>(repeat_count_ + 126));
        out_->insert(out_->end(), repeated_.begin(), repeated_.end());
        repeating_ = false;
    }

    std::vector<unsigned char>* out_ = nullptr;
    std::vector<unsigned char> literal_;  // the open literal run's items, `literal_used_` bytes
    size_t literal_used_ = 0;
    int32_t literal_count_ = 0;
    size_t last_offset_ = 0, last_length_ = 0;
    bool previous_repeated_ = false;
    bool repeating_ = false;
    std::vector<unsigned char> repeated_;
    int32_t repeat_count_ = 0;
};

void put_number(std::vector<unsigned char>& out, uint32_t value)
{
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

}  // namespace

unsigned char* screen_line_compress(const screen_line* line, size_t* length)
{
    // Lines are compressed one by one as they scroll off, so the working
    // storage stays with the thread.
    thread_local std::vector<unsigned char> out;
    thread_local run_coder coder;
    thread_local std::vector<unsigned char> chain;
    out.clear();
    int32_t cols = line->cols;
    put_number(out, static_cast<uint32_t>(cols));
    put_number(out, line->line_attr);

    unsigned char item[5];
    const screen_cell* cells = line->cells;
    // Equal cells give equal items, except that a character's first copy is
    // coded against the character before the run.
    auto run_end = [&](int32_t i, auto same) {
        int32_t j = i + 1;
        while (j < cols && same(cells[j], cells[i]))
            ++j;
        return j;
    };

    coder.begin(&out);
    uint32_t previous = 0;
    for (int32_t i = 0; i < cols;) {
        uint32_t c = cells[i].chr;
        int32_t end = run_end(i, [](const screen_cell& a, const screen_cell& b) { return a.chr == b.chr; });
        coder.push(item, encode_char(item, c, previous));
        previous = c & ~0xFFu;
        if (end - i > 1)
            coder.push_many(item, encode_char(item, c, previous), end - i - 1);
        i = end;
    }
    coder.finish();

    coder.begin(&out);
    for (int32_t i = 0; i < cols;) {
        int32_t end = run_end(i, [](const screen_cell& a, const screen_cell& b) {
            return ((a.attr ^ b.attr) & 0x7FFFFFFF) == 0;
        });
        coder.push_many(item, encode_attr(item, cells[i].attr), end - i);
        i = end;
    }
    coder.finish();

    coder.begin(&out);
    for (int32_t i = 0; i < cols;) {
        const screen_cell* cc = screen_cell_next_combining(&cells[i]);
        if (!cc) {
            int32_t end = run_end(i, [](const screen_cell& a, const screen_cell&) { return a.cc_next == 0; });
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

    auto* result = static_cast<unsigned char*>(checked_alloc(out.size(), 1));
    std::memcpy(result, out.data(), out.size());
    if (length)
        *length = out.size();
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
