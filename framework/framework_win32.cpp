// The application object, windows, documents, views and child frames.
#include "framework/framework.h"

#include <commdlg.h>

#include <algorithm>
#include <new>
#include <unordered_map>

namespace {

// Set by the FwApp constructor and cleared by its destructor, so it is null outside the
// application object's life; most callers of fw_app below test for that.
FwApp* the_app = nullptr;
// Our windows on the UI thread. A map rather than the window's user data, so
// that a control of the system that keeps its own data there is never taken
// for one of ours.
std::unordered_map<HWND, FwWnd*>& window_map()
{
    // Built on the first call and kept without a lock, so windows have to be attached, looked up
    // and dropped on the one UI thread.
    static std::unordered_map<HWND, FwWnd*> map;
    return map;
}

const char window_class_name[] = "TolvaneFwWindow";
const int VIEW_ID = 0xE900;

// Through the MDI client, so that the next tab becomes the active one when
// the active tab goes; a plain DestroyWindow leaves no active document, and
// whatever acts on "the active session" would then open a tab of its own.
void destroy_mdi_child(HWND child)
{
    // The message is sent, not posted, so the child window and the views inside it are gone when
    // this returns. OnCloseDocument depends on that before it deletes the document.
    if (HWND client = GetParent(child))
        SendMessageA(client, WM_MDIDESTROY, reinterpret_cast<WPARAM>(child), 0);
    else
        DestroyWindow(child);
}

}  // namespace

// ---------------------------------------------------------------------------

FwApp::FwApp() { the_app = this; }
FwApp::~FwApp()
{
    // Clears the pointer only while it still names this object, so a second application object
    // made later keeps its registration.
    if (the_app == this)
        the_app = nullptr;
}

FwApp* fw_app() { return the_app; }

// The profile is built from m_appName as it stands now, so the name has to be set before this
// call.
void FwApp::SetRegistryKey(const char* key) { m_profile = FwProfile(key, m_appName); }

int FwApp::GetProfileInt(const char* section, const char* entry, int fallback) const
{
    return m_profile.GetInt(section, entry, fallback);
}

bool FwApp::WriteProfileInt(const char* section, const char* entry, int value) const
{
    return m_profile.WriteInt(section, entry, value);
}

void FwApp::AddDocTemplate(std::unique_ptr<FwDocTemplate> doc_template) { templates_.push_back(std::move(doc_template)); }

void FwApp::OnFileNew()
{
    if (FwDocTemplate* t = FirstTemplate())
        t->OpenDocumentFile(nullptr);
}

BOOL FwApp::PreTranslateMessage(MSG* msg)
{
    // Without a live main window there is nobody to offer the message to, and it goes straight to
    // translation and dispatch.
    if (m_pMainWnd == nullptr || m_pMainWnd->m_hWnd == nullptr)
        return FALSE;
    // Modeless dialogs come first; otherwise the frame, reached later in the walk, could take
    // their keys as accelerators.
    if (fw_modeless_dialog_message(msg))
        return TRUE;
    // Climbs from the target window towards the main frame. Handles that are not ours, such as a
    // system control inside one of our windows, are passed over and the climb goes on with their
    // parent. A thread message has a null window and skips the loop.
    for (HWND window = msg->hwnd; window != nullptr; window = GetParent(window)) {
        FwWnd* target = FwWnd::FromHandle(window);
        if (target && target->PreTranslateMessage(msg))
            return TRUE;
        // The main frame has had its turn by now, so the walk ends here and does not go on to any
        // parent or owner above it.
        if (target == m_pMainWnd)
            break;
    }
    return FALSE;
}

void FwApp::OnIdle()
{
    if (m_pMainWnd)
        m_pMainWnd->OnIdleUpdate();
}

bool FwApp::IsIdleMessage(const MSG& msg) const
{
    return msg.message != WM_PAINT;
}

namespace {

// The one-shot thread timer that brings the idle update after repaints.
UINT_PTR quiet_idle_timer = 0;

void CALLBACK end_quiet_idle_timer(HWND, UINT, UINT_PTR id, DWORD)
{
    // A thread timer repeats until it is killed, so this makes it one-shot. Zeroing the variable
    // lets Run start a new timer at the next repaint.
    KillTimer(nullptr, id);
    if (quiet_idle_timer == id)
        quiet_idle_timer = 0;
}

}  // namespace

