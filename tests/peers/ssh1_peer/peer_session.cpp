// The connection phase: the requests before the shell, the shell or
// command (a real /bin/sh, or the scripted echo), and the channels.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "peer.h"
#include "peer_net.h"

namespace {

// Reads opcode and value pairs up to opcode 0 and lists them for the log, such as " 3=127".
// Opcodes below 128 carry one byte; 128 to 159, 192 and 193 carry four. The reader is taken by
// reference so that a list cut short sets in.bad, on which request_pty refuses.
std::string mode_text(in_fields& in)
{
    std::string text;
    for (;;) {
        uint32_t op = in.u8();
        if (in.bad) {
            text += " (no end byte)";
            break;
        }
        if (op == 0)
            break;
        uint32_t value;
        if (op < 128)
            value = in.u8();
        else if (op < 160 || op == 192 || op == 193)
            value = in.u32();
        else {
            // Without the size of its value the next opcode can't be found, so reading stops.
            // in.bad stays unset, and the pty may still be granted.
            text += " " + std::to_string(op) + "=? (unknown opcode, rest skipped)";
            break;
        }
        text += " " + std::to_string(op) + "=" + std::to_string(value);
    }
    return text;
}

bytes from_hex(const std::string& text)
{
    bytes out;
    // Two digits make a byte; an odd last digit is left out.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

// Serves requests one at a time until the client asks for a shell or a command, which ends this
// phase. Agent, X11 and compression requests are answered with 14 (SUCCESS) or 15 (FAILURE), a
// window size with nothing. What was granted is kept in members for the session.
void peer_connection::prepare_session()
{
    for (;;) {
        packet p = recv();
        in_fields in(p.payload);
        switch (p.type) {
        case 10:
            request_pty(p);
            break;
        case 11: {
            rows_ = in.u32();
            cols_ = in.u32();
            log("window-size: rows=%u cols=%u", rows_, cols_);
            break;
        }
        case 30: {
            agent_on_ = !o_.refuse.count("agent");
            log("agent-request: %s", agent_on_ ? "accepted" : "refused");
            send(agent_on_ ? 14 : 15);
            break;
        }
        case 34: {
            x11_proto_ = in.str();
            std::string data = in.str();
            // The screen number is read just when bit 0 of client_flags_ is set; reading a field
            // that isn't there would set in.bad and turn the request down.
            int screen = (client_flags_ & 1) ? static_cast<int>(in.u32()) : -1;
            x11_cookie_ = from_hex(data);
            // Decided after the last field is read, so that a short packet is refused.
            x11_on_ = !o_.refuse.count("x11") && !in.bad;
            log("x11-request: proto=%s data-len=%zu screen=%d %s", x11_proto_.c_str(), data.size(), screen,
                x11_on_ ? "accepted" : "refused");
            send(x11_on_ ? 14 : 15);
            break;
        }
        case 28:
            port_forward_request(p);
            break;
        case 37: {
            uint32_t level = in.u32();
            bool on = !o_.refuse.count("compression") && level >= 1 && level <= 9;
            log("compression-request: level=%u %s", level, on ? "accepted" : "refused");
            // The answer goes out before the deflate state is installed: the client reads it
            // uncompressed, and packets in both directions are deflated from then on.
            send(on ? 14 : 15);
            if (on) {
                zlib_ = std::make_unique<packet_zlib>(static_cast<int>(level));
                framing_.zlib = zlib_.get();
            }
            break;
        }
        case 12:
            log("exec-shell");
            start_shell("");
            return;
        case 13: {
            std::string command = in.str();
            log("exec-cmd: %s", command.c_str());
            // start_shell takes an empty text as a request for an interactive shell, so an empty
            // command becomes ":", which does nothing and succeeds.
            start_shell(command.empty() ? ":" : command);
            return;
        }
        default:
            log("unexpected before the shell: %s", message_name(p.type));
            send(15);
        }
    }
}

// The terminal name and size are kept even on a refusal. start_shell uses the size with a pty
// only, but sets TERM in either case.
void peer_connection::request_pty(const packet& p)
{
    in_fields in(p.payload);
    term_ = in.str();
    rows_ = in.u32();
    cols_ = in.u32();
    uint32_t xpixel = in.u32(), ypixel = in.u32();
    std::string modes = mode_text(in);
    pty_ = !o_.refuse.count("pty") && !in.bad;
    log("pty: term=%s rows=%u cols=%u xpixel=%u ypixel=%u %s", term_.c_str(), rows_, cols_, xpixel, ypixel,
        pty_ ? "accepted" : "refused");
    log("pty-modes:%s", modes.c_str());
    send(pty_ ? 14 : 15);
}

void peer_connection::port_forward_request(const packet& p)
{
    in_fields in(p.payload);
    remote_forward f{};
    f.port = in.u32();
    f.host = in.str();
    f.host_port = in.u32();
    // The port opens at once, but connections wait in its backlog until interactive() polls the
    // listener. A refusal by option, a short packet and a port that can't be opened all give -1
    // and the same answer.
    f.listener = in.bad || o_.refuse.count("forward") ? -1 : listen_loopback(f.port);
    log("port-forward-request: %u -> %s:%u %s", f.port, f.host.c_str(), f.host_port,
        f.listener >= 0 ? "listening" : "refused");
    if (f.listener >= 0)
        forwards_.push_back(f);
    send(f.listener >= 0 ? 14 : 15);
}

// Unless the shell option is "sh", no process starts: a shell request gets the greeting, and a
// command is sent back as output and ends at once with the configured exit status. Otherwise
// /bin/sh runs on a pty or on three pipes, and interactive() carries its output.
void peer_connection::start_shell(const std::string& command)
{
    if (o_.shell != "sh") {
        if (command.empty()) {
            out_fields greeting;
            send(17, greeting.str(o_.greeting));
        } else {
            send(17, out_fields().str(command + "\r\n"));
            child_status_ = o_.exit_status;
            child_finished();
        }
        return;
    }
    int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, in_pipe[2] = {-1, -1};
    if (pty_) {
        winsize size{};
        size.ws_row = static_cast<unsigned short>(rows_);
        size.ws_col = static_cast<unsigned short>(cols_);
        int master = -1;
        // forkpty() makes the terminal the child's input, output and error stream, so one
        // descriptor serves both directions and stderr arrives mixed into stdout.
        child_ = forkpty(&master, nullptr, nullptr, &size);
        child_in_ = child_out_ = master;
    } else {
        if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe))
            throw peer_end{"no pipes"};
        child_ = fork();
        if (child_ == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            // After dup2 the originals aren't needed. A write end of in_pipe left open in the
            // shell would keep it from seeing the end of its own input.
            for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
                close(fd);
        } else {
            // The parent must drop the write ends, or its reads would never reach the end of the
            // output after the shell exits.
            close(out_pipe[1]);
            close(err_pipe[1]);
            close(in_pipe[0]);
            child_in_ = in_pipe[1];
            child_out_ = out_pipe[0];
            child_err_ = err_pipe[0];
        }
    }
    if (child_ < 0)
        throw peer_end{"cannot start the shell"};
    if (child_ == 0) {
        signal(SIGPIPE, SIG_DFL);  // the peer itself ignores it
        if (!term_.empty())
            setenv("TERM", term_.c_str(), 1);
        setenv("PS1", "$ ", 1);
        if (command.empty())
            execl("/bin/sh", "sh", "-i", static_cast<char*>(nullptr));
        else
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; 127 is what shells report for a command that isn't found.
        _exit(127);
    }
    log("shell: pid %d on %s", static_cast<int>(child_), pty_ ? "a pty" : "pipes");
}

