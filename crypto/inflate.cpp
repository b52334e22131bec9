// Inflate as a resumable state machine over a 32-bit bit buffer.
//
// Huffman tables are two-level: a first level indexed by up to 9 bits and
// sub-tables for longer codes. A table is refused when its code lengths are
// over-subscribed; a code that an incomplete table does not define is
// refused when it is met.
#include "crypto/inflate.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/misc.h"

namespace {

// A power of two, so positions wrap with a mask. It equals the longest distance the tables can
// give, 24577 + 8191.
constexpr int window_size = 32768;

// Each state is a point where input may run out between packets. A dynamic block goes from its
// tree header through the code lengths to st_in_block; a match then passes through length extra,
// distance symbol and distance extra and returns there. st_corrupt has no way out.
enum inflate_state : int {
    st_header = 0,
    st_between_blocks,
    st_tree_header,
    st_code_length_lengths,
    st_code_lengths,
    st_repeat,
    st_in_block,
    st_length_extra,
    st_distance_symbol,
    st_distance_extra,
    st_stored_length,
    st_stored_complement,
    st_stored_data,
    st_corrupt,
};

// Three kinds of entry share this record: a symbol, a link to a sub-table (symbol -1, sub_bits
// above 0) and a hole that no code reaches (symbol -1, sub_bits 0).
struct huffman_entry {
    int16_t symbol;   // -1 for none
    uint8_t bits;     // bits this entry consumes
    uint8_t sub_bits; // index width of the sub-table, 0 when there is none
    uint32_t sub;     // offset of the sub-table within the table
};

// The first 1 << first_bits entries are the first level; the sub-tables follow in the same vector,
// found by offset.
struct huffman_table {
    int first_bits = 0;
    std::vector<huffman_entry> entries;
};

// Huffman codes arrive with their top bit first, while the bit buffer is read from its low end, so
// table indexes use the mirrored code: 110 of length 3 becomes 011.
uint32_t reverse_bits(uint32_t code, int n)
{
    uint32_t r = 0;
    for (int i = 0; i < n; i++)
        r |= ((code >> i) & 1) << (n - 1 - i);
    return r;
}

// False when the lengths are over-subscribed.
bool huffman_table_from_lengths(huffman_table* t, const unsigned char* lengths, int count)
{
    // Indexed by code length, so lengths must lie in 0 to 15. The callers keep to this: 3-bit
    // fields, symbols below 16 and the fixed lengths.
    int counts[16] = {};
    int longest = 0;
    for (int i = 0; i < count; i++) {
        counts[lengths[i]]++;
        if (lengths[i] > longest)
            longest = lengths[i];
    }
    // Length 0 marks an unused symbol, which takes no code space; left in, it would also shift the
    // first codes computed below.
    counts[0] = 0;
    // `left` counts the codes still free at each length. Two codes of length 1 bring it to 0, and
    // a third to -1, which is refused. A remainder above 0 is accepted and leaves holes in the
    // table.
    int left = 1;
    for (int len = 1; len <= 15; len++) {
        left = (left << 1) - counts[len];
        if (left < 0)
            return false;
    }
    uint32_t next[16] = {};
    uint32_t code = 0;
    // Finds the first code of each length. For lengths 2, 1, 3, 3 the first codes are 0 for length
    // 1, 10 for length 2 and 110 for length 3; symbols of equal length then take consecutive codes
    // in symbol order.
    for (int len = 1; len <= 15; len++) {
        code = (code + counts[len - 1]) << 1;
        next[len] = code;
    }
    // Up to 8 bits, one level covers the longest code. With no codes at all the table still gets
    // one index bit, and both its entries are holes.
    t->first_bits = longest <= 8 ? (longest ? longest : 1) : 9;
    int fb = t->first_bits;
    t->entries.assign(size_t(1) << fb, huffman_entry{-1, 0, 0, 0});

    std::vector<uint32_t> codes(count);
    for (int i = 0; i < count; i++) {
        if (lengths[i])
            codes[i] = reverse_bits(next[lengths[i]]++, lengths[i]);
    }
    // Sub-table widths: the longest code under each first-level prefix.
    std::vector<int> sub_width(size_t(1) << fb, 0);
    for (int i = 0; i < count; i++) {
        if (lengths[i] > fb) {
            uint32_t prefix = codes[i] & ((1u << fb) - 1);
            if (lengths[i] - fb > sub_width[prefix])
                sub_width[prefix] = lengths[i] - fb;
        }
    }
    for (uint32_t prefix = 0; prefix < (1u << fb); prefix++) {
        if (!sub_width[prefix])
            continue;
        // `e` refers into the vector that the resize below may move, so its fields are filled in
        // first, and `sub` is the size before that growth.
        huffman_entry& e = t->entries[prefix];
        e.bits = static_cast<uint8_t>(fb);
        e.sub_bits = static_cast<uint8_t>(sub_width[prefix]);
        e.sub = static_cast<uint32_t>(t->entries.size());
        t->entries.resize(t->entries.size() + (size_t(1) << sub_width[prefix]), huffman_entry{-1, 0, 0, 0});
    }
    for (int i = 0; i < count; i++) {
        int len = lengths[i];
        if (!len)
            continue;
        if (len <= fb) {
            // A short code owns each index whose low bits equal it. With a 3-bit first level, the
            // mirrored code 01 of length 2 fills indexes 1 and 5, so the bits after the code don't
            // matter.
            for (uint32_t idx = codes[i]; idx < (1u << fb); idx += 1u << len)
                t->entries[idx] = huffman_entry{static_cast<int16_t>(i), static_cast<uint8_t>(len), 0, 0};
        } else {
            const huffman_entry link = t->entries[codes[i] & ((1u << fb) - 1)];
            int sub_len = len - fb;
            // The same filling inside the sub-table, indexed by the bits after the prefix. The
            // entry records only those remaining bits; the decoders add the first-level width.
            for (uint32_t idx = codes[i] >> fb; idx < (1u << link.sub_bits); idx += 1u << sub_len)
                t->entries[link.sub + idx] =
                    huffman_entry{static_cast<int16_t>(i), static_cast<uint8_t>(sub_len), 0, 0};
        }
    }
    return true;
}

enum decode_result { decode_ok, decode_more, decode_invalid };

// The whole position in the stream, kept between packets. `literals` and `distances` point at
// tables within this same object, so it must not be copied or moved during a block.
struct zlib_decompressor {
    huffman_table fixed_literals, fixed_distances;
    huffman_table dynamic_literals, dynamic_distances, code_lengths;
    const huffman_table* literals = nullptr;
    const huffman_table* distances = nullptr;
    int state = st_header;
    // Carries the table row from a length or distance symbol to the state that reads its extra
    // bits.
    int symbol = 0;
    int literal_count = 0, distance_count = 0, length_code_count = 0, lengths_read = 0;
    int repeat_bits = 0, repeat_base = 0, repeat_value = 0;
    int match_length = 0;
    int stored_remaining = 0;
    // The first 19 hold the lengths of the code-length code; from index 19 come the literal
    // lengths with the distance lengths right behind, at most 286 + 30.
    unsigned char lengths[19 + 288 + 32] = {};
    // The next bit of the stream is the lowest. Bits at and above `nbits` must be zero, because
    // new bytes are ORed in there.
    uint32_t bits = 0;
    int nbits = 0;
    unsigned char window[window_size] = {};
    int window_position = 0;
    size_t produced = 0;  // bytes ever written, up to the window size
    // Belongs to this object only while a packet is being decoded; it is handed over or freed at
    // the end of the call.
    unsigned char* out = nullptr;
    size_t out_length = 0, out_capacity = 0;
    size_t limit = inflate_output_limit;
};

// Looks up the buffer even when it holds fewer bits than the index, the missing ones reading as
// zero. An entry is trusted only if the bits it consumes are really there; otherwise nothing is
// taken and the caller retries with more input.
decode_result huffman_decode(zlib_decompressor* z, const huffman_table* t, int* symbol)
{
    int fb = t->first_bits;
    const huffman_entry* e = &t->entries[z->bits & ((1u << fb) - 1)];
    if (e->sub_bits) {
        if (z->nbits < fb)
            return decode_more;
        const huffman_entry* s = &t->entries[e->sub + ((z->bits >> fb) & ((1u << e->sub_bits) - 1))];
        // A hole proves a bad code only when the index was made wholly of real bits. With fewer,
        // the zero padding may have led here, so more input is asked for.
        if (s->symbol < 0)
            return z->nbits - fb < e->sub_bits ? decode_more : decode_invalid;
        if (z->nbits < fb + s->bits)
            return decode_more;
        z->bits >>= fb + s->bits;
        z->nbits -= fb + s->bits;
        *symbol = s->symbol;
        return decode_ok;
    }
    if (e->symbol < 0)
        return z->nbits < fb ? decode_more : decode_invalid;
    if (z->nbits < e->bits)
        return decode_more;
    z->bits >>= e->bits;
    z->nbits -= e->bits;
    *symbol = e->symbol;
    return decode_ok;
}

// The caller must have checked that `n` bits are held. With n = 0 it returns 0 and takes nothing,
// which symbols without extra bits rely on.
uint32_t take(zlib_decompressor* z, int n)
{
    uint32_t v = z->bits & ((uint32_t(1) << n) - 1);
    z->bits = n == 32 ? 0 : z->bits >> n;
    z->nbits -= n;
    return v;
}

// Room for `count` more bytes of output; false when the call's output
// bound would be passed.
bool reserve_output(zlib_decompressor* z, size_t count)
{
    // `out_length` never passes `limit`, so this subtraction cannot wrap, whereas adding `count`
    // first could.
    if (count > z->limit - z->out_length)
        return false;
    if (z->out_length + count > z->out_capacity) {
        // Growing by half plus 512 keeps reallocations few: 256 becomes 896. A larger request gets
        // exactly the size it needs.
        size_t capacity = z->out_capacity + z->out_capacity / 2 + 512;
        if (capacity < z->out_length + count)
            capacity = z->out_length + count;
        z->out_capacity = capacity;
        z->out = static_cast<unsigned char*>(checked_realloc(z->out, z->out_capacity, 1));
    }
    return true;
}

// False when the call's output bound is reached.
bool inflate_output_byte(zlib_decompressor* z, unsigned char byte)
{
    if (!reserve_output(z, 1))
        return false;
    z->out[z->out_length++] = byte;
    return true;
}

// The output of this call is the newest history; the window holds what
// came before it and takes this call's output in when the call ends.
bool reaches_before_first_byte(const zlib_decompressor* z, size_t distance)
{
    // With 100 bytes of earlier history and 20 written in this call, distance 120 is the very
    // first byte and 121 is refused. Capping `produced` loses nothing, as no distance exceeds the
    // window.
    return distance > z->produced + z->out_length;
}

unsigned char history_byte(const zlib_decompressor* z, size_t distance)
{
    // The window does not yet contain this call's output, so distances are split here: with 10
    // bytes written, distance 15 lies 5 bytes before the window position.
    if (distance <= z->out_length)
        return z->out[z->out_length - distance];
    return z->window[(z->window_position - int(distance - z->out_length)) & (window_size - 1)];
}

// Appends `length` bytes that start `distance` back (the caller has made
// room and checked the distance).
void copy_match(zlib_decompressor* z, size_t distance, size_t length)
{
    unsigned char* out = z->out + z->out_length;
    if (distance > z->out_length) {
        // The source starts in the window but may run on into this call's output. As `out_length`
        // grows with each byte, history_byte switches from one to the other by itself.
        for (size_t i = 0; i < length; i++, z->out_length++)
            z->out[z->out_length] = history_byte(z, distance);
        return;
    }
    const unsigned char* from = out - distance;
    // Source and target do not overlap when the distance is at least the length, so memcpy is
    // allowed.
    if (distance >= length) {
        std::memcpy(out, from, length);
    } else {
        // Must go forward byte by byte: distance 1 with length 5 writes the last byte five more
        // times, each copy reading the one before.
        for (size_t i = 0; i < length; i++)
            out[i] = from[i];  // overlapping: repeats the latest bytes
    }
    z->out_length += length;
}

void fold_output_into_window(zlib_decompressor* z)
{
    const unsigned char* p = z->out;
    size_t n = z->out_length;
    // Only the last 32,768 bytes can be referred to later, so older output is skipped and the
    // position moves on as if it had been written.
    if (n > size_t(window_size)) {
        z->window_position = (z->window_position + int(n - window_size)) & (window_size - 1);
        p += n - window_size;
        n = window_size;
    }
    // Two copies handle the wrap: at position 32000 with 1,000 bytes, 768 go to the end and 232 to
    // the start, and the new position is 232.
    size_t first = std::min(n, size_t(window_size - z->window_position));
    std::memcpy(z->window + z->window_position, p, first);
    std::memcpy(z->window, p + first, n - first);
    z->window_position = (z->window_position + int(n)) & (window_size - 1);
    z->produced = std::min(size_t(window_size), z->produced + z->out_length);
}

// Row = symbol - 257, and the match length is the base plus the extra bits. Symbol 266 is row 9,
// base 13 with one extra bit, so 13 or 14.
const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 10 has base 33 and 4 extra bits, so it covers 33
// to 48.
const uint16_t distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which the 3-bit lengths arrive; a header that sends fewer than 19 leaves the
// symbols at the end of this list at length 0.
const uint8_t code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Serves fixed and dynamic blocks alike: the fixed tables are only unlinked, while the dynamic
// ones are emptied.
void end_block(zlib_decompressor* z)
{
    z->literals = z->distances = nullptr;
    z->dynamic_literals.entries.clear();
    z->dynamic_distances.entries.clear();
    z->state = st_between_blocks;
}

// After step_need_input the same state runs again once there are more bits, so a step must not
// take bits before it can record what it took.
enum step_result { step_continue, step_need_input, step_corrupt };

// The symbols of RFC 1951: the code-length repeats and the end of a block.
enum : int {
    CODE_LENGTH_REPEAT_PREVIOUS = 16,  // the previous length 3 to 6 times
    CODE_LENGTH_REPEAT_ZERO = 17,      // zero 3 to 10 times
    CODE_LENGTH_REPEAT_ZERO_LONG = 18, // zero 11 to 138 times
    END_OF_BLOCK = 256,
    LAST_LENGTH_SYMBOL = 285,
};

// One symbol of the table: step_continue when it was decoded.
step_result decode_symbol(zlib_decompressor* z, const huffman_table* t, int* sym)
{
    decode_result r = huffman_decode(z, t, sym);
    if (r == decode_more)
        return step_need_input;
    if (r == decode_invalid)
        return step_corrupt;
    return step_continue;
}

step_result read_zlib_header(zlib_decompressor* z)
{
    if (z->nbits < 16)
        return step_need_input;
    unsigned cmf = z->bits & 0xFF, flg = (z->bits >> 8) & 0xFF;
    // Requires method 8, a window of at most 32 KB, no preset dictionary and the header check. The
    // bytes 0x78 0x9C pass: 120 * 256 + 156 = 30876 = 31 * 996.
    if ((cmf & 0x0F) != 8 || (cmf & 0x80) || (flg & 0x20) || (cmf * 256 + flg) % 31 != 0)
        return step_corrupt;
    take(z, 16);
    z->state = st_between_blocks;
    return step_continue;
}

step_result start_block(zlib_decompressor* z)
{
    if (z->nbits < 3)
        return step_need_input;
    take(z, 1);  // the final-block flag: the stream never ends
    switch (take(z, 2)) {
    case 0:
        // Stored data starts on a byte boundary. The buffer is filled by whole bytes, so the
        // remainder is what is left of the current one: with 21 bits held, 5 are dropped.
        take(z, z->nbits % 8);
        z->state = st_stored_length;
        break;
    case 1:
        z->literals = &z->fixed_literals;
        z->distances = &z->fixed_distances;
        z->state = st_in_block;
        break;
    case 2:
        z->state = st_tree_header;
        break;
    default:
        return step_corrupt;  // reserved block type
    }
    return step_continue;
}

step_result read_tree_header(zlib_decompressor* z)
{
    if (z->nbits < 14)
        return step_need_input;
    z->literal_count = take(z, 5) + 257;
    z->distance_count = take(z, 5) + 1;
    z->length_code_count = take(z, 4) + 4;
    // The 5-bit fields can reach 288 and 32, but only 286 and 30 are accepted.
    if (z->literal_count > 286 || z->distance_count > 30)
        return step_corrupt;
    // Clears what an earlier block left, since the next state writes only the entries that the
    // header sends.
    std::memset(z->lengths, 0, 19);
    z->lengths_read = 0;
    z->state = st_code_length_lengths;
    return step_continue;
}

step_result read_code_length_lengths(zlib_decompressor* z)
{
    // `lengths_read` lives in the object, so the loop picks up where it stopped if the packet ends
    // between two lengths.
    while (z->lengths_read < z->length_code_count) {
        if (z->nbits < 3)
            return step_need_input;
        z->lengths[code_length_order[z->lengths_read++]] = static_cast<unsigned char>(take(z, 3));
    }
    if (!huffman_table_from_lengths(&z->code_lengths, z->lengths, 19))
        return step_corrupt;
    z->lengths_read = 0;
    z->state = st_code_lengths;
    return step_continue;
}

step_result read_code_lengths(zlib_decompressor* z)
{
    int sym;
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second.
    int total = z->literal_count + z->distance_count;
    unsigned char* lens = z->lengths + 19;
    while (z->lengths_read < total) {
        if (step_result r = decode_symbol(z, &z->code_lengths, &sym); r != step_continue)
            return r;
        if (sym < CODE_LENGTH_REPEAT_PREVIOUS) {
            lens[z->lengths_read++] = static_cast<unsigned char>(sym);
            continue;
        }
        if (sym == CODE_LENGTH_REPEAT_PREVIOUS) {
            if (z->lengths_read == 0)
                return step_corrupt;  // nothing to repeat
            // The count of a repeat is base plus extra bits, here 3 to 6. The values are kept in
            // the object because those bits may come only with the next packet.
            z->repeat_value = lens[z->lengths_read - 1];
            z->repeat_bits = 2;
            z->repeat_base = 3;
        } else if (sym == CODE_LENGTH_REPEAT_ZERO) {
            z->repeat_value = 0;
            z->repeat_bits = 3;
            z->repeat_base = 3;
        } else {
            z->repeat_value = 0;
            z->repeat_bits = 7;
            z->repeat_base = 11;
        }
        // The repeat symbol is already consumed, so its extra bits need a state of their own;
        // decoding it again would read the wrong bits.
        z->state = st_repeat;
        return step_continue;
    }
    // The index is within the literal lengths, because at least 257 of them are read.
    if (lens[END_OF_BLOCK] == 0)
        return step_corrupt;  // a block that cannot end
    if (!huffman_table_from_lengths(&z->dynamic_literals, lens, z->literal_count) ||
        !huffman_table_from_lengths(&z->dynamic_distances, lens + z->literal_count, z->distance_count))
        return step_corrupt;
    z->code_lengths.entries.clear();
    z->literals = &z->dynamic_literals;
    z->distances = &z->dynamic_distances;
    z->state = st_in_block;
    return step_continue;
}

step_result repeat_code_length(zlib_decompressor* z)
{
    if (z->nbits < z->repeat_bits)
        return step_need_input;
    int count = z->repeat_base + static_cast<int>(take(z, z->repeat_bits));
    int total = z->literal_count + z->distance_count;
    // A repeat must end within the announced total, which also keeps the memset inside `lengths`:
    // at 310 of 316, a run of 11 is refused.
    if (z->lengths_read + count > total)
        return step_corrupt;
    std::memset(z->lengths + 19 + z->lengths_read, z->repeat_value, count);
    z->lengths_read += count;
    // Goes back even when the total is reached; that state then finds nothing left to read and
    // builds the tables.
    z->state = st_code_lengths;
    return step_continue;
}

step_result decode_literal_or_length(zlib_decompressor* z)
{
    int sym;
    if (step_result r = decode_symbol(z, z->literals, &sym); r != step_continue)
        return r;
    if (sym < END_OF_BLOCK) {
        if (!inflate_output_byte(z, static_cast<unsigned char>(sym)))
            return step_corrupt;
    } else if (sym == END_OF_BLOCK) {
        end_block(z);
    } else if (sym <= LAST_LENGTH_SYMBOL) {
        // Stores the row in the length tables, so 257 becomes 0 and 285 becomes 28.
        z->symbol = sym - (END_OF_BLOCK + 1);
        z->state = st_length_extra;
    } else {
        return step_corrupt;  // 286 and 287 are not lengths
    }
    return step_continue;
}

step_result read_length_extra(zlib_decompressor* z)
{
    if (z->nbits < length_extra[z->symbol])
        return step_need_input;
    z->match_length = length_base[z->symbol] + static_cast<int>(take(z, length_extra[z->symbol]));
    z->state = st_distance_symbol;
    return step_continue;
}

step_result decode_distance(zlib_decompressor* z)
{
    int sym;
    if (step_result r = decode_symbol(z, z->distances, &sym); r != step_continue)
        return r;
    // The fixed distance table defines 32 codes, so symbols beyond the base table can be decoded
    // and must be stopped before they index it.
    if (sym >= static_cast<int>(std::size(distance_base)))
        return step_corrupt;  // 30 and 31 are not distances
    z->symbol = sym;
    z->state = st_distance_extra;
    return step_continue;
}

step_result copy_distance_match(zlib_decompressor* z)
{
    // The check comes before any bits are taken, so a retry with the next packet starts from the
    // same symbol.
    if (z->nbits < distance_extra[z->symbol])
        return step_need_input;
    int distance = distance_base[z->symbol] + static_cast<int>(take(z, distance_extra[z->symbol]));
    if (reaches_before_first_byte(z, distance))
        return step_corrupt;
    // The distance stays fixed while the output grows by one byte each time, so a match longer
    // than its distance repeats its own output.
    for (int i = 0; i < z->match_length; i++) {
        if (!inflate_output_byte(z, history_byte(z, distance)))
            return step_corrupt;
    }
    z->state = st_in_block;
    return step_continue;
}

step_result read_stored_length(zlib_decompressor* z)
{
    if (z->nbits < 16)
        return step_need_input;
    z->stored_remaining = static_cast<int>(take(z, 16));
    z->state = st_stored_complement;
    return step_continue;
}

step_result check_stored_complement(zlib_decompressor* z)
{
    if (z->nbits < 16)
        return step_need_input;
    // The second field must be the bitwise complement of the first: length 5 has to be followed by
    // 0xFFFA.
    if (take(z, 16) != (static_cast<uint32_t>(z->stored_remaining) ^ 0xFFFF))
        return step_corrupt;
    // An empty stored block is valid and goes straight to the next block header, as the data state
    // would count down from 0.
    z->state = z->stored_remaining ? st_stored_data : st_between_blocks;
    return step_continue;
}

// Takes its byte through the bit buffer, because input bytes may already have been loaded there
// when the block header was read.
step_result copy_stored_byte(zlib_decompressor* z)
{
    if (z->nbits < 8)
        return step_need_input;
    if (!inflate_output_byte(z, static_cast<unsigned char>(take(z, 8))))
        return step_corrupt;
    if (--z->stored_remaining == 0)
        z->state = st_between_blocks;
    return step_continue;
}

step_result inflate_step(zlib_decompressor* z)
{
    switch (z->state) {
    case st_header: return read_zlib_header(z);
    case st_between_blocks: return start_block(z);
    case st_tree_header: return read_tree_header(z);
    case st_code_length_lengths: return read_code_length_lengths(z);
    case st_code_lengths: return read_code_lengths(z);
    case st_repeat: return repeat_code_length(z);
    case st_in_block: return decode_literal_or_length(z);
    case st_length_extra: return read_length_extra(z);
    case st_distance_symbol: return decode_distance(z);
    case st_distance_extra: return copy_distance_match(z);
    case st_stored_length: return read_stored_length(z);
    case st_stored_complement: return check_stored_complement(z);
    case st_stored_data: return copy_stored_byte(z);
    default: return step_corrupt;
    }
}

// Decodes into the state machine's position as much as it can at once:
// literals and whole matches (symbol, extra bits, distance code and its
// extra bits) while the input holds bits enough for the longest of them,
// without stopping between states. It hands over to the state machine, at
// exactly the point where it stopped, when the block ends, the input runs
// short, or a symbol needs the careful path (an invalid code, a length or
// distance code that does not exist, a distance before the first byte, the
// output bound): the state machine then decodes or refuses that symbol.
int fast_decode(const huffman_table* t, uint64_t bits, int* consumed)
{
    // Does not compare against the number of bits held, so it may be called only with enough for
    // the longest code. A negative result means no code matches, and `consumed` is then of no use.
    int fb = t->first_bits;
    const huffman_entry* e = &t->entries[bits & ((1u << fb) - 1)];
    if (e->sub_bits) {
        e = &t->entries[e->sub + ((bits >> fb) & ((1u << e->sub_bits) - 1))];
        *consumed = fb + e->bits;
    } else {
        *consumed = e->bits;
    }
    return e->symbol;
}

// The longest literal/length code, its extra bits, the longest distance code and its extra bits:
// 48 in all.
constexpr int longest_match_bits = 15 + 5 + 15 + 13;

void inflate_fast(zlib_decompressor* z, const unsigned char* data, size_t length, size_t* used)
{
    uint64_t bits = z->bits;
    int nbits = z->nbits;
    size_t at = *used;
    const size_t start = at;
    for (;;) {
        // A whole byte must fit above the held bits: at 56 it just fills the 64-bit buffer.
        while (nbits <= 56 && at < length) {
            bits |= uint64_t(data[at++]) << nbits;
            nbits += 8;
        }
        // With 48 bits present a whole match can be decoded without further checks. The last few
        // bytes of a packet therefore go through the state machine.
        if (nbits < longest_match_bits)
            break;
        // Kept so that a symbol given up halfway can be put back whole; the state machine must
        // meet it from its first bit.
        const uint64_t symbol_bits = bits;
        const int symbol_nbits = nbits;
        int consumed;
        int sym = fast_decode(z->literals, bits, &consumed);
        // Nothing has been consumed yet, so unlike the later exits this one has nothing to
        // restore.
        if (sym < 0)
            break;
        bits >>= consumed;
        nbits -= consumed;
        if (sym < 256) {
            if (!reserve_output(z, 1)) {
                bits = symbol_bits, nbits = symbol_nbits;
                break;
            }
            z->out[z->out_length++] = static_cast<unsigned char>(sym);
            continue;
        }
        if (sym == 256) {
            // The end symbol stays consumed; end_block moves on to the next block header.
            end_block(z);
            break;
        }
        if (sym > 285) {
            bits = symbol_bits, nbits = symbol_nbits;
            break;
        }
        int row = sym - 257;
        size_t match = length_base[row] + (bits & ((uint64_t(1) << length_extra[row]) - 1));
        bits >>= length_extra[row];
        nbits -= length_extra[row];
        int dsym = fast_decode(z->distances, bits, &consumed);
        if (dsym < 0 || dsym >= 30) {
            bits = symbol_bits, nbits = symbol_nbits;
            break;
        }
        bits >>= consumed;
        nbits -= consumed;
        size_t distance = distance_base[dsym] + (bits & ((uint64_t(1) << distance_extra[dsym]) - 1));
        bits >>= distance_extra[dsym];
        nbits -= distance_extra[dsym];
        // Both checks come before any byte is written, so a refused match leaves no partial output
        // here. copy_match relies on them.
        if (reaches_before_first_byte(z, distance) || !reserve_output(z, match)) {
            bits = symbol_bits, nbits = symbol_nbits;
            break;
        }
        copy_match(z, distance, match);
    }
    // Whole bytes read here but not used go back to the input, so that the
    // state machine's 32-bit buffer holds what is left.
    while (nbits >= 8 && at > start) {
        // The bytes read last sit at the top of the buffer, so dropping 8 bits undoes one read: of
        // 45 bits left, up to five bytes go back and 5 bits stay. Bytes held before the call
        // cannot be returned, hence the test against `start`.
        at--;
        nbits -= 8;
    }
    // The mask clears the bits of the returned bytes, which will be ORed in again when they are
    // read a second time.
    z->bits = static_cast<uint32_t>(bits & ((uint64_t(1) << nbits) - 1));
    z->nbits = nbits;
    *used = at;
}

} // namespace