// The idle update (the status bar's indicators, every toolbar button's state)
// costs a score of round trips to the platform, and during an output flood
// it came after every frame the session drew. Repaints leave it to a timer
// instead, whose message, like any other, brings the update.
int FwApp::Run()
{
    MSG msg{};
    // Starts true so that the first emptying of the queue brings an update before any message has
    // been handled.
    bool idle = true;
    for (;;) {
        // The peek leaves the message in the queue. While messages are waiting, idle stays true
        // and the update is put off; once the queue is empty it runs once, and GetMessage then
        // blocks.
        if (idle && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            OnIdle();
            idle = false;
        }
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT, whose wParam carries the exit code. On an error (below zero) the
        // loop ends too, but m_exitCode keeps its earlier value.
        if (got == 0) {
            m_exitCode = int(msg.wParam);
            break;
        }
        if (got < 0)
            break;
        if (!PreTranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // A repaint only makes sure that one timer is pending. With repaints at 0, 30 and 60 ms,
        // the first starts the 100 ms timer and the others find it running; its WM_TIMER message
        // then passes this test and sets idle. If the timer cannot be started, the repaint itself
        // asks for the update.
        if (IsIdleMessage(msg))
            idle = true;
        else if (quiet_idle_timer == 0 &&
                 (quiet_idle_timer = SetTimer(nullptr, 0, FW_QUIET_IDLE_MS, end_quiet_idle_timer)) == 0)
            idle = true;
    }
    return ExitInstance();
}

int fw_run_application(HINSTANCE instance, int show)
{
    FwApp* app = fw_app();
    if (app == nullptr)
        return 1;
    // Both fields are filled in before InitInstance, which may create windows and load resources
    // that need the instance handle.
    app->m_hInstance = instance;
    app->m_nCmdShow = show;
    // A failed start still runs ExitInstance for its cleanup, but its result is dropped and the
    // process gets 1.
    if (!app->InitInstance()) {
        app->ExitInstance();
        return 1;
    }
    return app->Run();
}

std::string fw_load_string(unsigned id)
{
    char buffer[1024];
    HINSTANCE instance = fw_app() ? fw_app()->m_hInstance : GetModuleHandleA(nullptr);
    // A string too long for the buffer is cut to 1023 characters; a missing one gives length 0 and
    // so an empty result.
    int length = LoadStringA(instance, id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string();
}

HWND fw_main_window()
{
    FwApp* app = fw_app();
    HWND window = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
    // The IsWindow test keeps a handle whose window has already been destroyed from being used as
    // an owner.
    return window && IsWindow(window) ? window : nullptr;
}

int fw_message_box(const char* text, UINT style)
{
    FwApp* app = fw_app();
    return MessageBoxA(fw_main_window(), text, app ? app->m_appName.c_str() : "", style);
}

bool fw_choose_open_file(const char* filter, const char* default_extension, bool must_exist, std::string* path)
{
    // The empty first character means that no file name is suggested. The dialog writes its choice
    // here, and *path is changed only on success.
    char chosen[MAX_PATH] = "";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = fw_main_window();
    request.lpstrFilter = filter;
    request.lpstrFile = chosen;
    request.nMaxFile = sizeof chosen;
    request.lpstrDefExt = default_extension;
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | (must_exist ? OFN_FILEMUSTEXIST : 0);
    if (!GetOpenFileNameA(&request))
        return false;
    *path = chosen;
    return true;
}

bool fw_choose_save_file(const char* filter, const char* default_extension, HWND owner, std::string* path)
{
    char chosen[MAX_PATH] = "";
    OPENFILENAMEA request{};
    request.lStructSize = sizeof request;
    request.hwndOwner = owner;
    request.lpstrFilter = filter;
    request.lpstrFile = chosen;
    request.nMaxFile = sizeof chosen;
    request.lpstrDefExt = default_extension;
    request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
    if (!GetSaveFileNameA(&request))
        return false;
    *path = chosen;
    return true;
}

// ---------------------------------------------------------------------------

FwWnd::~FwWnd()
{
    // Reached with a window only when the object dies first. The map entry and m_hWnd are cleared
    // before DestroyWindow, so the messages it sends find no object and go to DefWindowProc.
    // Otherwise they would reach a half-destroyed object, and PostNcDestroy could delete it a
    // second time.
    if (m_hWnd) {
        window_map().erase(m_hWnd);
        HWND window = m_hWnd;
        m_hWnd = nullptr;
        DestroyWindow(window);
    }
}

FwWnd* FwWnd::FromHandle(HWND window)
{
    auto found = window_map().find(window);
    return found == window_map().end() ? nullptr : found->second;
}

HINSTANCE fw_module_instance()
{
    FwApp* app = fw_app();
    // m_hInstance is null until fw_run_application sets it; before that the executable's own
    // module serves.
    return app && app->m_hInstance ? app->m_hInstance : GetModuleHandleA(nullptr);
}

bool fw_register_window_class(const char* name, WNDPROC proc, UINT style, LPCSTR cursor)
{
    WNDCLASSEXA existing{};
    existing.cbSize = sizeof existing;
    // A class already registered under this name is kept as it is, so a different procedure, style
    // or cursor passed later has no effect.
    if (GetClassInfoExA(fw_module_instance(), name, &existing))
        return true;
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.hInstance = fw_module_instance();
    wc.hCursor = LoadCursor(nullptr, cursor);
    wc.lpszClassName = name;
    return RegisterClassExA(&wc) != 0;
}

const char* FwWnd::WindowClassName()
{
    fw_register_window_class(window_class_name, StaticProc);
    return window_class_name;
}

void FwWnd::Attach(HWND window)
{
    m_hWnd = window;
    // Unlike m_hWnd, this is not reset when the window goes, so it tells an object that never had
    // a window from one that lost it.
    m_attached = true;
    window_map()[window] = this;
}

bool FwWnd::Create(DWORD ex_style, const char* title, DWORD style, const RECT& rect, HWND parent, UINT id_or_menu)
{
    HINSTANCE instance = fw_app() ? fw_app()->m_hInstance : GetModuleHandleA(nullptr);
    // The object itself travels as the creation parameter. StaticProc attaches it at WM_NCCREATE,
    // so m_hWnd is already set while the later creation messages arrive, before this call returns.
    HWND window = CreateWindowExA(ex_style, WindowClassName(), title, style, rect.left, rect.top,
                                  rect.right - rect.left, rect.bottom - rect.top, parent,
                                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id_or_menu)), instance, this);
    return window != nullptr;
}

