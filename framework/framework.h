// A small application framework on plain Win32 and the common controls:
// the application object with its message loop, windows with
// pre-translation and command routing, the tabbed multiple-document main
// frame with toolbar, status bar and a docked pane place, documents with
// their views and child frames, and dialogs made from resource templates.
// It holds what the shell needs and no more.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/command_target.h"
#include "framework/data_exchange.h"
#include "framework/frame_extension.h"
#include "framework/profile.h"

class FwDocument;
class FwDocTemplate;
class FwMdiChild;
class FwMdiFrame;
class FwView;
class FwWnd;

// Identifiers the framework itself answers.
enum : unsigned {
    FW_ID_FILE_NEW = 57600,
    FW_ID_FILE_OPEN = 57601,
    FW_ID_FILE_CLOSE = 57602,
    FW_ID_FILE_PRINT_SETUP = 57606,
    FW_ID_FILE_PRINT = 57607,
    FW_ID_APP_EXIT = 57665,
    FW_ID_WINDOW_NEW = 57648,
    FW_ID_NEXT_PANE = 57680,
    FW_ID_PREV_PANE = 57681,
    FW_ID_VIEW_PANES = 59392,
    FW_ID_VIEW_STATUS_BAR = 59393,
    FW_ID_MDI_CLIENT = 59648,
    FW_ID_FIRST_MDI_CHILD = 0xFF00,
};

// ---------------------------------------------------------------------------
// The application object. One per process, made as a static object; the
// program's entry point calls fw_run_application.

// How long the idle update may lag behind repaints (see FwApp::IsIdleMessage).
constexpr UINT FW_QUIET_IDLE_MS = 100;

class FwApp : public FwCommandTarget {
public:
    FwApp();
    ~FwApp() override;

    HINSTANCE m_hInstance = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    std::string m_appName;
    FwMdiFrame* m_pMainWnd = nullptr;
    FwProfile m_profile;
    int m_exitCode = 0;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return m_exitCode; }
    // Offers a message to the windows it is for, innermost first, before it
    // is translated and dispatched.
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Runs when the message queue has been drained after a message that may
    // change what the frame shows (see IsIdleMessage).
    virtual void OnIdle();
    // Whether the message may change the state the idle update shows. A
    // repaint does not; during a flood of them the update comes at most
    // every FW_QUIET_IDLE_MS all the same, and once more after the last.
    virtual bool IsIdleMessage(const MSG& msg) const;
    int Run();

    void SetRegistryKey(const char* key);
    int GetProfileInt(const char* section, const char* entry, int fallback) const;
    bool WriteProfileInt(const char* section, const char* entry, int value) const;

    void AddDocTemplate(std::unique_ptr<FwDocTemplate> doc_template);
    FwDocTemplate* FirstTemplate() const { return templates_.empty() ? nullptr : templates_.front().get(); }
    const std::vector<std::unique_ptr<FwDocTemplate>>& Templates() const { return templates_; }
    // File New: a new document of the first template.
    void OnFileNew();

    void CommandChain(std::vector<FwCommandTarget*>& chain) override { chain.push_back(this); }

private:
    std::vector<std::unique_ptr<FwDocTemplate>> templates_;
};

FwApp* fw_app();
// The main frame's window, or null while there is none (before it is
// created and once it is destroyed).
HWND fw_main_window();
// The whole life of the UI thread: InitInstance, the message loop, ExitInstance.
int fw_run_application(HINSTANCE instance, int show);
// Loads a string resource of the program (empty when missing).
std::string fw_load_string(unsigned id);
// The module whose resources and window classes the framework uses.
HINSTANCE fw_module_instance();
// Registers a window class of the program once; true when it exists.
bool fw_register_window_class(const char* name, WNDPROC proc, UINT style = 0, LPCSTR cursor = IDC_ARROW);
// Shows a message box owned by the main window, with the application's name.
int fw_message_box(const char* text, UINT style = MB_OK);
// The open-file dialog (new style); `filter` in the system's form of pairs
// ending with an empty text. False when the user cancelled.
bool fw_choose_open_file(const char* filter, const char* default_extension, bool must_exist, std::string* path);
// The save-file dialog (new style), which asks before it names a file that
// exists. False when the user cancelled.
bool fw_choose_save_file(const char* filter, const char* default_extension, HWND owner, std::string* path);

// ---------------------------------------------------------------------------
// Windows.

class FwWnd : public FwCommandTarget {
public:
    FwWnd() = default;
    FwWnd(const FwWnd&) = delete;
    FwWnd& operator=(const FwWnd&) = delete;
    ~FwWnd() override;

    HWND m_hWnd = nullptr;
    bool m_attached = false;  // got a window at some time

    static FwWnd* FromHandle(HWND window);
    bool Create(DWORD ex_style, const char* title, DWORD style, const RECT& rect, HWND parent, UINT id_or_menu);

