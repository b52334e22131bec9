// The frame's toolbars on the common toolbar control, each inside a bar
// window of our own that draws the gripper and takes the bar's
// notifications.
#include "framework/toolbars.h"

#include "framework/bar_docking.h"

#include <windowsx.h>

#include <algorithm>
#include <functional>
#include <set>

#include "framework/customize_ids.h"
#include "framework/docking.h"

namespace {

const char host_class_name[] = "TolvaneFwToolbar";
const char layout_section[] = "Workspace\\Toolbars";
const char layout_entry[] = "Layout";
const int GRIPPER = 8;
const int EDGE = 2;
const int IMAGE_WIDTH = 16;
const int IMAGE_HEIGHT = 15;
// The pictures' background, shown as the bar's own colour.
const COLORREF IMAGE_BACKGROUND = RGB(192, 192, 192);
const WORD RESOURCE_TOOLBAR = 241;
const int MENU_DEPTH_LIMIT = 8;

bool is_vertical(FwToolbarSide side) { return side == FwToolbarSide::left || side == FwToolbarSide::right; }

// Fills info with the item's id, submenu and type and returns its text. On failure the text is
// empty and the caller's zeroed fields stay zero. info->dwTypeData points at the local buffer, so
// callers must use the returned string instead.
std::string menu_item_text(HMENU menu, int position, MENUITEMINFOA* info)
{
    char text[256] = "";
    info->cbSize = sizeof *info;
    info->fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STRING;
    info->dwTypeData = text;
    info->cch = sizeof text;
    if (!GetMenuItemInfoA(menu, UINT(position), TRUE, info))
        return std::string();
    return text;
}

// Ids that show or hide bars and panes. They are kept out of the command lists, and KnownCommand
// refuses them as buttons.
bool frame_own_item(unsigned id)
{
    return id == FW_TOOLBAR_STANDARD_ID || fw_toolbar_is_user(id) ||
           (id >= FW_ID_VIEW_PANE_FIRST && id <= FW_ID_VIEW_PANE_LAST);
}

// Walks a menu and its submenus depth first and adds each usable command once; when an id appears
// again, the text found first stays. The depth limit bounds the recursion: the top call has depth
// 0, so depths 0 to 8 are read.
void collect_commands(HMENU menu, std::vector<FwCommandEntry>& commands, int depth)
{
    if (depth > MENU_DEPTH_LIMIT)
        return;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; i++) {
        MENUITEMINFOA info{};
        std::string text = menu_item_text(menu, i, &info);
        if (info.hSubMenu) {
            collect_commands(info.hSubMenu, commands, depth + 1);
            continue;
        }
        unsigned id = info.wID;
        if ((info.fType & MFT_SEPARATOR) || id == 0 || id > FW_TOOLBAR_COMMAND_LAST || frame_own_item(id))
            continue;
        if (std::none_of(commands.begin(), commands.end(), [id](const FwCommandEntry& e) { return e.command == id; }))
            commands.push_back({id, fw_menu_command_text(text)});
    }
}

// Each item of a menu bar that opens a submenu becomes a category, and items without one are
// passed over. A category with the same name is reused, so the File menus of the frame and of the
// templates fill one list.
void collect_categories(HMENU bar, std::vector<FwCommandCategory>& categories)
{
    int count = GetMenuItemCount(bar);
    for (int i = 0; i < count; i++) {
        MENUITEMINFOA info{};
        std::string name = fw_menu_command_text(menu_item_text(bar, i, &info));
        if (info.hSubMenu == nullptr)
            continue;
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const FwCommandCategory& c) { return c.name == name; });
        if (found == categories.end()) {
            categories.push_back({name, {}});
            // push_back may move the vector's contents, so found is taken afresh before it is
            // used.
            found = categories.end() - 1;
        }
        collect_commands(info.hSubMenu, found->commands, 0);
    }
}

// A 16x15 picture for the screen, on `background`, drawn by `draw`.
HBITMAP paint_picture(HBRUSH background, const std::function<void(HDC)>& draw)
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made to match the screen, not the new memory DC, which starts with a
    // monochrome bitmap and would give a picture without colour.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, IMAGE_WIDTH, IMAGE_HEIGHT);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, IMAGE_WIDTH, IMAGE_HEIGHT};
    FillRect(dc, &all, background);
    draw(dc);
    // The bitmap must leave the DC before the DC is deleted and before an image list or a menu
    // uses it. The caller owns the result; the background brush stays the caller's too.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

// The customize button's picture: a small bar over a downward arrow.
HBITMAP draw_customize_image()
{
    HBRUSH background = CreateSolidBrush(IMAGE_BACKGROUND);
    HBITMAP bitmap = paint_picture(background, [](HDC dc) {
        HBRUSH ink = CreateSolidBrush(RGB(0, 0, 0));
        RECT line{5, 4, 11, 5};
        FillRect(dc, &line, ink);
        // The rows shrink by a pixel on each side: x 5 to 10, then 6 to 9, then 7 to 8, as
        // FillRect leaves out the right and bottom edges.
        for (int row = 0; row < 3; row++) {
            RECT step{5 + row, 7 + row, 11 - row, 8 + row};
            FillRect(dc, &step, ink);
        }
        DeleteObject(ink);
    });
    DeleteObject(background);
    return bitmap;
}

}  // namespace

UINT fw_create_toolbar_message()
{
    // The system gives the same number for the same name, so the sender and HandleMessage agree;
    // the static keeps it after the first call.
    static const UINT message = RegisterWindowMessageA("TolvaneFwCreateToolbar");
    return message;
}