LRESULT FwWnd::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) { return DefWindowProcA(m_hWnd, msg, wparam, lparam); }

LRESULT FwWnd::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) { return DefaultProc(msg, wparam, lparam); }

LRESULT CALLBACK FwWnd::StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    FwWnd* self = FromHandle(window);
    // The first message that carries the creation parameter. Anything sent earlier, such as
    // WM_GETMINMAXINFO, finds no object and gets the default treatment below.
    if (self == nullptr && msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
        void* param = create->lpCreateParams;
        // For an MDI child the parameter is the MDICREATESTRUCT given to WM_MDICREATE, and the
        // object sits in its lParam, where OpenDocumentFile put it.
        if (create->dwExStyle & WS_EX_MDICHILD)
            param = reinterpret_cast<void*>(reinterpret_cast<MDICREATESTRUCTA*>(param)->lParam);
        self = static_cast<FwWnd*>(param);
        if (self)
            self->Attach(window);
    }
    if (self == nullptr)
        return DefWindowProcA(window, msg, wparam, lparam);
    return Dispatch(self, window, msg, wparam, lparam);
}

LRESULT FwWnd::Dispatch(FwWnd* self, HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    // No C++ exception may unwind through the system's frames.
    LRESULT result = 0;
    try {
        result = self->WindowProc(msg, wparam, lparam);
    } catch (const std::bad_alloc&) {
        MessageBoxA(nullptr, "Out of memory!", fw_app() ? fw_app()->m_appName.c_str() : "", MB_ICONERROR);
    } catch (...) {
        result = DefWindowProcA(window, msg, wparam, lparam);
    }
    // The last message a window gets. The handle is unmapped and cleared before PostNcDestroy, so
    // a destructor run from there does not destroy the window again. The object may be deleted by
    // that call, so nothing after it may touch self.
    if (msg == WM_NCDESTROY) {
        window_map().erase(window);
        self->m_hWnd = nullptr;
        self->PostNcDestroy();
    }
    return result;
}

// ---------------------------------------------------------------------------

void FwDocument::AddView(FwView* view)
{
    views_.push_back(view);
    view->m_pDocument = this;
}

void FwDocument::RemoveView(FwView* view)
{
    // Called from the view's destructor, among others. When the last view goes the document
    // deletes itself, so callers must not use it afterwards, unless closing_ shows that
    // OnCloseDocument will do the deleting.
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
    view->m_pDocument = nullptr;
    if (views_.empty() && !closing_)
        delete this;
}

void FwDocument::OnCloseDocument()
{
    // Must be set before the first frame is destroyed; without it RemoveView would delete the
    // document at the last view, in the middle of this loop.
    closing_ = true;
    // A copy, because each destroyed frame takes its view along, and the view's destructor removes
    // it from views_ during the loop.
    std::vector<FwView*> views = views_;
    for (FwView* view : views) {
        if (FwMdiChild* frame = view->GetParentFrame())
            destroy_mdi_child(frame->m_hWnd);
    }
    delete this;
}

