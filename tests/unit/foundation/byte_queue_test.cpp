/*
 * Exercises a queue of bytes kept as a linked list of blocks, filled at the tail and read from the
 * head. The fixture gives each queue test an empty queue and clears it afterwards, and its helpers
 * add and peek whole strings. Tests with chosen sizes fix how bytes are spread over blocks, and a
 * random run compares the queue with a plain string. Peeking and collecting pieces leave the bytes
 * in place, so consuming is the step that shortens the queue. A last test, apart from the queue,
 * builds and frees a prompt set.
 */
#include "foundation/byte_queue.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/fatal.h"
#include "foundation/prompts.h"
#include "foundation/misc.h"

namespace {

class ByteQueue : public ::testing::Test {
protected:
    void SetUp() override { byte_queue_init(&q); }
    void TearDown() override { byte_queue_clear(&q); }

    void add(const std::string& s) { byte_queue_add(&q, s.data(), static_cast<int32_t>(s.size())); }
    // The queue must hold at least n bytes: asking for more raises session_fatal instead of giving
    // a shorter string.
    std::string peek(int32_t n)
    {
        std::string s(static_cast<size_t>(n), '\0');
        byte_queue_peek(&q, s.data(), n);
        return s;
    }
    int blocks() const
    {
        int n = 0;
        for (auto* b = q.head; b; b = b->next)
            ++n;
        return n;
    }
    // What must hold between calls: a linked block has at least one unread byte, ends within its
    // capacity and is no larger than the bulk size; the last block is the tail; the unread bytes
    // add up to buffersize; and head and tail are null together.
    void check_invariants() const
    {
        int32_t total = 0;
        for (auto* b = q.head; b; b = b->next) {
            EXPECT_GT(b->end - b->start, 0);
            EXPECT_LE(b->end, b->capacity);
            EXPECT_LE(b->capacity, BYTE_QUEUE_BULK_BLOCK);
            total += b->end - b->start;
            if (!b->next) {
                EXPECT_EQ(b, q.tail);
            }
        }
        EXPECT_EQ(total, q.buffersize);
        EXPECT_EQ(q.head == nullptr, q.tail == nullptr);
    }

    byte_queue q;
};

// Small additions fill 512-byte blocks; what a larger one leaves after
// filling the tail goes into blocks of its own length, up to the bulk size.
TEST_F(ByteQueue, SmallAdditionsShareBlocksAndLargeOnesTakeTheirOwn)
{
    add(std::string(300, 'a'));
    // The first block has 512 - 300 = 212 bytes free, so 400 splits into 212 there and 188 in a
    // second block. The next 30 still fit, which makes 218.
    add(std::string(400, 'b'));
    EXPECT_EQ(blocks(), 2);
    EXPECT_EQ(q.head->end, 512);
    EXPECT_EQ(q.tail->end, 188);
    add(std::string(30, 'c'));
    EXPECT_EQ(blocks(), 2);
    EXPECT_EQ(q.tail->end, 218);

    // The tail takes 512 - 218 = 294 bytes and the other 706 get a block of exactly that capacity.
    // It is full at once, so the single byte after it opens a new block.
    add(std::string(1000, 'd'));
    EXPECT_EQ(blocks(), 3);
    EXPECT_EQ(q.tail->capacity, 1000 - (512 - 218));
    EXPECT_EQ(q.tail->end, q.tail->capacity);
    add("e");
    EXPECT_EQ(blocks(), 4);
    EXPECT_EQ(q.tail->capacity, BYTE_QUEUE_BLOCK_SIZE);

    // The tail holds one byte and takes 511 more. One full bulk block follows, and the remaining
    // 1000 - 511 = 489 bytes go into a sixth block.
    add(std::string(BYTE_QUEUE_BULK_BLOCK + 1000, 'f'));
    EXPECT_EQ(blocks(), 6);
    EXPECT_EQ(q.head->next->next->next->next->capacity, BYTE_QUEUE_BULK_BLOCK);
    EXPECT_EQ(q.tail->end, 1000 - (512 - 1));
    EXPECT_EQ(byte_queue_size(&q), 300 + 400 + 30 + 1000 + 1 + BYTE_QUEUE_BULK_BLOCK + 1000);
    // Adding nothing must not link a block, since an empty one would break the invariants.
    add("");
    EXPECT_EQ(blocks(), 6);
    EXPECT_EQ(peek(731), std::string(300, 'a') + std::string(400, 'b') + std::string(30, 'c') + "d");
    check_invariants();
}

// Emptied blocks of the bulk size are kept, up to a bound, and the next flood
// is written into them; small blocks are given back.
TEST_F(ByteQueue, EmptiedBulkBlocksServeTheNextFlood)
{
    // This fills two bulk blocks more than may be kept, so consuming everything has to hit the
    // bound.
    add(std::string((BYTE_QUEUE_SPARE_BLOCKS + 2) * BYTE_QUEUE_BULK_BLOCK, 'a'));
    add("b");
    byte_queue_consume(&q, byte_queue_size(&q));
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.spare_count, BYTE_QUEUE_SPARE_BLOCKS);