// For "Opens a file\nOpen" the prompt is "Opens a file" and the tip "Open". Without a line break
// the whole string is the prompt and the tip is empty, which FillBar answers with a "#" and the
// command number.
std::string fw_command_prompt(unsigned id, bool tip)
{
    std::string text = fw_load_string(id);
    size_t line_break = text.find('\n');
    if (tip)
        return line_break == std::string::npos ? std::string() : text.substr(line_break + 1);
    return text.substr(0, line_break);
}

std::vector<FwCommandCategory> fw_scan_menu_categories(const FwMdiFrame& frame)
{
    std::vector<FwCommandCategory> categories;
    // The frame's own menu comes first, so its categories lead the list and its texts win over
    // those of the templates for the same command in the same category.
    if (HMENU menu = frame.FrameMenu())
        collect_categories(menu, categories);
    if (fw_app())
        for (const auto& doc_template : fw_app()->Templates())
            if (doc_template->menu())
                collect_categories(doc_template->menu(), categories);
    return categories;
}

// ---------------------------------------------------------------------------

FwToolbarManager::FwToolbarManager(FwMdiFrame& frame) : frame_(frame)
{
    // One image list serves all bars. Pictures are only ever appended, so an index stored in
    // command_images_ or in user_image_base_ stays valid.
    images_ = ImageList_Create(IMAGE_WIDTH, IMAGE_HEIGHT, ILC_COLOR24 | ILC_MASK, 16, 16);
    HBITMAP customize = draw_customize_image();
    // Pixels of the background colour become transparent, so the bar's colour shows through them.
    customize_image_ = ImageList_AddMasked(images_, customize, IMAGE_BACKGROUND);
    DeleteObject(customize);
    bar_colour_ = frame.LookColours().status;
    bar_brush_ = CreateSolidBrush(bar_colour_);
}

FwToolbarManager::~FwToolbarManager()
{
    // The hosts go first, taking their toolbar controls with them, because the controls use the
    // image list and HostProc uses the brush that are released below. A host may already be gone
    // together with the frame, hence the check.
    for (Bar& bar : bars_)
        if (IsWindow(bar.host))
            DestroyWindow(bar.host);
    // The frame keeps a handle to the standard toolbar; it is cleared once that window no longer
    // exists.
    if (frame_.m_hWndToolbar && !IsWindow(frame_.m_hWndToolbar))
        frame_.m_hWndToolbar = nullptr;
    for (auto& [image, bitmap] : menu_bitmaps_)
        DeleteObject(bitmap);
    if (images_)
        ImageList_Destroy(images_);
    DeleteObject(bar_brush_);
}

FwToolbarManager::Bar* FwToolbarManager::FindBar(unsigned id)
{
    auto found = std::find_if(bars_.begin(), bars_.end(), [id](const Bar& bar) { return bar.id == id; });
    return found == bars_.end() ? nullptr : &*found;
}

const FwToolbarManager::Bar* FwToolbarManager::FindBar(unsigned id) const
{
    return const_cast<FwToolbarManager*>(this)->FindBar(id);
}

// Finds a bar by either of its two windows. The result points into bars_, so adding or erasing a
// bar makes it invalid. A null window, as WindowFromPoint can return, gives no bar.
FwToolbarManager::Bar* FwToolbarManager::BarOfWindow(HWND window)
{
    for (Bar& bar : bars_)
        if (window && (bar.host == window || bar.toolbar == window))
            return &bar;
    return nullptr;
}

std::string FwToolbarManager::ToolbarName(unsigned id) const
{
    const FwToolbarState* state = layout_.Find(id);
    return state ? state->name : std::string();
}

HWND FwToolbarManager::ToolbarWindow(unsigned id) const
{
    const Bar* bar = FindBar(id);
    return bar ? bar->toolbar : nullptr;
}

HWND FwToolbarManager::HostWindow(unsigned id) const
{
    const Bar* bar = FindBar(id);
    return bar ? bar->host : nullptr;
}

int FwToolbarManager::AddImageStrip(unsigned bitmap_id, int* first)
{
    HBITMAP strip = LoadBitmapA(fw_app()->m_hInstance, MAKEINTRESOURCEA(bitmap_id));
    if (strip == nullptr)
        return -1;
    *first = ImageList_GetImageCount(images_);
    int added = ImageList_AddMasked(images_, strip, IMAGE_BACKGROUND);
    DeleteObject(strip);
    return added < 0 ? -1 : ImageList_GetImageCount(images_) - *first;
}

// Call this before RestoreLayout, which drops a stored standard bar that has no window yet. It
// lays out the frame but saves nothing, so the stored layout is still there to be restored.
bool FwToolbarManager::CreateStandard(unsigned bitmap_id, const std::vector<FwToolbarButton>& buttons,
                                      const std::string& title)
{
    if (FindBar(FW_TOOLBAR_STANDARD_ID))
        return false;
    int base = 0;
    int count = AddImageStrip(bitmap_id, &base);
    if (count < 0)
        return false;
    standard_default_.clear();
    for (const FwToolbarButton& b : buttons) {
        standard_default_.push_back({b.command});
        // Image numbers count within the strip, so base turns them into list indexes: with base 1,
        // image 3 is index 4. emplace keeps a picture the command already has, so the first one
        // registered wins.
        if (b.command && b.image >= 0 && b.image < count)
            command_images_.emplace(b.command, base + b.image);
    }
    FwToolbarState state{FW_TOOLBAR_STANDARD_ID, title, FwToolbarSide::top, true, standard_default_};
    // The state goes into layout_ before MakeBar, because FillBar looks the buttons up there and
    // would otherwise leave the bar empty. On failure it is taken out again.
    layout_.bars.insert(layout_.bars.begin(), state);
    if (!MakeBar(state)) {
        layout_.bars.erase(layout_.bars.begin());
        return false;
    }
    frame_.m_hWndToolbar = FindBar(FW_TOOLBAR_STANDARD_ID)->toolbar;
    frame_.RecalcLayout();
    return true;
}

