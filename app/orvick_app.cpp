#include "app/orvick_app.h"

#include <commctrl.h>
#include <commdlg.h>
#include <ole2.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <ctime>

#include "app/child_frame.h"
#include "app/main_frame.h"
#include "app/orvick_doc.h"
#include "app/orvick_view.h"
#include "app/script_editor.h"
#include "app/script_host_win32.h"
#include "app/update_check_settings.h"
#include "app/update_check_win32.h"
#include "app/update_schedule.h"
#include "foundation/misc.h"
#include "foundation/config/registry.h"
#include "framework/automation.h"
#include "framework/context_menu.h"
#include "framework/keyboard.h"
#include "framework/recent_files.h"
#include "framework/tooltips.h"
#include "resources/resource.h"

namespace {

// OLE is initialised before the application starts and uninitialised after
// it has gone.
class OleLifetimeGuard {
public:
    OleLifetimeGuard() { OleInitialize(nullptr); }
    ~OleLifetimeGuard() { OleUninitialize(); }
};

// The tree pane's menus, registered as they come.
const unsigned explorer_menus[] = {174, 317, 315, 318};

}  // namespace

COrvickApp g_application;
static OleLifetimeGuard g_oleGuard;
// "Fennick.shell": every creation request is served by this process.
FwClassFactory g_scriptObjectFactory(CLSID_MyScriptObject, script_object_create);

COrvickApp::COrvickApp()
{
    m_appName = "Tolvane";
    SetCurrentProcessExplicitAppUserModelID(L"Halvorn.Fennick.1.0");
    OnCommand(ID_FILE_NEW, [this] { OnNewSession(); });
    OnCommand(ID_FILE_OPEN, [this] {
        std::string path;
        if (fw_choose_open_file("Tolvane Files (*.vrd)\0*.vrd\0All Files (*.*)\0*.*\0", nullptr, true, &path))
            OpenDocumentFile(path.c_str());
    });
    OnCommand(ID_FILE_PRINT_SETUP, [this] {
        PRINTDLGA request{};
        request.lStructSize = sizeof request;
        request.hwndOwner = fw_main_window();
        request.Flags = PD_PRINTSETUP;
        PrintDlgA(&request);
        if (request.hDevMode)
            GlobalFree(request.hDevMode);
        if (request.hDevNames)
            GlobalFree(request.hDevNames);
    });
    OnCommand(ID_APP_ABOUT, [this] { OnShowAbout(); });
    m_scriptRunner = script_host_run;
}

COrvickApp::~COrvickApp()
{
    free_session_list(&m_sessionList);
    free_script_list(&m_scriptList);
}

BOOL COrvickApp::PreTranslateMessage(MSG* msg)
{
    if (m_pMainWnd == nullptr)
        return FALSE;
    return FwApp::PreTranslateMessage(msg);
}

bool COrvickApp::IsIdleMessage(const MSG& msg) const
{
    return msg.message != WM_SESSION_DRAW && FwApp::IsIdleMessage(msg);
}

BOOL COrvickApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);

    if (FAILED(OleInitialize(nullptr))) {
        MessageBoxA(nullptr, fw_load_string(IDP_OLE_INIT_FAILED).c_str(), m_appName.c_str(), MB_OK | MB_ICONERROR);
        return FALSE;
    }
    fw_register_class_factories();
    // After a crash or an update the system may start the program again:
    // with no arguments, that is one idle tab (the documents hold nothing to
    // recover).
    RegisterApplicationRestart(L"", 0);

    SetRegistryKey("halvorn");
    // The standard profile settings: a recent-file list of four.
    m_recentFiles.Load(m_profile);

    // The context-menu, keyboard and tooltip managers: the keyboard manager
    // is a part of the frame and comes with it; tooltips of every kind are
    // the tooltip manager's, in the colours of the current look.
    PreLoadState();

    AddDocTemplate(std::make_unique<FwDocTemplate>(
        IDR_SESSIONTYPE, [] { return new COrvickDoc; }, [] { return new CChildFrame; },
        [] { return new COrvickView; }));
    if (FirstTemplate() == nullptr)
        return FALSE;

    auto* frame = new CMainFrame;
    m_pMainWnd = frame;
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW)) {
        m_pMainWnd = nullptr;
        delete frame;
        return FALSE;
    }
    DragAcceptFiles(frame->m_hWnd, TRUE);
    frame->AddExtension(fw_keyboard_manager_create(*frame, IDR_MAINFRAME));
    frame->AddExtension(fw_tooltip_manager_create());
    fw_tooltips_apply_look(frame->LookColours());
    frame->AddExtension(fw_recent_file_menu_create(m_recentFiles, [this](const std::string& path) {
        OpenDocumentFile(path.c_str());
    }));

    RegisterShellFileTypes();
    ProcessCommandLine();

    ShowWindow(frame->m_hWnd, frame->InitialShowCommand(m_nCmdShow));
    UpdateWindow(frame->m_hWnd);

    CheckForUpdate();
    return m_pMainWnd != nullptr;
}

