/*
 * Downloads one HTTP or HTTPS address into a file through blocking WinHTTP calls, within a size
 * limit and timeouts. update_download hands the work to fetch, which opens session, connection and
 * request, checks the status and the stated length, and only then creates the file and lets
 * copy_body fill it. Failures are reported as a plain false, and update_download then deletes the
 * file.
 */
#include <windows.h>
#include <winhttp.h>

#include <vector>

#include "app/update_check_win32.h"

namespace {

// Sole owner of a WinHTTP handle; null stands for a failed open. fetch declares session,
// connection and request in that order, so they are closed in reverse, each before the one it came
// from.
class internet_handle {
public:
    explicit internet_handle(HINTERNET handle) : handle_(handle) {}
    ~internet_handle()
    {
        if (handle_)
            WinHttpCloseHandle(handle_);
    }
    internet_handle(const internet_handle&) = delete;
    internet_handle& operator=(const internet_handle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// Sole owner of a file handle. CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so
// that value means "none" here.
class file_handle {
public:
    explicit file_handle(HANDLE handle) : handle_(handle) {}
    ~file_handle() { close(); }
    file_handle(const file_handle&) = delete;
    file_handle& operator=(const file_handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void close()
    {
        if (valid())
            CloseHandle(handle_);
        // Marks the handle as closed, so the destructor after an explicit close() does not close
        // it twice.
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

constexpr DWORD read_chunk = 64 * 1024;

// The limit applies separately to resolving, connecting, sending and each receive, not to the
// whole download: with 30000, a large body may take minutes as long as data keeps coming.
bool set_timeouts(HINTERNET request, uint32_t timeout_ms)
{
    int ms = int(timeout_ms);
    DWORD response_ms = timeout_ms;
    // The wait for the response headers has an option of its own; without
    // it a server that accepts and never answers holds the request for good.
    return WinHttpSetTimeouts(request, ms, ms, ms, ms) &&
           WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
}

// Returns 0 when the status cannot be read, which fails the caller's test for 200 like any other
// status.
DWORD status_code(HINTERNET request)
{
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

enum class stated_length { none, given, invalid };

// The Content-Length header: none, or a plain decimal number that fits.
stated_length read_stated_length(HINTERNET request, uint64_t* length)
{
    // A header too long for this buffer makes the query fail with another error than "not found"
    // and so counts as invalid.
    wchar_t text[32];
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND ? stated_length::none : stated_length::invalid;
    // On success `size` is in bytes without the terminator: "1048576" gives 14, so 7 digits. Up to
    // 18 digits cannot overflow the 64-bit value.
    size_t count = size / sizeof(wchar_t);
    if (count == 0 || count > 18)
        return stated_length::invalid;
    uint64_t value = 0;
    for (size_t i = 0; i < count; i++) {
        if (text[i] < L'0' || text[i] > L'9')
            return stated_length::invalid;
        value = value * 10 + uint64_t(text[i] - L'0');
    }
    *length = value;
    return stated_length::given;
}

// Copies until a read returns no bytes, which marks the end of the body. `total` counts what was
// received, including a chunk that broke the limit.
bool copy_body(HINTERNET request, HANDLE file, uint64_t limit, uint64_t* total)
{
    std::vector<char> buffer(read_chunk);
    *total = 0;
    while (true) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), read_chunk, &got))
            return false;
        if (got == 0)
            return true;
        *total += got;
        // Tested before the write, so the file never grows past the limit. With a limit of 100000,
        // two full chunks make 131072 and the second is not written. A response without a stated
        // length has only this test to bound it.
        if (*total > limit)
            return false;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), got, &written, nullptr) || written != got)
            return false;
    }
}

bool fetch(const std::wstring& url, const std::wstring& path, uint64_t limit, uint32_t timeout_ms)
{
    // A length of -1 with a null pointer asks for pointers into `url` itself. Those parts are not
    // zero-terminated, so the strings below are built with their lengths.
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts))
        return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return false;
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query part comes separately from the path and has to be joined on again, or the request
    // would lose it.
    if (parts.lpszExtraInfo)
        object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    internet_handle session(WinHttpOpen(L"Tolvane", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                        WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return false;
    internet_handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection)
        return false;
    // REFRESH asks proxies for a fresh copy rather than a cached one.
    DWORD flags = WINHTTP_FLAG_REFRESH | (parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    internet_handle request(WinHttpOpenRequest(connection.get(), L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request || !set_timeouts(request.get(), timeout_ms))
        return false;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr) || status_code(request.get()) != 200)
        return false;
    uint64_t length = 0;
    stated_length stated = read_stated_length(request.get(), &length);
    // An unreadable or too large length is refused before any of the body is read.
    if (stated == stated_length::invalid || (stated == stated_length::given && length > limit))
        return false;

    // Opened without sharing, so no one else can open the file while it is half written; an
    // existing file is emptied.
    file_handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    // Compared with the stated length at the end: 600 bytes of a stated 1000 are a failure, even
    // though the reads themselves succeeded.
    uint64_t total = 0;
    if (!copy_body(request.get(), file.get(), limit, &total))
        return false;
    // A connection that ends early is not a download that succeeded.
    return stated == stated_length::none || total == length;
}

}  // namespace

bool update_download(const std::wstring& url, const std::wstring& path, uint64_t limit, uint32_t timeout_ms)
{
    if (fetch(url, path, limit, timeout_ms))
        return true;
    // fetch has closed its handle by now; while it was open without sharing, the delete would
    // fail. An older file at `path` goes too, even if the failure came before the new one was
    // created.
    DeleteFileW(path.c_str());
    return false;
}
