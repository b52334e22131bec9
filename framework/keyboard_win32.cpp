// The keyboard manager on the system's accelerator tables.
#include "framework/keyboard.h"

#include <map>
#include <set>

#include "framework/framework.h"
#include "framework/keyboard_model.h"
#include "framework/menu_items.h"

namespace {

// found tells a missing resource from one without keys, since both return an empty list; the
// constructor treats them differently.
std::vector<fw_key_entry> resource_table(unsigned id, bool* found)
{
    std::vector<fw_key_entry> entries;
    HACCEL handle = LoadAcceleratorsA(fw_app()->m_hInstance, MAKEINTRESOURCEA(id));
    *found = handle != nullptr;
    if (handle == nullptr)
        return entries;
    // A null buffer makes this call return the number of entries, which sizes the copy below.
    int count = CopyAcceleratorTableA(handle, nullptr, 0);
    if (count <= 0)
        return entries;
    std::vector<ACCEL> keys(static_cast<size_t>(count));
    count = CopyAcceleratorTableA(handle, keys.data(), count);
    for (int i = 0; i < count; i++)
        entries.push_back({keys[size_t(i)].fVirt, keys[size_t(i)].key, keys[size_t(i)].cmd});
    return entries;
}

void collect_menu_commands(HMENU menu, std::set<unsigned>* commands)
{
    fw_menu_for_each_command(menu, true, [commands](HMENU, int, unsigned command) {
        if (command != 0)
            commands->insert(command);
    });
}

std::set<unsigned> resource_menu_commands(unsigned id)
{
    std::set<unsigned> commands;
    // A menu loaded here belongs to no window, so the system would not free it along with one.
    if (HMENU menu = LoadMenuA(fw_app()->m_hInstance, MAKEINTRESOURCEA(id))) {
        collect_menu_commands(menu, &commands);
        DestroyMenu(menu);
    }
    return commands;
}

// Holds each table twice: tables_ decides what the keys are, handles_ has the system's form for
// translating messages. Changes go to tables_ first and then through Rebuild, without which the
// old keys would keep running.
class KeyboardManager : public FwKeyboardManager {
public:
    KeyboardManager(FwMdiFrame& frame, unsigned frame_table)
        : frame_(frame), frame_table_(frame_table), tables_(&fw_app()->m_profile, [this](unsigned command) {
              // Called from AddTable while stored keys are read, so commands_ must be complete
              // before the first table is added; a command missing then loses its stored keys
              // unless the table's resource has it.
              return commands_.count(command) != 0;
          })
    {
        std::vector<unsigned> ids{frame_table};
        for (const auto& doc_template : fw_app()->Templates())
            if (doc_template->resource_id() != frame_table)
                ids.push_back(doc_template->resource_id());
        // Menus and accelerator tables share resource numbers, so one id serves both loads.
        for (unsigned id : ids) {
            std::set<unsigned> menu = resource_menu_commands(id);
            commands_.insert(menu.begin(), menu.end());
        }
        // With the items the frame's parts added to the menus in use.
        collect_menu_commands(frame.FrameMenu(), &commands_);
        for (const auto& doc_template : fw_app()->Templates())
            collect_menu_commands(doc_template->menu(), &commands_);
        for (unsigned id : ids) {
            bool found = false;
            std::vector<fw_key_entry> entries = resource_table(id, &found);
            // A template without a table of its own runs the frame's keys.
            if (found || id == frame_table)
                tables_.AddTable(id, std::move(entries));
        }
        for (unsigned id : tables_.Tables())
            Rebuild(id);
    }

    // Tables from CreateAcceleratorTableA must be destroyed by their creator; those loaded in
    // resource_table are freed by the system.
    ~KeyboardManager() override
    {
        for (auto& [id, handle] : handles_)
            if (handle)
                DestroyAcceleratorTable(handle);
    }

    std::vector<unsigned> Tables() const override { return tables_.Tables(); }