    virtual BOOL PreTranslateMessage(MSG*) { return FALSE; }
    virtual LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam);
    virtual LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam);
    // After the window is gone. Frames and views delete themselves here.
    virtual void PostNcDestroy() {}

    void Attach(HWND window);
    static const char* WindowClassName();

protected:
    static LRESULT CALLBACK StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT Dispatch(FwWnd* self, HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
};

// ---------------------------------------------------------------------------
// Documents, views, child frames and the template that ties them.

class FwDocument : public FwCommandTarget {
public:
    ~FwDocument() override = default;

    FwDocTemplate* m_pTemplate = nullptr;

    virtual BOOL OnNewDocument() { return TRUE; }
    // Closes every view's frame; the document is deleted with its last view.
    virtual void OnCloseDocument();

    const std::string& GetTitle() const { return title_; }
    void SetTitle(const std::string& title);
    FwView* GetFirstView() const { return views_.empty() ? nullptr : views_.front(); }
    // Makes every view repaint itself.
    void UpdateAllViews();

    void AddView(FwView* view);
    void RemoveView(FwView* view);

private:
    std::vector<FwView*> views_;
    std::string title_;
    bool closing_ = false;
};

class FwView : public FwWnd {
public:
    FwDocument* m_pDocument = nullptr;

    ~FwView() override;
    virtual void OnDraw(HDC dc) {}
    virtual void OnInitialUpdate() {}
    virtual void OnActivateView(bool activate, FwView* activated, FwView* deactivated) {}
    FwMdiChild* GetParentFrame() const;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void PostNcDestroy() override { delete this; }
    void CommandChain(std::vector<FwCommandTarget*>& chain) override;
};

class FwMdiChild : public FwWnd {
public:
    FwView* m_pView = nullptr;

    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void PostNcDestroy() override;
    void CommandChain(std::vector<FwCommandTarget*>& chain) override;
    // Text of the tab and of the frame's title.
    void SetTitle(const std::string& title);
    // Closes the tab (and with its last view, the document).
    void Close();
};

class FwDocTemplate {
public:
    using DocumentFactory = std::function<FwDocument*()>;
    using ChildFactory = std::function<FwMdiChild*()>;
    using ViewFactory = std::function<FwView*()>;

    FwDocTemplate(unsigned resource_id, DocumentFactory document, ChildFactory child, ViewFactory view);
    ~FwDocTemplate();

    // A new document in a new tab; `path` names the document (nothing is
    // read from it). Null when it cannot be made.
    FwDocument* OpenDocumentFile(const char* path);
    unsigned resource_id() const { return resource_id_; }
    HMENU menu() const { return menu_; }
    // The document type part `index` of the template's string (0 window
    // title, 1 document name, ... 5 type identifier).
    std::string DocString(int index) const;

private:
    unsigned resource_id_;
    DocumentFactory make_document_;
    ChildFactory make_child_;
    ViewFactory make_view_;
    HMENU menu_ = nullptr;
    HICON icon_ = nullptr;
    int untitled_ = 0;
};

// ---------------------------------------------------------------------------
// The main frame: menu, toolbar, session tabs over the MDI client, the docked
// panes and the status bar.

struct FwToolbarButton {
    unsigned command;  // 0: separator
    int image;
};

// Colours of one look.
struct FwLookColours {
    COLORREF workspace;   // behind the tabs' windows
    COLORREF pane;        // the docked pane
    COLORREF caption;     // the pane's caption strip
    COLORREF caption_text;
    COLORREF status;      // status bar background
};

class FwMdiFrame : public FwWnd {
public:
    FwMdiFrame();
    ~FwMdiFrame() override;

    HWND m_hWndMDIClient = nullptr;
    HWND m_hWndToolbar = nullptr;  // the standard toolbar's buttons, made by its extension
    HWND m_hWndStatus = nullptr;
    HWND m_hWndTabs = nullptr;
    HWND m_hWndPane = nullptr;  // the client window of the frame's pane, once the pane has one
    HWND m_hWndTabClose = nullptr;  // the close button on the active tab

    // Creates the frame from resource `resource_id` (menu, accelerators, icon,
    // title string).
    bool LoadFrame(unsigned resource_id, DWORD style);
    // The window's place and size are kept in the profile between starts;
    // the first show of the frame maximises it again when it was maximised.
    int InitialShowCommand(int requested) const;
    void SaveWindowPlacement();
    bool CreateStatusBar(const std::vector<std::string>& indicators);
    // The frame's pane, made by the docking manager (added when missing);
    // m_hWndPane becomes its client window.
    bool CreateDockPane(const std::string& caption, int width, unsigned id, HICON icon = nullptr);

