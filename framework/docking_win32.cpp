// The docking manager: panes docked on a side of the frame's workspace with
// a splitter, floating in a tool window of their own, pinned away to a tab
// on an auto-hide strip, moved by dragging their caption onto the smart
// docking markers. A pane's client window is made once and only moves
// between parents, so that what its owner put in it survives every move.
#include "framework/docking.h"

#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <vector>

#include "framework/framework.h"

namespace {

// The first six name the window classes that AddPane registers before it makes a window. The last
// three name window properties, through which the static window procedures get back to the
// manager, the pane, and the number of a strip or marker.
const char dock_pane_class[] = "TolvaneFwDockPane";
const char pane_client_class[] = "TolvaneFwPaneClient";
const char float_frame_class[] = "TolvaneFwFloatPane";
const char strip_class[] = "TolvaneFwAutoHideStrip";
const char marker_class[] = "TolvaneFwDockMarker";
const char preview_class[] = "TolvaneFwDockPreview";
const char pane_property[] = "FwDockPane";
const char manager_property[] = "FwDocking";
const char index_property[] = "FwDockIndex";

const int CAPTION_HEIGHT = 20;
const int CAPTION_BUTTON = 16;
const int SPLITTER = 4;
const int STRIP = 24;
const int MIN_PANE_SIZE = FW_PANE_MIN_SIZE;
// What a docked pane always leaves for the sessions' workspace.
const int MIN_WORKSPACE = 100;
const int MAX_STORED_SIZE = FW_PANE_MAX_SIZE;
const int DEFAULT_FLOAT_HEIGHT = 300;
const int MARKER = 32;
const int MARKER_GAP = 4;
// Markers 0 to 3 carry the numbers of FwDockSide, so a target below this one is cast straight to a
// side. The centre stands for the side the pane already has.
const int CENTRE_MARKER = 4;
const int NO_MARKER = -1;
// Runs on a slid-out pane's own window. At 100 ms a tick, SLIDE_AWAY_TICKS makes the pane go back
// about half a second after the pointer has left it.
const UINT_PTR SLIDE_TIMER = 1;
const UINT SLIDE_TIMER_MS = 100;
// Ticks the pointer stays away before a slid-out pane goes back.
const int SLIDE_AWAY_TICKS = 5;
const BYTE PREVIEW_ALPHA = 96;
const DWORD SLIDE_MS = 120;

// True for the sides where a pane's size is a width. The splitter and the strip on these sides run
// vertically, so callers also use it to choose the resize cursor and to turn the tabs.
bool horizontal(FwDockSide side) { return side == FwDockSide::left || side == FwDockSide::right; }

int width_of(const RECT& r) { return r.right - r.left; }
int height_of(const RECT& r) { return r.bottom - r.top; }

// The band of `size` pixels along `side` of `area`.
RECT band(const RECT& area, FwDockSide side, int size)
{
    // For an area of 0,0 to 800,600, a band of 204 on the right is 596,0 to 800,600. The size is
    // not held to the area, so callers bound it first.
    RECT r = area;
    switch (side) {
    case FwDockSide::left: r.right = area.left + size; break;
    case FwDockSide::right: r.left = area.right - size; break;
    case FwDockSide::top: r.bottom = area.top + size; break;
    case FwDockSide::bottom: r.top = area.bottom - size; break;
    }
    return r;
}

// Takes the band off `area`.
void take_band(RECT& area, FwDockSide side, int size)
{
    // Goes with band(): take the band first, then shrink the area by the same side and size. The
    // other way round, the window would land one band too far in.
    switch (side) {
    case FwDockSide::left: area.left += size; break;
    case FwDockSide::right: area.right -= size; break;
    case FwDockSide::top: area.top += size; break;
    case FwDockSide::bottom: area.bottom -= size; break;
    }
}

// A slid-out pane comes out of its strip and goes back into it.
DWORD slide_direction(FwDockSide side, bool out)
{
    // The flags name the direction of movement: a pane on the left strip comes out rightwards
    // (positive) and goes back leftwards (negative).
    switch (side) {
    case FwDockSide::left: return out ? AW_HOR_POSITIVE : AW_HOR_NEGATIVE;
    case FwDockSide::right: return out ? AW_HOR_NEGATIVE : AW_HOR_POSITIVE;
    case FwDockSide::top: return out ? AW_VER_POSITIVE : AW_VER_NEGATIVE;
    case FwDockSide::bottom: return out ? AW_VER_NEGATIVE : AW_VER_POSITIVE;
    }
    return 0;
}

RECT to_screen(HWND window, RECT r)
{
    // A RECT is two points laid end to end, so one call with a count of 2 converts both corners.
    // `r` is the caller's copy and is changed in place.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

POINT message_point_on_screen(HWND window, LPARAM lparam)
{
    // The macros keep the sign. While the mouse is captured the pointer may be left of or above
    // the window, and a plain LOWORD would turn -5 into 65531.
    POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ClientToScreen(window, &p);
    return p;
}

bool window_within(HWND outer, HWND window)
{
    // IsChild looks through all levels of children, so the focus in a control deep inside the
    // owner's content still counts as being in the pane. With no focus window at all the answer is
    // false.
    return outer && window && (window == outer || IsChild(outer, window));
}

FwStoredRect stored_rect(const RECT& r)
{
    return FwStoredRect{r.left, r.top, r.right, r.bottom};
}

// Any overlap with a monitor is enough. The null default makes the call report a rectangle that
// lies on none, as after a display was unplugged, instead of naming the nearest one.
bool rect_on_some_monitor(const RECT& r) { return MonitorFromRect(&r, MONITOR_DEFAULTTONULL) != nullptr; }

bool stored_rect_on_some_monitor(const FwStoredRect& r)
{
    return rect_on_some_monitor(RECT{r.left, r.top, r.right, r.bottom});
}

// Holds a rectangle to the same test that a stored layout passes when it is read, so FloatPane and
// the profile agree on which frames are acceptable.
bool float_rect_sound(const RECT& r)
{
    return fw_pane_float_rect_sound(stored_rect(r), stored_rect_on_some_monitor);
}

// Empty means all four edges are zero, the mark of a pane that has not floated yet. A rectangle
// such as 10,10,10,10 has no area but is not empty here.
bool rect_empty(const RECT& r) { return stored_rect(r).empty(); }

FwPaneLayout read_layout(const FwProfile& profile, const std::string& section, const FwPaneLayout& fallback)
{
    // The stored layout replaces the fallback as a whole, so the size asked for in the pane's
    // options counts just until a layout has been stored.
    std::optional<FwStoredPaneLayout> stored = fw_pane_layout_read(profile, section, stored_rect_on_some_monitor);
    if (!stored)
        return fallback;
    const FwStoredRect& r = stored->float_rect;
    return FwPaneLayout{stored->side, stored->size, stored->floating, RECT{r.left, r.top, r.right, r.bottom},
                        stored->visible, stored->auto_hidden};
}

void write_layout(const FwProfile& profile, const std::string& section, const FwPaneLayout& layout)
{
    fw_pane_layout_write(profile, section,
                         FwStoredPaneLayout{layout.side, layout.size, layout.floating, stored_rect(layout.float_rect),
                                            layout.visible, layout.auto_hidden});
}

// One pane with its windows and state. The window properties and `tracked_` hold plain pointers to
// it, so it lives on the heap behind a unique_ptr: adding panes may move the vector's elements but
// not the Pane itself.
struct Pane {
    FwPaneOptions options;
    FwPaneLayout layout;
    std::string section;
    HWND window = nullptr;       // docked: caption, client, splitter
    HWND client = nullptr;       // the owner's; only ever reparented
    HWND float_frame = nullptr;  // made when first floated
    // Set in SlidePane and cleared in SlideBack. Docking, floating, hiding and unpinning call
    // SlideBack before they lay out again, since Layout would otherwise still place the window
    // over the workspace.
    bool slid_out = false;
    int away_ticks = 0;
    int max_size = MAX_STORED_SIZE;  // bound of the last layout
    RECT tab{};                      // on its side's strip
};

enum class Hit { none, caption, pin, close, splitter, body };

// A caption press starts as `pressed` and becomes `dragging` once the pointer passes the system's
// drag distance. `button` covers a press on the pin or the close button, whose release is left to
// OnPaneMessage.
enum class Track { none, pressed, dragging, splitter, button };

// The methods that change a pane mostly follow one pattern: set the fields of its layout, have the
// frame lay out again, save. Layout then reads those fields and shows, moves or hides the docked
// windows. Mouse work goes through TrackMessage first, which ends in the same DockPane and
// FloatPane that callers use.
class DockingManager : public FwDockingManager {
public:
    explicit DockingManager(FwMdiFrame& frame) : frame_(frame) { SetColours(frame.LookColours()); }

    ~DockingManager() override
    {
        // The preview goes before the brushes because its window class paints its background with
        // caption_brush_.
        EndDragWindows();
        for (HBRUSH brush : {caption_brush_, pane_brush_, bar_brush_})
            if (brush)
                DeleteObject(brush);
    }

    size_t PaneCount() const override { return panes_.size(); }
    // An index out of range gives an empty caption here, and false, null or a default layout in
    // the getters below, so a caller may ask without checking PaneCount first.
    std::string PaneCaption(size_t index) const override
    {
        return index < panes_.size() ? panes_[index]->options.caption : std::string();
    }
    bool IsPaneVisible(size_t index) const override { return index < panes_.size() && panes_[index]->layout.visible; }
    HWND PaneClient(size_t index) const override { return index < panes_.size() ? panes_[index]->client : nullptr; }
    HWND PaneWindow(size_t index) const override
    {
        if (index >= panes_.size())
            return nullptr;
        const Pane& pane = *panes_[index];
        // A floating pane's docked window still exists but is hidden, so the frame that really
        // holds the client is returned.
        return pane.layout.floating ? pane.float_frame : pane.window;
    }
    FwPaneLayout PaneLayout(size_t index) const override
    {
        return index < panes_.size() ? panes_[index]->layout : FwPaneLayout{};
    }
    bool IsPaneSlidOut(size_t index) const override { return index < panes_.size() && panes_[index]->slid_out; }

    HWND AddPane(const FwPaneOptions& options) override;
    void ShowPane(size_t index, bool show) override;
    void DockPane(size_t index, FwDockSide side) override;
    void FloatPane(size_t index, const RECT* screen_rect) override;
    void SetPaneAutoHide(size_t index, bool auto_hide) override;
    void SlidePane(size_t index, bool out) override;

    void Layout(RECT& area) override;
    bool PreTranslateMessage(MSG* msg) override;
    void OnLookChanged(const FwLookColours& colours) override;
    // Writes the layouts of all panes once more and does not hold up the close: the answer is true
    // whatever was saved.
    bool OnFrameClose() override
    {
        for (const auto& pane : panes_)
            Save(*pane);
        return true;
    }

private:
    FwMdiFrame& frame_;
    std::vector<std::unique_ptr<Pane>> panes_;
    // Indexed by FwDockSide. A strip is made when a pane is first pinned away to its side and is
    // afterwards just hidden and shown.
    HWND strips_[4] = {};
    // Slid-out panes and the docking preview are measured from this area, since they start at the
    // strip and lie over the docked panes. The markers are centred on workspace_ instead.
    RECT dock_area_{};   // frame client coordinates, inside the strips
    RECT workspace_{};   // what the docked panes leave
    FwLookColours colours_{};
    HBRUSH caption_brush_ = nullptr;
    HBRUSH pane_brush_ = nullptr;
    HBRUSH bar_brush_ = nullptr;

    // The caption or splitter being dragged.
    Track track_ = Track::none;
    // Set while track_ is not `none`. StopTracking clears it, so code that needs the pane
    // afterwards copies the pointer first.
    Pane* tracked_ = nullptr;
    HWND capture_ = nullptr;
    // Outlives StopTracking on purpose: the release ends the tracking first, and OnPaneMessage
    // then still has to know which button was pressed.
    Hit pressed_button_ = Hit::none;
    POINT start_{};
    POINT grab_{};  // pointer from the top-left of the pane's window
    int start_size_ = 0;
    int target_ = NO_MARKER;
    // In screen coordinates, and the place a pane takes when it is dropped away from the markers.
    // It is worked out even if the preview window could not be made, so dragging does not depend
    // on that window.
    RECT preview_rect_{};
    HWND markers_[5] = {};
    // In screen coordinates. During a drag the capture sends mouse messages to the dragged window,
    // so the markers are hit-tested against these rectangles instead of handling the mouse
    // themselves.
    RECT marker_rects_[5] = {};
    HWND preview_ = nullptr;

    // A pane that is not in the list gives PaneCount(), which the index checks of DockPane,
    // FloatPane, ShowPane and SetPaneAutoHide turn into doing nothing.
    size_t IndexOf(const Pane* pane) const
    {
        for (size_t i = 0; i < panes_.size(); i++)
            if (panes_[i].get() == pane)
                return i;
        return panes_.size();
    }
    static Pane* PaneOf(HWND window) { return reinterpret_cast<Pane*>(GetPropA(window, pane_property)); }
    static DockingManager* ManagerOf(HWND window)
    {
        return reinterpret_cast<DockingManager*>(GetPropA(window, manager_property));
    }
    // Called after CreateWindowExA has returned, so the messages sent during creation find no
    // properties and get default handling. Strips and markers belong to no single pane and pass
    // null.
    void Tag(HWND window, Pane* pane)
    {
        SetPropA(window, manager_property, reinterpret_cast<HANDLE>(this));
        if (pane)
            SetPropA(window, pane_property, reinterpret_cast<HANDLE>(pane));
    }

    bool Docked(const Pane& pane) const
    {
        return pane.layout.visible && !pane.layout.floating && !pane.layout.auto_hidden;
    }
    // Stays true while the pane is slid out, so its tab and its strip remain in place under the
    // pointer.
    bool OnStrip(const Pane& pane, FwDockSide side) const
    {
        return pane.layout.visible && pane.layout.auto_hidden && !pane.layout.floating && pane.layout.side == side;
    }
    void Save(const Pane& pane) const
    {
        if (fw_app())
            write_layout(fw_app()->m_profile, pane.section, pane.layout);
    }
    // Goes through the frame instead of calling Layout directly, because Layout needs the free
    // area handed to it and takes its share off that area.
    void Relayout() { frame_.RecalcLayout(); }
    void SetColours(const FwLookColours& colours);

    // Geometry of the docked window in its own client coordinates.
    RECT Inner(const Pane& pane, RECT full) const
    {
        // The splitter lies on the edge facing the workspace, opposite the docked side. This rests
        // on the enum's order: left 0 gives right 2, and bottom 3 gives (3 + 2) % 4 = 1, top.
        FwDockSide splitter_side = FwDockSide((int(pane.layout.side) + 2) % 4);
        take_band(full, splitter_side, SPLITTER);
        return full;
    }
    RECT CaptionRect(const Pane& pane) const
    {
        RECT full;
        GetClientRect(pane.window, &full);
        // The caption is at the top whatever the side. In a pane docked at the bottom the splitter
        // comes first, so the caption covers rows 4 to 24 and not 0 to 20.
        return band(Inner(pane, full), FwDockSide::top, CAPTION_HEIGHT);
    }
    RECT ButtonRect(const Pane& pane, Hit which) const
    {
        RECT caption = CaptionRect(pane);
        // The close button is outermost with the pin to its left. For a caption ending at 200,
        // close spans 182 to 198 and the pin 164 to 180.
        int right = caption.right - 2 - (which == Hit::pin ? CAPTION_BUTTON + 2 : 0);
        int top = caption.top + (CAPTION_HEIGHT - CAPTION_BUTTON) / 2;
        return RECT{right - CAPTION_BUTTON, top, right, top + CAPTION_BUTTON};
    }
    RECT ClientRect(const Pane& pane, RECT full) const
    {
        RECT inner = Inner(pane, full);
        // In a window lower than its caption the client gets no height instead of a top below its
        // bottom.
        inner.top = std::min(inner.bottom, inner.top + CAPTION_HEIGHT);
        return inner;
    }
    Hit HitTest(const Pane& pane, POINT p) const
    {
        RECT full;
        GetClientRect(pane.window, &full);
        if (!PtInRect(&full, p))
            return Hit::none;
        // The order matters: what lies outside the inner rectangle is splitter, and the buttons
        // are tried before the caption because they lie inside it.
        RECT inner = Inner(pane, full);
        if (!PtInRect(&inner, p))
            return Hit::splitter;
        for (Hit button : {Hit::close, Hit::pin}) {
            RECT r = ButtonRect(pane, button);
            if (PtInRect(&r, p))
                return button;
        }
        RECT caption = CaptionRect(pane);
        return PtInRect(&caption, p) ? Hit::caption : Hit::body;
    }
    // Gives the size to show and leaves layout.size alone, so a pane squeezed by a small frame
    // gets its old size back when the frame grows. std::clamp needs its bounds in order, which
    // Layout ensures by keeping max_size at MIN_PANE_SIZE or more.
    int Bounded(const Pane& pane, int size) const { return std::clamp(size, MIN_PANE_SIZE, pane.max_size); }

    void PlaceClient(Pane& pane)
    {
        // The client must already have been moved to this parent, as the rectangle is in the
        // parent's client coordinates. In a floating frame it fills the whole client area, since
        // the system draws the caption and borders there.
        HWND parent = pane.layout.floating ? pane.float_frame : pane.window;
        RECT r;
        GetClientRect(parent, &r);
        if (!pane.layout.floating)
            r = ClientRect(pane, r);
        MoveWindow(pane.client, r.left, r.top, width_of(r), height_of(r), TRUE);
    }
    void PlaceStripTabs(FwDockSide side);
    SIZE FloatSize(const Pane& pane) const;
    RECT DefaultFloatRect(const Pane& pane) const;
    bool MakeFloatFrame(Pane& pane);
    void HideDockedWindow(Pane& pane);
    void SlideBack(Pane& pane);
    void SlideTick(Pane& pane);

    // Dragging.
    void Press(Pane& pane, HWND capture, POINT screen, Track track);
    void TrackMove(POINT screen);
    void TrackEnd(POINT screen);
    void CancelTrack();
    Track StopTracking();
    void StartDrag();
    void UpdateDrag(POINT screen);
    void EndDragWindows();
    RECT ScreenRect(RECT client_rect) const { return to_screen(frame_.m_hWnd, client_rect); }

    void PaintPane(Pane& pane, HDC dc);
    void PaintStrip(FwDockSide side, HDC dc);
    void PaintMarker(int marker, HWND window, HDC dc);

    // The docked window's and the floating frame's messages, after tracking
    // took what it wanted.
    template <LRESULT (DockingManager::*Handler)(Pane&, HWND, UINT, WPARAM, LPARAM)>
    static LRESULT CALLBACK PaneWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
    {
        // Both are null until Tag has run. The handler is a template argument, so the docked
        // window and the floating frame each get a plain procedure of their own around the same
        // lookup and tracking.
        DockingManager* self = ManagerOf(window);
        Pane* pane = PaneOf(window);
        if (self == nullptr || pane == nullptr)
            return DefWindowProcA(window, msg, wparam, lparam);
        if (self->TrackMessage(msg, wparam, lparam, window))
            return 0;
        return (self->*Handler)(*pane, window, msg, wparam, lparam);
    }
    LRESULT OnPaneMessage(Pane& pane, HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    LRESULT OnFloatMessage(Pane& pane, HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK ClientProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK StripProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK MarkerProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);
    // What tracking takes of a pane window's or floating frame's messages.
    bool TrackMessage(UINT msg, WPARAM wparam, LPARAM lparam, HWND window);
};

void DockingManager::SetColours(const FwLookColours& colours)
{
    colours_ = colours;
    // The old brushes are deleted before their handles are overwritten, or each change of colours
    // would leak three GDI objects.
    for (HBRUSH* brush : {&caption_brush_, &pane_brush_, &bar_brush_})
        if (*brush)
            DeleteObject(*brush);
    caption_brush_ = CreateSolidBrush(colours.caption);
    pane_brush_ = CreateSolidBrush(colours.pane);
    bar_brush_ = CreateSolidBrush(colours.status);
}

void DockingManager::OnLookChanged(const FwLookColours& colours)
{
    SetColours(colours);
    for (const auto& pane : panes_)
        for (HWND window : {pane->window, pane->client, pane->float_frame})
            if (window)
                InvalidateRect(window, nullptr, TRUE);
    for (HWND strip : strips_)
        if (strip)
            InvalidateRect(strip, nullptr, TRUE);
}

HWND DockingManager::AddPane(const FwPaneOptions& options)
{
    // This runs for each pane, so registering a class again has to count as success, or a second
    // pane could not be made. The docked window's class needs CS_DBLCLKS, without which its
    // caption would get no WM_LBUTTONDBLCLK and could not be floated that way.
    if (frame_.m_hWnd == nullptr || !fw_register_window_class(dock_pane_class, PaneWindowProc<&DockingManager::OnPaneMessage>, CS_DBLCLKS, IDC_ARROW) ||
        !fw_register_window_class(pane_client_class, ClientProc, 0, IDC_ARROW) ||
        !fw_register_window_class(float_frame_class, PaneWindowProc<&DockingManager::OnFloatMessage>, 0, IDC_ARROW) ||
        !fw_register_window_class(strip_class, StripProc, 0, IDC_ARROW) ||
        !fw_register_window_class(marker_class, MarkerProc, 0, IDC_ARROW) ||
        !fw_register_window_class(preview_class, DefWindowProcA, 0, IDC_ARROW))
        return nullptr;
    auto pane = std::make_unique<Pane>();
    pane->options = options;
    pane->options.size = std::clamp(options.size, MIN_PANE_SIZE, MAX_STORED_SIZE);
    // The id alone names the section, so each pane needs its own: two panes with the same id would
    // overwrite each other's stored layout.
    pane->section = "Workspace\\Pane-" + std::to_string(options.id);
    FwPaneLayout fallback;
    fallback.size = pane->options.size;
    pane->layout = fw_app() ? read_layout(fw_app()->m_profile, pane->section, fallback) : fallback;
    HMENU id = reinterpret_cast<HMENU>(static_cast<UINT_PTR>(options.id));
    // Made hidden and without a size; Layout gives it both a place and its first showing. The
    // client inside carries WS_VISIBLE, so it appears together with whichever parent holds it.
    pane->window = CreateWindowExA(0, dock_pane_class, options.caption.c_str(),
                                   WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0, 0, frame_.m_hWnd, id,
                                   fw_module_instance(), nullptr);
    if (pane->window == nullptr)
        return nullptr;
    Tag(pane->window, pane.get());
    pane->client = CreateWindowExA(0, pane_client_class, options.caption.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                                   0, 0, 0, 0, pane->window, id, fw_module_instance(), nullptr);
    if (pane->client == nullptr) {
        // The window goes while the Pane still exists, because its property points to it and
        // messages arrive during destruction.
        DestroyWindow(pane->window);
        return nullptr;
    }
    Tag(pane->client, pane.get());
    // A pane slid out from its strip lies over the workspace.
    if (frame_.m_hWndMDIClient)
        SetWindowLongPtrA(frame_.m_hWndMDIClient, GWL_STYLE,
                          GetWindowLongPtrA(frame_.m_hWndMDIClient, GWL_STYLE) | WS_CLIPSIBLINGS);
    // Taken before the move, which leaves `pane` empty. From here on panes_ owns the object.
    Pane* added = pane.get();
    panes_.push_back(std::move(pane));
    // The client still sits in the docked window, and FloatPane reparents it only when it sees
    // `floating` go from false to true, so the flag is cleared first. FloatPane also makes the
    // pane visible, so the stored visibility is kept aside and a hidden pane is hidden again
    // afterwards.
    if (added->layout.floating) {
        added->layout.floating = false;
        RECT stored = added->layout.float_rect;
        bool visible = added->layout.visible;
        FloatPane(panes_.size() - 1, &stored);
        if (!visible)
            ShowPane(panes_.size() - 1, false);
    }
    Relayout();
    return added->client;
}

void DockingManager::Layout(RECT& area)
{
    // Strips are laid before any pane and in this order, so the left strip takes the full height
    // and the top strip gets the width that is left. With a left strip and a left pane of 200, a
    // 1000 wide area gives strip 0 to 24, pane 24 to 228, and a workspace from 228.
    static const FwDockSide sides[] = {FwDockSide::left, FwDockSide::top, FwDockSide::right, FwDockSide::bottom};
    for (FwDockSide side : sides) {
        HWND& strip = strips_[int(side)];
        bool used = std::any_of(panes_.begin(), panes_.end(), [&](const auto& p) { return OnStrip(*p, side); });
        if (!used) {
            if (strip)
                ShowWindow(strip, SW_HIDE);
            continue;
        }
        // If the strip cannot be made, no room is taken for it, and the next layout tries again.
        if (strip == nullptr) {
            strip = CreateWindowExA(0, strip_class, "", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, frame_.m_hWnd,
                                    nullptr, fw_module_instance(), nullptr);
            if (strip == nullptr)
                continue;
            Tag(strip, nullptr);
            // Stored one higher because a missing property reads as null: the left side, 0, could
            // not be told from no property at all. StripProc takes the one off again.
            SetPropA(strip, index_property, reinterpret_cast<HANDLE>(INT_PTR(side) + 1));
        }
        RECT r = band(area, side, STRIP);
        SetWindowPos(strip, nullptr, r.left, r.top, width_of(r), height_of(r), SWP_NOZORDER | SWP_SHOWWINDOW);
        take_band(area, side, STRIP);
        PlaceStripTabs(side);
        InvalidateRect(strip, nullptr, TRUE);
    }
    // Recorded between the strips and the panes: slid-out panes may cover everything inside the
    // strips, docked panes included.
    dock_area_ = area;
    // Docked panes take their bands in the order they were added, so an earlier pane lies further
    // out and a later one is bounded by what is left.
    for (const auto& p : panes_) {
        Pane& pane = *p;
        if (!Docked(pane)) {
            if (!pane.slid_out)
                HideDockedWindow(pane);
            continue;
        }
        int extent = horizontal(pane.layout.side) ? width_of(area) : height_of(area);
        // An extent of 700 gives 700 - 4 - 100 = 596. An extent of 120 would give 16, which is
        // raised to the minimum of 40 so that the bounds used by Bounded stay in order.
        pane.max_size = std::max(MIN_PANE_SIZE, extent - SPLITTER - MIN_WORKSPACE);
        int size = Bounded(pane, pane.layout.size) + SPLITTER;
        RECT r = band(area, pane.layout.side, size);
        SetWindowPos(pane.window, nullptr, r.left, r.top, width_of(r), height_of(r), SWP_NOZORDER | SWP_SHOWWINDOW);
        take_band(area, pane.layout.side, size);
    }
    workspace_ = area;
    for (const auto& p : panes_) {
        Pane& pane = *p;
        if (!pane.slid_out)
            continue;
        // Measured on dock_area_ and not taken off `area`: the pane lies over the others, so
        // sliding it out moves nothing else.
        int extent = horizontal(pane.layout.side) ? width_of(dock_area_) : height_of(dock_area_);
        pane.max_size = std::max(MIN_PANE_SIZE, extent - SPLITTER - MIN_WORKSPACE);
        RECT r = band(dock_area_, pane.layout.side, Bounded(pane, pane.layout.size) + SPLITTER);
        // Shown by the slide itself the first time.
        SetWindowPos(pane.window, HWND_TOP, r.left, r.top, width_of(r), height_of(r), SWP_NOACTIVATE);
    }
}

void DockingManager::HideDockedWindow(Pane& pane)
{
    if (pane.window && IsWindowVisible(pane.window)) {
        // The focus is moved first, or typing would go on reaching a control that can no longer be
        // seen.
        if (window_within(pane.window, GetFocus()))
            SetFocus(frame_.m_hWnd);
        ShowWindow(pane.window, SW_HIDE);
    }
}

void DockingManager::PlaceStripTabs(FwDockSide side)
{
    HWND strip = strips_[int(side)];
    HDC dc = GetDC(strip);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    // A tab is 4 + 16 + 4 for the icon and its margins, then the text, then 6. A text of 60 makes
    // a tab from 2 to 92, and the next starts at 94. The icon's room is kept without an icon too,
    // as PaintStrip starts the text at 24 either way.
    int along = 2;
    for (const auto& p : panes_) {
        if (!OnStrip(*p, side))
            continue;
        SIZE text{};
        // Measured unturned also for the vertical strips: turned text runs just as far, so its
        // width becomes the tab's length.
        GetTextExtentPoint32A(dc, p->options.caption.c_str(), int(p->options.caption.size()), &text);
        int length = 4 + 16 + 4 + text.cx + 6;
        p->tab = horizontal(side) ? RECT{2, along, STRIP - 2, along + length} : RECT{along, 2, along + length, STRIP - 2};
        along += length + 2;
    }
    SelectObject(dc, old);
    ReleaseDC(strip, dc);
}

void DockingManager::ShowPane(size_t index, bool show)
{
    if (index >= panes_.size())
        return;
    Pane& pane = *panes_[index];
    // Set before anything is laid out, since Layout, Docked and OnStrip decide by it. Showing a
    // pane that is already visible but auto-hidden still has an effect: it slides out.
    pane.layout.visible = show;
    if (!show) {
        if (pane.slid_out)
            SlideBack(pane);
        HideDockedWindow(pane);
        if (pane.float_frame)
            ShowWindow(pane.float_frame, SW_HIDE);
    } else if (pane.layout.floating && pane.float_frame) {
        ShowWindow(pane.float_frame, SW_SHOWNOACTIVATE);
    }
    Relayout();
    // Shown and to be used: an auto-hidden pane comes out of its strip.
    if (show && pane.layout.auto_hidden)
        SlidePane(index, true);
    Save(pane);
}

void DockingManager::DockPane(size_t index, FwDockSide side)
{
    if (index >= panes_.size() || int(side) < 0 || int(side) > 3)
        return;
    Pane& pane = *panes_[index];
    // Before the side changes, because SlideBack takes its direction from layout.side and the pane
    // has to return to the strip it came from.
    if (pane.slid_out)
        SlideBack(pane);
    pane.layout.side = side;
    pane.layout.auto_hidden = false;
    pane.layout.visible = true;
    if (pane.layout.floating) {
        pane.layout.floating = false;
        // The client moves back before the floating frame is hidden, so the owner's content is
        // carried over intact. The frame itself is kept for the next time.
        SetParent(pane.client, pane.window);
        if (pane.float_frame)
            ShowWindow(pane.float_frame, SW_HIDE);
    }
    Relayout();
    // Needed although WM_SIZE places the client too: when the docked window keeps its old size no
    // WM_SIZE comes, and the client would keep its floating size or leave the splitter on the
    // wrong edge.
    PlaceClient(pane);
    InvalidateRect(pane.window, nullptr, TRUE);
    Save(pane);
}

SIZE DockingManager::FloatSize(const Pane& pane) const
{
    // Both ways give the size of the whole window with caption and borders. The stored rectangle
    // is a window rectangle already, while the default starts from a client size and has the
    // borders added.
    if (!rect_empty(pane.layout.float_rect))
        return SIZE{width_of(pane.layout.float_rect), height_of(pane.layout.float_rect)};
    RECT frame_rect{0, 0, std::max(pane.layout.size, 160), DEFAULT_FLOAT_HEIGHT};
    AdjustWindowRectEx(&frame_rect, WS_POPUP | WS_CAPTION | WS_THICKFRAME, FALSE, WS_EX_TOOLWINDOW);
    return SIZE{width_of(frame_rect), height_of(frame_rect)};
}

RECT DockingManager::DefaultFloatRect(const Pane& pane) const
{
    RECT at;
    // Starts 30 pixels down and right from the docked window if it can be seen, otherwise from the
    // frame, so the new frame does not cover its origin exactly.
    GetWindowRect(pane.window && IsWindowVisible(pane.window) ? pane.window : frame_.m_hWnd, &at);
    SIZE size = FloatSize(pane);
    RECT r{at.left + 30, at.top + 30, at.left + 30 + size.cx, at.top + 30 + size.cy};
    return rect_on_some_monitor(r) ? r : RECT{40, 40, 40 + size.cx, 40 + size.cy};
}

bool DockingManager::MakeFloatFrame(Pane& pane)
{
    if (pane.float_frame)
        return true;
    // A popup whose parent argument is the frame is owned by it: it stays above the frame and is
    // destroyed with it. It is made without a size, which FloatPane sets.
    pane.float_frame = CreateWindowExA(WS_EX_TOOLWINDOW, float_frame_class, pane.options.caption.c_str(),
                                       WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN, 0, 0,
                                       0, 0, frame_.m_hWnd, nullptr, fw_module_instance(), nullptr);
    if (pane.float_frame == nullptr)
        return false;
    Tag(pane.float_frame, &pane);
    return true;
}

void DockingManager::FloatPane(size_t index, const RECT* screen_rect)
{
    if (index >= panes_.size())
        return;
    Pane& pane = *panes_[index];
    // Made before anything is changed, so a failure leaves the pane where it was.
    if (!MakeFloatFrame(pane))
        return;
    // The caller's rectangle comes first, then the last one the pane had, then a default. This is
    // settled before SlideBack, while a slid-out window is still visible and DefaultFloatRect can
    // start from it.
    RECT r;
    if (screen_rect && float_rect_sound(*screen_rect))
        r = *screen_rect;
    else if (!rect_empty(pane.layout.float_rect) && float_rect_sound(pane.layout.float_rect))
        r = pane.layout.float_rect;
    else
        r = DefaultFloatRect(pane);
    if (pane.slid_out)
        SlideBack(pane);
    pane.layout.float_rect = r;
    pane.layout.auto_hidden = false;
    pane.layout.visible = true;
    // A pane that floats already just moves. The flag is set before SetWindowPos because
    // OnFloatMessage ignores WM_SIZE while the pane is not floating.
    if (!pane.layout.floating) {
        pane.layout.floating = true;
        SetParent(pane.client, pane.float_frame);
    }
    SetWindowPos(pane.float_frame, nullptr, r.left, r.top, width_of(r), height_of(r),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    PlaceClient(pane);
    Relayout();
    Save(pane);
}

void DockingManager::SetPaneAutoHide(size_t index, bool auto_hide)
{
    if (index >= panes_.size())
        return;
    Pane& pane = *panes_[index];
    if (pane.layout.floating || pane.layout.auto_hidden == auto_hide)
        return;
    // A slid-out pane goes back before it is pinned. With slid_out left set, Layout would dock it
    // and then also place it as an overlay.
    if (pane.slid_out)
        SlideBack(pane);
    pane.layout.auto_hidden = auto_hide;
    Relayout();
    // The pin is drawn differently in the two states, so the caption has to be repainted even if
    // the window keeps its place.
    InvalidateRect(pane.window, nullptr, TRUE);
    Save(pane);
}

void DockingManager::SlidePane(size_t index, bool out)
{
    if (index >= panes_.size())
        return;
    Pane& pane = *panes_[index];
    if (!out) {
        if (pane.slid_out)
            SlideBack(pane);
        return;
    }
    // StripProc calls this on each mouse move over a tab, so a pane that is out already must fall
    // through here at no cost.
    if (!pane.layout.auto_hidden || !pane.layout.visible || pane.layout.floating || pane.slid_out)
        return;
    // One pane is out at a time, so the others go back first.
    for (const auto& other : panes_)
        if (other->slid_out)
            SlideBack(*other);
    // Set before Relayout, or Layout would hide the window instead of placing it over the
    // workspace. The client is then fitted before the animation, so that the pane slides out with
    // its content in place.
    pane.slid_out = true;
    pane.away_ticks = 0;
    Relayout();
    PlaceClient(pane);
    // If the animation fails the window is simply shown, again without being activated.
    if (!AnimateWindow(pane.window, SLIDE_MS, AW_SLIDE | slide_direction(pane.layout.side, true)))
        ShowWindow(pane.window, SW_SHOWNA);
    InvalidateRect(pane.window, nullptr, TRUE);
    SetTimer(pane.window, SLIDE_TIMER, SLIDE_TIMER_MS, nullptr);
}

void DockingManager::SlideBack(Pane& pane)
{
    // Cleared first, so that a layout or a tick arriving while the focus moves or the animation
    // runs no longer treats the pane as out.
    pane.slid_out = false;
    KillTimer(pane.window, SLIDE_TIMER);
    if (IsWindowVisible(pane.window)) {
        if (window_within(pane.window, GetFocus()))
            SetFocus(frame_.m_hWnd);
        AnimateWindow(pane.window, SLIDE_MS, AW_SLIDE | AW_HIDE | slide_direction(pane.layout.side, false));
    }
    // Does nothing after a finished animation, which has hidden the window; it covers the case
    // where the animation failed.
    HideDockedWindow(pane);
}

void DockingManager::SlideTick(Pane& pane)
{
    // While something is dragged, such as this pane's splitter, the pointer may well be outside
    // and must not count as away.
    if (!pane.slid_out || track_ != Track::none)
        return;
    POINT at;
    GetCursorPos(&at);
    // The strip's rectangle starts empty, and an empty rectangle contains no point, so without a
    // strip just the pane's own window counts.
    RECT out, strip{};
    GetWindowRect(pane.window, &out);
    if (HWND s = strips_[int(pane.layout.side)])
        GetWindowRect(s, &strip);
    // Away only while the pointer is off both and the keyboard is elsewhere.
    if (PtInRect(&out, at) || PtInRect(&strip, at) || window_within(pane.window, GetFocus()))
        pane.away_ticks = 0;
    else if (++pane.away_ticks >= SLIDE_AWAY_TICKS)
        SlideBack(pane);
}

bool DockingManager::PreTranslateMessage(MSG* msg)
{
    // The key is swallowed, so Escape ends the drag without also reaching the focused window. The
    // clicks below are not swallowed and go on to their window.
    if (track_ != Track::none && msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) {
        CancelTrack();
        return true;
    }
    switch (msg->message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
        // A click anywhere else sends a slid-out pane back.
        for (const auto& pane : panes_) {
            // The pane's own strip is left out: a click on its tab would otherwise send the pane
            // back and have StripProc slide it out again at once.
            HWND strip = strips_[int(pane->layout.side)];
            if (pane->slid_out && !window_within(pane->window, msg->hwnd) && msg->hwnd != strip)
                SlideBack(*pane);
        }
        break;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Dragging a caption or a splitter.

void DockingManager::Press(Pane& pane, HWND capture, POINT screen, Track track)
{
    track_ = track;
    tracked_ = &pane;
    capture_ = capture;
    start_ = screen;
    // The size as shown, not as stored: if a stored 500 is shown as 300, the splitter starts from
    // 300 and follows the pointer from the first pixel.
    start_size_ = Bounded(pane, pane.layout.size);
    RECT at;
    GetWindowRect(capture, &at);
    SIZE size = FloatSize(pane);
    // Limited so that the pointer will be on the caption of the floating frame, whose size may
    // differ. A pane 800 wide grabbed at 700 that floats 220 wide is held at 220 - 20 = 200.
    grab_ = POINT{std::clamp<LONG>(screen.x - at.left, 0, std::max<LONG>(0, size.cx - 20)),
                  std::clamp<LONG>(screen.y - at.top, 0, GetSystemMetrics(SM_CYSMCAPTION))};
    SetCapture(capture);
}

void DockingManager::TrackMove(POINT screen)
{
    // Escape also when a window that keeps its keys has the focus.
    if (GetAsyncKeyState(VK_ESCAPE) < 0) {
        CancelTrack();
        return;
    }
    Pane& pane = *tracked_;
    if (track_ == Track::pressed) {
        if (std::abs(screen.x - start_.x) <= GetSystemMetrics(SM_CXDRAG) &&
            std::abs(screen.y - start_.y) <= GetSystemMetrics(SM_CYDRAG))
            return;
        // Sets track_ to `dragging`, so the test below holds at once and this same move already
        // places the preview.
        StartDrag();
    }
    if (track_ == Track::dragging) {
        UpdateDrag(screen);
    } else if (track_ == Track::splitter) {
        // Positive when the pane grows. For a pane on the right that is a move to the left: from x
        // 600 to 570 gives 30, and a size of 200 becomes 230.
        int delta = 0;
        switch (pane.layout.side) {
        case FwDockSide::left: delta = screen.x - start_.x; break;
        case FwDockSide::right: delta = start_.x - screen.x; break;
        case FwDockSide::top: delta = screen.y - start_.y; break;
        case FwDockSide::bottom: delta = start_.y - screen.y; break;
        }
        // Reckoned from the size at the press and not from the last move, so going past a bound
        // and back brings the edge under the pointer again.
        int size = Bounded(pane, start_size_ + delta);
        if (size != pane.layout.size) {
            pane.layout.size = size;
            Relayout();
        }
    }
}

// Ends what was tracked (before the capture goes, whose loss would cancel).
Track DockingManager::StopTracking()
{
    Track ended = track_;
    track_ = Track::none;
    tracked_ = nullptr;
    // Capture that has already passed to another window is left with it.
    if (GetCapture() == capture_)
        ReleaseCapture();
    return ended;
}

void DockingManager::TrackEnd(POINT screen)
{
    // The release may be at a point no move reported, so target_ and preview_rect_ are brought up
    // to date before they are read.
    if (track_ == Track::dragging)
        UpdateDrag(screen);
    // Copied because StopTracking clears tracked_; the target is likewise read before
    // EndDragWindows resets it. A press that did not become a drag changes nothing.
    Pane* pane = tracked_;
    Track ended = StopTracking();
    if (ended == Track::dragging) {
        int target = target_;
        RECT landing = preview_rect_;
        EndDragWindows();
        size_t index = IndexOf(pane);
        if (target == CENTRE_MARKER)
            DockPane(index, pane->layout.side);
        else if (target != NO_MARKER)
            DockPane(index, FwDockSide(target));
        else
            FloatPane(index, &landing);
    } else if (ended == Track::splitter) {
        // Saved once at the end instead of on each move. DockPane and FloatPane above save for
        // themselves.
        Save(*pane);
    }
}

void DockingManager::CancelTrack()
{
    if (track_ == Track::none)
        return;
    Pane* pane = tracked_;
    Track ended = StopTracking();
    EndDragWindows();
    // Moving a splitter has changed the pane's size already, so it is put back. A dragged caption
    // has changed nothing but the markers and the preview until it is dropped.
    if (ended == Track::splitter && pane) {
        pane->layout.size = start_size_;
        Relayout();
    }
}

void DockingManager::StartDrag()
{
    track_ = Track::dragging;
    target_ = NO_MARKER;
    // Around the middle of the workspace: left, top, right, bottom, centre.
    RECT work = ScreenRect(workspace_);
    POINT centre{(work.left + work.right) / 2, (work.top + work.bottom) / 2};
    // Markers lie 36 apart, leaving a gap of 4. Around a centre at x 500 the left marker spans 448
    // to 480 and the centre one 484 to 516. The offsets follow the order of FwDockSide.
    const int step = MARKER + MARKER_GAP;
    const POINT offsets[5] = {{-step, 0}, {0, -step}, {step, 0}, {0, step}, {0, 0}};
    for (int i = 0; i < 5; i++) {
        int x = centre.x + offsets[i].x - MARKER / 2, y = centre.y + offsets[i].y - MARKER / 2;
        marker_rects_[i] = RECT{x, y, x + MARKER, y + MARKER};
        // The markers must not become active, so the window being dragged keeps its focus. One
        // that fails to be made stays null and is skipped as a target.
        markers_[i] = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, marker_class, "", WS_POPUP,
                                      x, y, MARKER, MARKER, frame_.m_hWnd, nullptr, fw_module_instance(), nullptr);
        if (markers_[i]) {
            Tag(markers_[i], nullptr);
            SetPropA(markers_[i], index_property, reinterpret_cast<HANDLE>(INT_PTR(i) + 1));
            ShowWindow(markers_[i], SW_SHOWNOACTIVATE);
        }
    }
    preview_ = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_LAYERED |
                                   WS_EX_TRANSPARENT,
                               preview_class, "", WS_POPUP, 0, 0, 0, 0, frame_.m_hWnd, nullptr, fw_module_instance(),
                               nullptr);
    if (preview_) {
        // Set for each drag, as SetColours may have replaced the brush since the last one. The
        // class has no painting of its own; default erasing fills the window with this brush.
        SetClassLongPtrA(preview_, GCLP_HBRBACKGROUND, reinterpret_cast<LONG_PTR>(caption_brush_));
        // A layered window does not appear until its attributes are set, so this comes before
        // UpdateDrag shows it.
        SetLayeredWindowAttributes(preview_, 0, PREVIEW_ALPHA, LWA_ALPHA);
    }
}

void DockingManager::UpdateDrag(POINT screen)
{
    Pane& pane = *tracked_;
    int target = NO_MARKER;
    for (int i = 0; i < 5; i++)
        if (markers_[i] && PtInRect(&marker_rects_[i], screen))
            target = i;
    // Both the marker that was left and the one that was entered are repainted. Either may be
    // NO_MARKER. Painting happens later, when PaintMarker already sees the new target_.
    if (target != target_) {
        for (int i : {target_, target})
            if (i != NO_MARKER && markers_[i])
                InvalidateRect(markers_[i], nullptr, TRUE);
        target_ = target;
    }
    if (target == NO_MARKER) {
        SIZE size = FloatSize(pane);
        // Keeps the point that was grabbed under the pointer: with a grab of 50,10 the corner lies
        // 50 to the left of it and 10 above.
        preview_rect_ = RECT{screen.x - grab_.x, screen.y - grab_.y, screen.x - grab_.x + size.cx,
                             screen.y - grab_.y + size.cy};
    } else {
        FwDockSide side = target == CENTRE_MARKER ? pane.layout.side : FwDockSide(target);
        RECT area = ScreenRect(dock_area_);
        int extent = horizontal(side) ? width_of(area) : height_of(area);
        // Shows roughly where the pane will land. It is measured on the whole docking area, while
        // Layout later bounds the pane by what those added before it leave.
        int size = std::clamp(pane.layout.size, MIN_PANE_SIZE, std::max(MIN_PANE_SIZE, extent - MIN_WORKSPACE));
        preview_rect_ = band(area, side, size + SPLITTER);
    }
    if (preview_)
        SetWindowPos(preview_, HWND_TOPMOST, preview_rect_.left, preview_rect_.top, width_of(preview_rect_),
                     height_of(preview_rect_), SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void DockingManager::EndDragWindows()
{
    // Also runs when nothing is being dragged, and when the frame, which owns these windows, has
    // already destroyed them; hence the tests for null and for a live window.
    for (HWND& marker : markers_) {
        if (marker && IsWindow(marker))
            DestroyWindow(marker);
        marker = nullptr;
    }
    if (preview_ && IsWindow(preview_))
        DestroyWindow(preview_);
    preview_ = nullptr;
    target_ = NO_MARKER;
}

bool DockingManager::TrackMessage(UINT msg, WPARAM wparam, LPARAM lparam, HWND window)
{
    // True means the message is used up and the window's own handler does not see it. Just the
    // window that holds the capture is listened to.
    if (track_ == Track::none || window != capture_)
        return false;
    switch (msg) {
    case WM_MOUSEMOVE:
        TrackMove(message_point_on_screen(window, lparam));
        return true;
    case WM_LBUTTONUP: {
        // A caption button's own handling follows the end of its press.
        bool button = track_ == Track::button;
        TrackEnd(message_point_on_screen(window, lparam));
        return !button;
    }
    case WM_KEYDOWN:
        if (wparam != VK_ESCAPE)
            return false;
        CancelTrack();
        return true;
    case WM_CANCELMODE:
        CancelTrack();
        // Cancelled here, but still passed on so that default handling of the mode change runs
        // too.
        return false;
    // lparam names the window that gains the capture. When that is this same window nothing was
    // lost, and the tracking goes on.
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lparam) != window)
            CancelTrack();
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Drawing.

template <class Draw>
void paint_window(HWND window, Draw draw)
{
    PAINTSTRUCT ps;
    // BeginPaint also marks the window as painted; without the pair WM_PAINT would come again and
    // again.
    HDC dc = BeginPaint(window, &ps);
    draw(dc);
    EndPaint(window, &ps);
}

void draw_line(HDC dc, int x0, int y0, int x1, int y1)
{
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

void DockingManager::PaintPane(Pane& pane, HDC dc)
{
    RECT full;
    GetClientRect(pane.window, &full);
    RECT inner = Inner(pane, full);
    RECT splitter = full;
    // The inner rectangle touches three edges of the full one, so what remains is a single
    // rectangle, the splitter, as SubtractRect requires.
    SubtractRect(&splitter, &full, &inner);
    FillRect(dc, &splitter, bar_brush_);
    RECT caption = CaptionRect(pane);
    FillRect(dc, &caption, caption_brush_);
    int x = caption.left + 3;
    if (pane.options.icon) {
        DrawIconEx(dc, x, caption.top + (CAPTION_HEIGHT - 16) / 2, pane.options.icon, 16, 16, 0, nullptr, DI_NORMAL);
        x += 16 + 3;
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colours_.caption_text);
    HGDIOBJ old_font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    RECT text = caption;
    text.left = x;
    text.right = ButtonRect(pane, Hit::pin).left - 2;
    DrawTextA(dc, pane.options.caption.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS);
    SelectObject(dc, old_font);
    HPEN pen = CreatePen(PS_SOLID, 1, colours_.caption_text);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    RECT close = ButtonRect(pane, Hit::close);
    // Each stroke of the cross is drawn twice, one pixel apart, to make it thicker. LineTo leaves
    // out its last point, so the ends lie one past the pixel wanted.
    draw_line(dc, close.left + 4, close.top + 4, close.right - 4, close.bottom - 4);
    draw_line(dc, close.left + 5, close.top + 4, close.right - 3, close.bottom - 4);
    draw_line(dc, close.right - 5, close.top + 4, close.left + 3, close.bottom - 4);
    draw_line(dc, close.right - 6, close.top + 4, close.left + 2, close.bottom - 4);
    // The pin stands while the pane is pinned and lies while it is auto-hidden.
    RECT pin = ButtonRect(pane, Hit::pin);
    int cx = (pin.left + pin.right) / 2, cy = (pin.top + pin.bottom) / 2;
    HGDIOBJ old_brush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    if (pane.layout.auto_hidden) {
        Rectangle(dc, cx - 2, cy - 3, cx + 4, cy + 3);
        draw_line(dc, cx - 2, cy - 5, cx - 2, cy + 5);
        draw_line(dc, cx - 7, cy, cx - 2, cy);
    } else {
        Rectangle(dc, cx - 3, cy - 6, cx + 3, cy);
        draw_line(dc, cx - 5, cy, cx + 6, cy);
        draw_line(dc, cx, cy, cx, cy + 6);
    }
    SelectObject(dc, old_brush);
    // The pen has to be deselected before it is deleted, as GDI objects must not be deleted while
    // a device context uses them.
    SelectObject(dc, old_pen);
    DeleteObject(pen);
}

void DockingManager::PaintStrip(FwDockSide side, HDC dc)
{
    HWND strip = strips_[int(side)];
    RECT all;
    GetClientRect(strip, &all);
    FillRect(dc, &all, bar_brush_);
    // The stock font is copied to make a turned one. The angle is in tenths of a degree, so 2700
    // is 270 degrees. Text turned this way extends to the left of its starting point, which is why
    // on vertical strips it starts near the tab's right edge.
    LOGFONTA font{};
    GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    if (horizontal(side))
        font.lfEscapement = font.lfOrientation = 2700;  // reading downwards
    HFONT tab_font = CreateFontIndirectA(&font);
    HGDIOBJ old_font = SelectObject(dc, tab_font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colours_.caption_text);
    for (const auto& p : panes_) {
        if (!OnStrip(*p, side))
            continue;
        RECT tab = p->tab;
        FillRect(dc, &tab, caption_brush_);
        FrameRect(dc, &tab, reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        int icon_x = tab.left + (horizontal(side) ? (width_of(tab) - 16) / 2 : 4);
        int icon_y = tab.top + (horizontal(side) ? 4 : (height_of(tab) - 16) / 2);
        if (p->options.icon)
            DrawIconEx(dc, icon_x, icon_y, p->options.icon, 16, 16, 0, nullptr, DI_NORMAL);
        if (horizontal(side))
            TextOutA(dc, tab.right - 3, tab.top + 24, p->options.caption.c_str(), int(p->options.caption.size()));
        else
            TextOutA(dc, tab.left + 24, tab.top + 3, p->options.caption.c_str(), int(p->options.caption.size()));
    }
    SelectObject(dc, old_font);
    DeleteObject(tab_font);
}

void DockingManager::PaintMarker(int marker, HWND window, HDC dc)
{
    RECT r;
    GetClientRect(window, &r);
    bool hot = marker == target_;
    FillRect(dc, &r, hot ? caption_brush_ : pane_brush_);
    FrameRect(dc, &r, reinterpret_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    HBRUSH arrow = CreateSolidBrush(hot ? colours_.caption_text : colours_.caption);
    HGDIOBJ old_brush = SelectObject(dc, arrow);
    HGDIOBJ old_pen = SelectObject(dc, GetStockObject(NULL_PEN));
    // With a marker of 32 the middle is 16. The arrow for the left side has its tip at 7,16 and
    // its base at x 22, from y 7 to 25.
    int c = MARKER / 2, a = 6, d = 9;
    if (marker == CENTRE_MARKER) {
        Rectangle(dc, c - d, c - d, c + d, c + d);
    } else {
        // A triangle pointing towards its side.
        POINT tri[3];
        switch (FwDockSide(marker)) {
        case FwDockSide::left: tri[0] = {c - d, c}; tri[1] = {c + a, c - d}; tri[2] = {c + a, c + d}; break;
        case FwDockSide::right: tri[0] = {c + d, c}; tri[1] = {c - a, c - d}; tri[2] = {c - a, c + d}; break;
        case FwDockSide::top: tri[0] = {c, c - d}; tri[1] = {c - d, c + a}; tri[2] = {c + d, c + a}; break;
        case FwDockSide::bottom: tri[0] = {c, c + d}; tri[1] = {c - d, c - a}; tri[2] = {c + d, c - a}; break;
        }
        Polygon(dc, tri, 3);
    }
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(arrow);
}

// ---------------------------------------------------------------------------
// Window procedures.

LRESULT DockingManager::OnPaneMessage(Pane& pane, HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_ERASEBKGND:
        // Nothing is erased: PaintPane fills the splitter and the caption, and the client window
        // covers the rest. Erasing first would flicker.
        return 1;
    case WM_PAINT: {
        paint_window(window, [&](HDC dc) { PaintPane(pane, dc); });
        return 0;
    }
    case WM_SIZE:
        // While the pane floats, the client belongs to the floating frame and must not be fitted
        // to this window.
        if (!pane.layout.floating)
            PlaceClient(pane);
        InvalidateRect(window, nullptr, TRUE);
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(lparam) == HTCLIENT) {
            POINT p;
            // The message carries a hit-test code and no position, so the pointer is asked for.
            GetCursorPos(&p);
            ScreenToClient(window, &p);
            if (HitTest(pane, p) == Hit::splitter) {
                SetCursor(LoadCursor(nullptr, horizontal(pane.layout.side) ? IDC_SIZEWE : IDC_SIZENS));
                return TRUE;
            }
        }
        break;
    case WM_LBUTTONDOWN: {
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        POINT screen = message_point_on_screen(window, lparam);
        switch (Hit hit = HitTest(pane, p)) {
        case Hit::splitter: Press(pane, window, screen, Track::splitter); break;
        case Hit::caption: Press(pane, window, screen, Track::pressed); break;
        case Hit::pin:
        case Hit::close:
            // Press captures the mouse, so the release arrives here even when it happens outside
            // the window. That lets a user back out by moving off the button.
            Press(pane, window, screen, Track::button);
            pressed_button_ = hit;
            break;
        default: break;
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        // A caption button acts when released on itself.
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        Hit pressed = pressed_button_;
        // Cleared before acting, so one press cannot act twice.
        pressed_button_ = Hit::none;
        if (pressed == Hit::none || HitTest(pane, p) != pressed)
            return 0;
        size_t index = IndexOf(&pane);
        if (pressed == Hit::close)
            ShowPane(index, false);
        else
            SetPaneAutoHide(index, !pane.layout.auto_hidden);
        return 0;
    }
    case WM_LBUTTONDBLCLK: {
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // With no rectangle given, the pane returns to where it last floated, or to a default
        // place the first time.
        if (HitTest(pane, p) == Hit::caption && !pane.layout.auto_hidden)
            FloatPane(IndexOf(&pane), nullptr);
        return 0;
    }
    case WM_TIMER:
        if (wparam == SLIDE_TIMER) {
            SlideTick(pane);
            return 0;
        }
        break;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

LRESULT CALLBACK DockingManager::ClientProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    DockingManager* self = ManagerOf(window);
    switch (msg) {
    case WM_ERASEBKGND:
        if (self && self->pane_brush_) {
            RECT area;
            GetClientRect(window, &area);
            FillRect(reinterpret_cast<HDC>(wparam), &area, self->pane_brush_);
            return 1;
        }
        break;
    case WM_SIZE:
        // The owner's one child fills the client window.
        if (HWND content = GetWindow(window, GW_CHILD))
            MoveWindow(content, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
        return 0;
    case WM_PARENTNOTIFY:
        // Also when it is made after the pane.
        if (LOWORD(wparam) == WM_CREATE) {
            RECT area;
            GetClientRect(window, &area);
            MoveWindow(reinterpret_cast<HWND>(lparam), 0, 0, area.right, area.bottom, TRUE);
        }
        return 0;
    case WM_NOTIFY:
    case WM_COMMAND:
        // Wherever the pane is, the frame's command chain knows its owner.
        if (self)
            return SendMessageA(self->frame_.m_hWnd, msg, wparam, lparam);
        break;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

LRESULT DockingManager::OnFloatMessage(Pane& pane, HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
    case WM_SIZE:
        // The frame is also kept while the pane is docked, when the client is no longer its child.
        if (pane.layout.floating)
            PlaceClient(pane);
        return 0;
    case WM_NCLBUTTONDOWN:
        if (wparam != HTCAPTION)
            break;
        // Our own move, so that the markers can offer a side to dock on.
        Press(pane, window, POINT{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)}, Track::pressed);
        return 0;
    case WM_NCLBUTTONDBLCLK:
        if (wparam != HTCAPTION)
            break;
        DockPane(IndexOf(&pane), pane.layout.side);
        return 0;
    // Ends a resize by the border, which the system runs itself. Caption drags do not come this
    // way; they are stored by FloatPane.
    case WM_EXITSIZEMOVE:
        if (pane.layout.floating) {
            GetWindowRect(window, &pane.layout.float_rect);
            Save(pane);
        }
        return 0;
    case WM_CLOSE:
        // Closing hides the pane. Default handling would destroy the frame, and with it the client
        // and the owner's content inside.
        ShowPane(IndexOf(&pane), false);
        return 0;
    case WM_NOTIFY:
    case WM_COMMAND:
        return SendMessageA(frame_.m_hWnd, msg, wparam, lparam);
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

LRESULT CALLBACK DockingManager::StripProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    DockingManager* self = ManagerOf(window);
    // A window without the property gives -1 and falls to default handling, as happens while the
    // strip is being created.
    INT_PTR side = reinterpret_cast<INT_PTR>(GetPropA(window, index_property)) - 1;
    if (self == nullptr || side < 0 || side > 3)
        return DefWindowProcA(window, msg, wparam, lparam);
    switch (msg) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        paint_window(window, [&](HDC dc) { self->PaintStrip(FwDockSide(side), dc); });
        return 0;
    }
    // Pointing at a tab is enough to slide its pane out; a click does the same.
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN: {
        POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        for (size_t i = 0; i < self->panes_.size(); i++) {
            Pane& pane = *self->panes_[i];
            // The tab's rectangle alone is not enough: a pane that has left the strip keeps its
            // last one.
            if (self->OnStrip(pane, FwDockSide(side)) && PtInRect(&pane.tab, p)) {
                self->SlidePane(i, true);
                break;
            }
        }
        return 0;
    }
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

LRESULT CALLBACK DockingManager::MarkerProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam)
{
    DockingManager* self = ManagerOf(window);
    INT_PTR marker = reinterpret_cast<INT_PTR>(GetPropA(window, index_property)) - 1;
    if (self && marker >= 0 && marker <= CENTRE_MARKER) {
        if (msg == WM_ERASEBKGND)
            return 1;
        if (msg == WM_PAINT) {
            paint_window(window, [&](HDC dc) { self->PaintMarker(int(marker), window, dc); });
            return 0;
        }
        // A press on a marker must not take activation away from the window in use.
        if (msg == WM_MOUSEACTIVATE)
            return MA_NOACTIVATE;
    }
    return DefWindowProcA(window, msg, wparam, lparam);
}

}  // namespace

// The manager keeps a reference to the frame, so the frame must outlive it.
std::unique_ptr<FwDockingManager> fw_create_docking_manager(FwMdiFrame& frame)
{
    return std::make_unique<DockingManager>(frame);
}

// The frame's own pane: the first one made through the frame.

bool FwMdiFrame::CreateDockPane(const std::string& caption, int width, unsigned id, HICON icon)
{
    // The docking manager is made with the first pane, so a frame without panes carries none.
    auto* docking = FindExtension<FwDockingManager>();
    if (docking == nullptr)
        docking = AddExtension(fw_create_docking_manager(*this));
    FwPaneOptions options;
    options.caption = caption;
    options.id = id;
    options.size = width;
    options.icon = icon;
    HWND client = docking->AddPane(options);
    if (client == nullptr)
        return false;
    // Later panes leave this alone: ShowPane and PaneVisible of the frame go on acting on the
    // first.
    if (m_hWndPane == nullptr)
        m_hWndPane = client;
    return true;
}

namespace {

// Looks the pane up by its client window, which stays the same however the pane moves. `index` is
// written only when the answer is true, so callers must test the answer before they use it.
bool frame_pane_index(const FwMdiFrame& frame, FwDockingManager** docking, size_t* index)
{
    *docking = frame.FindExtension<FwDockingManager>();
    if (*docking == nullptr || frame.m_hWndPane == nullptr)
        return false;
    for (size_t i = 0; i < (*docking)->PaneCount(); i++) {
        if ((*docking)->PaneClient(i) == frame.m_hWndPane) {
            *index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

void FwMdiFrame::ShowPane(bool show)
{
    FwDockingManager* docking;
    size_t index;
    if (frame_pane_index(*this, &docking, &index))
        docking->ShowPane(index, show);
}

bool FwMdiFrame::PaneVisible() const
{
    FwDockingManager* docking;
    size_t index;
    // The order of the two tests matters, as `index` has no value until the lookup succeeds. A
    // frame without a pane of its own counts as not showing one.
    return frame_pane_index(*this, &docking, &index) && docking->IsPaneVisible(index);
}