void FwDocument::SetTitle(const std::string& title)
{
    title_ = title;
    for (FwView* view : views_) {
        if (FwMdiChild* frame = view->GetParentFrame())
            frame->SetTitle(title);
    }
}

void FwDocument::UpdateAllViews()
{
    // Only marks the areas; the drawing follows with each view's WM_PAINT. The background is not
    // erased, so OnDraw has to cover what it wants replaced.
    for (FwView* view : views_)
        InvalidateRect(view->m_hWnd, nullptr, FALSE);
}

// ---------------------------------------------------------------------------

FwView::~FwView()
{
    if (m_pDocument)
        m_pDocument->RemoveView(this);
}

FwMdiChild* FwView::GetParentFrame() const
{
    // The handle is already cleared when a view is being deleted after WM_NCDESTROY, so no frame
    // is found then. A parent that is not an FwMdiChild gives null as well.
    if (m_hWnd == nullptr)
        return nullptr;
    return dynamic_cast<FwMdiChild*>(FwWnd::FromHandle(GetParent(m_hWnd)));
}

void FwView::CommandChain(std::vector<FwCommandTarget*>& chain)
{
    // Together with FwMdiChild::CommandChain this gives the order view, document, child frame, so
    // the innermost target comes first.
    chain.push_back(this);
    if (m_pDocument)
        chain.push_back(m_pDocument);
}

LRESULT FwView::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(m_hWnd, &ps);
        OnDraw(dc);
        EndPaint(m_hWnd, &ps);
        return 0;
    }
    case WM_MOUSEACTIVATE:
        // Answered here because DefWindowProc would ask the parent windows first. The click
        // activates the window and is still delivered to the view.
        return MA_ACTIVATE;
    default:
        return DefaultProc(msg, wparam, lparam);
    }
}

// ---------------------------------------------------------------------------

void FwMdiChild::CommandChain(std::vector<FwCommandTarget*>& chain)
{
    if (m_pView)
        m_pView->CommandChain(chain);
    chain.push_back(this);
}

LRESULT FwMdiChild::DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    // MDI children need this procedure instead of DefWindowProc: it does the MDI part of messages
    // such as WM_SIZE, which is why WindowProc passes them on after its own work.
    return DefMDIChildProcA(m_hWnd, msg, wparam, lparam);
}

void FwMdiChild::SetTitle(const std::string& title)
{
    SetWindowTextA(m_hWnd, title.c_str());
    if (FwApp* app = fw_app(); app && app->m_pMainWnd)
        app->m_pMainWnd->ChildTitleChanged(this);
}

void FwMdiChild::Close()
{
    // With a document, the close covers the whole document: every frame showing it goes, not just
    // this one. This object is deleted along the way, so nothing may use it after the call.
    if (m_pView && m_pView->m_pDocument)
        m_pView->m_pDocument->OnCloseDocument();
    else if (m_hWnd)
        destroy_mdi_child(m_hWnd);
}

void FwMdiChild::PostNcDestroy() { delete this; }