void FwToolbarManager::SetCustomizeCommand(unsigned command, const std::string& text)
{
    customize_command_ = command;
    customize_text_ = text;
}

void FwToolbarManager::AddCustomizeButton(unsigned id)
{
    Bar* bar = FindBar(id);
    // SetCustomizeCommand has to come first, since with command 0 nothing is added. A second call
    // for the same bar changes nothing.
    if (bar == nullptr || bar->customize_button || customize_command_ == 0)
        return;
    bar->customize_button = true;
    FillBar(*bar);
    frame_.RecalcLayout();
}

bool FwToolbarManager::AddMenuImages(unsigned toolbar_resource, unsigned bitmap_id)
{
    HINSTANCE instance = fw_app()->m_hInstance;
    HRSRC found = FindResourceA(instance, MAKEINTRESOURCEA(toolbar_resource), MAKEINTRESOURCEA(RESOURCE_TOOLBAR));
    HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
    const auto* words = loaded ? static_cast<const WORD*>(LockResource(loaded)) : nullptr;
    // The size bounds the count word: 18 bytes are 9 words, four of header and room for at most 5
    // commands. Without that bound the loop could read past the resource.
    DWORD size = found ? SizeofResource(instance, found) : 0;
    // version, width, height, count, then the commands (0: separator)
    if (words == nullptr || size < 4 * sizeof(WORD) || words[0] != 1 || words[1] != IMAGE_WIDTH ||
        words[2] != IMAGE_HEIGHT || words[3] > (size / sizeof(WORD)) - 4)
        return false;
    int base = 0;
    int count = AddImageStrip(bitmap_id, &base);
    if (count < 0)
        return false;
    int image = 0;
    // Separators have no picture in the strip, so image moves on for commands only: commands 10,
    // 0, 11 take pictures 0 and 1. The loop also stops when the strip runs out.
    for (WORD i = 0; i < words[3] && image < count; i++) {
        if (words[4 + i] == 0)
            continue;
        command_images_.emplace(words[4 + i], base + image);
        image++;
    }
    return true;
}

// Works once: after a successful load further calls return false, while a failed one may be tried
// again.
bool FwToolbarManager::LoadUserImages(const char* path)
{
    if (user_image_count_ > 0)
        return false;
    auto bitmap = static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
    if (bitmap == nullptr)
        return false;
    BITMAP info{};
    // Accepts a strip one to 256 pictures wide, up to 4096 pixels, and 15 or 16 pixels high.
    // Anything else is released and leaves the collection as it was.
    bool fits = GetObjectA(bitmap, sizeof info, &info) == sizeof info && info.bmWidth >= IMAGE_WIDTH &&
                info.bmWidth <= LONG(IMAGE_WIDTH * FW_TOOLBAR_USER_IMAGE_MAX) &&
                (info.bmHeight == IMAGE_HEIGHT || info.bmHeight == IMAGE_HEIGHT + 1);
    int base = ImageList_GetImageCount(images_);
    if (fits && ImageList_AddMasked(images_, bitmap, IMAGE_BACKGROUND) >= 0) {
        // Buttons store their user image relative to this base, so a stored layout does not depend
        // on how many pictures were added before.
        user_image_base_ = base;
        user_image_count_ = ImageList_GetImageCount(images_) - base;
    }
    DeleteObject(bitmap);
    // Bars filled earlier may name user images that were not there yet; they showed the command's
    // own picture or text and are now filled again.
    if (user_image_count_ > 0)
        for (Bar& bar : bars_)
            FillBar(bar);
    return user_image_count_ > 0;
}

// Builds the host window and the toolbar control inside it, then records both in bars_. The state
// must already be in layout_. Recording may move the other Bar entries, so no Bar pointer may be
// held across this call.
bool FwToolbarManager::MakeBar(const FwToolbarState& state)
{
    HINSTANCE instance = fw_module_instance();
    if (!fw_register_window_class(host_class_name, StaticHostProc))
        return false;
    // The last argument hands this object to StaticHostProc. The host starts at zero size and
    // hidden; Layout gives it a place.
    HWND host = CreateWindowExA(0, host_class_name, state.name.c_str(), WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS,
                                0, 0, 0, 0, frame_.m_hWnd, reinterpret_cast<HMENU>(UINT_PTR(state.id)), instance,
                                this);
    if (host == nullptr)
        return false;
    // Placement is left to Layout, so the control must neither resize nor align itself to its
    // parent.
    DWORD style = WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_TRANSPARENT | TBSTYLE_TOOLTIPS | TBSTYLE_LIST |
                  CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | (is_vertical(state.side) ? CCS_VERT : 0);
    HWND toolbar = CreateWindowExA(0, TOOLBARCLASSNAMEA, state.name.c_str(), style, 0, 0, 0, 0, host,
                                   reinterpret_cast<HMENU>(UINT_PTR(state.id)), instance, nullptr);
    if (toolbar == nullptr) {
        DestroyWindow(host);
        return false;
    }
    // The control needs the size of TBBUTTON before it can accept buttons, so this goes ahead of
    // FillBar.
    SendMessageA(toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // With mixed buttons in a list-style bar, text appears only beside buttons marked
    // BTNS_SHOWTEXT; the others keep theirs hidden.
    SendMessageA(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS);
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));
    SendMessageA(toolbar, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    bars_.push_back({state.id, host, toolbar, false});
    FillBar(bars_.back());
    if (state.visible)
        ShowWindow(host, SW_SHOWNA);
    return true;
}

