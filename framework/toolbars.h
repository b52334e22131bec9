// The frame's toolbars: the standard bar and up to ten of the user's own,
// each with a gripper, docked on any side of the frame (vertical on the left
// and right), shown or hidden, ending with a customize button; tooltips and
// status-bar help from the commands' strings; Alt+drag moves or removes a
// button; the menu-image collection that also puts pictures beside menu
// items; the View menu's list of bars and panes; the Customize dialog. The
// layout persists in the profile.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/framework.h"
#include "framework/toolbars_layout.h"

// Registered message the Customize dialog sends the frame to make a user
// toolbar: lParam the name (const char*); the answer is the new bar's id,
// 0 when none was made.
UINT fw_create_toolbar_message();

// The status-bar prompt of a command (before the line break of its string)
// or its tooltip (after it).
std::string fw_command_prompt(unsigned id, bool tip);

// The commands of the frame's menus, grouped by their top-level menu: the
// frame's own menu and each document template's, same-named menus merged.
struct FwCommandEntry {
    unsigned command;
    std::string text;  // menu text without "&" and shortcut
};
struct FwCommandCategory {
    std::string name;
    std::vector<FwCommandEntry> commands;
};
std::vector<FwCommandCategory> fw_scan_menu_categories(const FwMdiFrame& frame);

class FwToolbarManager : public FwFrameExtension {
public:
    explicit FwToolbarManager(FwMdiFrame& frame);
    ~FwToolbarManager() override;

    // The standard toolbar from a strip of 16x15 images (`image` indexes it).
    bool CreateStandard(unsigned bitmap_id, const std::vector<FwToolbarButton>& buttons, const std::string& title);
    // The command of the customize buttons and menu item, with its text.
    void SetCustomizeCommand(unsigned command, const std::string& text);
    // Ends the bar with a customize button.
    void AddCustomizeButton(unsigned bar);
    // Adds a toolbar resource's commands with the pictures of `bitmap_id` to
    // the image collection, which buttons and menu items take images from.
    bool AddMenuImages(unsigned toolbar_resource, unsigned bitmap_id);
    bool LoadUserImages(const char* path);
    int UserImageCount() const { return user_image_count_; }
    bool CommandHasImage(unsigned command) const { return command_images_.count(command) != 0; }

    // The stored layout over the current one: the standard bar's side,
    // visibility and buttons, and the user's bars. A stored layout that does
    // not read back leaves the default.
    void RestoreLayout();
    void SaveLayout() const;

    // A new user bar (docked at the top, no buttons); 0 when all ten exist or
    // the name is not valid.
    unsigned CreateUserToolbar(const std::string& name);
    bool RenameToolbar(unsigned id, const std::string& name);
    bool DeleteToolbar(unsigned id);  // user bars only
    void ResetToolbar(unsigned id);   // the standard bar's own buttons
    bool InsertButton(unsigned id, size_t position, const FwToolbarItem& item);
    bool RemoveButton(unsigned id, size_t position);
    void ShowToolbar(unsigned id, bool show);
    bool IsToolbarVisible(unsigned id) const;
    void DockToolbar(unsigned id, FwToolbarSide side);

    const FwToolbarLayout& State() const { return layout_; }
    std::string ToolbarName(unsigned id) const;
    HWND ToolbarWindow(unsigned id) const;  // the bar's button control
    HWND HostWindow(unsigned id) const;     // the bar with its gripper
    FwMdiFrame& Frame() const { return frame_; }
    unsigned CustomizeCommand() const { return customize_command_; }

    // Command 126's dialog (modal).
    void ShowCustomizeDialog();
    // The View menu's "Toolbars and Docking Windows" items, as at each opening.
    void FillViewMenu(HMENU popup);
    void TrackViewMenu(POINT screen);

    void Layout(RECT& area) override;
    bool HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result) override;
    bool PreTranslateMessage(MSG* msg) override;
    void OnIdleUpdate() override;
    void UpdateMenu(HMENU menu) override;
    void OnLookChanged(const FwLookColours& colours) override;
    bool OnFrameClose() override;

private:
    struct Bar {
        unsigned id;
        HWND host = nullptr;
        HWND toolbar = nullptr;
        bool customize_button = false;
    };
    struct ButtonDrag {
        unsigned bar = 0;
        size_t index = 0;
    };

    FwMdiFrame& frame_;
    FwToolbarLayout layout_;
    std::vector<Bar> bars_;
    std::vector<FwToolbarItem> standard_default_;
    HIMAGELIST images_ = nullptr;
    std::map<unsigned, int> command_images_;
    std::map<int, HBITMAP> menu_bitmaps_;
    int customize_image_ = -1;
    int user_image_base_ = 0;
    int user_image_count_ = 0;
    unsigned customize_command_ = 0;
    std::string customize_text_;
    HBRUSH bar_brush_ = nullptr;
    COLORREF bar_colour_;
    unsigned gripper_drag_ = 0;
    ButtonDrag button_drag_;
    std::vector<std::string> button_texts_;

    Bar* FindBar(unsigned id);
    const Bar* FindBar(unsigned id) const;
    Bar* BarOfWindow(HWND window);
    // Adds a bitmap resource's 16x15 pictures to the collection: how many,
    // from `first` on; -1 when it does not load.
    int AddImageStrip(unsigned bitmap_id, int* first);
    bool MakeBar(const FwToolbarState& state);
    void FillBar(const Bar& bar);
    SIZE BarSize(const Bar& bar) const;
    bool KnownCommand(unsigned command) const;
    HBITMAP MenuBitmap(int image);
    std::pair<FwToolbarState*, Bar*> Lookup(unsigned id);
    // The bar's buttons again from its state, then the layout and profile.
    void Rebuild(const Bar& bar);
    void Changed();
    void DropButton(POINT screen);
    void EndGripperDrag(POINT screen);
    LRESULT HostProc(Bar& bar, UINT msg, WPARAM wparam, LPARAM lparam);
    // The steps of the bar's window procedure: the gripper's lines, the end
    // of a drag, and the tooltips and fly-by help of its buttons (false for
    // a notification it leaves to the default procedure).
    void PaintGripper(const Bar& bar, bool vertical);
    void EndHostDrag(const Bar& bar, LPARAM lparam);
    bool HostNotify(const NMHDR* header, LPARAM lparam);
    static LRESULT CALLBACK StaticHostProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
};