// Passes one read of output on as STDOUT_DATA (17) or STDERR_DATA (18). End of file and errors
// both close the stream, since on Linux a pty master reports EIO once the shell's side is closed.
void peer_connection::child_output(int fd, int type)
{
    uint8_t chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
        send(type, out_fields().str(bytes(chunk, chunk + n)));
        return;
    }
    if (n < 0 && errno == EINTR)
        return;
    close(fd);
    if (fd == child_out_) {
        // On a pty both are the same descriptor, now closed. A stale child_in_ could write into
        // whatever gets that number next.
        if (child_in_ == child_out_)
            child_in_ = -1;
        child_out_ = -1;
    } else {
        child_err_ = -1;
    }
}

// Sends EXIT_STATUS, first waiting for the shell if there is one. The scripted modes have no
// process and set child_status_ before the call.
void peer_connection::child_finished()
{
    if (child_ > 0) {
        int status = 0;
        waitpid(child_, &status, 0);
        // Death by a signal is reported as shells do: 9 (SIGKILL) gives 137.
        child_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        child_ = -1;
    }
    send(20, out_fields().u32(static_cast<uint32_t>(child_status_)));
    // Starts the wait for the client's confirmation in interactive() and silences the scripted
    // echo.
    exit_sent_ = true;
    log("exit-status: %d sent", child_status_);
}