// Says whether a command may sit on a bar: it needs a picture, a place among the standard buttons
// or an entry in a menu. Separators are refused here, so callers that allow them test for 0
// themselves. The menu scan is the slowest test and runs last.
bool FwToolbarManager::KnownCommand(unsigned command) const
{
    if (command == 0 || command == customize_command_ || frame_own_item(command))
        return false;
    if (command_images_.count(command))
        return true;
    if (std::any_of(standard_default_.begin(), standard_default_.end(),
                    [command](const FwToolbarItem& item) { return item.command == command; }))
        return true;
    for (const FwCommandCategory& category : fw_scan_menu_categories(frame_))
        for (const FwCommandEntry& entry : category.commands)
            if (entry.command == command)
                return true;
    return false;
}

// Empties the control and fills it again from the bar's state in layout_, so it serves for new
// buttons, new pictures and a new side alike. It neither lays out the frame nor saves; callers see
// to that.
void FwToolbarManager::FillBar(const Bar& bar)
{
    const FwToolbarState* state = layout_.Find(bar.id);
    if (state == nullptr)
        return;
    while (SendMessageA(bar.toolbar, TB_BUTTONCOUNT, 0, 0) > 0)
        SendMessageA(bar.toolbar, TB_DELETEBUTTON, 0, 0);
    bool vertical = is_vertical(state->side);
    LONG_PTR style = GetWindowLongPtrA(bar.toolbar, GWL_STYLE);
    // The side may have changed since the control was made, so the vertical style is set or
    // cleared at each filling.
    SetWindowLongPtrA(bar.toolbar, GWL_STYLE, vertical ? (style | CCS_VERT) : (style & ~LONG_PTR(CCS_VERT)));
    // Buttons without a picture show the command's short text; the control
    // copies the texts.
    std::vector<std::string> texts;
    // Room for all texts is reserved because the buttons keep pointers into these strings until
    // they are added; a growing vector would move the strings and break those pointers.
    texts.reserve(state->items.size());
    std::vector<TBBUTTON> items;
    for (const FwToolbarItem& item : state->items) {
        TBBUTTON b{};
        b.idCommand = int(item.command);
        b.fsState = TBSTATE_ENABLED | (vertical ? TBSTATE_WRAP : 0);
        if (item.command == 0) {
            b.fsStyle = BTNS_SEP;
        } else {
            b.fsStyle = BTNS_BUTTON;
            int image = -1;
            // A user image wins over the command's own picture. An index beyond the loaded images
            // falls through to the next choice, so a layout still works without the user's picture
            // file.
            if (item.user_image >= 0 && item.user_image < user_image_count_)
                image = user_image_base_ + item.user_image;
            else if (auto found = command_images_.find(item.command); found != command_images_.end())
                image = found->second;
            if (image >= 0) {
                b.iBitmap = image;
            } else {
                std::string text = fw_command_prompt(item.command, true);
                texts.push_back(text.empty() ? "#" + std::to_string(item.command) : text);
                b.iBitmap = I_IMAGENONE;
                b.fsStyle |= BTNS_SHOWTEXT | BTNS_AUTOSIZE;
                b.iString = reinterpret_cast<INT_PTR>(texts.back().c_str());
            }
        }
        items.push_back(b);
    }
    // The customize button follows the items but is not one of them. In a bar of 5 items it has
    // index 5, equal to items.size(), which is how the drag code tells it apart.
    if (bar.customize_button) {
        TBBUTTON b{};
        b.idCommand = int(customize_command_);
        b.fsState = TBSTATE_ENABLED | (vertical ? TBSTATE_WRAP : 0);
        b.fsStyle = BTNS_BUTTON;
        b.iBitmap = customize_image_;
        items.push_back(b);
    }
    if (!items.empty())
        SendMessageA(bar.toolbar, TB_ADDBUTTONSA, items.size(), reinterpret_cast<LPARAM>(items.data()));
    InvalidateRect(bar.host, nullptr, TRUE);
}

// Joins the rectangles of the buttons as the control has placed them, and takes the right and
// bottom edges as the size. An empty bar still gets 23 by 22 pixels, so it can be seen and used as
// a drop target.
SIZE FwToolbarManager::BarSize(const Bar& bar) const
{
    RECT total{0, 0, 0, 0};
    int count = int(SendMessageA(bar.toolbar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; i++) {
        RECT item;
        if (SendMessageA(bar.toolbar, TB_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&item)))
            UnionRect(&total, &total, &item);
    }
    return SIZE{std::max<LONG>(total.right, 23), std::max<LONG>(total.bottom, 22)};
}

