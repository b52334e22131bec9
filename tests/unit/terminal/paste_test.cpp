/*
 * Checks how clipboard text goes to the host: at once when it is short, otherwise line by line
 * with a hold after each line. The fixture joins a real line discipline to a peer that records
 * each send, so the number of writes tells when a line left. A long paste sends nothing until
 * terminal_paste_step is called; after that, a step or a due timer sends the next line. Time
 * passes only when a test adds to fake_tick, and feeding CR LF plays the part of the host's echo,
 * which ends a hold early.
 */
#include <gtest/gtest.h>

#include "display_fixture.h"
#include "terminal/ldisc.h"
#include "terminal/paste.h"

namespace {

struct host {
    std::vector<std::string> writes;  // one entry per send
    static int32_t send(void* h, const char* data, int32_t length)
    {
        static_cast<host*>(h)->writes.emplace_back(data, length);
        return 0;
    }
    static bool option(void*, int32_t) { return false; }
};

class PasteTest : public Term2Test {
protected:
    void SetUp() override
    {
        Term2Test::SetUp();
        make(40, 5, 20);
        ops_table.send_data = host::send;
        ops_table.line_option = host::option;
        ld_config = cfg;
        // With local editing on, text without a line end could be kept back for editing; with both
        // off, the sends show the paste alone.
        ld_config.LocalEcho = FORCE_OFF;
        ld_config.LocalEdit = FORCE_OFF;
        ld_config.Protocol = PROTOCOL_SSH;
        ld = line_discipline_new(&ld_config, term, &ops_table, &peer, nullptr);
    }
    void TearDown() override
    {
        // The line discipline was built on the terminal, so it goes before the base fixture is
        // taken down.
        line_discipline_free(ld);
        Term2Test::TearDown();
    }
    void paste(const std::u16string& text)
    {
        draw.paste = text;
        terminal_paste_clipboard(term);
    }
    std::string all_sent() const
    {
        std::string out;
        for (const auto& w : peer.writes)
            out += w;
        return out;
    }

    session_backend_ops ops_table{};
    session_config ld_config;
    host peer;
    line_discipline* ld = nullptr;
};

TEST_F(PasteTest, ShortTextGoesAtOnceWithLineBreaksAsCarriageReturns)
{
    paste(u"a\r\nb");
    EXPECT_EQ(peer.writes, (std::vector<std::string>{"a\rb"}));
    EXPECT_EQ(term->paste.length, 0);
}

TEST_F(PasteTest, TheLimitBetweenAtOnceAndLineByLine)
{
    // The limit applies to the converted text. 254 characters and CR LF are 256 units on the
    // clipboard but 255 once the pair has become a single CR, and so they go at once. With "yz"
    // nothing shrinks, and 256 units are held for the steps.
    std::u16string text(254, u'x');
    paste(text + u"\r\n");  // 255 units after the conversion
    EXPECT_EQ(peer.writes.size(), 1u);
    peer.writes.clear();
    paste(text + u"yz");  // 256 units
    EXPECT_TRUE(peer.writes.empty());
    EXPECT_EQ(term->paste.length, 256);
    terminal_paste_step(term);
    EXPECT_EQ(all_sent(), std::string(254, 'x') + "yz");
    EXPECT_EQ(term->paste.length, 0);  // the last line had no CR: all sent, buffer freed
}

TEST_F(PasteTest, LongPasteWaitsForTheHostOrForItsTime)
{
    // Three lines of 100 units with their CR make 300, which is over the limit for sending at
    // once.
    std::u16string line(99, u'q');
    paste(line + u"\r" + line + u"\r" + line + u"\r");
    terminal_paste_step(term);
    ASSERT_EQ(peer.writes.size(), 1u);
    EXPECT_EQ(peer.writes[0], std::string(99, 'q') + "\r");
    terminal_paste_step(term);  // holding
    EXPECT_EQ(peer.writes.size(), 1u);
    feed("\r\n");  // the host echoes the line
    terminal_paste_step(term);
    EXPECT_EQ(peer.writes.size(), 2u);
    // The clock has not moved since the second line was sent, so 449 ms is the last moment of its
    // hold and one more ends it.
    fake_tick += 449;
    terminal_paste_step(term);
    EXPECT_EQ(peer.writes.size(), 2u);
    fake_tick += 1;  // 450 ms of silence
    terminal_paste_step(term);
    EXPECT_EQ(peer.writes.size(), 3u);
    terminal_paste_step(term);
    EXPECT_EQ(term->paste.length, 0);
}

TEST_F(PasteTest, ASilentHostGetsTheNextLineFromTheTimerQueue)
{
    // Nothing echoes and no message comes: only the hold's timer goes on.
    std::u16string line(150, u's');
    // The last line has no CR, so there is nothing to hold after it and the buffer is released in
    // the step that sends it.
    paste(line + u"\r" + line + u"\r" + line);
    terminal_paste_step(term);
    ASSERT_EQ(peer.writes.size(), 1u);
    uint32_t next = 0;
    fake_tick += 449;
    timer_run_due(fake_tick, &next);
    EXPECT_EQ(peer.writes.size(), 1u);
    fake_tick += 1;
    timer_run_due(fake_tick, &next);
    ASSERT_EQ(peer.writes.size(), 2u);
    // The host's echo ends the second hold early; the third line follows at
    // once, and the second line's timer then ends nothing.
    feed("\r\n");
    terminal_paste_step(term);
    EXPECT_EQ(all_sent(), std::string(150, 's') + "\r" + std::string(150, 's') + "\r" + std::string(150, 's'));
    EXPECT_EQ(term->paste.length, 0);
    // The second line's timer comes due after the paste has ended. It must find nothing to send,
    // so the count stays at three.
    fake_tick += 450;
    timer_run_due(fake_tick, &next);
    EXPECT_EQ(peer.writes.size(), 3u);
}

TEST_F(PasteTest, ASecondLinesTimerDoesNotCutTheNextHoldShort)
{
    std::u16string line(150, u'h');
    paste(line + u"\r" + line + u"\r" + line + u"\r" + line);
    terminal_paste_step(term);  // line 1, timer due at +450
    fake_tick += 100;
    feed("\r\n");
    terminal_paste_step(term);  // echo: line 2, its hold until +550
    ASSERT_EQ(peer.writes.size(), 2u);
    uint32_t next = 0;
    fake_tick += 350;
    timer_run_due(fake_tick, &next);  // line 1's timer
    EXPECT_EQ(peer.writes.size(), 2u);
    fake_tick += 100;
    timer_run_due(fake_tick, &next);  // line 2's own
    EXPECT_EQ(peer.writes.size(), 3u);
}

TEST_F(PasteTest, TypingStopsAPasteInProgress)
{
    std::u16string line(200, u'k');
    paste(line + u"\r" + line + u"\r");
    terminal_paste_step(term);
    terminal_paste_discard(term);
    // Without the discard this echo would end the hold and the next step would send the second
    // line. The first line has already gone and cannot be taken back.
    feed("\r\n");
    terminal_paste_step(term);
    EXPECT_EQ(peer.writes.size(), 1u);
    EXPECT_EQ(term->paste.buffer, nullptr);
}

TEST_F(PasteTest, EmptyClipboardDoesNothing)
{
    paste(u"");
    EXPECT_TRUE(peer.writes.empty());
}

}  // namespace
