/*
 * Runs blocking reads and writes on helper threads and brings their results back to the session
 * thread. A helper does one transfer, signals ev_to_main and waits on ev_from_main; the session
 * thread finds the record by that event in a per-thread tree, runs the callback and lets the
 * helper go on. No lock guards the shared record: busy says whose turn it is, and the two events
 * pass the turn. Release is a handshake too, since a record can be freed only when its helper will
 * not touch it again.
 */
#include "network/io_handle.h"

#include <windows.h>

#include <cstring>

#include "foundation/byte_queue.h"
#include "foundation/misc.h"
#include "foundation/tree234.h"

struct io_handle {
    int32_t output;
    struct {
        HANDLE os_handle;
        HANDLE ev_to_main;
        HANDLE ev_from_main;
        // Set by io_handle_release: no more callbacks, and the record is destroyed as soon as the
        // helper allows.
        int32_t moribund;
        // Tells the helper to exit when it next wakes; it answers with one last ev_to_main.
        int32_t done;
        // The helper has ended by itself or never started, so nobody would answer a signal on
        // ev_from_main.
        int32_t defunct;
        // The helper has the turn and a signal on ev_to_main is still to come. While it is set,
        // the session thread must leave the transfer fields alone.
        int32_t busy;
        void* context;
        int32_t flags;
    } g;
    // Makes a release from inside a callback wait until the callback has returned, as
    // io_handle_on_event still uses the record.
    int32_t in_callback;

    // Input side.
    char buffer[4096];
    DWORD len;
    DWORD readerr;
    io_handle_data_callback on_data;

    // Output side.
    const unsigned char* out_buffer;
    // The block being written stays at the front of queued_data until its result is handled, so
    // out_buffer points into the queue.
    DWORD out_len;
    DWORD lenwritten;
    DWORD writeerr;
    byte_queue queued_data;
    io_handle_sent_callback on_sent;
};

