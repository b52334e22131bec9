// Texts of WinSock error codes and the entropy hook shared by the network
// layer's platform files.
#include "network/net.h"

namespace {

// Pairs a WinSock code with the full message, prefix included, so callers can show the text as it
// stands.
struct error_entry {
    int32_t code;
    const char* text;
};

// Searched from top to bottom, so the order does not affect the result as long as no code appears
// twice.
const error_entry error_texts[] = {
    {10004, "Network error: Interrupted function call"},
    {10013, "Network error: Permission denied"},
    {10014, "Network error: Bad address"},
    {10022, "Network error: Invalid argument"},
    {10024, "Network error: Too many open files"},
    {10035, "Network error: Resource temporarily unavailable"},
    {10036, "Network error: Operation now in progress"},
    {10037, "Network error: Operation already in progress"},
    {10038, "Network error: Socket operation on non-socket"},
    {10039, "Network error: Destination address required"},
    {10040, "Network error: Message too long"},
    {10041, "Network error: Protocol wrong type for socket"},
    {10042, "Network error: Bad protocol option"},
    {10043, "Network error: Protocol not supported"},
    {10044, "Network error: Socket type not supported"},
    {10045, "Network error: Operation not supported"},
    {10046, "Network error: Protocol family not supported"},
    {10047, "Network error: Address family not supported by protocol family"},
    {10048, "Network error: Address already in use"},
    {10049, "Network error: Cannot assign requested address"},
    {10050, "Network error: Network is down"},
    {10051, "Network error: Network is unreachable"},
    {10052, "Network error: Network dropped connection on reset"},
    {10053, "Network error: Software caused connection abort"},
    {10054, "Network error: Connection reset by peer"},
    {10055, "Network error: No buffer space available"},
    {10056, "Network error: Socket is already connected"},
    {10057, "Network error: Socket is not connected"},
    {10058, "Network error: Cannot send after socket shutdown"},
    {10060, "Network error: Connection timed out"},
    {10061, "Network error: Connection refused"},
    {10064, "Network error: Host is down"},
    {10065, "Network error: No route to host"},
    {10067, "Network error: Too many processes"},
    {10101, "Network error: Graceful shutdown in progress"},
};

// One sink per thread: a session thread that installs its own neither sees nor disturbs the
// samples of another.
thread_local net_noise_sink noise_sink = nullptr;

}  // namespace

// Walks the table and falls back to a general text, so the result is never null: 10054 gives the
// connection reset message, 0 the general one. The strings are literals; callers may keep the
// pointer and must not free it.
const char* net_error_text(int32_t code)
{
    for (const error_entry& e : error_texts)
        if (e.code == code)
            return e.text;
    return "Unknown network error";
}

// Replaces the calling thread's earlier sink without calling it; a thread that installs nothing
// keeps the null it started with.
void net_install_noise_sink(net_noise_sink sink)
{
    noise_sink = sink;
}

// Calls the sink directly on the thread that took the sample, so a slow sink holds up the network
// code that called.
void net_noise_sample(uint32_t sample)
{
    if (noise_sink)
        noise_sink(sample);
}
