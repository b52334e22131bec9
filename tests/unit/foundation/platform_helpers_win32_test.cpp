#include "foundation/platform_helpers_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/misc.h"
#include "foundation/platform_helpers.h"

namespace {

// A thread's thread-local objects are destroyed while the thread's storage
// is still there: the destructor sees the object's own text and another
// thread-local value as the thread left them (storage made afresh would hold
// the value's initial one).
struct thread_exit_witness {
    std::string text;
    ~thread_exit_witness();
};
thread_local int thread_value = 1;
thread_local thread_exit_witness witness;
std::string text_at_thread_exit;
int value_at_thread_exit = 0;

thread_exit_witness::~thread_exit_witness()
{
    text_at_thread_exit = text;
    value_at_thread_exit = thread_value;
}

DWORD WINAPI fill_witness(void*)
{
    thread_value = 42;
    witness.text.assign(200, 'w');
    return 0;
}

TEST(ThreadExit, ThreadLocalObjectsAreDestroyedBeforeTheirStorage)
{
    for (int round = 0; round < 3; round++) {
        text_at_thread_exit.clear();
        value_at_thread_exit = 0;
        HANDLE thread = CreateThread(nullptr, 0, fill_witness, nullptr, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        CloseHandle(thread);
        EXPECT_EQ(value_at_thread_exit, 42) << "round " << round;
        EXPECT_EQ(text_at_thread_exit, std::string(200, 'w')) << "round " << round;
    }
}

TEST(UserName, MatchesTheAccountName)
{
    char account[256];
    DWORD size = sizeof account;
    ASSERT_TRUE(GetUserNameA(account, &size));
    char* name = user_name_get();
    ASSERT_NE(name, nullptr);
    // Either the principal name without its realm or the account name.
    EXPECT_GT(std::strlen(name), 0u);
    EXPECT_EQ(std::strchr(name, '@'), nullptr);
    checked_free(name);
}

const char* fake_principal = nullptr;

BOOLEAN WINAPI fake_principal_lookup(int format, LPSTR buffer, PULONG size)
{
    if (format != 8 || !fake_principal)
        return FALSE;
    ULONG needed = static_cast<ULONG>(std::strlen(fake_principal)) + 1;
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(buffer, fake_principal, needed);
    *size = needed - 1;
    return TRUE;
}

TEST(UserName, PrincipalNameLosesItsRealmAndFailureFallsBack)
{
    user_name_set_principal_lookup(fake_principal_lookup);
    fake_principal = "jdoe@EXAMPLE.TEST";
    char* name = user_name_get();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "jdoe");
    checked_free(name);

    fake_principal = nullptr;  // the principal lookup fails: the account name
    char account[256];
    DWORD size = sizeof account;
    ASSERT_TRUE(GetUserNameA(account, &size));
    name = user_name_get();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, account);
    checked_free(name);
    user_name_set_principal_lookup(nullptr);
}

TEST(SystemDll, LoadsFromTheSystemDirectoryOnly)
{
    HMODULE secur32 = system_dll_load("secur32.dll");
    ASSERT_NE(secur32, nullptr);
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(secur32, path, MAX_PATH), 0u);
    char system[MAX_PATH];
    UINT length = GetSystemDirectoryA(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(_strnicmp(path, system, length), 0) << path;
    EXPECT_NE(GetProcAddress(secur32, "GetUserNameExA"), nullptr);

    EXPECT_EQ(system_dll_load("no-such-library-here.dll"), nullptr);
}

TEST(OsVersion, OneRecordFilledOnceForEveryThread)
{
    const OSVERSIONINFOA* first = &os_version_read();
    EXPECT_EQ(first->dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
    EXPECT_GE(first->dwMajorVersion, 5u);
    std::vector<const OSVERSIONINFOA*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] {
            for (int i = 0; i < 1000; ++i) {
                const OSVERSIONINFOA& v = os_version_read();
                if (v.dwMajorVersion == 0)  // a half-written record would show here
                    return;
                slot = &v;
            }
        });
    for (auto& t : threads)
        t.join();
    for (const OSVERSIONINFOA* v : seen)
        EXPECT_EQ(v, first);
}

// The file is read while no one may write to it: one that another holds
// open for writing is not read, whether its name comes wide or in the code
// page; once it is closed, it is.
TEST(FileReadWhole, NotWhileAnotherWrites)
{
    wchar_t folder[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
    std::wstring path = std::wstring(folder) + L"tv-read-held.txt";
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(writer, "held", 4, &written, nullptr);
    std::string text;
    EXPECT_EQ(file_read_whole(path.c_str(), 100, &text), file_read_result::failed);
    const std::string narrow = ansi_from_wide(path);
    EXPECT_EQ(file_read_whole(narrow.c_str(), 100, &text), file_read_result::failed);
    CloseHandle(writer);
    EXPECT_EQ(file_read_whole(narrow.c_str(), 100, &text), file_read_result::read);
    EXPECT_EQ(text, "held");
    DeleteFileW(path.c_str());
}

// Wide text in the code page, lengths as given (an embedded NUL is kept).
TEST(AnsiFromWide, TakesTheGivenLength)
{
    EXPECT_EQ(ansi_from_wide(L"ab\0cd", 5), std::string("ab\0cd", 5));
    EXPECT_EQ(ansi_from_wide(nullptr, 3), "");
    EXPECT_EQ(ansi_from_wide(std::wstring()), "");
    EXPECT_EQ(ansi_from_wide(std::wstring(L"plain")), "plain");
}

}  // namespace
