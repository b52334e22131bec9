#include "terminal/compressed_line.h"

#include <algorithm>
#include <bit>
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

// An item of up to eight bytes held in a number, its first byte lowest:
// characters and attributes. Held so, items compare and copy in one step.
struct short_item {
    uint64_t bits;
    size_t length;
    bool operator==(const short_item&) const = default;
    // Writes eight bytes, of which `length` count: the output keeps room
    // behind its last item (see line_bound).
    void write(unsigned char* out) const
    {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &bits, sizeof bits);
        } else {
            for (size_t k = 0; k < length; ++k)
                out[k] = static_cast<unsigned char>(bits >> (8 * k));
        }
    }
};

// A longer item held as bytes: a column's combining chain. Copies take only
// the bytes in use.
struct chain_item {
    unsigned char bytes[ITEM_MAX];
    size_t length = 0;
    chain_item() = default;
    chain_item(const chain_item& other) { *this = other; }
    // Chains are mostly a few bytes: library calls would cost more than
    // the loops.
    chain_item& operator=(const chain_item& other)
    {
        length = other.length;
        for (size_t k = 0; k < length; ++k)
            bytes[k] = other.bytes[k];
        return *this;
    }
    bool operator==(const chain_item& other) const
    {
        if (length != other.length)
            return false;
        for (size_t k = 0; k < length; ++k)
            if (bytes[k] != other.bytes[k])
                return false;
        return true;
    }
    void write(unsigned char* out) const
    {
        for (size_t k = 0; k < length; ++k)
            out[k] = bytes[k];
    }
    void append(const short_item& item)
    {
        ENGINE_ASSERT("TERMINAL", length + item.length <= ITEM_MAX);
        item.write(bytes + length);
        length += item.length;
    }
};

// Bytes in the order they are written, the first lowest.
constexpr short_item bytes_item(uint64_t b0, uint64_t b1, uint64_t b2, uint64_t b3, uint64_t b4, size_t length)
{
    return {(b0 & 0xFF) | (b1 & 0xFF) << 8 | (b2 & 0xFF) << 16 | (b3 & 0xFF) << 24 | (b4 & 0xFF) << 32, length};
}

