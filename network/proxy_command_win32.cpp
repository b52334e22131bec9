// The local proxy command's process and pipes, wrapped as a socket whose two
// directions are served by I/O handles.
#include <windows.h>

#include <cstring>

#include "foundation/config/config.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "network/io_handle.h"
#include "network/proxy.h"
#include "network/proxy_command.h"

namespace {

// Owns both pipe ends, their I/O handles, the process and the job until command_socket_close. A
// socket that failed to start is the same record with only `error` and `owner` set, so each
// function has to cope with null handles.
struct command_socket : net_socket {
    HANDLE to_command_pipe;
    HANDLE from_command_pipe;
    io_handle* to_command_handle;
    io_handle* from_command_handle;
    char* error;
    net_owner* owner;
    void* context;
    // The command's process, and the job that holds it and whatever it
    // starts, so that closing the connection ends them all.
    HANDLE process;
    HANDLE job;
};

command_socket* as_command(net_socket* s)
{
    return static_cast<command_socket*>(s);
}

net_owner* command_socket_swap_owner(net_socket* s, net_owner* owner)
{
    command_socket* c = as_command(s);
    net_owner* previous = c->owner;
    // A null owner changes nothing and only reads out the current one.
    if (owner)
        c->owner = owner;
    return previous;
}

// The job ends the program together with its children. Terminating the process as well covers the
// case where no job could be created. Clearing the fields makes a second call do nothing.
void end_command(command_socket* c)
{
    if (c->job) {
        TerminateJobObject(c->job, 1);
        CloseHandle(c->job);
        c->job = nullptr;
    }
    if (c->process) {
        TerminateProcess(c->process, 1);
        CloseHandle(c->process);
        c->process = nullptr;
    }
}

void command_socket_close(net_socket* s)
{
    command_socket* c = as_command(s);
    // Ending the command first breaks both pipes, so that a reader blocked
    // on them returns before its handle goes.
    end_command(c);
    // The I/O handles go before the pipes they work on; closing a pipe first would leave its I/O
    // handle with a dead HANDLE.
    if (c->to_command_handle)
        io_handle_release(c->to_command_handle);
    if (c->from_command_handle)
        io_handle_release(c->from_command_handle);
    if (c->to_command_pipe)
        CloseHandle(c->to_command_pipe);
    if (c->from_command_pipe)
        CloseHandle(c->from_command_pipe);
    checked_free(c->error);
    delete c;
}

int32_t command_socket_write(net_socket* s, const void* bytes, int32_t length)
{
    command_socket* c = as_command(s);
    // There is no output handle when the start failed; the bytes are dropped and the backlog is
    // reported as 0.
    if (!c->to_command_handle)
        return 0;
    return io_handle_write(c->to_command_handle, bytes, length);
}

void command_socket_flush(net_socket*) {}

void command_socket_set_context(net_socket* s, void* context)
{
    as_command(s)->context = context;
}

void* command_socket_get_context(net_socket* s)
{
    return as_command(s)->context;
}

void command_socket_freeze(net_socket*, bool) {}

const char* command_socket_error_text(net_socket* s)
{
    return as_command(s)->error;
}

// command_socket_write fills two neighbouring slots: a pipe has no urgent channel, so both kinds
// of write join the same stream in order.
const net_socket_ops command_socket_ops = {
    command_socket_swap_owner,  command_socket_close,      command_socket_write,
    command_socket_write,       command_socket_flush,      command_socket_set_context,
    command_socket_get_context, command_socket_freeze,     command_socket_error_text,
};

// A positive length is data, 0 is the end of the command's output and closes without an error
// text, and a negative length is a read error.
int32_t command_socket_on_input(io_handle* handle, const char* data, int32_t length)
{
    auto* c = static_cast<command_socket*>(io_handle_context(handle));
    net_owner* owner = c->owner;
    if (length > 0)
        return owner->ops->on_receive(owner, NET_DATA_NORMAL, data, length);
    owner->ops->on_closing(owner, length == 0 ? nullptr : "Read error from local proxy command", 0, false);
    return 0;
}

// A failed write ends the connection with its own message: a negative
// backlog handed to the owner would read as a small queue.
void command_socket_on_sent(io_handle* handle, int32_t backlog)
{
    auto* c = static_cast<command_socket*>(io_handle_context(handle));
    net_owner* owner = c->owner;
    if (backlog < 0) {
        owner->ops->on_closing(owner, "Error writing to local proxy command", 0, false);
        return;
    }
    owner->ops->on_sent(owner, backlog);
}

// Turns a start-up failure into a socket that carries the message, so the caller finds it through
// the error text instead of getting null. The text is copied because command_socket_close frees
// it.
command_socket* failed(command_socket* c, const char* error)
{
    c->error = copy_string(error);
    return c;
}

}  // namespace

