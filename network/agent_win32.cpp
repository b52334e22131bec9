// The agent client on Windows: the request goes into a shared-memory
// mapping named after the calling thread, the agent's window is told its
// name by WM_COPYDATA, and the reply comes back in the same mapping.
//
// Only the calling user may open the mapping (its access list names that
// user alone and its handle is not inherited), and the request is handed
// only to an agent window of a process that runs as the same user, so
// another account's program cannot read or answer our requests.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/misc.h"
#include "network/agent.h"

namespace {

const char AGENT_WINDOW[] = "Sorvane";

// The token-user record of a process, or null.
std::unique_ptr<unsigned char[]> token_user_of(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> info;
    if (size > 0) {
        info = std::make_unique<unsigned char[]>(size);
        if (!GetTokenInformation(token, TokenUser, info.get(), size, &size))
            info.reset();
    }
    CloseHandle(token);
    return info;
}

PSID sid_of(const std::unique_ptr<unsigned char[]>& token_user)
{
    return reinterpret_cast<TOKEN_USER*>(token_user.get())->User.Sid;
}

bool window_belongs_to_user(HWND window, PSID user)
{
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0)
        return false;
    if (process_id == GetCurrentProcessId())
        return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
    if (!process)
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process)
        return false;
    std::unique_ptr<unsigned char[]> owner = token_user_of(process);
    CloseHandle(process);
    return owner && EqualSid(sid_of(owner), user);
}

// A security descriptor whose owner is the user and whose access list lets
// only the user in.
struct user_only_security {
    SECURITY_DESCRIPTOR descriptor;
    std::unique_ptr<unsigned char[]> acl;
    bool ready = false;

    explicit user_only_security(PSID user)
    {
        DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
        acl = std::make_unique<unsigned char[]>(acl_size);
        auto* list = reinterpret_cast<ACL*>(acl.get());
        ready = InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
                SetSecurityDescriptorOwner(&descriptor, user, FALSE) &&
                InitializeAcl(list, acl_size, ACL_REVISION) &&
                AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, user) &&
                SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE);
    }
};

HWND find_agent_window(PSID user)
{
    HWND window = FindWindowA(AGENT_WINDOW, AGENT_WINDOW);
    if (!window || !user || !window_belongs_to_user(window, user))
        return nullptr;
    return window;
}

}  // namespace

bool agent_running()
{
    HANDLE self = GetCurrentProcess();
    std::unique_ptr<unsigned char[]> user = token_user_of(self);
    return user && find_agent_window(sid_of(user)) != nullptr;
}

int32_t agent_exchange(const unsigned char* request, int32_t length, unsigned char** reply, int32_t* reply_length,
                       agent_callback, void*)
{
    *reply = nullptr;
    *reply_length = 0;
    std::unique_ptr<unsigned char[]> user = token_user_of(GetCurrentProcess());
    if (!user)
        return 1;
    HWND window = find_agent_window(sid_of(user));
    if (!window || length < 0 || static_cast<size_t>(length) > AGENT_MAX_MESSAGE)
        return 1;

    char name[64];
    std::snprintf(name, sizeof name, "SorvaneRequest%08lx", static_cast<unsigned long>(GetCurrentThreadId()));
    user_only_security security(sid_of(user));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, security.ready ? &attributes : nullptr,
                                        PAGE_READWRITE, 0, AGENT_MAX_MESSAGE, name);
    if (!mapping)
        return 1;
    auto* view = static_cast<unsigned char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (!view) {
        CloseHandle(mapping);
        return 1;
    }
    std::memcpy(view, request, static_cast<size_t>(length));

    COPYDATASTRUCT message{AGENT_REQUEST_TAG, static_cast<DWORD>(std::strlen(name) + 1), name};
    LRESULT answered = SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&message));
    if (answered > 0) {
        size_t total = agent_reply_total_length(view);
        if (total != 0) {
            *reply = checked_alloc_array<unsigned char>(total);
            std::memcpy(*reply, view, total);
            *reply_length = static_cast<int32_t>(total);
        }
    }
    memory_wipe(view, AGENT_MAX_MESSAGE);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    return 1;
}