    std::vector<FwKeyBinding> Bindings(unsigned table) const override
    {
        std::vector<FwKeyBinding> bindings;
        for (const fw_key_entry& entry : tables_.Entries(table))
            bindings.push_back({entry.virt, entry.key, entry.command});
        return bindings;
    }

    void Assign(unsigned table, const FwKeyBinding& binding) override
    {
        // A refused binding changes nothing, so the existing handle is kept.
        if (tables_.Assign(table, {binding.virt, binding.key, binding.command}))
            Rebuild(table);
    }

    void Remove(unsigned table, BYTE virt, WORD key) override
    {
        if (tables_.Remove(table, virt, key))
            Rebuild(table);
    }

    void ResetAll() override
    {
        tables_.ResetAll();
        for (unsigned id : tables_.Tables())
            Rebuild(id);
    }

    unsigned ActiveTable() const override
    {
        FwMdiChild* child = frame_.MDIGetActive();
        // A tab without a view gives a null document and so the frame's table.
        FwDocument* document = child && child->m_pView ? child->m_pView->m_pDocument : nullptr;
        if (document && document->m_pTemplate && tables_.HasTable(document->m_pTemplate->resource_id()))
            return document->m_pTemplate->resource_id();
        return frame_table_;
    }

    bool TranslateKey(MSG* msg) override
    {
        // The table is chosen anew for each message, so switching tabs needs no rebuild. Using
        // find avoids adding an id the map does not have.
        auto found = handles_.find(ActiveTable());
        if (found == handles_.end() || found->second == nullptr || frame_.m_hWnd == nullptr)
            return false;
        // The command goes to the frame's window, even when a template's table is active.
        return TranslateAcceleratorA(frame_.m_hWnd, found->second, msg) != 0;
    }

    // Each item shows the first key that runs its command now.
    void UpdateMenu(HMENU menu) override
    {
        unsigned table = ActiveTable();
        fw_menu_for_each_command(menu, false, [&](HMENU owner, int position, unsigned command) {
            if (command == 0 || command >= FW_ID_FIRST_MDI_CHILD)
                return;
            char text[256] = "";
            GetMenuStringA(owner, UINT(position), text, sizeof text, MF_BYPOSITION);
            const fw_key_entry* key = tables_.FirstKey(table, command);
            std::string label = fw_menu_text_with_key(text, key ? fw_key_text(key->virt, key->key) : "");
            // Skips the write when the item already shows the right key.
            if (label == text)
                return;
            MENUITEMINFOA update{};
            update.cbSize = sizeof update;
            // MIIM_STRING alone replaces the text and leaves the item's command, state and pop-up
            // as they were.
            update.fMask = MIIM_STRING;
            update.dwTypeData = label.data();
            SetMenuItemInfoA(owner, UINT(position), TRUE, &update);
        });
    }

private:
    FwMdiFrame& frame_;
    unsigned frame_table_;
    // Filled once by the constructor; items added to menus later are not in it.
    std::set<unsigned> commands_;
    FwKeyTableSet tables_;
    std::map<unsigned, HACCEL> handles_;

    // Must run after each change to a table in tables_. The null set before the entries are read
    // stays when there are none, and TranslateKey tests for it.
    void Rebuild(unsigned id)
    {
        HACCEL& handle = handles_[id];
        if (handle)
            DestroyAcceleratorTable(handle);
        handle = nullptr;
        std::vector<ACCEL> keys;
        // Commands fit a WORD: resource ones come from one, and assigned ones are below 0xFF00.
        for (const fw_key_entry& entry : tables_.Entries(id))
            keys.push_back({BYTE(entry.virt), WORD(entry.key), WORD(entry.command)});
        if (!keys.empty())
            handle = CreateAcceleratorTableA(keys.data(), int(keys.size()));
    }
};

}  // namespace

std::unique_ptr<FwKeyboardManager> fw_keyboard_manager_create(FwMdiFrame& frame, unsigned frame_table)
{
    return std::make_unique<KeyboardManager>(frame, frame_table);
}

std::string fw_key_name(BYTE virt, WORD key) { return fw_key_text(virt, key); }
