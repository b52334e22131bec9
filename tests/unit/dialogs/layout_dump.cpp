/*
 * Turns a dialog layout into plain text and, separately, checks it for structural mistakes.
 * dump_layout() walks the groups in order, and control_line() builds a control's line from its
 * kind, its place and its handler, with configuration offsets translated back to field names.
 * layout_faults() runs three checks that append messages to one shared list: the order of the
 * panel paths, the columns and tab deferrals inside a group, and clashes between shortcut letters.
 * Both entry points only read the layout, and they expect its group and control pointers to be
 * filled in.
 */
#include "tests/unit/dialogs/layout_dump.h"

#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "dialogs/list_editors.h"
#include "dialogs/serial_panel.h"
#include "dialogs/settings_handlers.h"
#include "dialogs/std_handlers.h"
#include "dialogs/windows_settings.h"
#include "foundation/config/config.h"

namespace {

// One list of fields, expanded with whatever macro is passed as F. A name that is no member of
// session_config stops the build at offsetof. A field left out does not: a control bound to it is
// then printed with a bare number, such as "offset 120", instead of a name.
#define CONFIG_FIELDS(F) \
    F(HostName) F(PortNumber) F(Protocol) F(AddressFamily) F(CloseOnExit) F(WarnOnClose) F(PingInterval) \
    F(TCPNoDelay) F(TCPKeepalives) F(LogHost) F(ProxyExcludeList) F(ProxyDNS) F(ProxyLocalhost) F(ProxyMethod) \
    F(ProxyHost) F(ProxyPort) F(ProxyUsername) F(ProxyPassword) F(ProxyTelnetCommand) F(RemoteCommand) F(NoPTY) \
    F(Compression) F(KEX) F(RekeyTime) F(RekeyBytes) F(TryAgent) F(AgentFwd) F(ChangeUsername) F(Cipher) \
    F(PublicKeyFile) F(SshProt) F(SSH2DES) F(SshNoAuth) F(SshBanner) F(AuthTIS) F(AuthKI) F(AuthGSSAPI) F(GssapiFwd) \
    F(GSSLibs) F(GSSCustom) F(RemoteCommandIsSubsystem) F(FallbackIsSubsystem) F(SshNoShell) F(NcHost) F(NcPort) \
    F(TerminalType) F(TerminalSpeed) F(TerminalModes) F(Environment) F(UserName) F(UserNameFromEnvironment) \
    F(LocalUserName) F(RFCEnviron) F(PassiveTelnet) F(SerialLine) F(SerialSpeed) F(SerialDataBits) \
    F(SerialStopHalfbits) F(SerialParity) F(SerialFlowControl) F(BackspaceIsDelete) F(RXVTHomeEnd) \
    F(LinuxFunctionKeys) F(NoApplicationCursors) F(NoApplicationKeys) F(NoMouseReporting) F(NoRemoteResize) \
    F(NoAltScreen) F(NoRemoteWinTitle) F(NoDBackspace) F(NoRemoteCharset) F(RemoteQTitleAction) \
    F(ApplicationCursorKeys) F(ApplicationKeypad) F(NetHackKeypad) F(TelnetKey) F(TelnetRet) F(AltF4) F(AltSpace) \
    F(AltOnly) F(LocalEcho) F(LocalEdit) F(AlwaysOnTop) F(FullScreenOnAltEnter) F(ScrollOnKey) F(ScrollOnDisp) \
    F(EraseToScrollback) F(ComposeKey) F(CtrlAltKeys) F(WinTitle) F(ScrollbackLines) F(DECOriginMode) \
    F(AutoWrapMode) F(LFImpliesCR) F(CurType) F(BlinkCur) F(Beep) F(BeepInd) F(BellOverload) F(BellOverloadN) \
    F(BellOverloadT) F(BellOverloadS) F(BellWaveFile) F(ScrollBar) F(ScrollBarFullScreen) F(LockSize) F(BCE) \
    F(BlinkText) F(WinNameAlways) F(TermWidth) F(TermHeight) F(Font) F(FontQuality) F(LogFileName) F(LogType) \
    F(LogFileClash) F(LogFlush) F(SSHLogOmitPasswords) F(SSHLogOmitData) F(HideMousePtr) F(SunkenEdge) \
    F(WindowBorder) F(Answerback) F(Printer) F(DisableArabicShaping) F(DisableBidi) F(ANSIColour) F(Xterm256Colour) \
    F(UseSystemColours) F(TryPalette) F(BoldAsColour) F(Colour) F(MouseIsXterm) F(RectSelect) F(RawCNP) F(PasteRTF) \
    F(MouseOverride) F(Wordness) F(FontVTMode) F(LineCodePage) F(CJKAmbigWide) F(UTF8Override) F(CapsLockCyr) \
    F(X11Forward) F(X11Display) F(X11AuthType) F(X11AuthFile) F(LocalPortAcceptAll) F(RemotePortAcceptAll) \
    F(PortForwardings) F(BugIgnore1) F(BugPlainPW1) F(BugRSA1) F(BugHMAC2) F(BugDeriveKey2) F(BugRSAPad2) \
    F(BugPKSessID2) F(BugRekey2) F(BugMaxPkt2) F(BugIgnore2) F(SimpleSession) F(StampUtmp) F(LoginShell) \
    F(ScrollbarOnLeft) F(ShadowBold) F(BoldFont) F(WideFont) F(WideBoldFont) F(ShadowBoldOffset) F(CRImpliesLF) \
    F(WindowClass) F(SessionName) F(Password)

std::string field_name(control_context offset)
{
    // Built on the first call and kept for later ones.
    static const std::map<control_context, std::string> names = [] {
        std::map<control_context, std::string> m;
// Uses the name twice, as a member to get the offset and as text through #field, so F(Beep) maps
// the offset of Beep to "Beep".
#define NAME_FIELD(field) m[offsetof(session_config, field)] = #field;
        CONFIG_FIELDS(NAME_FIELD)
#undef NAME_FIELD
        return m;
    }();
    auto it = names.find(offset);
    return it == names.end() ? "offset " + std::to_string(offset) : it->second;
}

// Pairs a handler with the name printed for it and tells handler_text() how to read the context of
// a control that uses it: field is an offset into session_config and mask is a set of bits shown
// in hex. For block and none the context is not printed.
struct handler_name {
    control_handler_fn handler;
    const char* name;
    enum { field, block, mask, none } context;
};

// Searched from the top for a matching function. A handler that is not listed prints as
// "handler=unknown", so a new one needs an entry here, with the right kind of context, to be
// recognisable in the dump.
const handler_name handler_names[] = {
    {dlg_stdradiobutton_handler, "std-radio", handler_name::field},
    {dlg_checkbox_config_handler, "std-check", handler_name::field},
    {dlg_stdeditbox_handler, "std-edit", handler_name::field},
    {dlg_filename_config_handler, "std-file", handler_name::field},
    {dlg_fontspec_config_handler, "std-font", handler_name::field},
    {bug_mode_handler, "bug-mode", handler_name::field},
    {session_saver_handler, "session-saver", handler_name::block},
    {protocol_buttons_handler, "protocol-buttons", handler_name::block},
    {host_box_handler, "host-box", handler_name::none},
    {port_box_handler, "port-box", handler_name::none},
    {logging_type_handler, "logging-type", handler_name::none},
    {keypad_mode_handler, "keypad-mode", handler_name::none},
    {cipher_order_handler, "cipher-order", handler_name::none},
    {kex_order_handler, "kex-order", handler_name::none},
    {gss_library_order_handler, "gss-library-order", handler_name::none},
    {printer_box_handler, "printer-box", handler_name::none},
    {code_page_box_handler, "code-page-box", handler_name::none},
    {charclass_handler, "charclass", handler_name::block},
    {colour_handler, "colour", handler_name::block},
    {ttymode_handler, "ttymode", handler_name::block},
    {environment_handler, "environment", handler_name::block},
    {forwarding_handler, "forwarding", handler_name::block},
    {serial_parity_handler, "serial-parity", handler_name::mask},
    {serial_flow_handler, "serial-flow", handler_name::mask},
    {variable_pitch_handler, "variable-pitch", handler_name::none},
};

// A null pointer gives none without quotes, which keeps it apart from an empty string, printed as
// a pair of quotes. Line breaks are escaped so that a label with several lines still takes one
// line of the dump.
std::string quoted(const char* text)
{
    if (!text)
        return "none";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        if (*p == '\n')
            out += "\\n";
        else if (*p == '"')
            out += "\\\"";
        else
            out += *p;
    }
    return out + "\"";
}

