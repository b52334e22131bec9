// Host output throughput of the terminal (decode, interpret, update the
// screen model) next to libvterm on the same bytes, and the scrollback's
// memory per line compressed and uncompressed.
//
// Figures are medians of interleaved trials, the ratio the median of the
// per-trial ratios.
//
// Usage: terminal_bench [CORPUS_DIR [CORPUS_FILE]]
// (the files of tools/gen_terminal_corpus.py; one file only when named)
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "foundation/config/charsets.h"
#include "foundation/config/config.h"
#include "foundation/misc.h"
#include "terminal/compressed_line.h"
#include "terminal/terminal.h"

#ifndef TERMINAL_CORPUS_DIR
#define TERMINAL_CORPUS_DIR "."
#endif

namespace {

// The thread's processor time: on a busy machine wall time mostly measures
// the other processes.
double cpu_seconds()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

constexpr int ROWS = 24, COLS = 80, SAVELINES = 2000;
// Back ends hand the terminal what one socket read returned.
constexpr size_t CHUNK = 16384;

session_config bench_config()
{
    session_config cfg;
    std::memset(static_cast<void*>(&cfg), 0, sizeof(cfg));
    cfg.AutoWrapMode = 1;
    cfg.TermWidth = COLS;
    cfg.TermHeight = ROWS;
    cfg.ScrollbackLines = SAVELINES;
    return cfg;
}

charset_tables utf8_tables()
{
    charset_tables t{};
    t.line_codepage = CHARSET_UTF8;
    for (int b = 0; b < 256; ++b)
        t.control_map[b] = b < 0x20 || (b >= 0x7F && b < 0xA0) ? static_cast<uint8_t>(b) : 0xFF;
    return t;
}

double run_ours(const std::string& bytes)
{
    static const session_config cfg = bench_config();
    static const charset_tables tables = utf8_tables();
    terminal_state* term = terminal_new(&cfg, &tables, nullptr);
    terminal_resize(term, ROWS, COLS, SAVELINES);
    double start = cpu_seconds();
    for (size_t at = 0; at < bytes.size(); at += CHUNK) {
        size_t n = std::min(CHUNK, bytes.size() - at);
        terminal_receive(term, 0, bytes.data() + at, static_cast<int32_t>(n));
    }
    double seconds = cpu_seconds() - start;
    terminal_free(term);
    return seconds;
}

double run_vterm(const std::string& bytes)
{
    VTerm* vt = vterm_new(ROWS, COLS);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    double start = cpu_seconds();
    for (size_t at = 0; at < bytes.size(); at += CHUNK) {
        size_t n = std::min(CHUNK, bytes.size() - at);
        vterm_input_write(vt, bytes.data() + at, n);
    }
    double seconds = cpu_seconds() - start;
    vterm_free(vt);
    return seconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct paired_figures {
    double ours, vterm;  // MB/s, medians
    double ratio;        // median of the per-trial ratios
};

// The two take turns, trial after trial and in alternating order, so that
// whatever the rest of the machine does falls on both alike.
paired_figures paired_mb_per_s(const std::string& bytes, int trials)
{
    const double megabytes = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
    run_ours(bytes);
    run_vterm(bytes);  // warm up both
    std::vector<double> ours, vterm, ratio;
    for (int t = 0; t < trials; ++t) {
        double a, b;
        if (t % 2 == 0) {
            a = run_ours(bytes);
            b = run_vterm(bytes);
        } else {
            b = run_vterm(bytes);
            a = run_ours(bytes);
        }
        ours.push_back(megabytes / a);
        vterm.push_back(megabytes / b);
        ratio.push_back(b / a);
    }
    return {median(ours), median(vterm), median(ratio)};
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void scrollback_memory(const std::string& sample)
{
    // 10,000 lines of typical output: the listing and prose corpus.
    static const session_config cfg = bench_config();
    static const charset_tables tables = utf8_tables();
    terminal_state* term = terminal_new(&cfg, &tables, nullptr);
    constexpr int LINES = 10000;
    terminal_resize(term, ROWS, COLS, LINES);
    size_t newlines = 0, at = 0;
    while (scrollback_count(term->screens.scrollback) < LINES && at < sample.size()) {
        size_t end = sample.find('\n', at);
        end = end == std::string::npos ? sample.size() : end + 1;
        terminal_receive(term, 0, sample.data() + at, static_cast<int32_t>(end - at));
        at = end;
        ++newlines;
    }
    size_t compressed = 0, plain = 0;
    int count = scrollback_count(term->screens.scrollback);
    for (int i = 0; i < count; ++i) {
        const unsigned char* packed = scrollback_line(term->screens.scrollback, i);
        size_t length = 0;
        screen_line* line = screen_line_decompress(packed, 0, &length);
        compressed += length;
        plain += sizeof(screen_line) + static_cast<size_t>(line->size) * sizeof(screen_cell);
        screen_line_free(line);
    }
    std::printf("\nscrollback of %d lines (%zu lines of output): %.1f bytes per line compressed, "
                "%.1f uncompressed (%.1fx smaller)\n",
                count, newlines, static_cast<double>(compressed) / count, static_cast<double>(plain) / count,
                static_cast<double>(plain) / static_cast<double>(compressed));
    terminal_free(term);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : TERMINAL_CORPUS_DIR;
    const char* names[] = {"ascii.txt", "sgr.txt", "utf8.txt", "fullscreen.txt"};
    std::printf("%-16s %10s %10s %8s\n", "corpus", "ours MB/s", "vterm MB/s", "ratio");
    for (const char* name : names) {
        if (argc > 2 && std::strcmp(argv[2], name) != 0)
            continue;
        std::string bytes = read_file(dir + "/" + name);
        if (bytes.empty()) {
            std::fprintf(stderr, "%s/%s is missing: run tools/gen_terminal_corpus.py %s\n", dir.c_str(), name,
                         dir.c_str());
            return 1;
        }
        paired_figures f = paired_mb_per_s(bytes, 15);
        std::printf("%-16s %10.1f %10.1f %8.2f\n", name, f.ours, f.vterm, f.ratio);
    }
    scrollback_memory(read_file(dir + "/ascii.txt"));
    return 0;
}