void peer_connection::stdin_data(const bytes& data)
{
    if (o_.shell == "sh") {
        // child_in_ is -1 after an EOF on pipes or after the pty has closed; input is then dropped
        // quietly.
        if (child_in_ >= 0 && write(child_in_, data.data(), data.size()) < 0)
            log("stdin: write to the shell failed");
        return;
    }
    // The scripted echo: every byte back, a line "exit N" ends with status N.
    bytes echo;
    // echo_line_ is a member, so a line typed one key per packet is put together across calls. A
    // "\r\n" counts as two line ends, the second closing an empty line.
    for (uint8_t c : data) {
        if (c == '\r' || c == '\n') {
            echo.push_back('\r');
            echo.push_back('\n');
            // For "exit 3" and a return, the echo goes out first and EXIT_STATUS 3 after it, so
            // that the output precedes the status. Text that is no number gives 0.
            if (echo_line_.rfind("exit ", 0) == 0 && !exit_sent_) {
                send(17, out_fields().str(echo));
                echo.clear();
                child_status_ = std::atoi(echo_line_.c_str() + 5);
                child_finished();
            }
            echo_line_.clear();
        } else {
            echo.push_back(c);
            echo_line_.push_back(static_cast<char>(c));
        }
    }
    if (!echo.empty() && !exit_sent_)
        send(17, out_fields().str(echo));
}

