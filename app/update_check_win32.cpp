#include "app/update_check_win32.h"

#include <shlobj.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/update_check.h"
#include "app/update_check_settings.h"
#include "foundation/platform_helpers_win32.h"
#include "framework/framework.h"
#include "resources/resource.h"

namespace {

constexpr UINT WM_UPDATE_STEP_DONE = WM_APP + 1;
const char window_class[] = "TolvaneUpdateCheck";
const char question[] = "New Update avaialble. Do you want to update now?";
const wchar_t program_file_name[] = L"Tolvane1.exe";
// Far above the program's size; a larger download is not ours.
constexpr uint64_t program_file_limit = uint64_t(256) << 20;

// A step that may take long, run on a worker thread: what it works on and
// what it found. The worker holds its own reference, since it may still be
// waiting for the network when the program ends.
struct background_work {
    update_step step = update_step::none;
    std::wstring url;
    std::wstring path;
    uint32_t timeout_ms = 0;
    update_settings settings;

    std::mutex lock;
    bool finished = false;
    bool succeeded = false;
    std::string text;
};

bool run_background_step(background_work& work, std::string* text)
{
    switch (work.step) {
    case update_step::fetch_version:
        return update_download(work.url, work.path, UPDATE_VERSION_TEXT_LIMIT, work.timeout_ms) &&
               file_read_whole(work.path.c_str(), UPDATE_VERSION_TEXT_LIMIT, text) == file_read_result::read;
    case update_step::fetch_program:
        return update_download(work.url, work.path, program_file_limit, work.timeout_ms);
    case update_step::verify_program: {
        update_signature signature = update_verify_signature(work.path);
        *text = signature.valid ? update_signer_problem(work.settings, signature.signer_name, signature.thumbprint)
                                : signature.problem;
        return signature.valid && text->empty();
    }
    default:
        return false;
    }
}

bool runs_in_background(update_step step)
{
    return step == update_step::fetch_version || step == update_step::fetch_program ||
           step == update_step::verify_program;
}

std::wstring own_program_path()
{
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0 || length >= path.size())
        return {};
    path.resize(length);
    return path;
}

LRESULT CALLBACK update_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The check's question, or its report, beside the main window. It comes
// while the user may be typing into a terminal: it is shown without taking
// the keyboard, so that no key typed meanwhile answers it, and only a click
// does (after which Return is its default, No, or OK for a report). It
// deletes itself when closed; closing it any other way than Yes is No.
class update_notice : public FwDialog {
public:
    enum class kind { question, report };
    update_notice(kind what, std::string text, HWND owner, std::function<void(bool)> answered)
        : FwDialog(IDD_UPDATE_NOTICE, owner), kind_(what), text_(std::move(text)), answered_(std::move(answered))
    {
        OnNotify(IDYES, BN_CLICKED, [this] { Answer(true); });
        OnNotify(IDNO, BN_CLICKED, [this] { Answer(false); });
    }
    ~update_notice() override { Tell(false); }

