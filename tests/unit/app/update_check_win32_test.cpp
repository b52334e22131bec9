// The update check's Windows parts under Wine: downloads from the test site
// on 127.0.0.1, the signature check of programs that the peer script signed,
// and the swap script run by the real command processor.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/update_check_win32.h"
#include "tests/harness/trusted_root_win32.h"

namespace {

// An unset variable and an empty one come out alike, which the fixtures take as the sign to skip.
std::string environment(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// A folder of the Linux side as the Windows program sees it.
std::wstring windows_path(const std::string& unix_path)
{
    // Wine shows the root of the Unix file system as drive Z:, so /tmp/site becomes Z:\tmp\site.
    std::wstring path = L"Z:" + update_wide_text(unix_path);
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    return path;
}

// True for a folder too. Any failure to read the attributes counts as absent.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_all(const std::wstring& path)
{
    // Sharing for deletion lets the swap script move or delete the file while a test reads it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "(none)";
    // From here an empty result means an empty file; one that could not be opened has already
    // given "(none)".
    std::string text;
    char buffer[65536];
    DWORD got = 0;
    // At the end of the file ReadFile still succeeds but gives no bytes, so both conditions are
    // needed.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

void write_all(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // Leaves only this helper; the calling test is marked as failed but goes on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
}

// Asks every 100 milliseconds. The condition is a plain function pointer, so exists and missing
// can both be passed by name.
bool wait_for(bool (*condition)(const std::wstring&), const std::wstring& path, DWORD milliseconds)
{
    for (DWORD waited = 0; waited < milliseconds; waited += 100) {
        if (condition(path))
            return true;
        Sleep(100);
    }
    // One last look, for a change that came during the final sleep.
    return condition(path);
}

// A fresh folder of its own under the user's temporary folder, removed with
// what it holds at the end.
class scratch_folder {
public:
    scratch_folder()
    {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process id keeps two test runs apart and the counter two folders of one run.
        // GetTempPathW ends its path with a backslash, and so does path_, so names can be appended
        // directly.
        path_ = std::wstring(temp) + L"tv-update-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter_++) + L"\\";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~scratch_folder() { remove(path_); }
    const std::wstring& path() const { return path_; }

private:
    // Empties the folder from the bottom up, because RemoveDirectoryW takes only an empty one. The
    // path must end with a backslash.
    static void remove(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = found.cFileName;
                // Following these entries would lead back into the same folder or out to its
                // parent.
                if (name == L"." || name == L"..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove(folder + name + L"\\");
                else
                    DeleteFileW((folder + name).c_str());
            } while (FindNextFileW(search, &found));
            // Closed before the folder is removed, since an open search can keep the folder in
            // use.
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }
    static inline int counter_ = 0;
    std::wstring path_;
};

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        port_ = environment("TV_UPDATE_SITE_PORT");
        // A skip in SetUp also keeps the test body from running, so root_ is not needed then.
        if (port_.empty())
            GTEST_SKIP() << "no test site (run through update_peers.sh)";
        root_ = windows_path(environment("TV_UPDATE_SITE_ROOT")) + L"\\";
    }
    // Puts a file into the site's own folder. How the site should answer for it goes into a second
    // file beside it, named with ".behaviour" at the end; without one, the file is served plainly.
    void serve(const std::wstring& name, const std::string& content, const std::string& behaviour = "")
    {
        write_all(root_ + name, content);
        if (!behaviour.empty())
            write_all(root_ + name + L".behaviour", behaviour);
    }
    std::wstring address(const std::wstring& name) const
    {
        return L"http://127.0.0.1:" + update_wide_text(port_) + L"/" + name;
    }

    std::string port_;
    std::wstring root_;
    // Takes the downloads, apart from the site's root, and is removed after each test.
    scratch_folder folder_;
};

// The body is 5000 bytes long: a limit of 5000 lets it through and 4999 does not. The other
// failures are an error status, an answer cut short, a port where no server is expected and a
// scheme other than HTTP.
TEST_F(UpdateDownload, OnlyAWholeAnswerLeavesAFile)
{
    const std::string body(5000, 'b');
    serve(L"whole.bin", body);
    serve(L"refused.bin", body, "404");
    serve(L"half.bin", body, "truncate");
    struct {
        std::wstring address;
        uint64_t limit;
        bool fetched;
    } cases[] = {
        {address(L"whole.bin"), 5000, true},
        {address(L"missing.bin"), 5000, false},
        {address(L"refused.bin"), 5000, false},
        {address(L"half.bin"), 5000, false},
        {address(L"whole.bin"), 4999, false},
        {L"http://127.0.0.1:1/whole.bin", 5000, false},
        {L"ftp://127.0.0.1/whole.bin", 5000, false},
    };
    std::wstring path = folder_.path() + L"out.bin";
    for (const auto& c : cases) {
        // Put back before each case, so a failed download must also clear away what an earlier one
        // left, or the old file could be taken for the new.
        write_all(path, "an older download");
        EXPECT_EQ(update_download(c.address, path, c.limit, 5000), c.fetched) << update_utf8_text(c.address);
        if (c.fetched)
            EXPECT_EQ(read_all(path), body);
        else
            EXPECT_FALSE(exists(path)) << update_utf8_text(c.address);
    }
}

TEST_F(UpdateDownload, AServerThatNeverAnswersTimesOut)
{
    serve(L"stall.bin", "never sent", "stall");
    std::wstring path = folder_.path() + L"out.bin";
    DWORD started = GetTickCount();
    EXPECT_FALSE(update_download(address(L"stall.bin"), path, 1000, 1500));
    // Unsigned subtraction stays right even when the tick count wraps round to zero in between.
    DWORD took = GetTickCount() - started;
    // The timeout is 1500 milliseconds. The lower bound shows that the call really waited and did
    // not fail at once; the upper one leaves ample room for a slow machine.
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 15000u);
    EXPECT_FALSE(exists(path));
}

// The peer script's test root is trusted while these tests run. The store
// writes its changes out when it is closed, so no context of it is kept.
class UpdateSignature : public ::testing::Test {
protected:
    // Once for the whole suite and not for each test, as the root store is shared by all of them.
    static void SetUpTestSuite() { trusted_ = change_root_store(true); }
    static void TearDownTestSuite()
    {
        // Takes the root out again only if it was put in here.
        if (trusted_)
            change_root_store(false);
        trusted_ = false;
    }
    // Adds or removes the test root, read from ca.der among the fixtures. False when no fixtures
    // are given, so that nothing is changed.
    static bool change_root_store(bool add)
    {
        std::string fixtures = environment("TV_UPDATE_FIXTURES");
        if (fixtures.empty())
            return false;
        std::string root = read_all(windows_path(fixtures) + L"\\ca.der");
        return test_root_change_trust(root.data(), root.size(), add);
    }
    void SetUp() override
    {
        if (environment("TV_UPDATE_FIXTURES").empty())
            GTEST_SKIP() << "no signed programs (run through update_peers.sh with openssl and osslsigncode)";
        // Without fixtures the tests are skipped above. With fixtures but no trusted root they
        // fail, since a skip would hide a broken setup.
        ASSERT_TRUE(trusted_) << "the test root could not be trusted";
        fixtures_ = windows_path(environment("TV_UPDATE_FIXTURES")) + L"\\";
    }