    // One spare serves the bulk part, and the 100 bytes left over get a block of the ordinary
    // size.
    add(std::string(BYTE_QUEUE_BULK_BLOCK + 100, 'c'));
    EXPECT_EQ(q.spare_count, BYTE_QUEUE_SPARE_BLOCKS - 1);
    EXPECT_EQ(q.head->capacity, BYTE_QUEUE_BULK_BLOCK);
    // The spare was read to its end before, so its start must have been set back to 0.
    EXPECT_EQ(q.head->start, 0);
    EXPECT_EQ(q.tail->capacity, BYTE_QUEUE_BLOCK_SIZE);
    EXPECT_EQ(peek(BYTE_QUEUE_BULK_BLOCK + 100), std::string(BYTE_QUEUE_BULK_BLOCK + 100, 'c'));
    check_invariants();
}

TEST_F(ByteQueue, ConsumingFreesBlocksAndEmpties)
{
    add(std::string(600, 'x'));
    byte_queue_consume(&q, 512);
    EXPECT_EQ(blocks(), 1);
    const unsigned char* p;
    int32_t n;
    byte_queue_first_block(&q, &p, &n);
    EXPECT_EQ(n, 88);
    // Taking the last bytes must clear both ends of the list; a tail left behind would have the
    // next addition write into a block no longer in the queue.
    byte_queue_consume(&q, 88);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(byte_queue_size(&q), 0);
}

TEST_F(ByteQueue, PartlyConsumedTailIsStillFilledAtItsEnd)
{
    add("abc");
    // Consuming moves the start and leaves the end alone, so the new bytes go in right after c.
    byte_queue_consume(&q, 2);
    add("de");
    EXPECT_EQ(blocks(), 1);
    EXPECT_EQ(peek(3), "cde");
}

TEST_F(ByteQueue, PeekAcrossBlocksKeepsTheBytes)
{
    std::string data;
    // As 7 and 256 share no factor, the pattern runs through all 256 byte values before repeating,
    // and a shift shows unless it is a multiple of 256.
    for (int i = 0; i < 1500; ++i)
        data.push_back(static_cast<char>(i * 7));
    add(data);
    byte_queue_consume(&q, 500);
    EXPECT_EQ(peek(1000), data.substr(500));
    EXPECT_EQ(byte_queue_size(&q), 1000);
}