namespace {

thread_local counted_tree* handles_by_evtomain = nullptr;

// Orders by event value. It must agree with compare_event_to_handle, which searches the same tree
// by a bare event. Comparing instead of subtracting avoids squeezing a pointer-sized difference
// into an int.
int compare_handles(const void* a, const void* b)
{
    auto ea = reinterpret_cast<uintptr_t>(static_cast<const io_handle*>(a)->g.ev_to_main);
    auto eb = reinterpret_cast<uintptr_t>(static_cast<const io_handle*>(b)->g.ev_to_main);
    return ea < eb ? -1 : ea > eb ? 1 : 0;
}

int compare_event_to_handle(const void* key, const void* element)
{
    auto ek = reinterpret_cast<uintptr_t>(key);
    auto ee = reinterpret_cast<uintptr_t>(static_cast<const io_handle*>(element)->g.ev_to_main);
    return ek < ee ? -1 : ek > ee ? 1 : 0;
}

// The thread's own event for overlapped transfers, null otherwise.
HANDLE private_event(const io_handle* h)
{
    // Manual-reset, so the wait in transfer leaves it signalled; the system resets it when the
    // next overlapped operation starts.
    return h->g.flags & IO_HANDLE_OVERLAPPED ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
}

// One ReadFile or WriteFile, waiting for completion in overlapped mode.
BOOL transfer(HANDLE file, HANDLE event, bool write, void* buffer, DWORD size, DWORD* done)
{
    OVERLAPPED overlapped;
    OVERLAPPED* pov = nullptr;
    if (event) {
        std::memset(&overlapped, 0, sizeof overlapped);
        overlapped.hEvent = event;
        pov = &overlapped;
    }
    *done = 0;
    BOOL ok = write ? WriteFile(file, buffer, size, done, pov) : ReadFile(file, buffer, size, done, pov);
    // A pending operation has not failed. Waiting here also keeps the stack-held OVERLAPPED and
    // the buffer valid until the system has finished with them.
    if (!ok && pov && GetLastError() == ERROR_IO_PENDING) {
        WaitForSingleObject(event, INFINITE);
        ok = GetOverlappedResult(file, pov, done, FALSE);
    }
    return ok;
}

// After the last SetEvent(ev_to_main) a thread never touches its record: the
// session thread may free it at once.
DWORD WINAPI reader_thread(void* parameter)
{
    io_handle* h = static_cast<io_handle*>(parameter);
    HANDLE event = private_event(h);
    DWORD size = h->g.flags & IO_HANDLE_UNIT_BUFFER ? 1 : sizeof h->buffer;
    for (;;) {
        BOOL ok = transfer(h->g.os_handle, event, false, h->buffer, size, &h->len);
        if (ok && h->len == 0 && (h->g.flags & IO_HANDLE_IGNORE_EOF))
            continue;
        if (ok) {
            h->readerr = 0;
        } else {
            DWORD error = GetLastError();
            // A pipe whose other end has closed counts as end of file, so the callback gets length
            // 0 and not an error.
            h->readerr = error == ERROR_BROKEN_PIPE ? 0 : error;
            h->len = 0;
        }
        // Worked out before the signal: once the session thread sees len 0 it may destroy the
        // record, so h cannot be read afterwards.
        bool finished = h->len == 0;
        HANDLE to_main = h->g.ev_to_main;
        HANDLE from_main = h->g.ev_from_main;
        SetEvent(to_main);
        if (finished)
            break;
        WaitForSingleObject(from_main, INFINITE);
        if (h->g.done) {
            SetEvent(h->g.ev_to_main);
            break;
        }
    }
    if (event)
        CloseHandle(event);
    return 0;
}

DWORD WINAPI writer_thread(void* parameter)
{
    io_handle* h = static_cast<io_handle*>(parameter);
    HANDLE event = private_event(h);
    for (;;) {
        WaitForSingleObject(h->g.ev_from_main, INFINITE);
        if (h->g.done) {
            SetEvent(h->g.ev_to_main);
            break;
        }
        BOOL ok = transfer(h->g.os_handle, event, true, const_cast<unsigned char*>(h->out_buffer), h->out_len,
                           &h->lenwritten);
        // writeerr must be nonzero after a failure, because io_handle_on_event takes it as the
        // sign that this thread has ended.
        h->writeerr = ok ? 0 : (GetLastError() ? GetLastError() : ERROR_WRITE_FAULT);
        SetEvent(h->g.ev_to_main);
        if (!ok)
            break;
    }
    if (event)
        CloseHandle(event);
    return 0;
}

io_handle* new_handle(HANDLE os_handle, int32_t output, void* context, int32_t flags)
{
    auto* h = new io_handle{};
    h->output = output;
    h->g.os_handle = os_handle;
    // Both events are auto-reset: one signal wakes one wait and hands over one turn.
    h->g.ev_to_main = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h->g.ev_from_main = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    h->g.context = context;
    h->g.flags = flags;
    byte_queue_init(&h->queued_data);
    if (!handles_by_evtomain)
        handles_by_evtomain = create234(compare_handles);
    insert234(handles_by_evtomain, h);
    return h;
}

void start_thread(io_handle* h, LPTHREAD_START_ROUTINE routine)
{
    DWORD id;
    HANDLE thread = CreateThread(nullptr, 0, routine, h, 0, &id);
    // Closing the thread's handle does not stop the thread; its end is learnt through ev_to_main
    // instead.
    if (thread) {
        CloseHandle(thread);
    } else {
        h->g.defunct = 1;
        h->g.busy = 0;
    }
}

void destroy(io_handle* h)
{
    byte_queue_clear(&h->queued_data);
    // The tree finds the record by its ev_to_main, so it must be removed before the record is
    // deleted.
    remove234(handles_by_evtomain, h);
    CloseHandle(h->g.ev_to_main);
    CloseHandle(h->g.ev_from_main);
    delete h;
}

void start_write(io_handle* h)
{
    // One block is in flight at a time; bytes added meanwhile go out after the next event.
    if (h->g.busy || h->g.defunct || byte_queue_size(&h->queued_data) == 0)
        return;
    int32_t length;
    byte_queue_first_block(&h->queued_data, &h->out_buffer, &length);
    h->out_len = static_cast<DWORD>(length);
    h->g.busy = 1;
    SetEvent(h->g.ev_from_main);
}

void let_reader_go_on(io_handle* h, int32_t backlog)
{
    // A backlog of 32767 still lets the reader go on; at 32768 it stays paused until
    // io_handle_input_drained reports less. The next read overwrites buffer, so the delivered data
    // must be finished with by then.
    if (h->g.defunct || h->g.busy || backlog > IO_HANDLE_BACKLOG_LIMIT)
        return;
    h->g.busy = 1;
    SetEvent(h->g.ev_from_main);
}

// The release of a handle whose creator no longer wants it (moribund set).
void complete_release(io_handle* h)
{
    if (h->g.busy)
        return;  // the thread's next event finishes it
    if (h->g.defunct) {
        destroy(h);
        return;
    }
    h->g.done = 1;
    // Marks the idle helper busy again so that io_handle_pending_events lists the event of its
    // exit, on which the record is destroyed.
    h->g.busy = 1;
    SetEvent(h->g.ev_from_main);
}

// Returns false when the callback released the handle (it is then being
// finished and must not be touched further).
bool after_callback(io_handle* h)
{
    h->in_callback = 0;
    if (!h->g.moribund)
        return true;
    complete_release(h);
    return false;
}

}  // namespace