    static inline bool trusted_ = false;
    std::wstring fixtures_;
};

TEST_F(UpdateSignature, OnlyAWholeFileSignedUnderATrustedRootIsValid)
{
    // A valid signature names its signer, whoever that is: whether it is
    // the one expected is decided from the settings.
    struct {
        const wchar_t* file;
        bool valid;
        const char* signer;
    } cases[] = {
        {L"signed.exe", true, "Tolvane Test Signer"}, {L"stranger.exe", true, "Someone Else"},
        {L"unsigned.exe", false, ""},                 {L"tampered.exe", false, ""},
        {L"untrusted.exe", false, ""},                {L"missing.exe", false, ""},
    };
    for (const auto& c : cases) {
        update_signature found = update_verify_signature(fixtures_ + c.file);
        EXPECT_EQ(found.valid, c.valid) << update_utf8_text(c.file);
        // The name is looked at only for a valid signature; for the others this test says nothing
        // about it.
        if (c.valid)
            EXPECT_EQ(found.signer_name, c.signer) << update_utf8_text(c.file);
    }

    update_signature signed_program = update_verify_signature(fixtures_ + L"signed.exe");
    std::string expected = read_all(fixtures_ + L"signer.sha1");
    // The fixture is a text file, and a line end after the digits would spoil the comparison.
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
        expected.pop_back();
    EXPECT_EQ(signed_program.thumbprint, expected);
}

// The swap script with the stub program: the file's last byte names it, "O"
// for the old program and "N" for the update.
class UpdateSwap : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t own[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
        // A length equal to the buffer size means that the path was cut off.
        ASSERT_TRUE(length > 0 && length < MAX_PATH);
        std::wstring here(own, length);
        // The stub lies beside the test program. The empty wide literal in front turns the
        // UPDATE_STUB text into a wide one when the two are joined.
        std::string stub = read_all(here.substr(0, here.find_last_of(L'\\') + 1) + L"" UPDATE_STUB);
        ASSERT_NE(stub, "(none)");
        // Blanks, brackets, & and a percent sign all have a meaning in batch files, so every swap
        // here also tests the quoting with the real command processor.
        program_folder_ = folder_.path() + L"Program Files (x86) & 100%\\";
        update_folder_ = folder_.path() + L"update\\";
        CreateDirectoryW(program_folder_.c_str(), nullptr);
        CreateDirectoryW(update_folder_.c_str(), nullptr);
        program_ = program_folder_ + L"tolvane.exe";
        replacement_ = update_folder_ + L"Tolvane1.exe";
        // Bytes after the end of an executable's image do not stop it from loading, so both copies
        // run alike and differ only in their mark.
        write_all(program_, stub + "O");
        write_all(replacement_, stub + "N");
    }
    // A question mark stands for an empty file. A missing one gives the last character of
    // "(none)", so neither can pass for O or N.
    char program_mark() const
    {
        std::string text = read_all(program_);
        return text.empty() ? '?' : text.back();
    }
    // Appears once a program was started in its folder, and holds the mark of the one that ran.
    std::wstring started() const { return program_folder_ + L"started.txt"; }