void* zlib_decompressor_new()
{
    auto* z = new zlib_decompressor;
    unsigned char lengths[288];
    // The fixed code: 8 bits for symbols 0 to 143, 9 up to 255, 7 up to 279 and 8 for the rest.
    // Symbols 286 and 287 are included because the other codes depend on their being counted.
    for (int i = 0; i < 288; i++)
        lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    huffman_table_from_lengths(&z->fixed_literals, lengths, 288);
    std::memset(lengths, 5, 32);
    huffman_table_from_lengths(&z->fixed_distances, lengths, 32);
    return z;
}

void zlib_decompressor_free(void* ctx)
{
    auto* z = static_cast<zlib_decompressor*>(ctx);
    if (!z)
        return;
    // The window holds up to 32 KB of earlier decompressed data.
    memory_wipe(z->window, sizeof z->window);
    delete z;
}

void zlib_decompressor_set_limit(void* ctx, size_t limit)
{
    // Applies to each packet on its own, since the output count restarts at 0 with every call.
    static_cast<zlib_decompressor*>(ctx)->limit = limit;
}

// Returns 1 with a buffer that the caller then owns, non-null even if the packet gave no bytes, or
// 0 with null and zero.
int zlib_decompress_packet(void* ctx, const unsigned char* data, size_t length, unsigned char** out,
                           size_t* out_length)
{
    auto* z = static_cast<zlib_decompressor*>(ctx);
    *out = nullptr;
    *out_length = 0;
    // Corruption is permanent: once output has been dropped, later packets could refer to history
    // that is missing.
    if (z->state == st_corrupt)
        return 0;
    z->out_capacity = 256;
    z->out = static_cast<unsigned char*>(checked_alloc(z->out_capacity, 1));
    z->out_length = 0;
    size_t used = 0;
    for (;;) {
        // The fast decoder runs first on each turn inside a block; what it declines is handled by
        // one step of the state machine below, after which it tries again.
        if (z->state == st_in_block)
            inflate_fast(z, data, length, &used);
        // Tops the buffer up to between 24 and 31 bits, enough for the largest single request of
        // 16 and never past 32.
        while (z->nbits < 24 && used < length) {
            z->bits |= uint32_t(data[used++]) << z->nbits;
            z->nbits += 8;
        }
        // Stored data straight from the input once the bit buffer is empty.
        if (z->state == st_stored_data && z->nbits == 0) {
            size_t n = length - used;
            if (n > size_t(z->stored_remaining))
                n = z->stored_remaining;
            size_t k = std::min(n, z->limit - z->out_length);
            reserve_output(z, k);
            std::memcpy(z->out + z->out_length, data + used, k);
            z->out_length += k;
            used += k;
            z->stored_remaining -= static_cast<int>(k);
            if (k < n) {
                z->state = st_corrupt;
            } else if (z->stored_remaining == 0) {
                z->state = st_between_blocks;
                continue;
            } else {
                break;
            }
        }
        if (z->state == st_corrupt)
            break;
        step_result r = inflate_step(z);
        if (r == step_corrupt) {
            z->state = st_corrupt;
            break;
        }
        if (r == step_need_input) {
            // Running out of input is the normal end of a packet: the state and the unused bits
            // wait for the next call.
            if (used >= length)
                break;
            if (z->nbits >= 24) {  // no state needs that many bits
                z->state = st_corrupt;
                break;
            }
        }
    }
    if (z->state == st_corrupt) {
        // Partial output is not handed out, and it is wiped because it is decompressed data.
        memory_wipe(z->out, z->out_capacity);
        checked_free(z->out);
        z->out = nullptr;
        z->out_length = z->out_capacity = 0;
        return 0;
    }
    // Must come before the buffer is given away, as the next packet may refer back to these bytes.
    fold_output_into_window(z);
    *out = z->out;
    *out_length = z->out_length;
    // Forgets the buffer without freeing it, since the caller now holds it.
    z->out = nullptr;
    z->out_length = z->out_capacity = 0;
    return 1;
}