io_handle* io_handle_new_input(void* os_handle, io_handle_data_callback callback, void* context, int32_t flags)
{
    io_handle* h = new_handle(static_cast<HANDLE>(os_handle), 0, context, flags);
    h->on_data = callback;
    h->g.busy = 1;
    start_thread(h, reader_thread);
    return h;
}

io_handle* io_handle_new_output(void* os_handle, io_handle_sent_callback callback, void* context, int32_t flags)
{
    io_handle* h = new_handle(static_cast<HANDLE>(os_handle), 1, context, flags);
    h->on_sent = callback;
    start_thread(h, writer_thread);
    return h;
}

int32_t io_handle_write(io_handle* h, const void* bytes, int32_t length)
{
    if (length > 0)
        byte_queue_add(&h->queued_data, bytes, length);
    // Does nothing while a write is in flight. The size returned includes the bytes of that write.
    start_write(h);
    return byte_queue_size(&h->queued_data);
}

void io_handle_input_drained(io_handle* h, int32_t backlog)
{
    let_reader_go_on(h, backlog);
}

void io_handle_release(io_handle* h)
{
    h->g.moribund = 1;
    if (!h->in_callback)
        complete_release(h);
}

void* io_handle_context(io_handle* h)
{
    return h->g.context;
}

void** io_handle_pending_events(int32_t* count)
{
    *count = 0;
    if (!handles_by_evtomain)
        return nullptr;
    void** events = nullptr;
    int32_t capacity = 0;
    for (int i = 0; auto* h = static_cast<io_handle*>(item234(handles_by_evtomain, i)); i++) {
        // An idle handle has no signal to come, so its event is left out of the wait.
        if (!h->g.busy)
            continue;
        if (*count == capacity) {
            capacity += 32;
            events = static_cast<void**>(checked_realloc(events, static_cast<size_t>(capacity), sizeof *events));
        }
        events[(*count)++] = h->g.ev_to_main;
    }
    return events;
}

void io_handle_on_event(void* event)
{
    if (!handles_by_evtomain)
        return;
    auto* h = static_cast<io_handle*>(find234(handles_by_evtomain, event, compare_event_to_handle));
    if (!h)
        return;

    if (h->g.moribund) {
        // A helper that stopped on a write error, end of file or read error sends nothing more, so
        // the record can go now. Otherwise it is told to stop, and its last event leads back here
        // with done set.
        bool ended_alone = h->output ? h->writeerr != 0 : h->len == 0;
        if (h->g.done || ended_alone) {
            destroy(h);
        } else {
            h->g.done = 1;
            h->g.busy = 1;
            SetEvent(h->g.ev_from_main);
        }
        return;
    }

    // Cleared before the callback, so a write made inside it can start at once.
    h->g.busy = 0;
    h->in_callback = 1;
    if (!h->output) {
        if (h->len > 0) {
            int32_t backlog = h->on_data(h, h->buffer, static_cast<int32_t>(h->len));
            if (after_callback(h))
                let_reader_go_on(h, backlog);
        } else {
            h->g.defunct = 1;
            h->on_data(h, nullptr, -static_cast<int32_t>(h->readerr));
            after_callback(h);
        }
        return;
    }
    if (h->writeerr) {
        h->g.defunct = 1;
        h->on_sent(h, -static_cast<int32_t>(h->writeerr));
        after_callback(h);
        return;
    }
    // A short write keeps its remainder queued: with 10 bytes queued and 6 written, on_sent gets 4
    // and start_write sends those 4 next.
    byte_queue_consume(&h->queued_data, static_cast<int32_t>(h->lenwritten));
    h->on_sent(h, byte_queue_size(&h->queued_data));
    if (after_callback(h))
        start_write(h);
}