// Places the visible bars along the frame's edges. The same area goes through each
// fw_bar_take_room call, top and bottom before left and right, and within a side the order of
// layout_.bars decides.
void FwToolbarManager::Layout(RECT& area)
{
    for (FwToolbarSide side : {FwToolbarSide::top, FwToolbarSide::bottom, FwToolbarSide::left, FwToolbarSide::right}) {
        for (const FwToolbarState& state : layout_.bars) {
            Bar* bar = state.side == side ? FindBar(state.id) : nullptr;
            if (bar == nullptr)
                continue;
            if (!state.visible) {
                ShowWindow(bar->host, SW_HIDE);
                continue;
            }
            SIZE size = BarSize(*bar);
            RECT place;
            POINT inner;
            fw_bar_take_room(area, side, size, &place, &inner);
            SetWindowPos(bar->host, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
            MoveWindow(bar->toolbar, inner.x, inner.y, size.cx, size.cy, TRUE);
        }
    }
}

// A bar lives in two places under one id: its state in layout_ and its windows in bars_. Either
// pointer can be null, so callers test both.
std::pair<FwToolbarState*, FwToolbarManager::Bar*> FwToolbarManager::Lookup(unsigned id)
{
    return {layout_.Find(id), FindBar(id)};
}

void FwToolbarManager::Rebuild(const Bar& bar)
{
    FillBar(bar);
    Changed();
}

// Ends a change made by the user or a caller: new layout, then the stored copy. Called before
// RestoreLayout, it would overwrite the layout still waiting to be read.
void FwToolbarManager::Changed()
{
    frame_.RecalcLayout();
    SaveLayout();
}

void FwToolbarManager::SaveLayout() const
{
    if (fw_app())
        fw_app()->m_profile.WriteString(layout_section, layout_entry, fw_toolbar_layout_encode(layout_));
}

// Replaces the default layout with the stored one, reusing windows that exist and making the rest.
// Pictures and the standard bar should be set up before, because KnownCommand relies on them and
// buttons it refuses are dropped.
void FwToolbarManager::RestoreLayout()
{
    std::string text = fw_app() ? fw_app()->m_profile.GetString(layout_section, layout_entry, "") : std::string();
    if (text.empty())
        return;
    // Remembers commands already accepted, so that one used on several bars does not cause another
    // menu scan.
    std::set<unsigned> known;
    std::optional<FwToolbarLayout> stored = fw_toolbar_layout_decode(text, [&](unsigned command) {
        if (known.count(command))
            return true;
        bool found = KnownCommand(command);
        if (found)
            known.insert(command);
        return found;
    });
    if (!stored)
        return;
    // Bars this frame does not make itself are not restored from outside.
    auto& bars = stored->bars;
    bars.erase(std::remove_if(bars.begin(), bars.end(),
                              [this](const FwToolbarState& s) { return !fw_toolbar_is_user(s.id) && !FindBar(s.id); }),
               bars.end());
    // The standard bar's title comes from the program, so the stored one gives way. This must
    // happen before layout_ is replaced, as ToolbarName reads the old state.
    for (FwToolbarState& state : bars)
        if (!fw_toolbar_is_user(state.id))
            state.name = ToolbarName(state.id);
    layout_ = std::move(*stored);
    for (size_t i = 0; i < layout_.bars.size();) {
        const FwToolbarState& state = layout_.bars[i];
        if (Bar* bar = FindBar(state.id)) {
            FillBar(*bar);
            ShowWindow(bar->host, state.visible ? SW_SHOWNA : SW_HIDE);
        } else if (!MakeBar(state)) {
            // A bar whose window cannot be made leaves the layout as well. The index stays where
            // it is, because the next bar has moved into this place.
            layout_.bars.erase(layout_.bars.begin() + ptrdiff_t(i));
            continue;
        }
        i++;
    }
    frame_.RecalcLayout();
}

unsigned FwToolbarManager::CreateUserToolbar(const std::string& name)
{
    unsigned id = fw_toolbar_free_user_id(layout_);
    if (id == 0 || !fw_toolbar_name_valid(name))
        return 0;
    FwToolbarState state{id, name, FwToolbarSide::top, true, {}};
    // As in CreateStandard, the state is added before the window is made and taken back if that
    // fails. At the end of the list the new bar lies innermost at the top.
    layout_.bars.push_back(state);
    if (!MakeBar(state)) {
        layout_.bars.pop_back();
        return 0;
    }
    Changed();
    return id;
}

// The standard bar cannot be renamed. The new name goes to the state and to both windows; the
// bar's size does not depend on it, so saving is enough.
bool FwToolbarManager::RenameToolbar(unsigned id, const std::string& name)
{
    auto [state, bar] = Lookup(id);
    if (!fw_toolbar_is_user(id) || state == nullptr || bar == nullptr || !fw_toolbar_name_valid(name))
        return false;
    state->name = name;
    SetWindowTextA(bar->host, name.c_str());
    SetWindowTextA(bar->toolbar, name.c_str());
    SaveLayout();
    return true;
}

bool FwToolbarManager::DeleteToolbar(unsigned id)
{
    Bar* bar = FindBar(id);
    if (!fw_toolbar_is_user(id) || bar == nullptr)
        return false;
    // The windows go while the bar is still listed, so their last messages find it. After the
    // erase, pointers to later bars in bars_ are no longer valid.
    DestroyWindow(bar->host);
    bars_.erase(bars_.begin() + (bar - bars_.data()));
    auto& states = layout_.bars;
    states.erase(std::remove_if(states.begin(), states.end(), [id](const FwToolbarState& s) { return s.id == id; }),
                 states.end());
    Changed();
    return true;
}

void FwToolbarManager::ResetToolbar(unsigned id)
{
    auto [state, bar] = Lookup(id);
    if (id != FW_TOOLBAR_STANDARD_ID || state == nullptr || bar == nullptr)
        return;
    state->items = standard_default_;
    Rebuild(*bar);
}

// Refuses a full bar, an unknown command, an image beyond the loaded set and an image on a
// separator. A separator passes without the command check. A position past the end is moved to the
// end, so 99 on a bar of 5 appends.
bool FwToolbarManager::InsertButton(unsigned id, size_t position, const FwToolbarItem& item)
{
    auto [state, bar] = Lookup(id);
    if (state == nullptr || bar == nullptr || state->items.size() >= FW_TOOLBAR_MAX_BUTTONS ||
        (item.command != 0 && !KnownCommand(item.command)) ||
        (item.user_image >= 0 && (item.command == 0 || item.user_image >= user_image_count_)))
        return false;
    position = std::min(position, state->items.size());
    state->items.insert(state->items.begin() + ptrdiff_t(position), item);
    Rebuild(*bar);
    return true;
}

bool FwToolbarManager::RemoveButton(unsigned id, size_t position)
{
    auto [state, bar] = Lookup(id);
    if (state == nullptr || bar == nullptr || position >= state->items.size())
        return false;
    state->items.erase(state->items.begin() + ptrdiff_t(position));
    Rebuild(*bar);
    return true;
}

// Changes the remembered visibility together with the window, since Layout shows or hides bars by
// the state alone.
void FwToolbarManager::ShowToolbar(unsigned id, bool show)
{
    auto [state, bar] = Lookup(id);
    if (state == nullptr || bar == nullptr)
        return;
    state->visible = show;
    ShowWindow(bar->host, show ? SW_SHOWNA : SW_HIDE);
    Changed();
}

bool FwToolbarManager::IsToolbarVisible(unsigned id) const
{
    const FwToolbarState* state = layout_.Find(id);
    return state && state->visible;
}

void FwToolbarManager::DockToolbar(unsigned id, FwToolbarSide side)
{
    auto [state, bar] = Lookup(id);
    if (state == nullptr || bar == nullptr)
        return;
    // A bar dropped on a side goes innermost there.
    FwToolbarState moved = *state;
    moved.side = side;
    auto& states = layout_.bars;
    // The state was copied first because this erase ends the use of its pointer. Since the bar
    // joins the end of the list, docking it again on its present side also moves it.
    states.erase(states.begin() + (state - states.data()));
    states.push_back(moved);
    Rebuild(*bar);
}

// Rebuilds the menu from nothing: bars with their own ids, then panes, then the customize command.
// HandleMessage recognises the bar and pane ids when an item is chosen.
void FwToolbarManager::FillViewMenu(HMENU popup)
{
    while (GetMenuItemCount(popup) > 0)
        DeleteMenu(popup, 0, MF_BYPOSITION);
    for (const FwToolbarState& state : layout_.bars)
        AppendMenuA(popup, MF_STRING | (state.visible ? MF_CHECKED : MF_UNCHECKED), state.id, state.name.c_str());
    if (auto* docking = frame_.FindExtension<FwDockingManager>()) {
        // Panes beyond the reserved id range get no item, as their ids would run into other
        // commands.
        size_t count = std::min<size_t>(docking->PaneCount(), FW_ID_VIEW_PANE_LAST - FW_ID_VIEW_PANE_FIRST + 1);
        for (size_t i = 0; i < count; i++)
            AppendMenuA(popup, MF_STRING | (docking->IsPaneVisible(i) ? MF_CHECKED : MF_UNCHECKED),
                        FW_ID_VIEW_PANE_FIRST + i, docking->PaneCaption(i).c_str());
    }
    if (customize_command_) {
        AppendMenuA(popup, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(popup, MF_STRING, customize_command_, customize_text_.c_str());
    }
}

void FwToolbarManager::TrackViewMenu(POINT screen)
{
    HMENU popup = CreatePopupMenu();
    if (popup == nullptr)
        return;
    FillViewMenu(popup);
    // The choice reaches the frame as an ordinary WM_COMMAND with lparam 0, so HandleMessage
    // treats it like one from the View menu.
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, 0, frame_.m_hWnd, nullptr);
    DestroyMenu(popup);
}

// Menus use bitmaps, not image-list entries, so each picture is painted once on the menu colour
// and kept. A menu item does not own its bitmap; the destructor deletes them.
HBITMAP FwToolbarManager::MenuBitmap(int image)
{
    if (auto found = menu_bitmaps_.find(image); found != menu_bitmaps_.end())
        return found->second;
    // This brush belongs to the system and must not be deleted, which is why paint_picture leaves
    // its brush alone.
    HBITMAP bitmap = paint_picture(GetSysColorBrush(COLOR_MENU),
                                   [&](HDC dc) { ImageList_Draw(images_, image, dc, 0, 0, ILD_TRANSPARENT); });
    menu_bitmaps_[image] = bitmap;
    return bitmap;
}

void FwToolbarManager::UpdateMenu(HMENU menu)
{
    int count = GetMenuItemCount(menu);
    bool bar_list = false;
    for (int i = 0; i < count; i++) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE;
        if (!GetMenuItemInfoA(menu, UINT(i), TRUE, &info) || info.hSubMenu || (info.fType & MFT_SEPARATOR))
            continue;
        // An item with the standard bar's id marks the menu that lists the bars.
        if (info.wID == FW_TOOLBAR_STANDARD_ID)
            bar_list = true;
        auto found = command_images_.find(info.wID);
        if (found == command_images_.end())
            continue;
        MENUITEMINFOA picture{};
        picture.cbSize = sizeof picture;
        picture.fMask = MIIM_BITMAP;
        picture.hbmpItem = MenuBitmap(found->second);
        SetMenuItemInfoA(menu, UINT(i), TRUE, &picture);
    }
    // Filling deletes all items, so it waits until the loop over them has ended.
    if (bar_list)
        FillViewMenu(menu);
}

