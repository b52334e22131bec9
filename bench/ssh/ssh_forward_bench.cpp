// Bulk throughput through a local port forwarding: a source on 127.0.0.1
// sends BYTES to whoever connects; a client connects to the forwarding's
// local port and reads until the end. The forwarding is the engine's
// ("tolvane": an SSH connection with one "L" entry, served on this thread)
// or OpenSSH's client ("openssh": `ssh -N -L` with the same cipher and MAC).
// Prints the rate; timed as a whole process it pairs the two.
//
//   ssh_forward_bench tolvane|openssh SSHD_PORT USER KEY CIPHER BYTES
//     KEY: the engine's key file (tolvane) or an OpenSSH private key (openssh)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/alerts.h"
#include "foundation/backend.h"
#include "foundation/config/cmdline.h"
#include "foundation/config/config.h"
#include "foundation/config/settings.h"
#include "foundation/frontend.h"
#include "foundation/misc.h"
#include "ssh/ssh.h"
#include "tests/unit/ssh/posix_net.h"

namespace {

// Plays both ends of a forwarded download. A thread sends the bytes to the first connection on a
// loopback port, and a client reads them through a second port that the forwarding listens on.
// With the engine, the main thread serves the forwarding and the client gets its own thread; with
// OpenSSH, ssh is a child process and the client runs on the main thread. The source must be
// listening before the forwarding starts, while the client retries until a byte arrives. Since the
// source serves one connection, the one that delivers that byte is the one measured.
int listen_on_loopback(int32_t* port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    where.sin_port = htons(static_cast<uint16_t>(*port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 4) != 0)
        return -1;
    socklen_t size = sizeof where;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    *port = ntohs(where.sin_port);
    return fd;
}

// Closes the listener again so that the forwarding can bind the port itself; the number is known
// to be free only at the time of the call.
int32_t free_port()
{
    int32_t port = 0;
    int fd = listen_on_loopback(&port);
    ::close(fd);
    return port;
}

// Sends `bytes` to the first connection and closes it.
void run_source(int listener, uint64_t bytes)
{
    int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> block(1 << 16, 'x');
    while (bytes > 0) {
        // The last piece is shorter: 100000 bytes go as 65536 and 34464. send may also take less
        // than offered, so only what it took is subtracted.
        size_t n = bytes < block.size() ? static_cast<size_t>(bytes) : block.size();
        ssize_t sent = ::send(fd, block.data(), n, MSG_NOSIGNAL);
        if (sent <= 0)
            break;
        bytes -= static_cast<uint64_t>(sent);
    }
    ::close(fd);
    ::close(listener);
}

// Connects to the forwarding (retrying while it is set up) and reads to
// the end; returns the bytes read and the seconds from the first byte.
struct transfer {
    uint64_t bytes = 0;
    double seconds = 0;
};

// wait_ms limits only the attempts to connect; once the first byte is in, reading goes on until
// the peer closes or an error occurs.
transfer run_client(int32_t port, int wait_ms)
{
    transfer t;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    int fd = -1;
    char first = 0;
    ssize_t got = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        where.sin_port = htons(static_cast<uint16_t>(port));
        // A connection alone proves little, as the forwarding's listener can accept before its
        // channel to the source is open. Only a first byte shows that the whole path works;
        // otherwise the socket is dropped and a new one tried.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
            (got = ::recv(fd, &first, 1, 0)) == 1)
            break;
        ::close(fd);
        fd = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (fd < 0)
        return t;
    // Starts after the first byte, which leaves connection set-up out of the time; that byte is
    // counted but its transit is not.
    auto start = std::chrono::steady_clock::now();
    t.bytes = 1;
    std::vector<char> buffer(1 << 17);
    ssize_t n;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
        t.bytes += static_cast<uint64_t>(n);
    t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    return t;
}

// Filled by the frontend's event_log_add and searched by logged(), which is how run_tolvane learns
// whether the forwarding was opened.
std::vector<std::string> event_log;

const frontend_operations* bench_frontend()
{
    static frontend_operations ops = [] {
        frontend_operations o{};
        o.schedule_wakeup = posix_net_arm_timer;
        o.host_output = [](bool, const char*, int32_t) { return 0; };
        o.event_log_add = [](const char* text) { event_log.push_back(text); };
        o.connection_error = [](const char* text) { std::fprintf(stderr, "error: %s\n", text); };
        return o;
    }();
    return &ops;
}

int32_t accept_every_alert(const alert_request&, alert_answered_fn, void*)
{
    return ALERT_YES;
}