LRESULT FwMdiChild::WindowProc(UINT msg, WPARAM wparam, LPARAM lparam)
{
    FwMdiFrame* frame = fw_app() ? fw_app()->m_pMainWnd : nullptr;
    switch (msg) {
    case WM_SIZE: {
        // Keeps the view over the whole client area. During creation m_pView is still null;
        // OpenDocumentFile then sizes the view from the client rectangle itself.
        if (m_pView && m_pView->m_hWnd)
            MoveWindow(m_pView->m_hWnd, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        return DefaultProc(msg, wparam, lparam);
    }
    case WM_SETFOCUS:
        if (m_pView && m_pView->m_hWnd)
            SetFocus(m_pView->m_hWnd);
        return 0;
    case WM_MDIACTIVATE: {
        // Both the child losing and the child gaining activation get this message, with the
        // gaining one in lparam. Going from tab A to B, A sees a foreign handle and tells its view
        // false; B sees its own, reports to the frame and tells its view true.
        HWND activated = reinterpret_cast<HWND>(lparam);
        if (activated == m_hWnd && frame)
            frame->ChildActivated(this);
        if (m_pView)
            m_pView->OnActivateView(activated == m_hWnd, activated == m_hWnd ? m_pView : nullptr,
                                    activated == m_hWnd ? nullptr : m_pView);
        return DefaultProc(msg, wparam, lparam);
    }
    case WM_CLOSE:
        Close();
        // Not passed on: the default handling would destroy the window again, and this object has
        // been deleted by now.
        return 0;
    case WM_DESTROY:
        // WM_DESTROY reaches the frame before its child windows go, so m_hWnd is still valid while
        // the main frame does its tab bookkeeping.
        if (frame)
            frame->ChildDestroyed(this);
        return DefaultProc(msg, wparam, lparam);
    default:
        return DefaultProc(msg, wparam, lparam);
    }
}

// ---------------------------------------------------------------------------

FwDocTemplate::FwDocTemplate(unsigned resource_id, DocumentFactory document, ChildFactory child, ViewFactory view)
    : resource_id_(resource_id), make_document_(std::move(document)), make_child_(std::move(child)),
      make_view_(std::move(view))
{
    // Needs the application object with its instance handle set, so templates are to be made in
    // InitInstance or later.
    HINSTANCE instance = fw_app()->m_hInstance;
    menu_ = LoadMenuA(instance, MAKEINTRESOURCEA(resource_id));
    icon_ = LoadIconA(instance, MAKEINTRESOURCEA(resource_id));
}

FwDocTemplate::~FwDocTemplate()
{
    // The menu was loaded for this template and is freed with it. The icon came from LoadIcon,
    // which shares it, so it must not be destroyed.
    if (menu_)
        DestroyMenu(menu_);
}

std::string FwDocTemplate::DocString(int index) const
{
    std::string text = fw_load_string(resource_id_);
    size_t start = 0;
    // Skips index line breaks. For "Main\nSession\nText" and index 1, start moves to 5, the next
    // break is at 12, and the 7 characters between are "Session". Too few parts give an empty
    // string.
    for (int i = 0; i < index; i++) {
        size_t next = text.find('\n', start);
        if (next == std::string::npos)
            return std::string();
        start = next + 1;
    }
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

FwDocument* FwDocTemplate::OpenDocumentFile(const char* path)
{
    FwMdiFrame* frame = fw_app() ? fw_app()->m_pMainWnd : nullptr;
    if (frame == nullptr || frame->m_hWndMDIClient == nullptr)
        return nullptr;
    FwDocument* document = make_document_();
    document->m_pTemplate = this;
    std::string title;
    if (path == nullptr) {
        if (!document->OnNewDocument()) {
            delete document;
            return nullptr;
        }
        // The counter grows with each untitled document and is not wound back, so with the name
        // "Session" the titles run Session1, Session2 and so on, even after earlier ones are
        // closed.
        title = DocString(1) + std::to_string(++untitled_);
    } else {
        title = path;
        // Keeps only what follows the last slash of either kind: "C:\logs\a.txt" becomes "a.txt".
        size_t slash = title.find_last_of("\\/");
        if (slash != std::string::npos)
            title.erase(0, slash + 1);
    }

    FwMdiChild* child = make_child_();
    RECT client;
    GetClientRect(frame->m_hWndMDIClient, &client);
    MDICREATESTRUCTA create{};
    create.szClass = FwWnd::WindowClassName();
    create.szTitle = title.c_str();
    create.hOwner = fw_app()->m_hInstance;
    create.x = 0;
    create.y = 0;
    create.cx = client.right;
    create.cy = client.bottom;
    create.style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
    // StaticProc reads the object from here at WM_NCCREATE and ties it to the new window.
    create.lParam = reinterpret_cast<LPARAM>(child);
    HWND window = reinterpret_cast<HWND>(SendMessageA(frame->m_hWndMDIClient, WM_MDICREATE, 0,
                                                      reinterpret_cast<LPARAM>(&create)));
    if (window == nullptr) {
        // A child whose window got as far as being created has deleted
        // itself on its way out; one that never got a window is freed here.
        if (!child->m_attached)
            delete child;
        delete document;
        return nullptr;
    }
    if (icon_)
        SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));

    FwView* view = make_view_();
    // Comes before Create so that the view already knows its document when its first window
    // messages arrive.
    document->AddView(view);
    RECT area;
    GetClientRect(window, &area);
    if (!view->Create(0, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPSIBLINGS, area, window, VIEW_ID)) {
        document->RemoveView(view);  // deletes the document
        delete view;
        DestroyWindow(window);
        return nullptr;
    }
    // From here on the frame resizes the view and hands it the focus. SetTitle needs the view's
    // window to find the frame, so it can only follow a successful Create.
    child->m_pView = view;
    document->SetTitle(title);
    view->OnInitialUpdate();
    // The activation sent while the window was being created came before the view existed, so the
    // main frame is told again now that the tab is complete.
    frame->ChildActivated(child);
    SetFocus(view->m_hWnd);
    return document;
}