    scratch_folder folder_;
    std::wstring program_folder_;
    std::wstring update_folder_;
    std::wstring program_;
    std::wstring replacement_;
};

// The opposite of exists as a function of its own, because wait_for takes no expression.
bool missing(const std::wstring& path)
{
    return !exists(path);
}

TEST_F(UpdateSwap, TheUpdateTakesThePlaceOnceTheProgramHasEnded)
{
    HANDLE writer = update_swap_start(program_, replacement_, update_folder_);
    ASSERT_NE(writer, nullptr);
    // The script waits as long as its writer, the program, lives.
    Sleep(1500);
    // While the writer is open, both files must still be where they were.
    EXPECT_EQ(program_mark(), 'O');
    EXPECT_TRUE(exists(replacement_));
    // Stands for the end of the program: from here on the script may begin to move files.
    CloseHandle(writer);
    // A generous limit, as this is a wait for another process. If it runs out, the script's log is
    // printed with the failure.
    ASSERT_TRUE(wait_for(exists, started(), 30000)) << read_all(update_folder_ + L"update.log");
    EXPECT_EQ(read_all(started()), "N");
    EXPECT_EQ(program_mark(), 'N');
    EXPECT_FALSE(exists(replacement_));
    // The old program is set aside under this name during the swap and must not be left behind.
    EXPECT_FALSE(exists(program_ + L".old"));
}

TEST_F(UpdateSwap, AnUpdateThatCannotBePutInPlaceIsRolledBack)
{
    // Open without leave to delete, the update cannot be moved.
    HANDLE held = CreateFileW(replacement_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE writer = update_swap_start(program_, replacement_, update_folder_);
    ASSERT_NE(writer, nullptr);
    CloseHandle(writer);
    // Kept in a variable so that the file is released before the assertion. A failed ASSERT leaves
    // the test at once, and the open handle would then keep the scratch folder from being cleared.
    bool restarted = wait_for(exists, started(), 30000);
    CloseHandle(held);
    ASSERT_TRUE(restarted) << read_all(update_folder_ + L"update.log");
    // The old program was put back and started again, so the user is not left without one.
    EXPECT_EQ(read_all(started()), "O");
    EXPECT_EQ(program_mark(), 'O');
    EXPECT_FALSE(exists(program_ + L".old"));
}

TEST_F(UpdateSwap, AProgramThatCannotBeMovedAsideStaysAndTheUpdateGoes)
{
    // Opened without leave to delete, so the very first move, the one that sets the program aside,
    // fails.
    HANDLE held = CreateFileW(program_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    HANDLE writer = update_swap_start(program_, replacement_, update_folder_);
    ASSERT_NE(writer, nullptr);
    CloseHandle(writer);
    // The sign that the script got to its end is here the removal of the update, not a program
    // start.
    bool removed = wait_for(missing, replacement_, 30000);
    CloseHandle(held);
    ASSERT_TRUE(removed) << read_all(update_folder_ + L"update.log");
    EXPECT_EQ(program_mark(), 'O');
    EXPECT_FALSE(exists(program_ + L".old"));
}

TEST_F(UpdateSwap, ANameTheScriptCannotHoldStartsNothing)
{
    // Not in the console's code page here.
    std::wstring program = program_folder_ + L"\x4E2D\x6587.exe";
    // The file does exist, so the start is refused for its name and not because the program is
    // missing.
    write_all(program, "x");
    EXPECT_EQ(update_swap_start(program, replacement_, update_folder_), nullptr);
    // The refusal comes before a script is written, and the downloaded update is left where it is.
    EXPECT_FALSE(exists(update_folder_ + L"update.bat"));
    EXPECT_TRUE(exists(replacement_));
}

}  // namespace
