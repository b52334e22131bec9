// A test-only SSH-1 server. It listens on 127.0.0.1, serves each
// connection in a process of its own, and writes what the client sent to
// its log; README.md lists the options.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "peer.h"
#include "peer_net.h"

namespace {

// The key's fingerprint as the client shows it: bits, then the MD5 of the
// modulus and exponent bytes.
std::string fingerprint(const rsa_numbers& key)
{
    bytes input = bn_bytes(key.n.get());
    bytes e = bn_bytes(key.e.get());
    input.insert(input.end(), e.begin(), e.end());
    bytes digest = peer_md5(input);
    std::string text = std::to_string(key.bits()) + " ";
    // Fits the longest piece, such as ":0f": a colon, two digits and the ending zero byte. The
    // first byte goes without a colon.
    char hex[4];
    for (size_t i = 0; i < digest.size(); i++) {
        std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", digest[i]);
        text += hex;
    }
    return text;
}

// An empty path makes a fresh key of `bits` bits; otherwise the file decides the size and `bits`
// is ignored. A file with just the public half is refused, since an SSH-1 server must decrypt the
// session key with it. Failure ends the process with status 2, which in a forked child ends that
// one connection.
rsa_numbers load_or_generate(const std::string& path, int bits)
{
    if (path.empty())
        return rsa_generate(bits);
    rsa_numbers key;
    std::string error;
    if (!rsa_load(path, &key, &error) || !key.d) {
        std::fprintf(stderr, "ssh1_peer: %s\n", error.empty() ? (path + " has no private key").c_str() : error.c_str());
        std::exit(2);
    }
    return key;
}

// Accepts --name=value, --name value and bare flags. The first '=' splits, so --password=a=b gives
// the value a=b. A last option with no argument after it gets an empty value: --port at the end
// then fails in peer_set_option, as an empty text is no number.
bool parse_command_line(int argc, char** argv, peer_options* o)
{
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            std::fprintf(stderr, "ssh1_peer: unexpected argument %s\n", arg.c_str());
            return false;
        }
        std::string name = arg.substr(2), value;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (peer_option_is_flag(name)) {
            value = "1";
        } else if (i + 1 < argc) {
            value = argv[++i];
        }
        std::string error;
        if (!peer_set_option(o, name, value, &error)) {
            std::fprintf(stderr, "ssh1_peer: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// One line of settings for the next connection, answered "ok" or "error: ...".
void serve_control(int listener, const peer_options& defaults, peer_options* next)
{
    int s = accept(listener, nullptr, nullptr);
    if (s < 0)
        return;
    std::string line;
    char c;
    // Reads one byte at a time, so that nothing past the newline is taken. The line also ends when
    // the sender closes or at 8192 characters; until then the main loop is blocked here.
    while (line.size() < 8192 && read(s, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    *next = defaults;
    std::string error, answer = "ok\n";
    // The line is applied on top of the defaults, so settings of an earlier line don't pile up. A
    // bad item may follow good ones that are already stored, hence the second reset.
    if (!peer_apply_line(next, line, &error)) {
        *next = defaults;
        answer = "error: " + error + "\n";
    }
    (void)!write(s, answer.data(), answer.size());
    close(s);
}

}  // namespace

int main(int argc, char** argv)
{
    // Handled ahead of the options, since "fingerprint" isn't in the option table and would be
    // refused.
    if (argc == 3 && std::string(argv[1]) == "--fingerprint") {
        std::printf("%s\n", fingerprint(load_or_generate(argv[2], 0)).c_str());
        return 0;
    }
    peer_options defaults;
    if (!parse_command_line(argc, argv, &defaults))
        return 2;
    if (!peer_crypto_init()) {
        std::fprintf(stderr, "ssh1_peer: OpenSSL's legacy provider is missing\n");
        return 2;
    }
    // A write to a client that has gone then fails with EPIPE instead of killing the process;
    // forked connections inherit this.
    signal(SIGPIPE, SIG_IGN);

    rsa_numbers host_key = load_or_generate(defaults.host_key, defaults.host_bits);
    rsa_numbers server_key = load_or_generate(defaults.server_key, defaults.server_bits);

    int port = 0, control_port = 0;
    int listener = listen_loopback(static_cast<uint32_t>(defaults.port), &port);
    // A negative control port means no control socket, and 0 lets the system pick a port.
    int control = defaults.control_port >= 0
                      ? listen_loopback(static_cast<uint32_t>(defaults.control_port), &control_port)
                      : -1;
    if (listener < 0 || (defaults.control_port >= 0 && control < 0)) {
        std::perror("ssh1_peer: listen");
        return 2;
    }
    std::printf("port %d\n", port);
    if (control >= 0)
        std::printf("control %d\n", control_port);
    std::printf("host-key %s\n", fingerprint(host_key).c_str());
    // Output to a pipe is buffered, so without the flush a starter waiting for the port lines
    // would not see them.
    std::fflush(stdout);
    // Written once the sockets listen, so whoever finds the number in the file can already
    // connect.
    if (!defaults.pid_file.empty()) {
        FILE* pid = std::fopen(defaults.pid_file.c_str(), "w");
        if (pid) {
            std::fprintf(pid, "%d\n", static_cast<int>(getpid()));
            std::fclose(pid);
        }
    }

    peer_options next = defaults;
    int connections = 0;
    // A test run that dies without stopping its peers leaves us orphaned:
    // no one can use us then.
    pid_t starter = getppid();
    for (;;) {
        // Collects finished connection processes without waiting, so that they don't stay zombies.
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (getppid() != starter)
            return 0;
        pollfd fds[2] = {{listener, POLLIN, 0}, {control, POLLIN, 0}};
        // The timeout brings the loop round each second, so the reaping and the orphan check above
        // also run on an idle server.
        if (poll(fds, control >= 0 ? 2 : 1, 1000) <= 0)
            continue;
        // The control socket goes first: when a line and a client are waiting in the same round,
        // the line applies to that client.
        if (control >= 0 && (fds[1].revents & POLLIN))
            serve_control(control, defaults, &next);
        if (!(fds[0].revents & POLLIN))
            continue;
        int s = accept(listener, nullptr, nullptr);
        if (s < 0)
            continue;
        connections++;
        pid_t child = fork();
        if (child == 0) {
            // Kept open, these copies would hold the ports even after the parent has exited.
            close(listener);
            if (control >= 0)
                close(control);
            // A host key named on the control port: a changed host key.
            rsa_numbers changed;
            // Compares paths, so host-bits alone on a control line keeps the start-up key. The
            // load runs in the child and leaves the parent's key as it is.
            if (next.host_key != defaults.host_key)
                changed = load_or_generate(next.host_key, next.host_bits);
            peer_connection(s, next, connections, changed.n ? changed : host_key, server_key).run();
            // Skips the exit handlers and static destructors inherited from the parent.
            _exit(0);
        }
        // The child has its own copy; with this one left open the client wouldn't see the
        // connection end when the child exits.
        close(s);
        // Settings from the control port last for one connection.
        next = defaults;
        if (defaults.once) {
            waitpid(child, nullptr, 0);
            return 0;
        }
    }
}
