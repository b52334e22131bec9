/*
 * Lists printers through the Windows spooler and sends bytes to a printer as raw jobs, each
 * wrapped as one document with one page. A job is started, written to as often as needed and then
 * ended, which also frees it. The adapters at the bottom plug these job functions into the
 * terminal's print sink.
 */
#include <windows.h>
#include <winspool.h>

#include <string>
#include <vector>

#include "foundation/frontend.h"
#include "session/printing.h"
#include "terminal/printer.h"

// The records' name pointers point into this same buffer, so names live only as long as the list.
struct printer_list {
    int32_t count = 0;
    std::vector<unsigned char> buffer;  // PRINTER_INFO_4A records
};

struct print_job {
    HANDLE printer = nullptr;
};

printer_list* printer_list_start(int32_t* count)
{
    *count = 0;
    auto* list = new printer_list;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0, returned = 0;
    list->buffer.resize(512);
    if (!EnumPrintersA(flags, nullptr, 4, list->buffer.data(), DWORD(list->buffer.size()), &needed, &returned)) {
        // A failed first call leaves the size it wanted in needed: 1300 grows the buffer to 1300,
        // while 200 keeps it at 512. A second failure returns null with *count still 0.
        list->buffer.resize(needed < 512 ? 512 : needed);
        if (!EnumPrintersA(flags, nullptr, 4, list->buffer.data(), DWORD(list->buffer.size()), &needed,
                           &returned)) {
            delete list;
            return nullptr;
        }
    }
    list->count = int32_t(returned);
    *count = list->count;
    return list;
}

const char* printer_list_name(const printer_list* list, int32_t index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return reinterpret_cast<const PRINTER_INFO_4A*>(list->buffer.data())[index].pPrinterName;
}

void printer_list_finish(printer_list* list)
{
    delete list;
}

print_job* print_job_start(const char* printer)
{
    HANDLE handle = nullptr;
    if (!printer || !OpenPrinterA(const_cast<char*>(printer), &handle, nullptr)) {
        // A std::string cannot be built from null, so a missing name is logged as empty.
        frontend_event_log_add((std::string("Unable to open printer \"") + (printer ? printer : "") +
                                "\" for printer output")
                                   .c_str());
        return nullptr;
    }
    DOC_INFO_1A doc{};
    doc.pDocName = const_cast<char*>("Kevra remote printer output");
    // RAW makes the spooler pass the bytes on without rendering them.
    doc.pDatatype = const_cast<char*>("RAW");
    if (!StartDocPrinterA(handle, 1, reinterpret_cast<BYTE*>(&doc))) {
        ClosePrinter(handle);
        frontend_event_log_add("Unable to start a print job for printer output");
        return nullptr;
    }
    // Each failure from here undoes just the steps that succeeded, newest first.
    if (!StartPagePrinter(handle)) {
        EndDocPrinter(handle);
        ClosePrinter(handle);
        frontend_event_log_add("Unable to start a print job for printer output");
        return nullptr;
    }
    auto* job = new print_job;
    job->printer = handle;
    return job;
}

void print_job_write(print_job* job, const void* data, int32_t length)
{
    // A negative length must stop here: as a DWORD, -1 would become 4294967295.
    if (!job || length <= 0)
        return;
    DWORD written = 0;
    WritePrinter(job->printer, const_cast<void*>(data), DWORD(length), &written);
}

void print_job_end(print_job* job)
{
    if (!job)
        return;
    EndPagePrinter(job->printer);
    EndDocPrinter(job->printer);
    ClosePrinter(job->printer);
    delete job;
}

namespace {

// A null from a failed start can travel through the sink, since writing and ending both ignore a
// null job.
void* sink_start(const char* printer)
{
    return print_job_start(printer);
}
void sink_write(void* job, const void* data, int32_t length)
{
    print_job_write(static_cast<print_job*>(job), data, length);
}
void sink_end(void* job)
{
    print_job_end(static_cast<print_job*>(job));
}

const print_sink_ops sink = {sink_start, sink_write, sink_end};

}  // namespace

void printing_install()
{
    print_sink_install(&sink);
}