std::string key(char shortcut)
{
    return shortcut ? std::string(" key=") + shortcut : "";
}

// Joins the widths with slashes, so {30, 70} becomes [30/70]. The array must hold at least n
// entries.
std::string percentages(int32_t n, const int32_t* widths)
{
    std::string out = "[";
    for (int32_t i = 0; i < n; ++i)
        out += (i ? "/" : "") + std::to_string(widths[i]);
    return out + "]";
}

std::string handler_text(const dialog_control* c)
{
    if (!c->generic.handler)
        return "";
    for (const handler_name& h : handler_names) {
        if (h.handler != c->generic.handler)
            continue;
        std::string out = std::string(" handler=") + h.name;
        control_context context = c->generic.context;
        if (h.context == handler_name::field) {
            // CHECKBOX_INVERT is a flag carried in the same number as the offset. It has to be
            // masked off before the lookup, or the number would not match the field's offset.
            if (context & CHECKBOX_INVERT)
                out += " field=" + field_name(context & ~CHECKBOX_INVERT) + " inverted";
            else
                out += " field=" + field_name(context);
        } else if (h.context == handler_name::mask) {
            char mask[16];
            std::snprintf(mask, sizeof mask, " mask=0x%02x", static_cast<unsigned>(context));
            out += mask;
        }
        return out;
    }
    return " handler=unknown";
}