// One character against the high bits `previous` of the character before:
// one byte when it shares them, else a marker of the length and the
// character's low bytes, most significant first. The longer forms are
// chosen by arithmetic rather than branches: in text of mixed scripts a
// branch would mostly guess wrong.
short_item encode_char(uint32_t c, uint32_t previous)
{
    if ((c & ~0x7Fu) == previous)
        return {c & 0x7F, 1};
    static constexpr uint64_t MARKER[6] = {0, 0, 0x80, 0xC0, 0xE0, 0xF0};
    size_t length = 2 + (c >= 0x4000) + (c >= 0x200000) + (c >= 0x10000000);
    // The low `length` bytes of c from the most significant on, the first
    // lowest (five bytes: a zero before the four).
    uint64_t bits = __builtin_bswap64(c) >> (64 - 8 * length);
    return {bits | MARKER[length], length};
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

// Two bytes when the packed attribute fits in 15 bits, else four with the
// top bit set; most significant first. Chosen by arithmetic: colour-heavy
// output mixes the two forms at random.
short_item encode_attr(uint32_t attr)
{
    uint32_t b = attr_pack(attr);
    uint32_t wide = b > 0x7FFF;
    size_t length = 2 + 2 * wide;
    return {__builtin_bswap32(b | wide << 31) >> (32 - 8 * length), length};
}

// Writes one stream's runs. It is given the stream as maximal runs of equal
// items, each run's item different from the one before, so a run costs a step
// or two whatever its length and the state stays in a few locals.
//
// Two equal one-byte items stay in a literal run and a repeat starts at the
// third, while longer items repeat from the second: a repeat run costs its
// header byte, which two short items would not repay. A literal run holds at
// most 128 items and a repeat stands for at most 129; after either the next
// item starts afresh with nothing before it to equal, so copies that would
// have started a repeat stay in a literal run that fills up with them.
//
// Literal items are written straight into the output behind a header byte
// filled in when the run ends. The output must have room for every item plus
// one header byte each (see line_bound).
//
// An item comes as its template argument says: a short item by value, which
// stays in registers, so that the character and attribute loops compile as
// tight as for that type alone; a chain as `const chain_item&` rather than a
// copy of its bytes.
class run_writer {
public:
    explicit run_writer(unsigned char* out) : out_(out), literal_header_(out) {}

    unsigned char* finish()
    {
        end_literal();
        return out_;
    }

    template <class Item>
    void put(Item item, int32_t count)
    {
        const int32_t held = item.length > 1 ? 1 : 2;  // copies a literal run takes before a repeat
        while (count > held) {
            int32_t room = LITERAL_MAX - literal_count_;
            if (room <= held) {
                for (int32_t k = 0; k < room; ++k)
                    append_literal<Item>(item);
                count -= room;
                continue;
            }
            end_literal();
            int32_t take = std::min(count, REPEAT_MAX);
            *out_++ = static_cast<unsigned char>(take + 126);
            item.write(out_);
            out_ += item.length;
            count -= take;
        }
        for (int32_t k = 0; k < count; ++k)
            append_literal<Item>(item);
    }

    // As put, for an item longer than a byte (an attribute), written
    // without a branch on whether it repeats or joins a literal run:
    // colour-heavy output mixes the two at random. Its steps keep the open
    // literal run's header up to date after every item, so the run can
    // end anywhere; the rare cases that fill a run or repeat beyond one
    // header are left to put.
    void put_multibyte(short_item item, int32_t count)
    {
        if (count > REPEAT_MAX || literal_count_ >= LITERAL_MAX - 1) {
            put(item, count);
            if (literal_count_ > 0)
                *literal_header_ = static_cast<unsigned char>(literal_count_ - 1);
            return;
        }
        const int32_t repeat = count > 1;
        const int32_t opens = repeat | (literal_count_ == 0);  // a header of its own
        unsigned char* header = literal_header_ + opens * (out_ - literal_header_);
        out_ += opens;
        item.write(out_);
        out_ += item.length;
        literal_count_ = (literal_count_ + 1) & (repeat - 1);  // 0 after a repeat
        *header = static_cast<unsigned char>(literal_count_ - 1 + repeat * (count + 127));
        literal_header_ = header;
    }

private:
    template <class Item>
    void append_literal(Item item)
    {
        if (literal_count_ == 0)
            literal_header_ = out_++;
        item.write(out_);
        out_ += item.length;
        if (++literal_count_ == LITERAL_MAX)
            end_literal();
    }
    void end_literal()
    {
        if (literal_count_ > 0)
            *literal_header_ = static_cast<unsigned char>(literal_count_ - 1);
        literal_count_ = 0;
    }

    unsigned char* out_;
    unsigned char* literal_header_;  // never null, so that put_multibyte may count from it
    int32_t literal_count_ = 0;
};

// A stream given a column or a stretch of columns at a time, gathered into
// the maximal runs that run_writer takes: combining chains, which are found
// column by column.
template <class Item>
class run_gatherer {
public:
    explicit run_gatherer(unsigned char* out) : writer_(out) {}

    void push(const Item& item, int32_t count)
    {
        if (count_ > 0 && item == item_) {
            count_ += count;
            return;
        }
        put_run();
        item_ = item;
        count_ = count;
    }

    unsigned char* finish()
    {
        put_run();
        return writer_.finish();
    }

private:
    // By reference: the item stays here, and a chain's bytes are many.
    void put_run()
    {
        if (count_ > 0)
            writer_.put<const Item&>(item_, count_);
    }

    run_writer writer_;
    Item item_{};
    int32_t count_ = 0;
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
    return 16 + cols * (6 + 5 + 2) + marks * 5 + sizeof(uint64_t);
}

// Cells from `i` on that each take one byte of a literal run: a character
// sharing the high bits `previous` of the one before, and none the first of
// three or more equal ones, which a repeat takes. Written without the run
// coder's steps, as text of one script mostly is; returns where they end.
int32_t put_plain_chars(run_writer& writer, const screen_cell* cells, int32_t i, int32_t cols, uint32_t previous)
{
    for (; i < cols; ++i) {
        const uint32_t c = cells[i].chr;
        if ((c & ~0x7Fu) != previous)
            break;
        // Tested together: a branch on each would guess every doubled letter wrong.
        if (i + 2 < cols && ((c == cells[i + 1].chr) & (c == cells[i + 2].chr)))
            break;
        writer.put(short_item{c & 0x7F, 1}, 1);
    }
    return i;
}

// Equal cells give equal items, except that a character's first copy is
// coded against the character before the run. That first copy always
// differs from the item before it: a one-byte form means the character
// shares its high bits with the one before, so two one-byte forms in a row
// differ as their characters do, and the longer forms hold the whole
// character.
unsigned char* put_chars(unsigned char* out, const screen_cell* cells, int32_t cols)
{
    run_writer writer(out);
    uint32_t previous = 0;
    for (int32_t i = 0; i < cols;) {
        uint32_t c = cells[i].chr;
        int32_t end = i + 1;
        while (end < cols && cells[end].chr == c)
            ++end;
        short_item first = encode_char(c, previous);
        previous = c & ~0xFFu;
        if (end - i == 1) {
            writer.put(first, 1);
            // Plain cells after a one-byte one leave `previous` as it was:
            // they share its high bits.
            if (first.length == 1)
                end = put_plain_chars(writer, cells, end, cols, previous);
        } else {
            // Copies after the first are coded against the character itself.
            short_item rest = encode_char(c, previous);
            if (rest == first) {
                writer.put(first, end - i);
            } else {
                writer.put(first, 1);
                writer.put(rest, end - i - 1);
            }
        }
        i = end;
    }
    return writer.finish();
}

// Attributes that differ give items that differ: the packing keeps every
// bit that the runs compare. Where runs start is found 64 columns at a time
// into a mask, and each run is written from it, so that neither a run's
// length nor its kind costs a guessed branch: colour-heavy output changes
// the attribute every cell or two at random.
unsigned char* put_attrs(unsigned char* out, const screen_cell* cells, int32_t cols)
{
    run_writer writer(out);
    int32_t run_start = 0;
    for (int32_t base = 0; base < cols; base += 64) {
        const int32_t limit = std::min(64, cols - base);
        uint64_t starts = 0;  // bit k: cell base + k starts a run, the first cell of all left out
        for (int32_t k = base == 0 ? 1 : 0; k < limit; ++k)
            starts |= uint64_t{((cells[base + k].attr ^ cells[base + k - 1].attr) & 0x7FFFFFFF) != 0} << k;
        for (; starts != 0; starts &= starts - 1) {
            const int32_t next = base + std::countr_zero(starts);
            writer.put_multibyte(encode_attr(cells[run_start].attr), next - run_start);
            run_start = next;
        }
    }
    if (cols > 0)
        writer.put_multibyte(encode_attr(cells[run_start].attr), cols - run_start);
    return writer.finish();
}

// The combining stream when every chain of the line fits in a short item
// (a mark or two, as text mostly has), where chains compare in one step: the
// same bytes as the general form below, as equal chains are equal bytes
// either way. Null when a chain is longer.
unsigned char* put_short_chains(unsigned char* out, const screen_cell* cells, int32_t cols)
{
    run_gatherer<short_item> runs(out);
    for (int32_t i = 0; i < cols;) {
        const screen_cell* cc = screen_cell_next_combining(&cells[i]);
        int32_t end = i + 1;
        if (!cc) {
            while (end < cols && cells[end].cc_next == 0)
                ++end;
            runs.push(short_item{0, 1}, end - i);
            i = end;
            continue;
        }
        short_item chain{0, 0};
        for (; cc; cc = screen_cell_next_combining(cc)) {
            short_item mark = encode_char(cc->chr, 0);
            if (chain.length + mark.length >= sizeof chain.bits)
                return nullptr;  // no room for it and the terminator
            chain.bits |= mark.bits << (8 * chain.length);
            chain.length += mark.length;
        }
        ++chain.length;  // the terminator, a zero byte
        runs.push(chain, 1);
        i = end;
    }
    return runs.finish();
}

unsigned char* put_combining(unsigned char* out, const screen_line* line)
{
    const screen_cell* cells = line->cells;
    int32_t cols = line->cols;
    // A line without a combining area, as most are, has no chains to look at.
    if (line->size == cols) {
        run_writer writer(out);
        writer.put(short_item{0, 1}, cols);
        return writer.finish();
    }
    if (unsigned char* end = put_short_chains(out, cells, cols))
        return end;
    run_gatherer<chain_item> runs(out);
    chain_item chain;
    for (int32_t i = 0; i < cols;) {
        const screen_cell* cc = screen_cell_next_combining(&cells[i]);
        int32_t end = i + 1;
        chain.length = 0;
        if (!cc) {
            while (end < cols && cells[end].cc_next == 0)
                ++end;
        }
        for (; cc; cc = screen_cell_next_combining(cc))
            chain.append(encode_char(cc->chr, 0));
        chain.append(short_item{0, 1});
        runs.push(chain, end - i);
        i = end;
    }
    return runs.finish();
}

}  // namespace

// Aligned to a cache line: the character and attribute loops inlined here run
// some 8% slower on plain text when the code before them in the file moves
// them off it (the machine code the same).
__attribute__((aligned(64))) const unsigned char* screen_line_compress_scratch(const screen_line* line,
                                                                               size_t* length)
{
    // Lines are compressed one by one as they scroll off, so the working
    // storage stays with the thread.
    thread_local std::vector<unsigned char> buffer;
    size_t bound = line_bound(line);
    if (buffer.size() < bound)
        buffer.resize(bound);
    unsigned char* out = buffer.data();
    out = put_number(out, static_cast<uint32_t>(line->cols));
    out = put_number(out, line->line_attr);
    out = put_chars(out, line->cells, line->cols);
    out = put_attrs(out, line->cells, line->cols);
    out = put_combining(out, line);

    *length = static_cast<size_t>(out - buffer.data());
    ENGINE_ASSERT("TERMINAL", *length <= bound);
    return buffer.data();
}

unsigned char* screen_line_compress(const screen_line* line, size_t* length)
{
    size_t used = 0;
    const unsigned char* packed = screen_line_compress_scratch(line, &used);
    auto* result = static_cast<unsigned char*>(checked_alloc(used, 1));
    std::memcpy(result, packed, used);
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