void FwToolbarManager::OnIdleUpdate()
{
    for (const Bar& bar : bars_) {
        // Hidden bars are skipped, as nobody sees the state of their buttons.
        if (!IsWindowVisible(bar.host))
            continue;
        const FwToolbarState* state = layout_.Find(bar.id);
        std::vector<unsigned> commands;
        for (const FwToolbarItem& item : state->items)
            if (item.command)
                commands.push_back(item.command);
        // The customize button is not among the state's items and has to be added to be updated.
        if (bar.customize_button)
            commands.push_back(customize_command_);
        // The frame's command routing answers whether each command is enabled or checked, as it
        // would for a menu, and the button takes over the answer.
        for (unsigned command : commands) {
            FwCmdUI ui;
            ui.id = command;
            frame_.RouteUpdate(ui);
            SendMessageA(bar.toolbar, TB_ENABLEBUTTON, command, MAKELPARAM(ui.enabled, 0));
            SendMessageA(bar.toolbar, TB_CHECKBUTTON, command, MAKELPARAM(ui.checked, 0));
        }
    }
}

// The old brush is replaced before the hosts are invalidated, so the repaint that follows uses the
// new colour.
void FwToolbarManager::OnLookChanged(const FwLookColours& colours)
{
    bar_colour_ = colours.status;
    DeleteObject(bar_brush_);
    bar_brush_ = CreateSolidBrush(bar_colour_);
    for (const Bar& bar : bars_)
        InvalidateRect(bar.host, nullptr, TRUE);
}

