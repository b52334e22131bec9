// Packet compression: the compressor's exact output in the cases that pin
// its format, round trips through our decompressor and through Python's
// zlib, zlib-made streams split at every byte, and malformed streams.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "crypto/deflate.h"
#include "crypto/inflate.h"
#include "foundation/misc.h"
#include "tests/unit/crypto/test_support.h"
#include "tests/unit/test_temp.h"

namespace {

using bytes = std::vector<unsigned char>;

// Owns one compression stream for its lifetime. The context carries the window and the unfinished
// bits from packet to packet, so the calls to packet on one object form a single stream, and the
// zlib header comes with the first of them. An object is used in place: a copy would free the same
// context twice.
struct compressor {
    void* ctx = zlib_compressor_new();
    ~compressor() { zlib_compressor_free(ctx); }
    bytes packet(const bytes& payload)
    {
        unsigned char* out = nullptr;
        size_t length = 0;
        EXPECT_EQ(zlib_compress_packet(ctx, payload.data(), payload.size(), &out, &length), 1);
        // The packet arrives in a block the caller must release, so its bytes are copied out
        // before checked_free.
        bytes result(out, out + length);
        checked_free(out);
        return result;
    }
    // Bits already produced that do not yet fill a byte. They open the next packet, so they decide
    // at which bit its own codes start.
    int held_bits() const { return static_cast<zlib_compressor*>(ctx)->out.noutbits; }
};

// The receiving end of one stream, with the same ownership as compressor. feed appends to its
// output, so a test can gather many packets in one vector and compare the whole; a refused packet
// leaves that vector as it was.
struct decompressor {
    void* ctx = zlib_decompressor_new();
    ~decompressor() { zlib_decompressor_free(ctx); }
    // Returns false on corrupt data.
    bool feed(const bytes& data, bytes* out)
    {
        unsigned char* buffer = nullptr;
        size_t length = 0;
        int ok = zlib_decompress_packet(ctx, data.data(), data.size(), &buffer, &length);
        if (!ok) {
            // A refusal hands over no buffer, which is why this path has nothing to free.
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(length, 0u);
            return false;
        }
        out->insert(out->end(), buffer, buffer + length);
        checked_free(buffer);
        return true;
    }
};

bytes text_bytes(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

// Decodes a fixed-code deflate body from the compressor (after the zlib
// header) into its tokens, so tests can see literals and matches.
struct token {
    bool match;
    int value;     // literal byte or match length
    int distance;
    bool operator==(const token&) const = default;
};

// Reads one block from byte offset start up to its end-of-block code and ignores what follows.
// Start is 2 for a first packet, to step over the zlib header. The stream must be well formed and
// must contain the end code: nothing else ends the loop, and the table lookups rely on valid
// symbols.
std::vector<token> fixed_tokens(const bytes& stream, size_t start)
{
    // Entry i belongs to length symbol 257 + i and gives the base to which the extra bits are
    // added. Length 257 is symbol 284: base 227 plus 30 in 5 extra bits. Length 258 has symbol 285
    // to itself, with no extra bits.
    static const int lbase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int dbase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static const int dextra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    size_t pos = start * 8;
    // The three readers share pos. Deflate packs bits from the low end of each byte; plain builds
    // numbers lowest bit first, while code builds Huffman codes highest bit first. Using the wrong
    // one reads the right bits in reverse.
    auto bit = [&]() { int b = (stream[pos / 8] >> (pos % 8)) & 1; pos++; return b; };
    auto plain = [&](int n) { int v = 0; for (int i = 0; i < n; i++) v |= bit() << i; return v; };
    auto code = [&](int n) { int v = 0; for (int i = 0; i < n; i++) v = (v << 1) | bit(); return v; };
    std::vector<token> out;
    // The value 2 is a clear final flag in the lowest bit and block type 1, fixed codes, in the
    // two bits above it.
    EXPECT_EQ(plain(3), 2);
    for (;;) {
        // The shortest codes have 7 bits, and their values up to 0x17 are symbols 256 to 279. A
        // larger value is the start of an 8 or 9 bit code. For 'a' the first 7 bits give 0x48, one
        // more bit makes 0x91, and 0x91 - 0x30 is 0x61.
        int c = code(7), sym;
        if (c <= 0x17) sym = 256 + c;
        else {
            c = (c << 1) | bit();
            if (c >= 0x30 && c <= 0xBF) sym = c - 0x30;
            else if (c >= 0xC0 && c <= 0xC7) sym = 280 + c - 0xC0;
            else sym = 144 + (((c << 1) | bit()) - 0x190);
        }
        if (sym == 256) break;
        if (sym < 256) { out.push_back({false, sym, 0}); continue; }
        int len = lbase[sym - 257] + plain(lextra[sym - 257]);
        int d = code(5);
        out.push_back({true, len, dbase[d] + plain(dextra[d])});
    }
    return out;
}

TEST(Deflate, FirstEmptyPacketAndTheSuspendCount)
{
    compressor c;
    // After the header, the 16 visible bits are a 3-bit block header, a 7-bit end code, another
    // block header and the first 3 bits of its end code. With the 7 held bits that makes 23: two
    // empty blocks of 10 bits and the 3-bit header of a block left open.
    EXPECT_EQ(hex_from_bytes(c.packet({})), "789c0208");
    EXPECT_EQ(c.held_bits(), 7);

    // The count given before a suspended packet is exactly how much longer
    // than its payload that packet comes out, whatever bits are held.
    bytes payload = text_bytes("password filler that goes out as stored data");
    std::mt19937 rng(3);
    compressor first;
    // On a fresh stream the 7 bytes are 2 of zlib header, 1 for the block header padded to a byte,
    // and 4 for the stored length and its complement.
    EXPECT_EQ(zlib_suspend_compression(first.ctx), 7);
    EXPECT_EQ(first.packet(payload).size(), payload.size() + 7);
    compressor d;
    d.packet(text_bytes("x"));
    // Noise of varying length and code sizes leaves varying numbers of bits held, so the promised
    // count is checked from different starting positions in a byte.
    for (int round = 0; round < 40; round++) {
        bytes noise(rng() % 50);
        for (auto& b : noise) b = static_cast<unsigned char>(rng() % 7);
        d.packet(noise);
        int held = d.held_bits();
        int extra = zlib_suspend_compression(d.ctx);
        EXPECT_EQ(d.packet(payload).size(), payload.size() + extra) << "held bits " << held;
    }
}

TEST(Deflate, MatchesAreCutAndDeferredAsDesigned)
{
    compressor c;
    bytes stream = c.packet(bytes(600, 'a'));
    // 1 + 258 + 258 + 83 = 600. Distance 1 repeats the byte just written, so one literal is enough
    // to start the run.
    std::vector<token> want = {{false, 'a', 0}, {true, 258, 1}, {true, 258, 1}, {true, 83, 1}};
    EXPECT_EQ(fixed_tokens(stream, 2), want);

    compressor c2;
    bytes s2 = c2.packet(bytes(261, 'z'));  // one literal, then 260 = 257 + 3
    // Taking 258 first would leave 2 bytes, below the shortest match of 3, so the first match
    // gives one up.
    std::vector<token> want2 = {{false, 'z', 0}, {true, 257, 1}, {true, 3, 1}};
    EXPECT_EQ(fixed_tokens(s2, 2), want2);

    // The last two bytes of a packet wait for the next packet's bytes before
    // they join the window; then the whole of the second packet matches.
    compressor c3;
    bytes abc = text_bytes("abcdef");
    c3.packet(abc);
    bytes second = c3.packet(abc);
    // The second packet continues the open block: tokens start at bit 7.
    bytes shifted;
    // Moves the stream down by 7 bits: each new byte takes the top bit of one byte and the low 7
    // bits of the next. The 7 fit the sums for "abcdef": 23 bits as for an empty packet plus six
    // 8-bit literals make 71, which is 8 bytes and 7 bits.
    for (size_t i = 0; i + 1 < second.size(); i++)
        shifted.push_back(static_cast<unsigned char>((second[i] >> 7) | (second[i + 1] << 1)));
    shifted.push_back(static_cast<unsigned char>(second.back() >> 7));
    // Put a 3-bit block header in front so fixed_tokens can read from bit 0.
    bytes aligned(shifted.size() + 1);
    uint32_t acc = 2;
    int n = 3;
    size_t k = 0;
    // acc always carries 3 bits into the next round, so n stays 3: each byte goes in above them,
    // the low 8 bits come out and 3 remain.
    for (unsigned char byte : shifted) {
        acc |= uint32_t(byte) << n;
        aligned[k++] = static_cast<unsigned char>(acc);
        acc >>= 8;
    }
    aligned[k] = static_cast<unsigned char>(acc);
    std::vector<token> want3 = {{true, 6, 6}};
    EXPECT_EQ(fixed_tokens(aligned, 0), want3);
}

TEST(Deflate, SuspendedPacketsUseStoredBlocksAndStillFeedTheWindow)
{
    compressor c;
    decompressor d;
    bytes plain;
    ASSERT_TRUE(d.feed(c.packet(text_bytes("hello")), &plain));
    bytes big(70000);
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<unsigned char>(i * 7);
    int extra = zlib_suspend_compression(c.ctx);
    bytes stored = c.packet(big);
    // A stored block holds at most 65535 bytes, so 70000 need two. The second block costs one more
    // header byte and 4 length bytes, which extra does not count.
    EXPECT_EQ(stored.size(), big.size() + extra + 1 + 4);  // a second stored block
    ASSERT_TRUE(d.feed(stored, &plain));
    // Suspension covers one packet and has to be asked for again. Here it meets an empty payload,
    // which must still decode.
    zlib_suspend_compression(c.ctx);
    ASSERT_TRUE(d.feed(c.packet({}), &plain));
    // The window has the stored bytes: a repeat of them compresses well.
    bytes repeat(big.begin() + 50000, big.begin() + 54000);
    bytes again = c.packet(repeat);
    EXPECT_LT(again.size(), 100u);
    ASSERT_TRUE(d.feed(again, &plain));
    bytes want = text_bytes("hello");
    want.insert(want.end(), big.begin(), big.end());
    want.insert(want.end(), repeat.begin(), repeat.end());
    EXPECT_EQ(plain, want);
}

// A packet may carry a password: each block the output grows out of must
// go back to the heap holding nothing of it.
TEST(Deflate, GrowingTheOutputWipesTheBlockItLeaves)
{
    // The watch takes a plain function, so its lambda can capture nothing and reaches the test's
    // state through statics. They are set anew below because they outlive a run of the test.
    static zlib_compressor* watched = nullptr;
    static int leaks = 0, releases = 0;
    compressor c;
    watched = static_cast<zlib_compressor*>(c.ctx);
    leaks = releases = 0;
    checked_alloc_watch_release([](const void* block) {
        // Other releases are not of interest. The check relies on out.buffer and out.capacity
        // still describing the old block at the moment it is released.
        if (block != watched->out.buffer)
            return;
        ++releases;
        const auto* bytes = static_cast<const unsigned char*>(block);
        for (size_t i = 0; i < watched->out.capacity; ++i)
            if (bytes[i])
                return void(++leaks);
    });
    std::mt19937 rng(5);
    bytes secret(3000);
    for (auto& b : secret) b = static_cast<unsigned char>(rng());
    const bytes packet = c.packet(secret);
    // Ends the watch before c goes away, since the callback reads through watched.
    checked_alloc_watch_release(nullptr);
    // Random bytes hardly compress, so the output must outgrow several blocks. Without this check
    // a watch that never fired would pass the test.
    EXPECT_GE(releases, 3);
    EXPECT_EQ(leaks, 0);
    decompressor d;
    bytes back;
    ASSERT_TRUE(d.feed(packet, &back));
    EXPECT_EQ(back, secret);
}

TEST(Inflate, RoundTripsTheCompressorPacketByPacket)
{
    std::mt19937 rng(11);
    compressor c;
    decompressor d;
    bytes history;
    for (int round = 0; round < 300; round++) {
        bytes payload(rng() % 3000);
        // The four kinds are noise, a three-letter alphabet rich in short matches, bytes drawn
        // from earlier payloads, and runs of 50 equal bytes. Kind 2 falls back to the runs while
        // there is no history.
        int kind = round % 4;
        for (size_t i = 0; i < payload.size(); i++) {
            if (kind == 0) payload[i] = static_cast<unsigned char>(rng());
            else if (kind == 1) payload[i] = "abcab"[rng() % 5];
            else if (kind == 2 && !history.empty()) payload[i] = history[(rng() % history.size())];
            else payload[i] = static_cast<unsigned char>(i / 50);
        }
        // 17 shares no factor with 4, so every kind gets its turn as stored data: rounds 0, 17, 34
        // and 51 have kinds 0, 1, 2 and 3.
        if (round % 17 == 0)
            zlib_suspend_compression(c.ctx);
        bytes got;
        ASSERT_TRUE(d.feed(c.packet(payload), &got));
        ASSERT_EQ(got, payload) << "round " << round;
        history.insert(history.end(), payload.begin(), payload.end());
    }
}

// Expected plaintexts by name, and streams that refer to one of them by that name, so several
// streams can share a plaintext.
struct zlib_corpus {
    std::map<std::string, bytes> plain;
    struct stream { std::string name, plain; std::vector<bytes> packets; };
    std::vector<stream> streams;
};

const zlib_corpus& corpus()
{
    // Parsed on first use and kept for the tests that share it. A line is either "plain", a name
    // and hex, or another word, a name, the plaintext's name and one hex word per packet.
    static zlib_corpus c = [] {
        zlib_corpus out;
        std::ifstream in(test_data_path("zlib_streams.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind, name;
            words >> kind >> name;
            if (kind == "plain") {
                std::string hex;
                words >> hex;
                out.plain[name] = bytes_from_hex(hex);
            } else {
                zlib_corpus::stream s{name, "", {}};
                words >> s.plain;
                std::string hex;
                while (words >> hex) s.packets.push_back(bytes_from_hex(hex));
                out.streams.push_back(s);
            }
        }
        return out;
    }();
    return c;
}

TEST(Inflate, ZlibMadeStreamsPacketByPacketAndSplitAtEveryByte)
{
    const auto& c = corpus();
    ASSERT_FALSE(c.streams.empty());
    for (const auto& s : c.streams) {
        SCOPED_TRACE(s.name);
        const bytes& plain = c.plain.at(s.plain);
        decompressor d;
        bytes got;
        for (const auto& p : s.packets) ASSERT_TRUE(d.feed(p, &got));
        EXPECT_EQ(got, plain);

        bytes whole;
        for (const auto& p : s.packets) whole.insert(whole.end(), p.begin(), p.end());
        // Every cut decodes the whole stream again, so the work grows with the square of its
        // length; long streams are cut at every seventh byte instead.
        size_t step = whole.size() > 3000 ? 7 : 1;
        // With a step of 1 the cuts at 0 and at the full size are included, where one of the two
        // calls gets no data.
        for (size_t cut = 0; cut <= whole.size(); cut += step) {
            decompressor e;
            bytes out;
            ASSERT_TRUE(e.feed(bytes(whole.begin(), whole.begin() + cut), &out));
            ASSERT_TRUE(e.feed(bytes(whole.begin() + cut, whole.end()), &out));
            ASSERT_EQ(out, plain) << "cut at " << cut;
        }
    }
    // One byte per call through the longest stream.
    const auto& s = c.streams.front();
    decompressor d;
    bytes out;
    for (const auto& p : s.packets)
        for (unsigned char b : p) ASSERT_TRUE(d.feed({b}, &out));
    EXPECT_EQ(out, c.plain.at(s.plain));
}

// Writes deflate bits least significant first, Huffman codes reversed.
struct bit_writer {
    bytes out;
    uint32_t acc = 0;
    int n = 0;
    // Appends the low count bits of v, lowest first, and moves each full byte to out.
    void bits(uint32_t v, int count)
    {
        for (int i = 0; i < count; i++) {
            acc |= ((v >> i) & 1) << n;
            if (++n == 8) { out.push_back(static_cast<unsigned char>(acc)); acc = 0; n = 0; }
        }
    }
    // Sends the highest bit first by passing single bits to bits. After bits(2, 3), the code 0x91
    // for 'a' makes the first byte 0x4A.
    void code(uint32_t v, int count)
    {
        for (int i = count - 1; i >= 0; i--) bits((v >> i) & 1, 1);
    }
    // The inverse of the symbol ranges in fixed_tokens. It takes length symbols as well, including
    // 286 and 287, which have a code but no meaning.
    void fixed_literal(int sym)
    {
        if (sym < 144) code(0x30 + sym, 8);
        else if (sym < 256) code(0x190 + sym - 144, 9);
        else if (sym < 280) code(sym - 256, 7);
        else code(0xC0 + sym - 280, 8);
    }
    // Fills the last byte with zero bits, and leaves the writer as it was.
    bytes done() { bytes r = out; if (n) r.push_back(static_cast<unsigned char>(acc)); return r; }
};

bytes with_header(const bytes& body)
{
    bytes s = {0x78, 0x9C};
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

TEST(Inflate, RefusesMalformedStreams)
{
    struct bad_case { const char* name; bytes stream; };
    std::vector<bad_case> cases;
    // The two header bytes read as one big-endian number must divide by 31. 0x78BB is 31 * 997, so
    // only its dictionary bit, 0x20, is left to refuse; 0x8898 is 31 * 1128 and asks for a 64K
    // window.
    cases.push_back({"preset dictionary", {0x78, 0xBB}});
    cases.push_back({"method 15", {0x7F, 0x8D}});
    cases.push_back({"check fails", {0x78, 0x9D}});
    cases.push_back({"window above 32K", {0x88, 0x98}});
    { bit_writer w; w.bits(0, 1); w.bits(3, 2); cases.push_back({"reserved block type", with_header(w.done())}); }
    { bit_writer w; w.bits(0, 3); w.bits(0, 5); w.bits(5, 16); w.bits(0xFFFF, 16);
      // The complement of 5 would be 0xFFFA.
      cases.push_back({"stored complement", with_header(w.done())}); }
    { bit_writer w; w.bits(2, 3); w.fixed_literal('a'); w.fixed_literal(257); w.code(1, 5);
      // Distance code 1 means 2 bytes back, but only one byte has been written.
      cases.push_back({"distance before the first byte", with_header(w.done())}); }
    { bit_writer w; w.bits(2, 3); w.fixed_literal(286); cases.push_back({"length symbol 286", with_header(w.done())}); }
    { bit_writer w; w.bits(2, 3); w.fixed_literal(287); cases.push_back({"length symbol 287", with_header(w.done())}); }
    { bit_writer w; w.bits(2, 3); w.fixed_literal('a'); w.fixed_literal(257); w.code(30, 5);
      cases.push_back({"distance symbol 30", with_header(w.done())}); }
    {   // Code-length code lengths all 1: over-subscribed.
        bit_writer w; w.bits(4, 3); w.bits(0, 5); w.bits(0, 5); w.bits(15, 4);
        // Two 1-bit codes are all that can exist, and this asks for nineteen.
        for (int i = 0; i < 19; i++) w.bits(1, 3);
        cases.push_back({"over-subscribed code-length code", with_header(w.done())});
    }
    // A dynamic header whose code-length code gives 2-bit codes to 0, 16, 17
    // and 18 lets a case write its own list of code lengths.
    auto dynamic = [](const std::vector<std::pair<int, int>>& symbols, int hlit, int hdist) {
        bit_writer w;
        w.bits(4, 3);
        // The header stores each count less its minimum: 257 literal codes, 1 distance code and 4
        // code-length codes.
        w.bits(hlit - 257, 5);
        w.bits(hdist - 1, 5);
        w.bits(19 - 4, 4);
        // In the order 16 17 18 0 8 7 9 ...: 16, 17, 18 and 0 get 2 bits,
        // so their canonical codes are 0:00 16:01 17:10 18:11.
        const int lens[19] = {2, 2, 2, 2};
        for (int l : lens) w.bits(l, 3);
        for (auto [sym, extra] : symbols) {
            int code = sym == 0 ? 0 : sym == 16 ? 1 : sym == 17 ? 2 : 3;
            w.code(code, 2);
            // The extra bits add to a minimum repeat: 3 for symbols 16 and 17, 11 for symbol 18.
            // Symbol 16 repeats the length before it, the other two repeat zero.
            if (sym == 16) w.bits(extra, 2);
            if (sym == 17) w.bits(extra, 3);
            if (sym == 18) w.bits(extra, 7);
        }
        return w;
    };
    { auto w = dynamic({{16, 0}}, 257, 1); cases.push_back({"repeat with nothing before", with_header(w.done())}); }
    { auto w = dynamic({{18, 127}, {18, 127}, {18, 127}}, 257, 1);
      // Each pair stands for 11 + 127 = 138 zeros, so the second one already reaches 276, beyond
      // the 257 + 1 lengths announced.
      cases.push_back({"repeat past the end", with_header(w.done())}); }
    { auto w = dynamic({{18, 127}, {18, 108}}, 257, 1);  // 258 zero lengths: no end-of-block code
      cases.push_back({"no end-of-block code", with_header(w.done())}); }
    { bit_writer w; w.bits(4, 3); w.bits(30, 5); w.bits(0, 9); cases.push_back({"287 literal codes", with_header(w.done())}); }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        decompressor d;
        bytes out;
        EXPECT_FALSE(d.feed(c.stream, &out));
        // These two bytes are an empty fixed block, so it is the earlier error that must make this
        // call fail.
        EXPECT_FALSE(d.feed({0x03, 0x00}, &out)) << "the stream stays refused";
    }
}

TEST(Inflate, AcceptsTheQuietCornersOfTheFormat)
{
    decompressor d;
    bytes out;
    EXPECT_TRUE(d.feed({}, &out));
    bit_writer w;
    w.bits(0, 3);
    w.bits(0, 5);
    w.bits(0, 16);
    w.bits(0xFFFF, 16);  // an empty stored block
    w.bits(1, 1);        // the final flag is ignored
    w.bits(1, 2);
    w.fixed_literal('k');
    w.fixed_literal(256);
    // This block is left without an end code: a literal must be delivered as soon as its bits are
    // there.
    w.bits(2, 3);
    w.fixed_literal('!');
    EXPECT_TRUE(d.feed(with_header(w.done()), &out));
    EXPECT_EQ(out, text_bytes("k!"));
}

TEST(Inflate, ACompressionBombIsCorruptNotOutOfMemory)
{
    // 4 MB of zeros from our own compressor is a few kilobytes of input.
    compressor c;
    bytes packet = c.packet(bytes(4 << 20, 0));
    // A match of 258 zeros costs 8 + 5 bits, so 4194304 zeros take about 26400 bytes.
    EXPECT_LT(packet.size(), 40000u);
    decompressor d;
    bytes out;
    // The default limit is below 4 MB. The refused call adds nothing to out, so the size checked
    // at the end comes from the second decompressor alone.
    EXPECT_FALSE(d.feed(packet, &out));
    decompressor ok;
    zlib_decompressor_set_limit(ok.ctx, 8 << 20);
    EXPECT_TRUE(ok.feed(packet, &out));
    EXPECT_EQ(out.size(), size_t(4 << 20));
}

#ifndef _WIN32
// Python's zlib inflates the compressor's packets one by one, each
// completely with a sync-flush decompress of just its bytes.
TEST(Deflate, PythonZlibInflatesEachPacketCompletely)
{
    std::string dir = test_data_path("");
    std::string path = (test_temp_dir() / "crypto_deflate_packets.txt").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    compressor c;
    const auto& z = corpus();
    for (const auto& [name, plain] : z.plain) {
        // A slice is never empty here, which the script needs: it splits each line into exactly
        // two words.
        for (size_t i = 0; i < plain.size(); i += 333) {
            bytes payload(plain.begin() + i, plain.begin() + std::min(plain.size(), i + 333));
            // Stores every third slice of a plaintext, from offset 666 on, so Python meets both
            // block kinds in one stream.
            if (i % 999 == 666)
                zlib_suspend_compression(c.ctx);
            std::fprintf(f, "%s %s\n", hex_from_bytes(payload).c_str(), hex_from_bytes(c.packet(payload)).c_str());
        }
    }
    // Closed before Python starts, so that everything written is in the file.
    std::fclose(f);
    std::string script =
        "import sys, zlib\n"
        "d = zlib.decompressobj()\n"
        "bad = 0\n"
        "for line in open(sys.argv[1]):\n"
        "    plain, packet = (bytes.fromhex(x) for x in line.split())\n"
        "    if d.decompress(packet) != plain: bad += 1\n"
        "print(bad)\n";
    std::string script_path = path + ".py";
    std::FILE* s = std::fopen(script_path.c_str(), "w");
    ASSERT_TRUE(s);
    std::fputs(script.c_str(), s);
    std::fclose(s);
    std::FILE* p = popen(("python3 " + script_path + " " + path).c_str(), "r");
    ASSERT_TRUE(p);
    char answer[64] = {};
    ASSERT_TRUE(std::fgets(answer, sizeof answer, p));
    pclose(p);
    // The script prints how many packets did not give exactly their payload. It keeps one
    // decompressor for all lines, as the packets are one stream.
    EXPECT_STREQ(answer, "0\n");
}
#endif

} // namespace