// One number holds several kinds of form. A positive one is a text form, so 256 gives "
// form=text256"; EDIT_INT itself is an integer; a value below EDIT_INT is a scaled number, printed
// without its minus sign. Whatever is left adds nothing.
std::string edit_form(control_context form)
{
    if (form > 0)
        return " form=text" + std::to_string(form);
    if (form == EDIT_INT)
        return " form=int";
    if (form < EDIT_INT)
        return " form=scaled" + std::to_string(-form);
    return "";
}

std::string filter_text(const char* filter)
{
    if (!filter)
        return "all files";
    std::string out;
    // The filter is a run of zero-terminated strings closed by an empty one. Adding strlen(p) + 1
    // steps over the zero to the next string, so "Logs\0*.log\0\0" becomes Logs|*.log. Without the
    // closing empty string the loop would run past the end.
    for (const char* p = filter; *p; p += std::strlen(p) + 1)
        out += (out.empty() ? "" : "|") + std::string(p);
    return out;
}

// The type decides which part of the control may be read, so a case uses just generic and the part
// that belongs to its type.
std::string kind_details(const dialog_control* c)
{
    switch (c->generic.type) {
    case CTRL_TEXT:
        return "text " + quoted(c->generic.label);
    case CTRL_EDITBOX:
        return std::string(c->editbox.has_list ? "combo " : "edit ") + quoted(c->generic.label) +
               key(c->editbox.shortcut) + " width=" + std::to_string(c->editbox.percent_width) +
               (c->editbox.password ? " password" : "") + edit_form(c->editbox.context2);
    case CTRL_RADIO: {
        std::string out = "radio " + quoted(c->generic.label) + key(c->radio.shortcut) +
                          " ncolumns=" + std::to_string(c->radio.ncolumns) + " buttons=[";
        for (int32_t i = 0; i < c->radio.nbuttons; ++i) {
            out += (i ? ", " : "") + quoted(c->radio.labels[i]);
            // The array of shortcuts is optional, and a single button may lack a letter too, so
            // the pointer is tested before the entry.
            if (c->radio.shortcuts && c->radio.shortcuts[i])
                out += std::string("(") + c->radio.shortcuts[i] + ")";
            out += "=" + std::to_string(c->radio.values[i]);
        }
        return out + "]";
    }
    case CTRL_CHECKBOX:
        return "check " + quoted(c->generic.label) + key(c->checkbox.shortcut);
    case CTRL_PUSHBUTTON:
        return "button " + quoted(c->generic.label) + key(c->button.shortcut) +
               (c->button.is_default ? " default" : "") + (c->button.is_cancel ? " cancel" : "");
    case CTRL_LISTBOX: {
        const listbox_fields& l = c->listbox;
        // draglist is tested first, so a drag list keeps that name whatever its height. For the
        // rest, a height of 0 means a drop-down list.
        std::string kind = l.draglist ? "draglist " : l.height ? "list " : "dropdown ";
        return kind + quoted(c->generic.label) + key(l.shortcut) + " height=" + std::to_string(l.height) +
               " width=" + std::to_string(l.percent_width) + (l.multisel ? " multisel" : "") +
               (l.ncols ? " columns=" + percentages(l.ncols, l.percentages) : "");
    }
    case CTRL_COLUMNSET:
        // A column set may come without widths, and is then printed as one column of full width.
        return "columns " + (c->columns.percentages ? percentages(c->columns.ncols, c->columns.percentages) : "[100]");
    case CTRL_FILESELECT:
        return "file " + quoted(c->generic.label) + key(c->fileselect.shortcut) +
               (c->fileselect.for_writing ? " save" : " open") + " title=" + quoted(c->fileselect.title) +
               " filter=" + quoted(filter_text(c->fileselect.filter).c_str());
    case CTRL_FONTSELECT:
        return "font " + quoted(c->generic.label) + key(c->fontselect.shortcut);
    case CTRL_TABDEFER:
        return "tabdefer for " + quoted(c->tabdefer.target->generic.label);
    default:
        return "unknown kind " + std::to_string(c->generic.type);
    }
}

