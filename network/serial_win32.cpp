/*
 * Runs a session on a Windows serial port opened for overlapped I/O, with one io_handle for each
 * direction on the same port handle. Input goes from serial_on_input to the front end; output goes
 * through serial_send_data, and serial_on_output_sent keeps the backlog current. A port of
 * INVALID_HANDLE_VALUE marks the line as closed, and the methods test for it or for null
 * io_handles. A read or write failure closes the line through line_failed, but the serial_line
 * itself lives until serial_release.
 */
#include "network/serial.h"

#include <windows.h>

#include <cstring>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "foundation/timers.h"
#include "network/io_handle.h"

namespace {

struct serial_line {
    HANDLE port;
    io_handle* out;
    io_handle* in;
    void* frontend;
    int32_t backlog;
    // The tick at which the latest requested break ends; a timer due earlier belongs to an older
    // request.
    uint32_t break_end_tick;
    int32_t break_in_progress;
};

serial_line* from_instance(void* instance)
{
    return static_cast<serial_line*>(instance);
}

void log_line(const char* format, const char* text)
{
    char* line = format_string(format, text);
    frontend_event_log_add(line);
    checked_free(line);
}

void log_number(const char* format, int32_t value)
{
    char* line = format_string(format, value);
    frontend_event_log_add(line);
    checked_free(line);
}

// Returns null on success or a message for the user. A device whose state cannot be read also
// gives null, and then neither settings nor timeouts are applied. Used both when opening and when
// the settings change on an open port.
const char* apply_line_settings(HANDLE port, const session_config* config)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb))
        return nullptr;

    // Handshaking is switched off and DTR and RTS are held on first, so the flow control switch
    // below just turns on what its mode needs and nothing is left over from the port's previous
    // state.
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;

    dcb.BaudRate = static_cast<DWORD>(config->SerialSpeed);
    log_number("Configuring baud rate %d", config->SerialSpeed);
    dcb.ByteSize = static_cast<BYTE>(config->SerialDataBits);
    log_number("Configuring %d data bits", config->SerialDataBits);

    // The setting counts half bits, which keeps 1.5 a whole number: 2 is one stop bit, 3 is one
    // and a half, 4 is two. Another value returns before SetCommState, so the port keeps its old
    // settings.
    switch (config->SerialStopHalfbits) {
    case 2: dcb.StopBits = ONESTOPBIT; break;
    case 3: dcb.StopBits = ONE5STOPBITS; break;
    case 4: dcb.StopBits = TWOSTOPBITS; break;
    default: return "Invalid number of stop bits (need 1, 1.5 or 2)";
    }

    static const char* const parity_names[] = {"no", "odd", "even", "mark", "space"};
    static const BYTE parities[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    // The setting indexes both tables, so they must stay in the same order. A value outside 0 to 4
    // keeps the parity that GetCommState read.
    if (config->SerialParity >= 0 && config->SerialParity <= 4) {
        dcb.Parity = parities[config->SerialParity];
        log_line("Configuring %s parity", parity_names[config->SerialParity]);
    } else {
        log_line("Configuring %s parity", "unchanged");
    }

    const char* flow = "unchanged";
    switch (config->SerialFlowControl) {
    case 0: flow = "no"; break;
    case 1:
        dcb.fOutX = dcb.fInX = TRUE;
        flow = "XON/XOFF";
        break;
    case 2:
        dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
        dcb.fOutxCtsFlow = TRUE;
        flow = "RTS/CTS";
        break;
    case 3:
        dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
        dcb.fOutxDsrFlow = TRUE;
        flow = "DSR/DTR";
        break;
    default: break;
    }
    log_line("Configuring %s flow control", flow);

    if (!SetCommState(port, &dcb))
        return "Unable to configure serial port";

    // With the total timeouts left at zero, a read waits as long as it takes for the first byte,
    // then ends once a gap of more than 1 ms follows a byte. Typed characters thus arrive promptly
    // and bursts arrive together.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!SetCommTimeouts(port, &timeouts))
        return "Unable to configure serial timeouts";
    return nullptr;
}

// May be called again after the line is closed, as happens when serial_release follows a failure:
// each part is skipped once it has been reset. The io_handles go before the port handle they use.
void close_port(serial_line* s)
{
    if (s->out) {
        io_handle_release(s->out);
        s->out = nullptr;
    }
    if (s->in) {
        io_handle_release(s->in);
        s->in = nullptr;
    }
    if (s->port != INVALID_HANDLE_VALUE) {
        if (s->break_in_progress) {
            ClearCommBreak(s->port);
            s->break_in_progress = 0;
        }
        // A reader may still be waiting in an overlapped read; cancelling it
        // lets its thread end before the handle goes.
        CancelIoEx(s->port, nullptr);
        CloseHandle(s->port);
        s->port = INVALID_HANDLE_VALUE;
    }
}

// The port is closed before the front end is told, so a status query made from these calls already
// sees the session as ended.
void line_failed(serial_line* s, const char* text)
{
    close_port(s);
    frontend_connection_closed();
    frontend_event_log_add(text);
    frontend_connection_error(text);
}

int32_t serial_on_input(io_handle* handle, const char* data, int32_t length)
{
    auto* s = static_cast<serial_line*>(io_handle_context(handle));
    // A positive length is data, zero is the end of the file, and a negative length is an error.
    if (length > 0)
        return frontend_host_output(0, data, length);
    line_failed(s, length == 0 ? "End of file reading from serial device" : "Error reading from serial device");
    return 0;
}

