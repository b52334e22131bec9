// The session log file (see logging.h).
#include "terminal/logging.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "terminal/terminal.h"

namespace {

void* stdio_open(const char* path, const char* mode)
{
    return std::fopen(path, mode);
}
size_t stdio_write(void* file, const void* data, size_t length)
{
    // With an item size of 1 the result counts bytes, which is what session_log_write compares
    // with the length it asked for.
    return std::fwrite(data, 1, length, static_cast<FILE*>(file));
}
int stdio_flush(void* file)
{
    return std::fflush(static_cast<FILE*>(file)) == 0 ? 0 : -1;
}
int stdio_close(void* file)
{
    return std::fclose(static_cast<FILE*>(file)) == 0 ? 0 : -1;
}

const session_log_file_ops stdio_ops = {stdio_open, stdio_write, stdio_flush, stdio_close};

std::tm local_now()
{
    std::time_t now = std::time(nullptr);
    std::tm result{};
    // localtime hands back storage it shares between calls, so the value is copied out. If it
    // returns null, the zeroed structure is returned instead.
    if (const std::tm* t = std::localtime(&now))
        result = *t;
    return result;
}

// A handle in lgfp means something only to the table that opened it, so the table must not be
// swapped while a log of this thread is open.
thread_local const session_log_file_ops* file_ops = &stdio_ops;
thread_local std::tm (*log_clock)() = local_now;

const char WRITE_ERROR_EVENT[] = "Disabled writing session log due to error while writing";

const char* mode_name(int32_t type)
{
    switch (type) {
    case LOGTYPE_ASCII: return "ASCII";
    case LOGTYPE_DEBUG: return "raw";
    case LOGTYPE_PACKETS: return "SSH packets";
    case LOGTYPE_SSHRAW: return "SSH raw data";
    default: return "unknown";
    }
}

// A write, flush or close that failed: the log gives up for this file.
void log_failed(session_log* ctx)
{
    // The result of this close is ignored, because the failure is about to be reported anyway.
    if (ctx->lgfp)
        file_ops->close(ctx->lgfp);
    ctx->lgfp = nullptr;
    // LOG_FAILED, unlike LOG_CLOSED, keeps the next write from opening the file again; later bytes
    // are dropped until a close or a restart resets the state.
    ctx->state = LOG_FAILED;
    frontend_event_log_add(WRITE_ERROR_EVENT);
}

void take_config(session_log* ctx, const session_config* config)
{
    ctx->config = *config;
    // The log never needs the session password; keep no copy of it.
    memory_wipe(ctx->config.Password, sizeof ctx->config.Password);
}

// The context is the session_log that session_log_open passed with its question, so it must still
// exist when the answer arrives.
void open_finish_callback(void* context, int32_t answer)
{
    session_log_open_finish(static_cast<session_log*>(context), answer);
}

bool is_path_character(char c)
{
    // The cast keeps bytes above 0x7F from counting as control characters: where char is signed,
    // 0xE9 would compare as -23, which is below 0x20.
    return std::strchr("\\/:*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20;
}

void link_traffic_byte(session_log* log, log_traffic kind, int32_t byte)
{
    // The link passes the kind before the byte, session_log_traffic_byte takes them the other way
    // round. Both convert to integers easily, so keep an eye on the order.
    session_log_traffic_byte(log, byte, kind);
}

bool link_takes(const session_log* log, log_traffic kind)
{
    return session_log_takes(log, kind);
}

const terminal_log_link terminal_link = {link_traffic_byte, session_log_flush, link_takes};

}  // namespace

const terminal_log_link* session_log_terminal_link()
{
    return &terminal_link;
}

void session_log_set_file_ops(const session_log_file_ops* ops)
{
    file_ops = ops ? ops : &stdio_ops;
}

void session_log_set_clock(std::tm (*clock)())
{
    log_clock = clock ? clock : local_now;
}

session_log* session_log_new(void* frontend, const session_config* config)
{
    // The braces zero the context, so lgfp starts null and the close paths can test it. No file is
    // touched until a write or a reconfiguration.
    auto* ctx = new session_log{};
    ctx->frontend = frontend;
    ctx->state = LOG_CLOSED;
    byte_queue_init(&ctx->queue);
    take_config(ctx, config);
    return ctx;
}

void session_log_free(session_log* ctx)
{
    if (!ctx)
        return;
    if (ctx->lgfp)
        file_ops->close(ctx->lgfp);
    byte_queue_clear(&ctx->queue);
    delete ctx;
}

// Copies the template piece by piece, replacing each & field. With host "a:b" in the year 2024,
// "&h-&y.log" becomes "a_b-2024.log". An unknown field such as "&x" stays as both characters.
file_path session_log_expand_name(const char* name_template, const char* host, const std::tm& time)
{
    std::string out;
    constexpr size_t limit = sizeof(file_path{}.path) - 1;
    // Takes only what still fits. The subtraction cannot wrap, since out never grows past the
    // limit, which leaves one place for the terminator.
    auto append = [&](const std::string& piece) { out.append(piece, 0, limit - out.size()); };
    auto formatted = [&](const char* format) {
        char buffer[32];
        size_t n = std::strftime(buffer, sizeof buffer, format, &time);
        return std::string(buffer, n);
    };
    for (const char* p = name_template; *p && out.size() < limit; ++p) {
        if (*p != '&') {
            append(std::string(1, *p));
            continue;
        }
        char field = p[1];
        // A single & at the very end has no field letter and is left out of the name.
        if (!field)
            break;
        ++p;
        switch (field) {
        case 'Y': case 'y': append(formatted("%Y")); break;
        case 'M': case 'm': append(formatted("%m")); break;
        case 'D': case 'd': append(formatted("%d")); break;
        case 'T': case 't': append(formatted("%H%M%S")); break;
        case 'H': case 'h': {
            // The host comes from the user or a saved session, but it names a
            // file, not a folder: it must not lead the log elsewhere.
            std::string safe = host ? host : "";
            for (char& c : safe)
                if (is_path_character(c))
                    c = '_';
            append(safe);
            break;
        }
        case '&': append("&"); break;
        // The braces make a string of two characters. Parentheses would select the
        // count-and-character constructor and give 38 copies of the field letter.
        default: append(std::string{'&', field}); break;
        }
    }
    return file_path_from_text(out.c_str());
}

// Works only from LOG_CLOSED, so a failed log is not retried at each write and a pending question
// is not asked twice.
void session_log_open(session_log* ctx)
{
    if (ctx->state != LOG_CLOSED || ctx->config.LogType == LOGTYPE_NONE)
        return;
    ctx->file_name =
        session_log_expand_name(file_path_text(ctx->config.LogFileName), ctx->config.HostName, log_clock());
    int32_t answer = LOG_ANSWER_OVERWRITE;
    // Opening for reading shows whether the file exists without changing it. If it does not, the
    // answer stays LOG_ANSWER_OVERWRITE and a new file is created.
    if (void* probe = file_ops->open(file_path_text(ctx->file_name), "r")) {
        file_ops->close(probe);
        if (ctx->config.LogFileClash == LGXF_ASK)
            answer = frontend_ask_log_file_action(file_path_text(ctx->file_name), open_finish_callback, ctx);
        else if (ctx->config.LogFileClash == LGXF_OVR)
            answer = LOG_ANSWER_OVERWRITE;
        else
            answer = LOG_ANSWER_APPEND;
    }
    // While the state is L_OPENING, session_log_write queues its bytes. The callback later brings
    // the answer to session_log_open_finish, which writes them out in order.
    if (answer < 0) {  // the question is still open
        ctx->state = L_OPENING;
        return;
    }
    session_log_open_finish(ctx, answer);
}

// Reached directly from session_log_open or later through the callback. An answer that is neither
// append nor overwrite disables the log by setting LOG_FAILED.
void session_log_open_finish(session_log* ctx, int32_t answer)
{
    const char* action = "Disabled writing";
    if (answer == LOG_ANSWER_APPEND || answer == LOG_ANSWER_OVERWRITE) {
        const bool append = answer == LOG_ANSWER_APPEND;
        // Binary mode keeps the bytes as they are; text mode on Windows would turn the CR LF
        // written here into CR CR LF.
        ctx->lgfp = file_ops->open(file_path_text(ctx->file_name), append ? "ab" : "wb");
        ctx->state = ctx->lgfp ? LOG_WRITING : LOG_FAILED;
        action = ctx->lgfp ? (append ? "Appending" : "Writing new") : "Error writing";
    } else {
        ctx->state = LOG_FAILED;
    }
    // The heading goes through session_log_write, so the state must already be LOG_WRITING. It is
    // written before the queue is emptied and therefore stands ahead of the bytes that waited.
    if (ctx->state == LOG_WRITING) {
        std::tm now = log_clock();
        char stamp[64];
        // When strftime returns 0 the buffer's contents are unspecified, so it is made an empty
        // string before being printed.
        if (!std::strftime(stamp, sizeof stamp, "%Y.%m.%d %H:%M:%S", &now))
            stamp[0] = '\0';
        session_log_format(ctx, "=~=~=~=~=~=~=~=~=~=~=~= Kevra log %s =~=~=~=~=~=~=~=~=~=~=~=\r\n", stamp);
    }
    char* event = format_string("%s session log (%s mode) to file: %s", action, mode_name(ctx->config.LogType),
                                file_path_text(ctx->file_name));
    frontend_event_log_add(event);
    checked_free(event);

    // The state is tested for each block because a failed write changes it to LOG_FAILED; the
    // remaining blocks are then discarded. Both branches consume the block, so the loop ends.
    while (byte_queue_size(&ctx->queue) > 0) {
        const unsigned char* bytes;
        int32_t length;
        byte_queue_first_block(&ctx->queue, &bytes, &length);
        if (ctx->state == LOG_WRITING) {
            // Written from a copy: the write may report a failure, which
            // must not find the queue half consumed.
            std::string block(reinterpret_cast<const char*>(bytes), length);
            byte_queue_consume(&ctx->queue, length);
            session_log_write(ctx, block.data(), length);
        } else {
            byte_queue_consume(&ctx->queue, length);
        }
    }
}

void session_log_write(session_log* ctx, const void* data, int32_t length)
{
    if (!ctx || length <= 0)
        return;
    // The first write opens the file. The tests below read the state afresh, since opening may
    // leave it writing, waiting for an answer or failed. With LOGTYPE_NONE it stays LOG_CLOSED and
    // the bytes are dropped.
    if (ctx->state == LOG_CLOSED)
        session_log_open(ctx);
    if (ctx->state == L_OPENING) {
        byte_queue_add(&ctx->queue, data, length);
    } else if (ctx->state == LOG_WRITING) {
        // A count below the request means that part of the data was not taken, and the log is
        // given up.
        if (file_ops->write(ctx->lgfp, data, static_cast<size_t>(length)) < static_cast<size_t>(length))
            log_failed(ctx);
    }
}

void session_log_format(session_log* ctx, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = format_string_va(format, args);
    va_end(args);
    session_log_write(ctx, text, static_cast<int32_t>(std::strlen(text)));
    checked_free(text);
}

bool session_log_takes(const session_log* ctx, log_traffic kind)
{
    // The kinds share their values with LogType, so one comparison decides. The packet and SSH raw
    // types equal neither kind; their content comes from session_log_dump_packet.
    return ctx && ctx->config.LogType != LOGTYPE_NONE && ctx->config.LogType == static_cast<int32_t>(kind);
}

void session_log_traffic_byte(session_log* ctx, int32_t byte, log_traffic kind)
{
    if (session_log_takes(ctx, kind)) {
        unsigned char b = static_cast<unsigned char>(byte);
        session_log_write(ctx, &b, 1);
    }
}

void session_log_flush(session_log* ctx)
{
    if (!ctx || ctx->config.LogType == LOGTYPE_NONE || ctx->state != LOG_WRITING)
        return;
    // Buffered bytes meet the disk here: a full disk shows only now.
    if (file_ops->flush(ctx->lgfp) != 0)
        log_failed(ctx);
}

void session_log_event_line(session_log* ctx, const char* text)
{
    // Event lines belong only in the two SSH log types. In the others they would mix with the
    // terminal's text or the host's bytes.
    if (!ctx || (ctx->config.LogType != LOGTYPE_PACKETS && ctx->config.LogType != LOGTYPE_SSHRAW))
        return;
    session_log_format(ctx, "Event Log: %s\r\n", text);
    session_log_flush(ctx);
}

void session_log_close(session_log* ctx)
{
    if (!ctx)
        return;
    // The state is LOG_CLOSED before the file is closed, so after a successful close the next
    // write opens a file again.
    ctx->state = LOG_CLOSED;
    if (ctx->lgfp) {
        void* file = ctx->lgfp;
        ctx->lgfp = nullptr;
        // Closing can still write buffered bytes, so a full disk may show here; LOG_FAILED then
        // replaces LOG_CLOSED.
        if (file_ops->close(file) != 0) {
            ctx->state = LOG_FAILED;
            frontend_event_log_add(WRITE_ERROR_EVENT);
        }
    }
}

void session_log_reconfigure(session_log* ctx, const session_config* config)
{
    // Compared before take_config overwrites the old settings. A change elsewhere, such as
    // LogFileClash, leaves the current file open and counts at the next opening.
    bool restart = std::strcmp(file_path_text(ctx->config.LogFileName), file_path_text(config->LogFileName)) != 0 ||
                   ctx->config.LogType != config->LogType;
    if (restart) {
        session_log_close(ctx);
        // session_log_close may have left LOG_FAILED, which would make session_log_open return
        // without trying the new file.
        ctx->state = LOG_CLOSED;
    }
    take_config(ctx, config);
    if (restart)
        session_log_open(ctx);
}

// Writes a heading and then rows of 16 bytes in hex and text. The blank ranges must be in
// ascending order of offset, because the search through them only moves forward. Without a
// type_name the data is raw and is logged for LOGTYPE_SSHRAW alone.
void session_log_dump_packet(session_log* ctx, int32_t outgoing, int32_t type, const char* type_name,
                             const void* data, int32_t length, int32_t blank_count, const log_blank_range* blanks,
                             const uint32_t* sequence)
{
    if (!ctx)
        return;
    const int32_t log_type = ctx->config.LogType;
    if (!(log_type == LOGTYPE_SSHRAW || (log_type == LOGTYPE_PACKETS && type_name)))
        return;
    const char* direction = outgoing ? "Outgoing" : "Incoming";
    if (!type_name)
        session_log_format(ctx, "%s raw data\r\n", direction);
    else if (sequence)
        session_log_format(ctx, "%s packet #0x%lx, type %d / 0x%02x (%s)\r\n", direction,
                           static_cast<unsigned long>(*sequence), type, type, type_name);
    else
        session_log_format(ctx, "%s packet type %d / 0x%02x (%s)\r\n", direction, type, type, type_name);

    const auto* bytes = static_cast<const unsigned char*>(data);
    char line[80];
    int32_t line_end = 0;  // characters of the line in use; 0 = no line in progress
    int32_t omitted = 0;
    auto flush_line = [&]() {
        if (line_end) {
            // A full row uses 77 characters, so CR and LF bring it to 79 of the 80 available.
            line[line_end] = '\r';
            line[line_end + 1] = '\n';
            session_log_write(ctx, line, line_end + 2);
            line_end = 0;
        }
    };
    auto flush_omitted = [&]() {
        if (omitted) {
            session_log_format(ctx, "  (%d byte%s omitted)\r\n", omitted, omitted == 1 ? "" : "s");
            omitted = 0;
        }
    };
    int32_t range = 0;
    for (int32_t p = 0; p < length; ++p) {
        // Passes ranges that end at or before p: offset 4 with length 3 covers bytes 4 to 6 and is
        // left behind at p = 7.
        while (range < blank_count && blanks[range].offset + blanks[range].length <= p)
            ++range;
        int32_t kind = 0;
        if (range < blank_count && blanks[range].offset <= p)
            kind = blanks[range].kind;
        if (kind == LOG_BLANK_OMIT) {
            // The row so far is written first, so that the count of omitted bytes appears where
            // they were.
            flush_line();
            ++omitted;
            continue;
        }
        flush_omitted();
        const int32_t position = p % 16;
        if (!line_end) {
            // The offset is rounded down to the row's start and the rest filled with blanks up to
            // index 76. A row resumed after an omission thus keeps its bytes in their usual
            // columns. For p = 20 the row is 00000010, the hex digits go to 24 and 25, the
            // character to 65.
            std::snprintf(line, sizeof line, "  %08x%*s", static_cast<unsigned>(p - position), 67, "");
        }
        if (kind == LOG_BLANK_HIDE) {
            line[12 + 3 * position] = 'X';
            line[13 + 3 * position] = 'X';
            line[61 + position] = 'X';
        } else {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", bytes[p]);
            line[12 + 3 * position] = hex[0];
            line[13 + 3 * position] = hex[1];
            line[61 + position] = std::isprint(bytes[p]) ? static_cast<char>(bytes[p]) : '.';
        }
        // One past the character just placed, so a short last row carries no trailing blanks.
        line_end = 62 + position;
        if (position == 15)
            flush_line();
    }
    // At most one of these two has anything to write, since starting either a row or an omission
    // flushes the other.
    flush_line();
    flush_omitted();
    session_log_flush(ctx);
}