// Each round builds the poll list anew from what is open, waits up to a second and serves what is
// ready. The loop has no normal way out: the session ends by a thrown peer_end.
void peer_connection::interactive()
{
    maybe_hostile("session");
    open_server_channels();
    time_t exit_deadline = 0;
    // poll() can't see bytes already read into framing_; left there, they would wait until the
    // client sends more.
    handle_buffered_packets();  // what came in with the shell request
    for (;;) {
        std::vector<pollfd> fds{{fd_, POLLIN, 0}};
        // Kept in step with fds: the same index describes one descriptor in both.
        std::vector<int> roles{0};  // 0 client, 1 stdout, 2 stderr, 3 forward listener, 4 channel
        auto watch = [&](int fd, int role) {
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                roles.push_back(role);
            }
        };
        watch(child_out_, 1);
        watch(child_err_, 2);
        for (const remote_forward& f : forwards_)
            watch(f.listener, 3);
        // A channel is read only once it is confirmed, and no longer when bit 0 of close_bits is
        // set.
        for (auto& [id, c] : channels_)
            if (c.confirmed && !(c.close_bits & 1))
                watch(c.fd, 4);
        // Waits until both streams are closed, so that the shell's output is sent ahead of its
        // status.
        if (child_ > 0 && child_out_ < 0 && child_err_ < 0)
            child_finished();
        // Set once, at the first round after the status. The one-second poll timeout lets it
        // expire even when the client stays silent.
        if (exit_sent_ && !exit_deadline)
            exit_deadline = std::time(nullptr) + 10;
        if (exit_deadline && std::time(nullptr) > exit_deadline)
            throw peer_end{"no EXIT_CONFIRMATION within 10 s"};
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR)
            throw peer_end{"poll failed"};
        for (size_t i = 0; i < fds.size(); i++) {
            // A closed pipe may report POLLHUP without POLLIN; it must still be read for
            // child_output() to find the end and close it.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            switch (roles[i]) {
            case 0:
                if (!pump(0))
                    throw peer_end{exit_sent_ ? "client closed after the exit status" : "client closed"};
                handle_buffered_packets();
                break;
            case 1:
                child_output(fds[i].fd, 17);
                break;
            case 2:
                child_output(fds[i].fd, 18);
                break;
            case 3:
                accept_forward(fds[i].fd);
                break;
            case 4:
                // Looked up by descriptor, since packets handled earlier in this round may have
                // changed the channels. With no match nothing is read.
                for (auto& [id, c] : channels_)
                    if (c.fd == fds[i].fd) {
                        uint8_t chunk[4096];
                        ssize_t n = read(c.fd, chunk, sizeof chunk);
                        if (n > 0)
                            send(23, out_fields().u32(c.theirs).str(bytes(chunk, chunk + n)));
                        else
                            close_channel(c);
                        break;
                    }
                break;
            }
        }
        // Left to the end of the round, when no loop over channels_ is running.
        drop_finished_channels();
    }
}

void peer_connection::handle_buffered_packets()
{
    // next() returns false for missing bytes and for an error alike, so the error is looked at
    // after the loop. Whole packets ahead of a broken one are still handled.
    packet p;
    while (framing_.next(&p)) {
        log_received(p);
        on_session_packet(p);
    }
    if (!framing_.error().empty())
        throw peer_end{framing_.error()};
}

// Acts on one packet of the running session. Disconnect and exit confirmation leave by throwing
// peer_end, which also ends the loop in interactive(); port and channel messages go to their own
// handlers.
void peer_connection::on_session_packet(const packet& p)
{
    in_fields in(p.payload);
    switch (p.type) {
    case 1:
        throw peer_end{"client disconnected: " + in.str()};
    case 32:
    case 36:
        return;
    case 16: {
        std::string data = in.str();
        log("stdin: len=%zu", data.size());
        stdin_data(bytes(data.begin(), data.end()));
        return;
    }
    case 19:
        log("eof");
        if (o_.shell == "sh" && child_in_ >= 0) {
            // On a pty, input and output share a descriptor, so closing it would cut off the
            // output too. Byte 4, Ctrl-D, makes the terminal signal the end of input instead; on
            // pipes, closing the write end does.
            if (pty_) {
                uint8_t eof = 4;
                (void)!write(child_in_, &eof, 1);
            } else {
                close(child_in_);
                child_in_ = -1;
            }
        }
        return;
    case 11: {
        rows_ = in.u32();
        cols_ = in.u32();
        log("window-size: rows=%u cols=%u", rows_, cols_);
        if (pty_ && child_out_ >= 0) {
            winsize size{};
            size.ws_row = static_cast<unsigned short>(rows_);
            size.ws_col = static_cast<unsigned short>(cols_);
            // Set on the master side; the kernel then sends SIGWINCH to the programs in the
            // foreground of the terminal.
            ioctl(child_out_, TIOCSWINSZ, &size);
        }
        return;
    }
    case 33:
        log("exit-confirmation");
        // The normal end, once the client has acknowledged the exit status.
        throw peer_end{"session over"};
    case 29:
        on_port_open(p);
        return;
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
        on_channel_message(p);
        return;
    default:
        // Unlike in prepare_session(), no FAILURE is sent; the packet is logged and the session
        // goes on.
        log("unexpected in the session: %s", message_name(p.type));
    }
}
