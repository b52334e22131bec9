// Operating-system handles (serial ports, pipes) served by a reader or
// writer thread of their own, which hands each result to its session thread
// through a pair of events.
//
// The session loop waits on io_handle_pending_events together with its
// window messages and calls io_handle_on_event for a signalled one; every
// callback therefore runs on the session thread that made the handle.
#pragma once

#include <cstdint>

struct io_handle;

enum : int32_t {
    IO_HANDLE_OVERLAPPED = 1,
    IO_HANDLE_IGNORE_EOF = 2,
    IO_HANDLE_UNIT_BUFFER = 4,
};

// A reader stops after delivering data while its consumer holds more.
constexpr int32_t IO_HANDLE_BACKLOG_LIMIT = 32767;

// length > 0: data; 0: end of file (data null); < 0: minus the system error
// of a failed read. Returns the consumer's backlog in bytes.
using io_handle_data_callback = int32_t (*)(io_handle* handle, const char* data, int32_t length);
// The bytes still queued after a write, or minus the system error of a
// failed write.
using io_handle_sent_callback = void (*)(io_handle* handle, int32_t backlog);

// os_handle is a HANDLE; the io_handle does not own it.
io_handle* io_handle_new_input(void* os_handle, io_handle_data_callback callback, void* context, int32_t flags);
io_handle* io_handle_new_output(void* os_handle, io_handle_sent_callback callback, void* context, int32_t flags);
int32_t io_handle_write(io_handle* handle, const void* bytes, int32_t length);
void io_handle_input_drained(io_handle* handle, int32_t backlog);
// No callback of the handle runs afterwards; it is freed once its thread is
// idle or gone. Also safe from inside the handle's own callback.
void io_handle_release(io_handle* handle);
void* io_handle_context(io_handle* handle);

// The events (HANDLEs) of the calling thread's busy handles, a heap array
// the caller frees with checked_free; null and 0 when there are none.
void** io_handle_pending_events(int32_t* count);
// Serves the calling thread's handle whose event this is; nothing when the
// event is not one of them.
void io_handle_on_event(void* event);