bool FwToolbarManager::OnFrameClose()
{
    SaveLayout();
    return true;
}

// Handles the request for a new bar and the commands that show or hide bars and panes; false
// passes a message on. The name in lparam is a pointer, so that message has to be sent within the
// process, not posted.
bool FwToolbarManager::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam, LRESULT* result)
{
    if (msg == fw_create_toolbar_message()) {
        const char* name = reinterpret_cast<const char*>(lparam);
        *result = name ? LRESULT(CreateUserToolbar(name)) : 0;
        return true;
    }
    // A nonzero lparam means that a control sent the command. Menus, shortcuts and the message
    // posted by HostProc have 0 there.
    if (msg != WM_COMMAND || lparam != 0)
        return false;
    unsigned id = LOWORD(wparam);
    // A bar's id doubles as the command that toggles it.
    if (layout_.Find(id)) {
        ShowToolbar(id, !IsToolbarVisible(id));
        *result = 0;
        return true;
    }
    if (id >= FW_ID_VIEW_PANE_FIRST && id <= FW_ID_VIEW_PANE_LAST) {
        auto* docking = frame_.FindExtension<FwDockingManager>();
        size_t index = id - FW_ID_VIEW_PANE_FIRST;
        if (docking && index < docking->PaneCount())
            docking->ShowPane(index, !docking->IsPaneVisible(index));
        *result = 0;
        return true;
    }
    return false;
}

// Quick customisation: Alt and a press on a button picks it up.
bool FwToolbarManager::PreTranslateMessage(MSG* msg)
{
    // GetKeyState is negative while the key is down, so a plain press goes on to the control and
    // works the button.
    if (msg->message != WM_LBUTTONDOWN || GetKeyState(VK_MENU) >= 0)
        return false;
    Bar* bar = BarOfWindow(msg->hwnd);
    if (bar == nullptr || msg->hwnd != bar->toolbar)
        return false;
    POINT point{GET_X_LPARAM(msg->lParam), GET_Y_LPARAM(msg->lParam)};
    int index = int(SendMessageA(bar->toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&point)));
    const FwToolbarState* state = layout_.Find(bar->id);
    // A negative hit is a separator or empty space, and an index equal to the item count is the
    // customize button; none of them can be picked up.
    if (index < 0 || size_t(index) >= state->items.size())
        return false;
    button_drag_ = {bar->id, size_t(index)};
    // The host takes the capture, so the release arrives in HostProc wherever the pointer is.
    // Returning true keeps the press from the control, which would otherwise run the command.
    SetCapture(bar->host);
    return true;
}

// Finishes an Alt+drag: off all bars the button is removed, over a bar it moves there. The drag
// record is cleared first, so each return leaves no drag behind.
void FwToolbarManager::DropButton(POINT screen)
{
    ButtonDrag drag = button_drag_;
    button_drag_ = {};
    FwToolbarState* from = layout_.Find(drag.bar);
    if (from == nullptr || drag.index >= from->items.size())
        return;
    Bar* target = BarOfWindow(WindowFromPoint(screen));
    if (target == nullptr) {
        RemoveButton(drag.bar, drag.index);
        return;
    }
    FwToolbarState* to = layout_.Find(target->id);
    // A full bar takes no button from another one. Nothing has been erased yet, so the button
    // stays where it was. Moving within a full bar is allowed, as its count does not change.
    if (to != from && to->items.size() >= FW_TOOLBAR_MAX_BUTTONS)
        return;
    POINT local = screen;
    ScreenToClient(target->toolbar, &local);
    int hit = int(SendMessageA(target->toolbar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&local)));
    // A negative hit gives the index of a separator or of the nearest button, so its absolute
    // value serves as the place.
    size_t position = size_t(hit >= 0 ? hit : -hit);
    RECT bar_area;
    GetClientRect(target->toolbar, &bar_area);
    // Over the gripper or past the last item, the button goes to the end, ahead of the customize
    // button.
    if (!PtInRect(&bar_area, local) || position > to->items.size())
        position = to->items.size();
    FwToolbarItem item = from->items[drag.index];
    from->items.erase(from->items.begin() + ptrdiff_t(drag.index));
    // Taking the button out moves the later ones down by one. Dragging index 1 to position 3 puts
    // it at index 2, just before the button it was dropped on.
    if (to == from && position > drag.index)
        position--;
    position = std::min(position, to->items.size());
    to->items.insert(to->items.begin() + ptrdiff_t(position), item);
    FillBar(*FindBar(drag.bar));
    if (target->id != drag.bar)
        FillBar(*target);
    Changed();
}

void FwToolbarManager::EndGripperDrag(POINT screen)
{
    unsigned id = gripper_drag_;
    gripper_drag_ = 0;
    FwToolbarSide nearest = fw_bar_nearest_side(frame_.m_hWnd, screen);
    const FwToolbarState* state = layout_.Find(id);
    // A drop on the bar's present side does nothing, so a short pull at the gripper does not
    // reorder the bars.
    if (state && state->side != nearest)
        DockToolbar(id, nearest);
}