int COrvickApp::ExitInstance()
{
    OleUninitialize();
    fw_revoke_class_factories();
    return FwApp::ExitInstance();
}

void COrvickApp::OnNewSession()
{
    OnFileNew();
    if (m_pMainWnd && m_pMainWnd->m_hWndPane) {
        m_pMainWnd->ShowPane(true);
        SetFocus(m_pMainWnd->m_hWndPane);
    }
}

void COrvickApp::OnShowAbout()
{
    CAboutDlg1 about;
    about.DoModal();
}

void COrvickApp::OpenDocumentFile(const char* path)
{
    // The tab reads nothing from its file, so only an existing file says
    // that the user named what was meant.
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        fw_message_box((std::string("Cannot open \"") + path + "\": there is no such file.").c_str(),
                       MB_OK | MB_ICONERROR);
        return;
    }
    FwDocTemplate* doc_template = FirstTemplate();
    if (doc_template == nullptr || doc_template->OpenDocumentFile(path) == nullptr)
        return;
    // The list keeps full paths, so that an entry opens the same file from
    // wherever the program was started.
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length > 0 && length < sizeof full && m_recentFiles.Add(full))
        m_recentFiles.Save(m_profile);
}

void COrvickApp::PreLoadState()
{
    std::string edit = fw_load_string(IDS_EDIT_MENU);
    fw_context_menus().AddMenu(edit, IDR_POPUP_EDIT);
    fw_context_menus().AddMenu(edit, IDR_POPUP_SESSION);
    std::string explorer = fw_load_string(IDS_EXPLORER);
    for (unsigned menu : explorer_menus)
        fw_context_menus().AddMenu(explorer, menu);
}

void COrvickApp::RunScript(const std::string& text)
{
    if (m_scriptRunner)
        m_scriptRunner(text);
}

int COrvickApp::RunUpdater(const char* version_address, const char* program_address, const char* local_path)
{
    // The check goes on in the background, so the answer here is always 0:
    // an update that is being installed closes the main window itself.
    update_check_start(m_version, version_address, program_address, local_path);
    return 0;
}

void COrvickApp::ProcessCommandLine()
{
    if (__argc < 2) {
        OnNewSession();
        return;
    }
    const char* first = __argv[1];
    if (first[0] == '@' || first[0] == '&') {
        // A session started for this process by another one.
        OnNewSession();
        if (COrvickDoc* document = GetActiveSessionDocument()) {
            document->SetCommandLine(first);
            StartSessionThread(document);
        }
        return;
    }
    OpenDocumentFile(first);
}

void COrvickApp::RegisterShellFileTypes()
{
    char program[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
    if (length == 0 || length >= sizeof program)
        return;
    FwDocTemplate* doc_template = FirstTemplate();
    std::string type = doc_template->DocString(5);
    std::string extension = doc_template->DocString(4);
    std::string open = std::string("\"") + program + "\" \"%1\"";
    auto set_default = [](const std::string& path, const std::string& text) {
        registry_key_holder key(registry().open(nullptr, path.c_str(), true));
        if (key)
            registry().set(key.get(), "", REGISTRY_TYPE_SZ, text.c_str(), text.size() + 1);
    };
    set_default("Software\\Classes\\" + extension, type);
    set_default("Software\\Classes\\" + type, doc_template->DocString(6));
    set_default("Software\\Classes\\" + type + "\\shell\\open\\command", open);
}

void COrvickApp::CheckForUpdate()
{
    char* stored = store_shell_value_read(UPDATE_TIME_ITEM);
    int64_t now = int64_t(time(nullptr));
    update_schedule schedule = update_check_schedule(stored, now);
    checked_free(stored);
    if (schedule == update_schedule::store_now) {
        update_record_time(now);
        return;
    }
    if (schedule != update_schedule::due)
        return;
    // The files of the check go to the user's own folder, never the
    // program's.
    std::string folder = update_check_folder();
    if (folder.empty())
        return;
    update_settings settings = update_settings_load();
    RunUpdater(update_version_address(settings).c_str(), update_program_address(settings).c_str(),
               (folder + "version.ver").c_str());
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) { return fw_run_application(instance, show); }