bool logged(const char* prefix)
{
    for (const std::string& line : event_log)
        if (line.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

int run_tolvane(int32_t sshd_port, const char* user, const char* key, int32_t local, int32_t source)
{
    frontend_install(bench_frontend());
    alerts_set_box(accept_every_alert);
    engine_flags() = 5;
    posix_net_install();
    session_config config{};
    session_config_load_defaults(nullptr, &config);
    config.Protocol = PROTOCOL_SSH;
    config.SshProt = 3;
    config.TermWidth = 80;
    config.TermHeight = 24;
    std::snprintf(config.UserName, sizeof config.UserName, "%s", user);
    std::snprintf(config.PublicKeyFile.path, sizeof config.PublicKeyFile.path, "%s", key);
    // Keeps the session open while the transfer runs, with no terminal output to compete with it.
    std::snprintf(config.RemoteCommand, sizeof config.RemoteCommand, "%s", "sleep 3600");
    std::string entry = "L" + std::to_string(local) + "\t127.0.0.1:" + std::to_string(source);
    std::memcpy(config.PortForwardings, entry.c_str(), entry.size() + 1);
    // The copy above includes the entry's own NUL; this second one ends the list.
    config.PortForwardings[entry.size() + 1] = '\0';
    void* instance = nullptr;
    char* real_host = nullptr;
    if (const char* error = ssh_backend_ops.open(nullptr, &instance, &config, "127.0.0.1", sshd_port, &real_host,
                                                 true, false)) {
        std::fprintf(stderr, "open: %s\n", error);
        return 2;
    }
    // Set by the client thread and polled by this one, so it is atomic. result needs no lock: it
    // is read only after the join.
    std::atomic<bool> done{false};
    transfer result;
    // The client blocks in recv, so it cannot share the thread that has to serve the forwarding.
    std::thread client([&] {
        result = run_client(local, 20000);
        done = true;
    });
    posix_net_run_until([&] { return done.load(); }, 600000);
    client.join();
    for (const std::string& line : event_log)
        if (line.find("Initialised") == 0)
            std::fprintf(stderr, "%s\n", line.c_str());
    ssh_backend_ops.release(instance);
    checked_free(real_host);
    posix_net_uninstall();
    if (!logged("Local port"))
        return 2;
    std::printf("tolvane: %llu bytes in %.3f s, %.1f MB/s\n", static_cast<unsigned long long>(result.bytes),
                result.seconds, result.seconds > 0 ? result.bytes / result.seconds / 1e6 : 0.0);
    return 0;
}

int run_openssh(int32_t sshd_port, const char* user, const char* key, const char* cipher, int32_t local,
                int32_t source)
{
    pid_t ssh = ::fork();
    if (ssh == 0) {
        std::string forward = std::to_string(local) + ":127.0.0.1:" + std::to_string(source);
        std::string port = std::to_string(sshd_port);
        // Compression is switched off below because the source sends one repeated letter, which
        // would shrink to almost nothing; BatchMode makes ssh fail rather than wait for a
        // password.
        std::string target = std::string(user) + "@127.0.0.1";
        ::execlp("ssh", "ssh", "-q", "-N", "-i", key, "-o", "StrictHostKeyChecking=no", "-o",
                 "UserKnownHostsFile=/dev/null", "-o", "Compression=no", "-o", "BatchMode=yes", "-c", cipher, "-m",
                 "hmac-sha1", "-p", port.c_str(), "-L", forward.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // ssh -N does not end by itself, so it is stopped once the client is done. If ssh could not
    // start, the client gives up after 20 s and 0 bytes are reported.
    transfer result = run_client(local, 20000);
    ::kill(ssh, SIGTERM);
    ::waitpid(ssh, nullptr, 0);
    std::printf("openssh: %llu bytes in %.3f s, %.1f MB/s\n", static_cast<unsigned long long>(result.bytes),
                result.seconds, result.seconds > 0 ? result.bytes / result.seconds / 1e6 : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s tolvane|openssh SSHD_PORT USER KEY CIPHER BYTES\n", argv[0]);
        return 2;
    }
    std::string which = argv[1];
    int32_t sshd_port = std::atoi(argv[2]);
    uint64_t bytes = std::strtoull(argv[6], nullptr, 10);
    int32_t source = 0;
    int listener = listen_on_loopback(&source);
    std::thread source_thread(run_source, listener, bytes);
    // Detached, since it would wait in accept for good if no client got through; the end of the
    // process ends it.
    source_thread.detach();
    // Chosen while the source still holds its port, so the two numbers differ.
    int32_t local = free_port();
    if (which == "tolvane")
        return run_tolvane(sshd_port, argv[3], argv[4], local, source);
    // Any first argument other than "tolvane" lands here; the cipher argument is used only on this
    // path.
    return run_openssh(sshd_port, argv[3], argv[4], argv[5], local, source);
}
