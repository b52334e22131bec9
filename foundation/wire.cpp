/*
 * Reads and writes binary data made of fixed-width integers, length-prefixed strings and big
 * integers. Reads go through take and writes through reserve, which check the bounds and yield
 * nothing once an error has been noted. A caller can therefore make a run of calls and test for
 * failure once at the end, for reading with expect_end. The reader hands out views into its input,
 * which must outlive them. The writer owns its buffer and wipes the contents before freeing it.
 */
#include "foundation/wire.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/misc.h"

const char* wire_error_text(wire_error error)
{
    switch (error) {
    case wire_error::none:
        return "no error";
    case wire_error::truncated:
        return "truncated data";
    case wire_error::too_long:
        return "length out of range";
    case wire_error::bad_value:
        return "invalid value";
    case wire_error::trailing:
        return "unexpected data at the end";
    }
    // Reached only by a value that is none of the enumerators.
    return "invalid data";
}

// ---- reading ---------------------------------------------------------------

void wire_reader::fail(wire_error error)
{
    // The first error is kept, since later ones are mostly its consequences.
    if (error_ == wire_error::none)
        error_ = error;
}

const unsigned char* wire_reader::take(size_t count)
{
    if (failed())
        return nullptr;
    // Subtracting keeps the test exact for a huge `count`, where position_ + count could wrap. A
    // failed take does not move the position.
    if (count > data_.size() - position_) {
        fail(wire_error::truncated);
        return nullptr;
    }
    const unsigned char* at = data_.data() + position_;
    position_ += count;
    return at;
}

uint8_t wire_reader::get_u8()
{
    const unsigned char* p = take(1);
    // A failed read gives 0, which looks like a real value; only the error state tells them apart.
    return p ? p[0] : 0;
}

uint16_t wire_reader::get_u16()
{
    const unsigned char* p = take(2);
    return p ? wire_load_u16(p) : 0;
}

uint32_t wire_reader::get_u32()
{
    const unsigned char* p = take(4);
    return p ? wire_load_u32(p) : 0;
}

uint64_t wire_reader::get_u64()
{
    const unsigned char* p = take(8);
    // The high half comes first.
    return p ? (uint64_t{wire_load_u32(p)} << 32) | wire_load_u32(p + 4) : 0;
}

bool wire_reader::get_bool()
{
    return get_u8() != 0;
}

wire_bytes wire_reader::get_bytes(size_t count)
{
    const unsigned char* p = take(count);
    return p ? wire_bytes(p, count) : wire_bytes();
}

wire_bytes wire_reader::get_rest()
{
    return get_bytes(remaining());
}

void wire_reader::skip(size_t count)
{
    take(count);
}

namespace {

// Reads a string whose length the caller has just read.
wire_bytes checked_string(wire_reader& r, size_t length, size_t max_length)
{
    if (r.failed())
        return {};
    // The limit is tested before the data is touched, so an excessive length is reported as
    // too_long even when the data is short as well.
    if (length > max_length) {
        r.fail(wire_error::too_long);
        return {};
    }
    return r.get_bytes(length);
}

}  // namespace

wire_bytes wire_reader::get_string(size_t max_length)
{
    uint32_t length = get_u32();
    return checked_string(*this, length, max_length);
}

wire_bytes wire_reader::get_string16(size_t max_length)
{
    uint16_t length = get_u16();
    return checked_string(*this, length, max_length);
}

wire_bytes wire_reader::get_string8(size_t max_length)
{
    uint8_t length = get_u8();
    return checked_string(*this, length, max_length);
}