void serial_on_output_sent(io_handle* handle, int32_t backlog)
{
    auto* s = static_cast<serial_line*>(io_handle_context(handle));
    // A negative backlog reports a failed write; otherwise it is the number of bytes still queued.
    if (backlog >= 0) {
        s->backlog = backlog;
        return;
    }
    line_failed(s, "Error writing to serial device");
}

const char* serial_open(void* frontend_handle, void** instance, const session_config* config, const char*,
                        int32_t, char** real_host, bool, bool)
{
    auto* s = new serial_line{};
    // Value initialisation leaves port null, which the closed-line tests would take for an open
    // port.
    s->port = INVALID_HANDLE_VALUE;
    s->frontend = frontend_handle;
    *instance = s;

    char line_name[sizeof config->SerialLine];
    std::memcpy(line_name, config->SerialLine, sizeof line_name);
    line_name[sizeof line_name - 1] = '\0';
    log_line("Opening serial device %s", line_name);

    // A bare name gets the device prefix, without which Windows does not open COM10 and above;
    // COM10 becomes \\.\COM10. A name that already holds a backslash is used as it stands.
    char* path = std::strchr(line_name, '\\') ? copy_string(line_name) : concat_strings("\\\\.\\", line_name, nullptr);
    HANDLE port = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                              nullptr);
    checked_free(path);
    if (port == INVALID_HANDLE_VALUE)
        return "Unable to open serial port";
    // s->port is not set yet, so the handle must be closed here; close_port would not find it.
    if (const char* error = apply_line_settings(port, config)) {
        CloseHandle(port);
        return error;
    }
    s->port = port;
    s->out = io_handle_new_output(port, serial_on_output_sent, s, IO_HANDLE_OVERLAPPED);
    s->in = io_handle_new_input(port, serial_on_input, s,
                                IO_HANDLE_OVERLAPPED | IO_HANDLE_IGNORE_EOF | IO_HANDLE_UNIT_BUFFER);
    *real_host = copy_string(line_name);
    frontend_specials_menu_rebuild();
    return nullptr;
}

void serial_release(void* instance)
{
    serial_line* s = from_instance(instance);
    close_port(s);
    // A pending break timer holds s as its context and must be cancelled before s is deleted, or
    // serial_break_done would use freed memory.
    timer_cancel_context(s);
    delete s;
}

void serial_apply_config(void* instance, const session_config* config)
{
    serial_line* s = from_instance(instance);
    if (s->port != INVALID_HANDLE_VALUE)
        apply_line_settings(s->port, config);
}

int32_t serial_send_data(void* instance, const char* bytes, int32_t length)
{
    serial_line* s = from_instance(instance);
    if (!s->out)
        return 0;
    s->backlog = io_handle_write(s->out, bytes, length);
    return s->backlog;
}

int32_t serial_queued_bytes(void* instance)
{
    return from_instance(instance)->backlog;
}

void serial_break_done(void* context, uint32_t due_tick)
{
    serial_line* s = static_cast<serial_line*>(context);
    // The signed difference keeps the comparison right when the tick counter wraps. If a break due
    // to end at 1400 is renewed to end at 1600, the first timer gives 1400 - 1600 = -200 and is
    // ignored; the second gives 0 and ends the break. The port may also have closed in the
    // meantime.
    if (static_cast<int32_t>(due_tick - s->break_end_tick) < 0 || s->port == INVALID_HANDLE_VALUE)
        return;
    ClearCommBreak(s->port);
    s->break_in_progress = 0;
    frontend_event_log_add("Finished serial break");
}

void serial_special_command(void* instance, int32_t code)
{
    serial_line* s = from_instance(instance);
    if (code != SPECIAL_BREAK || s->port == INVALID_HANDLE_VALUE)
        return;
    frontend_event_log_add("Starting serial break at user request");
    SetCommBreak(s->port);
    // A repeated request during a break moves the end tick forward, which prolongs the break.
    s->break_end_tick = timer_schedule(SERIAL_BREAK_MS, serial_break_done, s);
    s->break_in_progress = 1;
}

const special_menu_entry* serial_special_menu(void*)
{
    return serial_special_menu_table;
}

int32_t serial_exit_status(void* instance)
{
    return from_instance(instance)->port != INVALID_HANDLE_VALUE ? BACKEND_STILL_RUNNING : BACKEND_EXIT_UNCLEAN;
}

void serial_output_drained(void* instance, int32_t backlog)
{
    serial_line* s = from_instance(instance);
    // The input handle is gone once the line has closed, though the front end may still be
    // draining earlier output.
    if (s->in)
        io_handle_input_drained(s->in, backlog);
}

}  // namespace

const session_backend_ops serial_backend_ops = {
    .open = serial_open,
    .release = serial_release,
    .apply_config = serial_apply_config,
    .send_data = serial_send_data,
    .queued_bytes = serial_queued_bytes,
    .special_command = serial_special_command,
    .special_menu = serial_special_menu,
    .exit_status = serial_exit_status,
    .output_drained = serial_output_drained,
    .protocol_name = "serial",
    .protocol_code = PROTOCOL_SERIAL,
    .standard_port = 0,
};