std::string control_line(const dialog_control* c)
{
    std::string out = "  " + kind_details(c);
    // column packs two numbers: the low 16 bits are the first column, counted from 0, and the high
    // bits say how many further columns are covered. 0x00010002 gives first 2 and span 2, printed
    // as place=2+2.
    int32_t first = c->generic.column & 0xFFFF;
    int32_t span = (c->generic.column >> 16) + 1;
    if (c->generic.type != CTRL_COLUMNSET && c->generic.type != CTRL_TABDEFER)
        out += " place=" + std::to_string(first) + "+" + std::to_string(span);
    if (c->generic.tabdelay)
        out += " tabdelay";
    out += handler_text(c);
    if (c->generic.help_topic)
        out += " help=" + quoted(c->generic.help_topic);
    return out;
}

// The letters a control claims when it is laid out: its own, each button's,
// and those of the buttons the renderer adds (Browse, Up and Down).
std::vector<char> claimed_letters(const dialog_control* c)
{
    std::vector<char> out;
    // Zero means no letter and is dropped. Capitals become lower case by adding 32, so 'S' and 's'
    // count as the same letter when check_shortcuts() compares them.
    auto add = [&](char letter) {
        if (letter)
            out.push_back(static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter));
    };
    switch (c->generic.type) {
    case CTRL_EDITBOX: add(c->editbox.shortcut); break;
    case CTRL_RADIO:
        add(c->radio.shortcut);
        for (int32_t i = 0; c->radio.shortcuts && i < c->radio.nbuttons; ++i)
            add(c->radio.shortcuts[i]);
        break;
    case CTRL_CHECKBOX: add(c->checkbox.shortcut); break;
    case CTRL_PUSHBUTTON: add(c->button.shortcut); break;
    case CTRL_LISTBOX:
        add(c->listbox.shortcut);
        if (c->listbox.draglist) {
            add('u');
            add('d');
        }
        break;
    case CTRL_FILESELECT:
        add(c->fileselect.shortcut);
        add('w');
        break;
    case CTRL_FONTSELECT: add(c->fontselect.shortcut); break;
    default: break;
    }
    return out;
}