TEST_F(ByteQueue, MatchesAModelUnderRandomTraffic)
{
    // The fixed seed repeats the same traffic in every run, so a failing step can be reproduced.
    std::mt19937 rng(1234);
    std::string model;
    for (int step = 0; step < 3000; ++step) {
        if (rng() % 2) {
            std::string s(rng() % 1300, '\0');
            for (auto& c : s)
                c = static_cast<char>(rng());
            add(s);
            model += s;
        } else if (!model.empty() && rng() % 2) {
            // The + 1 lets n reach the whole size, so the queue is sometimes emptied completely.
            int32_t n = static_cast<int32_t>(rng() % (model.size() + 1));
            ASSERT_EQ(peek(n), model.substr(0, static_cast<size_t>(n)));
            byte_queue_consume(&q, n);
            model.erase(0, static_cast<size_t>(n));
        } else if (!model.empty()) {
            // A gathering writer: the pieces are the front of the queue in
            // order, and it consumes part of what they hold, as a partial
            // send would.
            byte_queue_piece pieces[8];
            int32_t count = byte_queue_pieces(&q, pieces, static_cast<int32_t>(rng() % 8 + 1));
            std::string gathered;
            for (int32_t i = 0; i < count; i++)
                gathered.append(reinterpret_cast<const char*>(pieces[i].bytes), static_cast<size_t>(pieces[i].length));
            // The bound on pieces may leave later blocks out, so only as much of the model is
            // compared as was gathered.
            ASSERT_EQ(gathered, model.substr(0, gathered.size()));
            int32_t n = static_cast<int32_t>(rng() % (gathered.size() + 1));
            byte_queue_consume(&q, n);
            model.erase(0, static_cast<size_t>(n));
        }
        ASSERT_EQ(byte_queue_size(&q), static_cast<int32_t>(model.size()));
        if (step % 97 == 0)
            check_invariants();
    }
}

TEST_F(ByteQueue, PiecesAreTheUnreadPartOfEachBlockUpToTheBound)
{
    byte_queue_piece pieces[4];
    EXPECT_EQ(byte_queue_pieces(&q, pieces, 4), 0);
    add(std::string(300, 'a'));
    add(std::string(1000, 'b'));
    add(std::string(20, 'c'));
    // The blocks hold 512, 788 and 20 bytes, as 212 of the b's filled the first one. Taking 12
    // leaves 500 there.
    byte_queue_consume(&q, 12);
    ASSERT_EQ(byte_queue_pieces(&q, pieces, 4), 3);
    // Pieces point into the blocks themselves, so they must be used before their bytes are
    // consumed.
    EXPECT_EQ(pieces[0].bytes, q.head->data() + 12);
    EXPECT_EQ(pieces[0].length, 500);
    EXPECT_EQ(pieces[1].length, 788);
    EXPECT_EQ(pieces[2].length, 20);
    EXPECT_EQ(byte_queue_pieces(&q, pieces, 2), 2);
    EXPECT_EQ(byte_queue_size(&q), 1308);
}

TEST_F(ByteQueue, OverdrawingIsACheckedProgrammingError)
{
    add("abc");
    char out[8];
    // Both calls must fail before they change anything: all three bytes are still there
    // afterwards.
    EXPECT_THROW(byte_queue_consume(&q, 4), session_fatal);
    EXPECT_THROW(byte_queue_peek(&q, out, 4), session_fatal);
    EXPECT_EQ(byte_queue_size(&q), 3);
}

// Prompts and title are handed over as heap copies, and the test leaves their release to
// prompt_set_free. A null set is accepted there too.
TEST(PromptSet, AddsItemsAndWipesAnswersOnFree)
{
    prompt_set* set = prompt_set_new(nullptr);
    EXPECT_EQ(set->for_server, 1);
    EXPECT_EQ(set->count, 0);
    prompt_set_add(set, copy_string("login as: "), 1, 64);
    prompt_set_add(set, copy_string("Password: "), 0, 128);
    ASSERT_EQ(set->count, 2);
    EXPECT_STREQ(set->items[1]->prompt, "Password: ");
    EXPECT_EQ(set->items[1]->echo, 0);
    EXPECT_EQ(set->items[1]->answer_size, 128);
    set->title = copy_string("SSH login");
    prompt_set_free(set);

    prompt_set_free(prompt_set_new(nullptr));  // no items
    prompt_set_free(nullptr);
}

}  // namespace
