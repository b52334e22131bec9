/*
 * Loads a WinSock library from the Windows system directory, looks its functions up by name and
 * keeps the pointers per thread, for callers to reach through winsock(). net_startup fills the
 * table, checks that the indispensable functions were found, negotiates a version and then has the
 * TCP layer create its socket set. net_shutdown goes the other way: sockets first, then WinSock,
 * then the modules. A thread has to run net_startup before it uses the table, whose pointers are
 * null until then.
 */
#include "network/winsock_win32.h"

#include <cstring>

#include "foundation/fatal.h"
#include "network/net.h"

namespace {

struct winsock_state {
    HMODULE winsock_module = nullptr;
    // Equal to winsock_module when ws2_32.dll was loaded, null when wsock32.dll took its place; it
    // is not a second reference to free.
    HMODULE ws2_module = nullptr;
    HMODULE wship6_module = nullptr;
    WSADATA wsadata{};
    bool started = false;
    winsock_entry_points entry{};
};

thread_local winsock_state net_state;

HMODULE load_system_library(const char* name)
{
    char path[MAX_PATH + 32];
    // A result of MAX_PATH or more is the size that would have been needed, not a usable path.
    // Otherwise the length is at most 259, and the 32 spare bytes hold the backslash, a name such
    // as wsock32.dll (11 characters) and the terminator.
    UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::strcat(path, "\\");
    std::strcat(path, name);
    return LoadLibraryA(path);
}

template <class Pointer>
void bind_entry(Pointer& slot, HMODULE module, const char* name)
{
    slot = module ? reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

const winsock_entry_points& winsock()
{
    return net_state.entry;
}

bool net_try_winsock_version(int major, int minor)
{
    if (net_state.entry.p_WSAStartup(MAKEWORD(major, minor), &net_state.wsadata) != 0)
        return false;
    // WSAStartup can succeed with a lower version than the one asked for: a request for 2.2
    // answered with 1.1 gives a low byte of 1, not 2. That start still counts, so it is undone
    // before the next version is tried.
    if (LOBYTE(net_state.wsadata.wVersion) != major) {
        if (net_state.entry.p_WSACleanup)
            net_state.entry.p_WSACleanup();
        return false;
    }
    return true;
}

void net_startup()
{
    winsock_state& s = net_state;
    s.winsock_module = s.ws2_module = load_system_library("ws2_32.dll");
    if (!s.winsock_module)
        s.winsock_module = load_system_library("wsock32.dll");
    if (!s.winsock_module)
        frontend_fatal_error_modal("Unable to load any WinSock library");

    winsock_entry_points& e = s.entry;
    e = winsock_entry_points{};
    if (GetProcAddress(s.winsock_module, "getaddrinfo")) {
        bind_entry(e.p_getaddrinfo, s.winsock_module, "getaddrinfo");
        bind_entry(e.p_freeaddrinfo, s.winsock_module, "freeaddrinfo");
        bind_entry(e.p_gai_strerror, s.winsock_module, "gai_strerrorA");
        if (!e.p_gai_strerror)
            bind_entry(e.p_gai_strerror, s.winsock_module, "gai_strerror");
    } else {
        s.wship6_module = load_system_library("wship6.dll");
        bind_entry(e.p_getaddrinfo, s.wship6_module, "getaddrinfo");
        bind_entry(e.p_freeaddrinfo, s.wship6_module, "freeaddrinfo");
        bind_entry(e.p_gai_strerror, s.wship6_module, "gai_strerror");
    }
    // getaddrinfo is no use without its freeaddrinfo.
    if (!e.p_freeaddrinfo)
        e.p_getaddrinfo = nullptr;
    // Taken from ws2_module, so this stays null when only wsock32.dll could be loaded.
    bind_entry(e.p_WSAAddressToStringA, s.ws2_module, "WSAAddressToStringA");
    // The gathering send; without it (WinSock 1) a socket sends block by block.
    bind_entry(e.p_WSASend, s.ws2_module, "WSASend");

#define WINSOCK_BIND(name) bind_entry(e.p_##name, s.winsock_module, #name);
    WINSOCK_BIND(WSAAsyncSelect) WINSOCK_BIND(WSAGetLastError) WINSOCK_BIND(WSAStartup) WINSOCK_BIND(WSACleanup)
    WINSOCK_BIND(closesocket) WINSOCK_BIND(ntohl) WINSOCK_BIND(htonl) WINSOCK_BIND(htons) WINSOCK_BIND(ntohs)
    WINSOCK_BIND(gethostname) WINSOCK_BIND(gethostbyname) WINSOCK_BIND(getservbyname) WINSOCK_BIND(inet_addr)
    WINSOCK_BIND(inet_ntoa) WINSOCK_BIND(connect) WINSOCK_BIND(bind) WINSOCK_BIND(setsockopt) WINSOCK_BIND(socket)
    WINSOCK_BIND(listen) WINSOCK_BIND(send) WINSOCK_BIND(ioctlsocket) WINSOCK_BIND(accept) WINSOCK_BIND(recv)
    WINSOCK_BIND(WSAIoctl)
#undef WINSOCK_BIND

    // A library that lacks one of the functions every WinSock has is not one
    // this program can use.
    bool complete = e.p_WSAAsyncSelect && e.p_WSAGetLastError && e.p_WSAStartup && e.p_closesocket && e.p_ntohl &&
                    e.p_htonl && e.p_htons && e.p_ntohs && e.p_gethostname && e.p_gethostbyname &&
                    e.p_getservbyname && e.p_inet_addr && e.p_inet_ntoa && e.p_connect && e.p_bind &&
                    e.p_setsockopt && e.p_socket && e.p_listen && e.p_send && e.p_ioctlsocket && e.p_accept &&
                    e.p_recv;
    // WSACleanup and WSAIoctl are not part of the test, so their pointers may be null and need
    // checking before a call.
    if (!complete)
        frontend_fatal_error_modal("Unable to load any WinSock library");

    if (!net_try_winsock_version(2, 2) && !net_try_winsock_version(2, 0) && !net_try_winsock_version(1, 1))
        frontend_fatal_error_modal("Unable to initialise WinSock");
    s.started = true;
    tcp_socket_set_create();
}

void net_shutdown()
{
    winsock_state& s = net_state;
    if (!s.winsock_module)
        return;
    // The sockets have to go while WinSock is still started and its library loaded.
    tcp_socket_set_close_all();
    if (s.started && s.entry.p_WSACleanup)
        s.entry.p_WSACleanup();
    s.started = false;
    FreeLibrary(s.winsock_module);
    if (s.wship6_module)
        FreeLibrary(s.wship6_module);
    // The null winsock_module makes a second call return at once.
    s.winsock_module = s.ws2_module = s.wship6_module = nullptr;
}
