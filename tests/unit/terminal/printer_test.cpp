/*
 * Checks what the terminal sends to the printer and what it leaves for the display. There is no
 * interpreter here: the terminal state is zeroed, and the tests hand bytes straight to
 * terminal_printer_take_byte, which says whether the printer swallowed each one. The newest bytes
 * wait in the printer queue, so a closing sequence can be recognised before any of it is printed.
 * A flush passes on what is older, and the end of the job settles the rest.
 */
#include "terminal/printer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "terminal/terminal.h"

namespace {

// The sink table holds plain function pointers, so the results live in static members. They
// outlast a test, which is why SetUp clears the text and both counters.
struct recording_sink {
    static inline std::string printed, printer;
    static inline int started = 0, ended = 0;
    static void* start(const char* name)
    {
        printer = name;
        ++started;
        return &printed;
    }
    static void write(void*, const void* data, int32_t length) { printed.append(static_cast<const char*>(data), length); }
    static void end(void*) { ++ended; }
};
const print_sink_ops sink_ops = {recording_sink::start, recording_sink::write, recording_sink::end};

class PrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        print_sink_install(&sink_ops);
        recording_sink::printed.clear();
        recording_sink::started = recording_sink::ended = 0;
        term = std::make_unique<terminal_state>();
        std::memset(static_cast<void*>(term.get()), 0, sizeof(terminal_state));
        // This must follow the memset, which would wipe an initialised queue.
        byte_queue_init(&term->printer.queue);
        std::strcpy(term->config.Printer, "Office");
    }
    void TearDown() override
    {
        byte_queue_clear(&term->printer.queue);
        print_sink_install(nullptr);
    }
    // What reaches the display: bytes the printer did not swallow.
    std::string feed(const std::string& bytes)
    {
        std::string shown;
        for (unsigned char c : bytes)
            if (!terminal_printer_take_byte(term.get(), c))
                shown += static_cast<char>(c);
        // One flush per call stands for the end of a batch of input. It leaves the held bytes in
        // the queue, so a sequence may be split between two calls.
        terminal_flush_printer(term.get());
        return shown;
    }
    std::unique_ptr<terminal_state> term;
};

TEST_F(PrinterTest, PassThroughEndsOnEitherTerminatorAndPrintsNoneOfIt)
{
    // The closing sequence comes as ESC [ or as the single byte 0x9B. That literal is split
    // because the 4 would otherwise be read as a hex digit. Text after the sequence goes to the
    // display again.
    for (const std::string& end : {std::string("\x1b[4i"), std::string("\x9b" "4i")}) {
        recording_sink::printed.clear();
        terminal_start_printing(term.get(), false);
        EXPECT_EQ(recording_sink::printer, "Office");
        EXPECT_EQ(feed("page one\r\n" + end + "after"), "after");
        EXPECT_EQ(recording_sink::printed, "page one\r\n");
        EXPECT_EQ(term->printer.printing, 0);
    }
    EXPECT_EQ(recording_sink::ended, 2);
}

TEST_F(PrinterTest, HostEscapesBeforeTheTerminatorAreStillPrinted)
{
    terminal_start_printing(term.get(), false);
    // ESC E and ESC [ 1 m are printer controls; the closing sequence follows
    // right after them, within the bytes held back.
    EXPECT_EQ(feed("ab\x1b" "E\x1b[1m\x1b[4i"), "");
    EXPECT_EQ(recording_sink::printed, "ab\x1b" "E\x1b[1m");
}

TEST_F(PrinterTest, DataArrivesAsItComesMinusTheHeldBytes)
{
    terminal_start_printing(term.get(), false);
    // Five bytes are held, as many as ESC [ ? 4 i has. Ten digits therefore print as 01234, and
    // two more bytes push out 5 and 6.
    feed("0123456789");
    EXPECT_EQ(recording_sink::printed, "01234");
    feed("ab");
    EXPECT_EQ(recording_sink::printed, "0123456");
}

TEST_F(PrinterTest, CopyModeShowsTheBytesAndEndsOnTheInterpretersSequence)
{
    terminal_start_printing(term.get(), true);
    // In copy mode no byte is swallowed, so the display also gets the closing sequence. Its five
    // bytes are still in the queue when the interpreter reports it, and can be dropped there
    // unprinted.
    EXPECT_EQ(feed("shown\x1b[?4i"), "shown\x1b[?4i");
    terminal_printer_end_sequence(term.get());  // the interpreter saw CSI ? 4 i
    EXPECT_EQ(recording_sink::printed, "shown");
    EXPECT_EQ(term->printer.printing, 0);
}

TEST_F(PrinterTest, WithoutAPrinterTheStartIsIgnored)
{
    // With no printer name no job is opened, so bytes must not be swallowed either, or the text
    // would be lost.
    term->config.Printer[0] = '\0';
    terminal_start_printing(term.get(), false);
    EXPECT_EQ(feed("visible"), "visible");
    EXPECT_EQ(recording_sink::started, 0);
}

TEST_F(PrinterTest, ResetEndsTheJobWithEverythingReceived)
{
    terminal_start_printing(term.get(), false);
    // After this call only "pa" has been printed and "rtial" is held. No closing sequence came, so
    // finishing the job must print the held bytes too.
    feed("partial");
    terminal_finish_printing(term.get());
    EXPECT_EQ(recording_sink::printed, "partial");
    EXPECT_EQ(recording_sink::ended, 1);
}

}  // namespace