std::string_view wire_reader::get_text(size_t max_length)
{
    wire_bytes bytes = get_string(max_length);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

wire_bytes wire_reader::get_mpint(uint32_t max_bits)
{
    // The encoding may carry one zero byte before a top bit, so the string
    // itself can be a byte longer than the magnitude.
    size_t max_bytes = (size_t{max_bits} + 7) / 8 + 1;
    // For 2048 bits the limit is 257 bytes. It is only a first bound; the exact bit count is
    // checked below.
    wire_bytes value = get_string(max_bytes);
    if (failed())
        return {};
    // A set top bit marks a negative number in this encoding, and those are refused.
    if (!value.empty() && (value[0] & 0x80)) {
        fail(wire_error::bad_value);
        return {};
    }
    size_t skip_zeros = 0;
    while (skip_zeros < value.size() && value[skip_zeros] == 0)
        skip_zeros++;
    value = value.subspan(skip_zeros);
    if (!value.empty()) {
        unsigned top = value[0];
        uint32_t top_bits = 0;
        while (top) {
            top_bits++;
            top >>= 1;
        }
        // Counts from the highest set bit: the bytes 01 00 make 8 + 1 = 9 bits. Zero has become an
        // empty view by now and skips this test.
        uint64_t bits = (uint64_t{value.size()} - 1) * 8 + top_bits;
        if (bits > max_bits) {
            fail(wire_error::too_long);
            return {};
        }
    }
    return value;
}

wire_bytes wire_reader::get_mpint_ssh1(uint32_t max_bits)
{
    // Here the prefix counts bits, not bytes, and is rounded up: 17 bits take 3 bytes.
    uint16_t bits = get_u16();
    if (failed())
        return {};
    if (bits > max_bits) {
        fail(wire_error::too_long);
        return {};
    }
    wire_bytes value = get_bytes((size_t{bits} + 7) / 8);
    size_t skip_zeros = 0;
    while (skip_zeros < value.size() && value[skip_zeros] == 0)
        skip_zeros++;
    return value.subspan(skip_zeros);
}

bool wire_reader::expect_end()
{
    // An earlier error is left as it is, so `trailing` means that everything before was read
    // without one.
    if (ok() && position_ != data_.size())
        fail(wire_error::trailing);
    return ok();
}

bool wire_bytes_equal(wire_bytes bytes, std::string_view text)
{
    // The test for empty text keeps memcmp from being handed a null pointer.
    return bytes.size() == text.size() && (text.empty() || std::memcmp(bytes.data(), text.data(), text.size()) == 0);
}

// ---- writing ---------------------------------------------------------------

wire_writer::~wire_writer()
{
    release();
}

// The source is left empty and usable, with its size limit unchanged and its failure state
// cleared.
wire_writer::wire_writer(wire_writer&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      max_size_(other.max_size_),
      ok_(std::exchange(other.ok_, true))
{
}

wire_writer& wire_writer::operator=(wire_writer&& other) noexcept
{
    // Without this test, assigning a writer to itself would wipe and free its own contents.
    if (this != &other) {
        release();
        buffer_ = std::exchange(other.buffer_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        max_size_ = other.max_size_;
        ok_ = std::exchange(other.ok_, true);
    }
    return *this;
}

// Bytes past size_ were never written or were wiped when they were dropped
// (shrink, clear), so wiping the first size_ bytes wipes every secret.
void wire_writer::release()
{
    if (buffer_) {
        memory_wipe(buffer_, size_);
        checked_free(buffer_);
    }
    buffer_ = nullptr;
    size_ = capacity_ = 0;
}

// Keeps the block for reuse and also lifts an earlier failure, so writing can start again.
void wire_writer::clear()
{
    if (buffer_)
        memory_wipe(buffer_, size_);
    size_ = 0;
    ok_ = true;
}

// `needed` must not exceed max_size_, or the loop would not end; both callers see to that.
// Doubling starts at 64 and stops at the limit: with a limit of 200, a need of 150 goes 64, 128,
// 200.
bool wire_writer::grow_to(size_t needed)
{
    if (needed <= capacity_)
        return true;
    size_t capacity = capacity_ ? capacity_ : 64;
    while (capacity < needed)
        capacity = capacity > max_size_ / 2 ? max_size_ : capacity * 2;
    // The old block is wiped before it is given back: it may hold a secret.
    auto* bigger = static_cast<unsigned char*>(checked_alloc(capacity, 1));
    if (size_)
        std::memcpy(bigger, buffer_, size_);
    if (buffer_) {
        memory_wipe(buffer_, size_);
        checked_free(buffer_);
    }
    buffer_ = bigger;
    capacity_ = capacity;
    return true;
}

unsigned char* wire_writer::reserve(size_t count)
{
    if (!ok_)
        return nullptr;
    // size_ never exceeds max_size_, so the subtraction cannot wrap. The failure sticks, and later
    // writes are dropped even if they would fit.
    if (count > max_size_ - size_) {
        ok_ = false;
        return nullptr;
    }
    grow_to(size_ + count);
    // Taken after growing, which may move the buffer. For the same reason the returned pointer is
    // good only until the next growth.
    unsigned char* at = buffer_ + size_;
    size_ += count;
    return at;
}

void wire_writer::prepare(size_t capacity)
{
    // Only makes room: the size stays, and asking for more than the limit is cut down to it and is
    // no failure.
    grow_to(capacity < max_size_ ? capacity : max_size_);
}

void wire_writer::shrink(size_t new_size)
{
    // A size at or above the present one changes nothing, so this cannot expose unwritten bytes.
    if (new_size < size_) {
        memory_wipe(buffer_ + new_size, size_ - new_size);
        size_ = new_size;
    }
}

void wire_writer::put_u8(uint8_t value)
{
    if (unsigned char* p = reserve(1))
        p[0] = value;
}

void wire_writer::put_u16(uint16_t value)
{
    if (unsigned char* p = reserve(2))
        wire_store_u16(p, value);
}

void wire_writer::put_u32(uint32_t value)
{
    if (unsigned char* p = reserve(4))
        wire_store_u32(p, value);
}

void wire_writer::put_u64(uint64_t value)
{
    if (unsigned char* p = reserve(8)) {
        wire_store_u32(p, static_cast<uint32_t>(value >> 32));
        wire_store_u32(p + 4, static_cast<uint32_t>(value));
    }
}

void wire_writer::put_bool(bool value)
{
    put_u8(value ? 1 : 0);
}

// The source must lie outside this writer's own buffer, because growing frees the old block before
// the copy is made.
void wire_writer::put_bytes(const void* bytes, size_t count)
{
    if (count == 0)
        return;
    if (unsigned char* p = reserve(count))
        std::memcpy(p, bytes, count);
}

void wire_writer::put_string(const void* bytes, size_t count)
{
    // A count that does not fit the prefix fails before anything is written, instead of being cut
    // short.
    if (count > UINT32_MAX) {
        ok_ = false;
        return;
    }
    put_u32(static_cast<uint32_t>(count));
    put_bytes(bytes, count);
}

void wire_writer::put_string16(const void* bytes, size_t count)
{
    if (count > UINT16_MAX) {
        ok_ = false;
        return;
    }
    put_u16(static_cast<uint16_t>(count));
    put_bytes(bytes, count);
}

void wire_writer::put_string8(const void* bytes, size_t count)
{
    if (count > UINT8_MAX) {
        ok_ = false;
        return;
    }
    put_u8(static_cast<uint8_t>(count));
    put_bytes(bytes, count);
}

void wire_writer::put_mpint(wire_bytes magnitude)
{
    size_t skip_zeros = 0;
    while (skip_zeros < magnitude.size() && magnitude[skip_zeros] == 0)
        skip_zeros++;
    magnitude = magnitude.subspan(skip_zeros);
    // A magnitude with its top bit set would read back as negative, so a zero byte goes in front:
    // 80 is written as length 2 and the bytes 00 80. Zero is written as length 0 alone.
    bool pad = !magnitude.empty() && (magnitude[0] & 0x80);
    // The bound leaves room for the extra byte, so the length below cannot wrap.
    if (magnitude.size() >= UINT32_MAX) {
        ok_ = false;
        return;
    }
    put_u32(static_cast<uint32_t>(magnitude.size() + (pad ? 1 : 0)));
    if (pad)
        put_u8(0);
    put_bytes(magnitude);
}