net_socket* proxy_command_start(net_address* address, int32_t port, net_owner* owner,
                                const session_config* config)
{
    // The braces zero every field, which lets command_socket_close tell what was acquired from
    // what was not, whichever step fails.
    auto* c = new command_socket{};
    c->ops = &command_socket_ops;
    c->owner = owner;

    const char* refusal = nullptr;
    char* command = proxy_command_line(address, port, config, &refusal);
    // The reference is dropped once the command text exists, on the refusal path too, since the
    // returned socket is not null and the address is therefore ours.
    net_address_release(address);
    if (!command)
        return failed(c, refusal);

    char* line = format_string("Starting local proxy command: %s", command);
    frontend_event_log_add(line);
    checked_free(line);

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE command_stdout = nullptr, command_stdin = nullptr;
    if (!CreatePipe(&c->from_command_pipe, &command_stdout, &inherit, 0)) {
        c->from_command_pipe = nullptr;
        checked_free(command);
        return failed(c, "Unable to create pipes for proxy command");
    }
    if (!CreatePipe(&command_stdin, &c->to_command_pipe, &inherit, 0)) {
        // Both ends of the first pipe are closed here, and the fields cleared, or
        // command_socket_close would close the same handles again.
        CloseHandle(c->from_command_pipe);
        CloseHandle(command_stdout);
        c->from_command_pipe = c->to_command_pipe = nullptr;
        checked_free(command);
        return failed(c, "Unable to create pipes for proxy command");
    }
    // CreatePipe made all four ends inheritable, but the command may inherit only its own two.
    // With a copy of our write end it would keep its own standard input open and not see it end.
    SetHandleInformation(c->from_command_pipe, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(c->to_command_pipe, HANDLE_FLAG_INHERIT, 0);

    c->job = CreateJobObjectA(nullptr, nullptr);
    if (c->job) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // With this limit the system ends the job's processes when the last job handle closes,
        // even if this program dies without closing the socket.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(c->job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = command_stdin;
    startup.hStdOutput = command_stdout;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION process{};
    // The process starts suspended so that it is in the job before it runs; a child started
    // earlier would stay outside the job and outlive the connection.
    BOOL started = CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                                  nullptr, nullptr, &startup, &process);
    memory_wipe(command, std::strlen(command));
    checked_free(command);
    // The command has its own copies by now. If ours stayed open, the output pipe would still have
    // a writer after the command exits, and the end of its output would not be reported.
    CloseHandle(command_stdin);
    CloseHandle(command_stdout);
    if (!started) {
        CloseHandle(c->from_command_pipe);
        CloseHandle(c->to_command_pipe);
        c->from_command_pipe = c->to_command_pipe = nullptr;
        return failed(c, "Unable to start proxy command");
    }
    if (c->job)
        AssignProcessToJobObject(c->job, process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    c->process = process.hProcess;

    // The I/O handles come last because their callbacks get `c` as context and use its owner, so
    // the record has to be filled in first.
    c->from_command_handle = io_handle_new_input(c->from_command_pipe, command_socket_on_input, c, 0);
    c->to_command_handle = io_handle_new_output(c->to_command_pipe, command_socket_on_sent, c, 0);
    return c;
}