// Replays the controls in order while tracking how many columns are in force and which deferred
// controls still wait for their turn in the tab order. Both start afresh with each group, so a
// deferral has to be in the same group as its control, and after it.
void check_group(const control_group* g, std::vector<std::string>& faults)
{
    std::string where = std::string(g->pathname) + "/" + (g->name ? g->name : "<title>");
    int32_t ncols = 1;
    std::set<const dialog_control*> pending;
    for (int32_t i = 0; i < g->control_count; ++i) {
        const dialog_control* c = g->controls[i];
        if (c->generic.type == CTRL_COLUMNSET) {
            int32_t n = c->columns.ncols;
            // Exactly one side of the change must be a single column. Going from 1 to 2 or from 2
            // to 1 passes; going from 2 straight to 3, or from 1 to 1, is reported.
            if ((n == 1) == (ncols == 1))
                faults.push_back(where + ": a column set that neither splits nor joins");
            if (n > MAX_COLUMNS)
                faults.push_back(where + ": more than 16 columns");
            int32_t sum = 0;
            // The widths are read only when n is above 1, since a return to one column may come
            // with a null array.
            for (int32_t k = 0; n > 1 && k < n; ++k)
                sum += c->columns.percentages[k];
            if (n > 1 && sum != 100)
                faults.push_back(where + ": column widths do not add up to 100");
            ncols = n;
            continue;
        }
        if (c->generic.type == CTRL_TABDEFER) {
            // erase() returns how many entries it removed. Zero means that the target is not
            // deferred, is deferred only further on, or has already had its deferral.
            if (!pending.erase(c->tabdefer.target))
                faults.push_back(where + ": a tab deferral for a control that is not deferred");
            continue;
        }
        int32_t first = c->generic.column & 0xFFFF;
        int32_t span = (c->generic.column >> 16) + 1;
        // first + span is the column just past the control. In two columns, first 1 with span 1
        // reaches 2 and fits, while span 2 reaches 3 and is reported.
        if (first + span > ncols)
            faults.push_back(where + ": " + quoted(c->generic.label) + " placed outside the columns");
        if (c->generic.tabdelay) {
            pending.insert(c);
            // Limits the controls waiting at the same time, not the total in the group, because a
            // deferral takes its target out of the set.
            if (pending.size() > static_cast<size_t>(MAX_TAB_DEFERRALS))
                faults.push_back(where + ": more than 16 deferred controls");
        }
        if (c->generic.type == CTRL_LISTBOX && c->listbox.ncols) {
            int32_t sum = 0;
            for (int32_t k = 0; k < c->listbox.ncols; ++k)
                sum += c->listbox.percentages[k];
            if (sum != 100)
                faults.push_back(where + ": list column widths do not add up to 100");
        }
    }
    if (!pending.empty())
        faults.push_back(where + ": a deferred control without its deferral");
}