    BOOL OnInitDialog() override
    {
        SetDlgItemTextA(m_hWnd, IDC_UPDATE_TEXT, text_.c_str());
        bool question = kind_ == kind::question;
        HICON icon = LoadIcon(nullptr, question ? IDI_QUESTION : IDI_WARNING);
        SendDlgItemMessageA(m_hWnd, IDC_UPDATE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
        ShowWindow(GetDlgItem(m_hWnd, IDYES), question ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(m_hWnd, IDNO), question ? SW_SHOW : SW_HIDE);
        ShowWindow(GetDlgItem(m_hWnd, IDOK), question ? SW_HIDE : SW_SHOW);
        SendMessageA(m_hWnd, DM_SETDEFID, question ? IDNO : IDOK, 0);
        // In the main window's bottom right corner, as a notice comes, where
        // it hides little of the terminal and is not met by a click into it.
        RECT own, frame;
        HWND owner = GetWindow(m_hWnd, GW_OWNER);
        if (owner && GetWindowRect(owner, &frame) && GetWindowRect(m_hWnd, &own)) {
            const int margin = 24;
            int x = std::max(frame.left, frame.right - (own.right - own.left) - margin);
            int y = std::max(frame.top, frame.bottom - (own.bottom - own.top) - margin);
            SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        // The frame's own focus is not taken: FALSE, and no control is
        // focused until the user clicks into the notice.
        return FALSE;
    }
    void OnOK() override { Answer(false); }
    void OnCancel() override { Answer(false); }

private:
    void Answer(bool yes)
    {
        Tell(yes);
        EndDialog(yes ? IDYES : IDNO);
    }
    void Tell(bool yes)
    {
        if (!answered_)
            return;
        auto answered = std::move(answered_);
        answered_ = nullptr;
        answered(yes);
    }

    kind kind_;
    std::string text_;
    std::function<void(bool)> answered_;
};

// Shows a notice; false when it cannot be shown.
bool show_update_notice(update_notice::kind what, const std::string& text, std::function<void(bool)> answered)
{
    HWND main = fw_main_window();
    if (main == nullptr)
        return false;
    auto* notice = new update_notice(what, text, main, std::move(answered));
    if (!notice->Create(false)) {
        delete notice;
        return false;
    }
    return true;
}

// Drives one check on the UI thread: steps that wait for the network or
// read files run on a worker thread, whose end is posted back to a
// message-only window; the others run here.
class update_driver {
public:
    update_driver(const std::string& own_version, const char* version_address, const char* program_address,
                  const std::wstring& version_path)
        : check_(own_version, update_refusal_load(int64_t(time(nullptr)))), settings_(update_settings_load()),
          version_url_(update_wide_text(version_address)), program_url_(update_wide_text(program_address)),
          version_path_(version_path)
    {
        folder_ = version_path_.substr(0, version_path_.find_last_of(L'\\') + 1);
        program_path_ = folder_ + program_file_name;
    }

    bool start()
    {
        if (folder_.empty() || !fw_register_window_class(window_class, update_window_proc))
            return false;
        window_ = CreateWindowExA(0, window_class, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, fw_module_instance(),
                                  nullptr);
        if (window_ == nullptr)
            return false;
        check_.start();
        advance();
        return true;
    }

    // The worker's step has ended. A message that comes without a finished
    // step (another program can post to this window) changes nothing.
    void background_step_done()
    {
        std::shared_ptr<background_work> work = work_;
        if (!work || work->step != check_.pending())
            return;
        bool succeeded = false;
        std::string text;
        {
            std::lock_guard<std::mutex> guard(work->lock);
            if (!work->finished)
                return;
            succeeded = work->succeeded;
            text = std::move(work->text);
        }
        work_.reset();
        check_.complete(succeeded, text);
        advance();
    }

private:
    void advance()
    {
        while (!check_.done()) {
            update_step step = check_.pending();
            if (runs_in_background(step)) {
                if (start_background(step))
                    return;
                check_.complete(false);
                continue;
            }
            if (step == update_step::ask_user) {
                if (ask())
                    return;
                // A main window that has gone (the user closed the program
                // meanwhile) is a no.
                check_.complete(false);
                continue;
            }
            check_.complete(perform_here(step));
        }
        DestroyWindow(window_);
        window_ = nullptr;
    }

    bool start_background(update_step step)
    {
        auto work = std::make_shared<background_work>();
        work->step = step;
        work->url = step == update_step::fetch_version ? version_url_ : program_url_;
        work->path = step == update_step::fetch_version ? version_path_ : program_path_;
        work->timeout_ms = settings_.timeout_seconds * 1000;
        work->settings = settings_;
        HWND window = window_;
        try {
            std::thread([work, window] {
                std::string text;
                bool succeeded = run_background_step(*work, &text);
                {
                    std::lock_guard<std::mutex> guard(work->lock);
                    work->succeeded = succeeded;
                    work->text = std::move(text);
                    work->finished = true;
                }
                PostMessageW(window, WM_UPDATE_STEP_DONE, 0, 0);
            }).detach();
        } catch (const std::system_error&) {
            return false;
        }
        work_ = work;
        return true;
    }

    // The question, answered later by a click.
    bool ask()
    {
        return show_update_notice(update_notice::kind::question, question, [this](bool yes) {
            if (check_.pending() != update_step::ask_user)
                return;
            check_.complete(yes);
            advance();
        });
    }

    bool perform_here(update_step step)
    {
        switch (step) {
        case update_step::delete_program:
            DeleteFileW(program_path_.c_str());
            return true;
        case update_step::record_refusal:
            update_refusal_record(check_.offered_version(), int64_t(time(nullptr)));
            return true;
        case update_step::report_refusal:
            // Once: the same version is not fetched again before the
            // check is due again.
            show_update_notice(update_notice::kind::report, refusal_report(), nullptr);
            return true;
        case update_step::start_swap:
            return start_swap();
        case update_step::record_time:
            update_record_time(int64_t(time(nullptr)));
            return true;
        case update_step::end_program:
            if (HWND main = fw_main_window())
                PostMessageW(main, WM_CLOSE, 0, 0);
            return true;
        default:
            return false;
        }
    }

    std::string refusal_report() const
    {
        const std::string& offered = check_.offered_version();
        return "The update to version " + offered + " was not installed: " + check_.refusal_reason() +
               ".\n\nThe download has been deleted, and this version goes on running. Version " + offered +
               " will not be downloaded again for 30 days.";
    }

    bool start_swap()
    {
        std::wstring program = own_program_path();
        if (program.empty())
            return false;
        // The writer stays open for the rest of this process: the script
        // goes on when the process has ended and the system has closed it.
        swap_writer_ = update_swap_start(program, program_path_, folder_);
        return swap_writer_ != nullptr;
    }

    update_check check_;
    update_settings settings_;
    std::wstring version_url_;
    std::wstring program_url_;
    std::wstring version_path_;
    std::wstring folder_;
    std::wstring program_path_;
    HWND window_ = nullptr;
    std::shared_ptr<background_work> work_;
    HANDLE swap_writer_ = nullptr;
};

// One check per start; it lives until the process ends.
update_driver* g_update_driver = nullptr;

LRESULT CALLBACK update_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_UPDATE_STEP_DONE && g_update_driver) {
        g_update_driver->background_step_done();
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace

std::wstring update_wide_text(const std::string& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (size <= 0)
        return {};
    std::wstring out(size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

std::string update_utf8_text(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string update_check_folder()
{
    wchar_t base[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base)))
        return {};
    std::wstring folder = std::wstring(base) + L"\\Tolvane";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\Update";
    CreateDirectoryW(folder.c_str(), nullptr);
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {};
    return update_utf8_text(folder + L"\\");
}

void update_check_start(const std::string& own_version, const char* version_address, const char* program_address,
                        const char* local_path)
{
    if (g_update_driver)
        return;
    std::wstring version_path = update_wide_text(local_path);
    if (version_path.empty())
        return;
    auto* driver = new update_driver(own_version, version_address, program_address, version_path);
    g_update_driver = driver;
    if (!driver->start()) {
        g_update_driver = nullptr;
        delete driver;
    }
}