// WM_NCCREATE brings the manager's pointer, which is kept with the window. Messages that come
// before MakeBar has recorded the bar, or after it is removed, find no bar and get the default
// treatment.
LRESULT CALLBACK FwToolbarManager::StaticHostProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lparam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<FwToolbarManager*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    Bar* bar = self ? self->BarOfWindow(window) : nullptr;
    if (bar == nullptr)
        return DefWindowProcA(window, msg, wparam, lparam);
    // An allocation failure ends here, because an exception must not travel through the system's
    // message dispatch.
    try {
        return self->HostProc(*bar, msg, wparam, lparam);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void FwToolbarManager::PaintGripper(const Bar& bar, bool vertical)
{
    fw_bar_paint_gripper(bar.host, vertical, nullptr);
}

void FwToolbarManager::EndHostDrag(const Bar& bar, LPARAM lparam)
{
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // The release may lie far outside the host, and even have negative coordinates, so it is
    // converted for tests against the frame and other windows.
    ClientToScreen(bar.host, &point);
    bool gripper = gripper_drag_ == bar.id;
    bool button = button_drag_.bar != 0;
    // Releasing the capture clears the drags, so they are taken first.
    unsigned dragged = gripper_drag_;
    ButtonDrag picked = button_drag_;
    // ReleaseCapture sends WM_CAPTURECHANGED at once, and that handler clears both drags. The
    // saved values are put back afterwards for EndGripperDrag and DropButton to read.
    if (GetCapture() == bar.host)
        ReleaseCapture();
    gripper_drag_ = dragged;
    button_drag_ = picked;
    if (gripper)
        EndGripperDrag(point);
    else if (button)
        DropButton(point);
}

bool FwToolbarManager::HostNotify(const NMHDR* header, LPARAM lparam)
{
    auto tip_of = [this](UINT_PTR command) {
        if (command == customize_command_)
            return customize_text_;
        std::string tip = fw_command_prompt(unsigned(command), true);
        return tip;
    };
    switch (header->code) {
    case TTN_GETDISPINFOA: {
        // The tooltip reads the text after this function has returned, so it must outlive the
        // call. The next request overwrites it.
        static std::string tip;
        tip = tip_of(header->idFrom);
        reinterpret_cast<NMTTDISPINFOA*>(lparam)->lpszText = tip.data();
        return true;
    }
    case TTN_GETDISPINFOW: {
        static wchar_t tip[256];
        std::string text = tip_of(header->idFrom);
        // Converts at most 255 characters, which leaves room for the terminator. A longer text
        // makes the conversion fail with 0, and the tip is then empty.
        int length = MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), tip, 255);
        tip[std::max(length, 0)] = 0;
        reinterpret_cast<NMTTDISPINFOW*>(lparam)->lpszText = tip;
        return true;
    }
    case TBN_HOTITEMCHANGE: {
        // Fly-by help: the command's prompt while the pointer is over it.
        auto* hot = reinterpret_cast<NMTBHOTITEM*>(lparam);
        if (hot->dwFlags & HICF_LEAVING)
            frame_.SetMessageText("Ready");
        else if (unsigned(hot->idNew) == customize_command_)
            frame_.SetMessageText(customize_text_);
        else
            frame_.SetMessageText(fw_command_prompt(unsigned(hot->idNew), false));
        return true;
    }
    default:
        return false;
    }
}

LRESULT FwToolbarManager::HostProc(Bar& bar, UINT msg, WPARAM wparam, LPARAM lparam)
{
    HWND host = bar.host;
    const FwToolbarState* state = layout_.Find(bar.id);
    bool vertical = state && is_vertical(state->side);
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT area;
        GetClientRect(host, &area);
        FillRect(reinterpret_cast<HDC>(wparam), &area, bar_brush_);
        return 1;
    }
    case WM_PAINT:
        PaintGripper(bar, vertical);
        return 0;
    case WM_LBUTTONDOWN: {
        POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // The first 10 pixels along the bar, gripper and edge together, start a drag; they are
        // counted downwards on a vertical bar.
        if ((vertical ? point.y : point.x) < GRIPPER + EDGE) {
            gripper_drag_ = bar.id;
            SetCapture(host);
        }
        return 0;
    }
    case WM_MOUSEMOVE:
        // The host holds the capture only during a drag, of a bar or of a button, so the move
        // cursor appears just then.
        if (GetCapture() == host)
            SetCursor(LoadCursor(nullptr, IDC_SIZEALL));
        return 0;
    case WM_LBUTTONUP:
        EndHostDrag(bar, lparam);
        return 0;
    // Also comes when another window takes the capture, so an interrupted drag is dropped without
    // moving anything.
    case WM_CAPTURECHANGED:
        gripper_drag_ = 0;
        button_drag_ = {};
        return 0;
    case WM_COMMAND:
        if (reinterpret_cast<HWND>(lparam) == bar.toolbar) {
            // As from the menu, so that the frame's parts see it too; posted,
            // because the command (the Customize dialog's Delete) may take
            // this very bar away while its control is still at work.
            PostMessageA(frame_.m_hWnd, WM_COMMAND, MAKEWPARAM(LOWORD(wparam), 0), 0);
            frame_.SetMessageText("Ready");
            return 0;
        }
        break;
    case WM_CONTEXTMENU: {
        POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // A menu asked for from the keyboard has no position and sends -1; the pointer's place is
        // used instead.
        if (lparam == -1)
            GetCursorPos(&point);
        TrackViewMenu(point);
        return 0;
    }
    case WM_NOTIFY:
        // The answer must be 0 for a hot-item change, since a nonzero one would keep the control
        // from highlighting the button.
        if (HostNotify(reinterpret_cast<NMHDR*>(lparam), lparam))
            return 0;
        break;
    }
    return DefWindowProcA(host, msg, wparam, lparam);
}