// Checks that the paths follow a walk of the tree with parents before children: a new path must
// share all but its last element with the one before. "Terminal/Keyboard" after "Terminal" shares
// 1 of 2 and passes, as does "Window" after it with 0 of 1. "Connection/SSH/Kex" straight after
// "Connection" shares 1 where 2 are needed.
void check_path_order(const dialog_layout* layout, std::vector<std::string>& faults)
{
    std::string previous;
    bool any = false;
    std::set<std::string> titled, seen;
    for (int32_t i = 0; i < layout->group_count; ++i) {
        const control_group* g = layout->groups[i];
        std::string path = g->pathname;
        if (!g->name) {
            if (!titled.insert(path).second)
                faults.push_back(path + ": two titles");
            // Tested before the path is added to seen below, or a title would count itself as an
            // earlier group.
            if (seen.count(path))
                faults.push_back(path + ": the title after a group");
        }
        seen.insert(path);
        // Groups with an empty path lie outside the tree, and further groups of the same panel
        // bring no new path, so neither kind is checked or remembered as previous.
        if (path.empty() || (any && path == previous))
            continue;
        // The first path has nothing to share, so it passes only with a single element.
        int32_t shared = any ? path_common_elements(path.c_str(), previous.c_str()) : 0;
        if (shared != ctrl_path_elements(path.c_str()) - 1)
            faults.push_back(path + ": out of path order after " + previous);
        // Updated even after a fault, so the next path is judged against its actual neighbour.
        previous = path;
        any = true;
    }
}

// A letter must be unique among the controls of one panel together with those that have an empty
// path; two panels may use the same letter. A clash among the empty-path controls themselves is
// reported again for each panel.
void check_shortcuts(const dialog_layout* layout, std::vector<std::string>& faults)
{
    std::map<std::string, std::vector<const dialog_control*>> panels;
    for (int32_t i = 0; i < layout->group_count; ++i)
        for (int32_t k = 0; k < layout->groups[i]->control_count; ++k)
            panels[layout->groups[i]->pathname].push_back(layout->groups[i]->controls[k]);
    for (const auto& [path, controls] : panels) {
        if (path.empty())
            continue;
        // The tree holds 'g' from the start, so a control that claims it is reported. It is lower
        // case to match what claimed_letters() returns.
        std::map<char, std::string> owner{{'g', "the category tree"}};
        // The empty path goes first, so its controls become the owners and the panel's control is
        // the one reported.
        for (const std::string& p : {std::string(""), path}) {
            // With no empty-path group, panels[""] adds an entry while the map is being walked.
            // Insertion leaves std::map iterators valid, and the empty string sorts before the
            // other paths, so the walk does not meet the new entry.
            for (const dialog_control* c : panels[p]) {
                for (char letter : claimed_letters(c)) {
                    // emplace() leaves an existing owner in place, so if three controls claim one
                    // letter, the second and the third are both reported against the first.
                    auto [it, fresh] = owner.emplace(letter, quoted(c->generic.label));
                    if (!fresh)
                        faults.push_back(path + ": letter " + letter + " of " + quoted(c->generic.label) +
                                         " is also that of " + it->second);
                }
            }
        }
    }
}

}  // namespace

// Follows the order of groups and controls and leaves block contexts out, so the text can be
// compared between runs.
std::string dump_layout(const dialog_layout* layout)
{
    std::string out;
    for (int32_t i = 0; i < layout->group_count; ++i) {
        const control_group* g = layout->groups[i];
        // A group without a name supplies the title of its panel; controls placed in it would not
        // be written.
        if (!g->name) {
            out += "title " + quoted(g->pathname) + " " + quoted(g->box_title) + "\n";
            continue;
        }
        out += "group " + quoted(g->pathname) + " " + quoted(g->name) + " box=" + quoted(g->box_title) + "\n";
        for (int32_t k = 0; k < g->control_count; ++k)
            out += control_line(g->controls[k]) + "\n";
    }
    return out;
}

// The checks all run whatever the earlier ones found, so one call gives the whole list, and an
// empty list means that none of these rules was broken. Path faults come first, then those of the
// groups in layout order, then the shortcut clashes.
std::vector<std::string> layout_faults(const dialog_layout* layout)
{
    std::vector<std::string> faults;
    check_path_order(layout, faults);
    for (int32_t i = 0; i < layout->group_count; ++i)
        check_group(layout->groups[i], faults);
    check_shortcuts(layout, faults);
    return faults;
}