    FwMdiChild* MDIGetActive() const;
    std::vector<FwMdiChild*> Children() const;
    // Tab bookkeeping, called by the child frames.
    void ChildCreated(FwMdiChild* child);
    void ChildDestroyed(FwMdiChild* child);
    void ChildActivated(FwMdiChild* child);
    void ChildTitleChanged(FwMdiChild* child);
    void SetLookColours(const FwLookColours& colours);
    void ShowPane(bool show);
    bool PaneVisible() const;
    void RecalcLayout();
    void OnIdleUpdate();
    void SetMessageText(const std::string& text);
    // Adds a part of the frame; it lives as long as the frame and is laid
    // out after the status bar and the parts added before it.
    template <class Extension>
    Extension* AddExtension(std::unique_ptr<Extension> extension)
    {
        Extension* added = extension.get();
        extensions_.push_back(std::move(extension));
        RecalcLayout();
        return added;
    }
    template <class Extension>
    Extension* FindExtension() const
    {
        for (const auto& extension : extensions_)
            if (auto* found = dynamic_cast<Extension*>(extension.get()))
                return found;
        return nullptr;
    }
    const FwLookColours& LookColours() const { return colours_; }
    // The frame's own menu (shown while no tab of a template with a menu is active).
    HMENU FrameMenu() const { return frame_menu_; }
    // Shows `menu` as the frame's menu: in the frame's menu bar when it has
    // one (see menu_bar.h), else as the window's own menu.
    void ShowMenu(HMENU menu);
    HMENU ActiveMenu() const;
    // Enables and checks the items of `menu` through the command chain.
    void UpdateMenuItems(HMENU menu);

    // Closes every document, then the frame.
    virtual void OnClose();
    // False when a part of the frame took the close for itself (a print
    // preview closes only itself).
    bool ExtensionsAllowClose();
    // The frame deletes itself once its window is gone.
    void PostNcDestroy() override { delete this; }
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT WindowProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    LRESULT DefaultProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
    void CommandChain(std::vector<FwCommandTarget*>& chain) override;

protected:
    HMENU frame_menu_ = nullptr;
    HACCEL accelerators_ = nullptr;
    FwLookColours colours_{};
    HBRUSH workspace_brush_ = nullptr;
    std::vector<FwMdiChild*> tab_order_;
    WNDPROC mdi_client_proc_ = nullptr;
    WNDPROC tab_strip_proc_ = nullptr;
    std::vector<std::unique_ptr<FwFrameExtension>> extensions_;
    bool restore_maximized_ = false;
    // The frame's window with the keyboard focus when the frame last went
    // inactive, given it back when it is activated again.
    HWND focus_before_ = nullptr;

    void RestoreWindowPlacement();

    void UpdateIndicators();
    void PlaceTabCloseButton();
    static LRESULT CALLBACK WorkspaceProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK TabStripProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
};

// ---------------------------------------------------------------------------
// Modal dialogs from resource templates.

class FwDialog : public FwCommandTarget {
public:
    FwDialog(unsigned template_id, HWND parent) : template_id_(template_id), parent_(parent) {}
    ~FwDialog() override = default;

    HWND m_hWnd = nullptr;

    // IDOK, IDCANCEL, or -1 when the dialog cannot be made.
    INT_PTR DoModal();
    // A modeless dialog: shown at once, it lives until EndDialog or its
    // close box and then deletes itself (so it must be made with new). False
    // when the window cannot be made; the caller then deletes it. Shown
    // without `activate`, it leaves the keyboard where it is until the user
    // clicks it.
    bool Create(bool activate = true);
    // Reads (true) or writes (false) every bound control.
    bool UpdateData(bool save);
    void EndDialog(INT_PTR result);

    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(FwDataExchange& dx) {}
    virtual void OnOK();
    virtual void OnCancel();

protected:
    // A control's notification (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE ...).
    void OnNotify(int control, int code, std::function<void()> handler);

private:
    unsigned template_id_;
    HWND parent_;
    bool modeless_ = false;
    struct Notification {
        int control;
        int code;
        std::function<void()> handler;
    };
    std::vector<Notification> notifications_;
    bool initialising_ = false;

    static INT_PTR CALLBACK StaticProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    INT_PTR DialogProc(UINT msg, WPARAM wparam, LPARAM lparam);
};

// Gives a key or mouse message to the modeless dialog it is for, so that
// its keys move the focus and press its buttons (not the frame's
// accelerators); true when a dialog took it.
bool fw_modeless_dialog_message(MSG* msg);

// Control access of a live dialog.
class FwDialogControls : public FwControlAccess {
public:
    explicit FwDialogControls(HWND dialog) : dialog_(dialog) {}
    std::string GetText(int id) override;
    void SetText(int id, const std::string& text) override;
    int GetCheck(int id) override;
    void SetCheck(int id, int state) override;

private:
    HWND dialog_;
};
