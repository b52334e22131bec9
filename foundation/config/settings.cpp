/*
 * Loads, saves and checks session configurations by walking one table, settings_table, whose rows
 * tie a registry value name to a field's offset and to a kind. Three functions switch on that
 * kind: read_setting, write_setting and check_setting. Reading with a null key yields the
 * defaults, which is also how the check obtains its reference record. Lists and preference orders
 * pass through a text form, and their decoders repair what is damaged or missing. Saving holds the
 * store's lock from opening the key to closing it; loading does not take it here.
 */
#include "foundation/config/settings.h"

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/config/cmdline.h"
#include "foundation/misc.h"
#include "foundation/config/registry_store.h"
#include "foundation/config/secret_protect.h"

// A row gives the stored name, the value, and where the value goes when a stored list lacks it: a
// relative and a side of it. Two times -1 means the end of the list. A stored "aes,3des" is thus
// completed to aes, 3des, blowfish, WARN, arcfour, des. With an empty default text the table's own
// order is the default order.
const preference_entry cipher_preferences[CIPHER_COUNT] = {
    {"aes", CIPHER_AES, -1, -1},       {"blowfish", CIPHER_BLOWFISH, -1, -1}, {"3des", CIPHER_3DES, -1, -1},
    {"WARN", CIPHER_WARN, -1, -1},     {"arcfour", CIPHER_ARCFOUR, -1, -1},   {"des", CIPHER_DES, -1, -1},
};

// The rsa row goes directly before WARN when it is missing. A stored
// "dh-group14-sha1,WARN,dh-group1-sha1" first gets dh-gex-sha1 at its end, then rsa between
// dh-group14-sha1 and WARN.
const preference_entry kex_preferences[KEX_COUNT] = {
    {"dh-gex-sha1", KEX_DHGEX, -1, -1},         {"dh-group14-sha1", KEX_DHGROUP14, -1, -1},
    {"dh-group1-sha1", KEX_DHGROUP1, -1, -1},   {"rsa", KEX_RSA, KEX_WARN, -1},
    {"WARN", KEX_WARN, -1, -1},
};

const preference_entry gsslib_preferences[GSSLIB_COUNT] = {
    {"gssapi32", GSSLIB_GSSAPI32, -1, -1},
    {"sspi", GSSLIB_SSPI, -1, -1},
    {"custom", GSSLIB_CUSTOM, -1, -1},
};

// The order here is the order of the entries in the default mode list that terminal_modes_default
// builds.
const char* const terminal_mode_names[53] = {
    "INTR",   "QUIT",   "ERASE",  "KILL",   "EOF",     "EOL",    "EOL2",    "START",  "STOP",    "SUSP",
    "DSUSP",  "REPRINT", "WERASE", "LNEXT", "FLUSH",   "SWTCH",  "STATUS",  "DISCARD", "IGNPAR", "PARMRK",
    "INPCK",  "ISTRIP", "INLCR",  "IGNCR",  "ICRNL",   "IUCLC",  "IXON",    "IXANY",  "IXOFF",   "IMAXBEL",
    "ISIG",   "ICANON", "XCASE",  "ECHO",   "ECHOE",   "ECHOK",  "ECHONL",  "NOFLSH", "TOSTOP",  "IEXTEN",
    "ECHOCTL", "ECHOKE", "PENDIN", "OPOST", "OLCUC",   "ONLCR",  "OCRNL",   "ONOCR",  "ONLRET",  "CS7",
    "CS8",    "PARENB", "PARODD",
};

namespace {

// Entry i belongs to the value "Colour<i>". It serves when nothing is stored and again when a
// stored number is out of range, so each text here must itself parse and stay within 0 to 255.
const char* const colour_defaults[CONFIG_COLOUR_COUNT] = {
    "187,187,187", "255,255,255", "0,0,0",       "85,85,85",   "0,0,0",       "0,255,0",
    "0,0,0",       "85,85,85",    "187,0,0",     "255,85,85",  "0,187,0",     "85,255,85",
    "187,187,0",   "255,255,85",  "0,0,187",     "85,85,255",  "187,0,187",   "255,85,255",
    "0,187,187",   "85,255,255",  "187,187,187", "255,255,255",
};

// Row r covers the entries r * 32 to r * 32 + 31 and is stored under the number of its first
// entry, from Wordness0 to Wordness224.
const char* const wordness_defaults[8] = {
    "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0",
    "0,1,2,1,1,1,1,1,1,1,1,1,1,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,1,1",
    "1,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,2",
    "1,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,1,1,1,1",
    "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
    "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1",
    "2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,2,2,2,2,2,2,2,2",
    "2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,2,1,2,2,2,2,2,2,2,2",
};

const char kex_default[] = "dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,rsa,WARN";
// The default for a store whose BugDHGEx2 is 2: the group exchange stands last, behind WARN.
const char kex_default_without_gex[] = "dh-group14-sha1,dh-group1-sha1,rsa,WARN,dh-gex-sha1";

// A protected secret is several times longer than the secret itself.
const size_t secret_text_limit = 65536;

// Builds the escaped text form, "INTR=A,QUIT=A," and so on. It still has to pass through
// escaped_list_decode, which turns each "=" into the tab kept in the field.
std::string terminal_modes_default()
{
    std::string text;
    for (const char* name : terminal_mode_names)
        text += std::string(name) + "=A,";
    return text;
}

// How a row's field is stored, read and checked. The three switches over this type have no default
// branch, so a new kind without a case in one of them is silently passed over there.
enum class kind {
    present,
    text,
    number,
    clamped,  // a number held inside [min, max]
    file,
    font,
    list,
    preference,
    secret,
    protocol,
    shifted_tristate,  // stored (v + 2) mod 3
    ping,
    proxy_method,
    kex,
    title_action,
    colours,
    wordness,
    bug,  // stored 2 - v
    bug_hmac,
};

// One row of the table. The kind decides which type the bytes at the offset are taken for, and
// nothing verifies the match, so a row with the wrong kind reads or overwrites its neighbours.
struct setting {
    const char* name;
    kind how;
    size_t offset;
    size_t capacity;      // texts and lists
    // Null in a list row stands for the terminal mode list, which is built at run time.
    const char* text_default;
    int32_t number_default;
    // Applied by the number and clamped kinds. The special kinds have their bounds in their own
    // code and leave these at 0.
    int32_t min;
    int32_t max;
    const preference_entry* table;
    int32_t table_size;
};

#define AT(field) offsetof(session_config, field)
// The field's own name becomes the registry value name, here and in the other macros that use
// #name. Renaming such a field therefore cuts it off from the values already saved.
#define TEXT(name, def) {#name, kind::text, AT(name), sizeof(session_config::name), def, 0, 0, 0, nullptr, 0}
#define NUM(name, def) {#name, kind::number, AT(name), 0, nullptr, def, INT32_MIN, INT32_MAX, nullptr, 0}
// An out-of-range number is replaced by the default, whereas CLAMP moves it to the nearer bound.
// With a default of 1 and bounds 0 to 4, a stored 9 gives 1 here and 4 there.
#define RANGE(name, def, lo, hi) {#name, kind::number, AT(name), 0, nullptr, def, lo, hi, nullptr, 0}
#define CLAMP(name, def, lo, hi) {#name, kind::clamped, AT(name), 0, nullptr, def, lo, hi, nullptr, 0}
#define FILEV(name) {#name, kind::file, AT(name), 0, nullptr, 0, 0, 0, nullptr, 0}
#define FONT(name) {#name, kind::font, AT(name), 0, nullptr, 0, 0, 0, nullptr, 0}
#define LIST(name, def) {#name, kind::list, AT(name), sizeof(session_config::name), def, 0, 0, 0, nullptr, 0}
// The empty default text names no entry, so preference_list_decode fills the whole list from the
// table.
#define PREF(name, table, n) {#name, kind::preference, AT(name), 0, "", 0, 0, 0, table, n}
// Takes the value name and the field separately. For several of these kinds the reader and writer
// spell the names out themselves and touch more than one value or field.
#define SPECIAL(name, how, field) {name, how, AT(field), 0, nullptr, 0, 0, 0, nullptr, 0}
// Separate names let the session password be stored as "encpw".
#define SECRET(name, field) {name, kind::secret, AT(field), sizeof(session_config::field), "", 0, 0, 0, nullptr, 0}

// Every saved value, in the order in which it is written and read.
const setting settings_table[] = {
    SPECIAL("Present", kind::present, HostName),
    TEXT(HostName, ""),
    SECRET("encpw", Password),
    FILEV(LogFileName),
    RANGE(LogType, 0, 0, 4),
    RANGE(LogFileClash, -1, -1, 1),
    NUM(LogFlush, 1),
    NUM(SSHLogOmitPasswords, 1),
    NUM(SSHLogOmitData, 0),
    SPECIAL("Protocol", kind::protocol, Protocol),
    SPECIAL("CloseOnExit", kind::shifted_tristate, CloseOnExit),
    NUM(WarnOnClose, 1),
    SPECIAL("PingInterval", kind::ping, PingInterval),
    NUM(TCPNoDelay, 1),
    NUM(TCPKeepalives, 0),
    TEXT(TerminalType, "xterm"),
    TEXT(TerminalSpeed, "38400,38400"),
    LIST(TerminalModes, nullptr),
    RANGE(AddressFamily, 0, 0, 2),
    TEXT(ProxyExcludeList, ""),
    SPECIAL("ProxyDNS", kind::shifted_tristate, ProxyDNS),
    NUM(ProxyLocalhost, 0),
    SPECIAL("ProxyMethod", kind::proxy_method, ProxyMethod),
    TEXT(ProxyHost, "proxy"),
    RANGE(ProxyPort, 80, 1, 65535),
    TEXT(ProxyUsername, ""),
    SECRET("ProxyPassword", ProxyPassword),
    TEXT(ProxyTelnetCommand, "connect %host %port\\n"),
    LIST(Environment, ""),
    TEXT(UserName, ""),
    NUM(UserNameFromEnvironment, 0),
    TEXT(LocalUserName, ""),
    NUM(NoPTY, 0),
    NUM(Compression, 0),
    NUM(TryAgent, 1),
    NUM(AgentFwd, 0),
    NUM(GssapiFwd, 0),
    NUM(ChangeUsername, 0),
    PREF(Cipher, cipher_preferences, CIPHER_COUNT),
    SPECIAL("KEX", kind::kex, KEX),
    RANGE(RekeyTime, 60, 0, INT32_MAX),
    TEXT(RekeyBytes, "1G"),
    NUM(SshNoAuth, 0),
    NUM(SshBanner, 1),
    NUM(AuthTIS, 0),
    NUM(AuthKI, 1),
    NUM(AuthGSSAPI, 1),
    PREF(GSSLibs, gsslib_preferences, GSSLIB_COUNT),
    FILEV(GSSCustom),
    NUM(SshNoShell, 0),
    RANGE(SshProt, 2, 0, 3),
    TEXT(LogHost, ""),
    NUM(SSH2DES, 0),
    FILEV(PublicKeyFile),
    TEXT(RemoteCommand, ""),
    NUM(RFCEnviron, 0),
    NUM(PassiveTelnet, 0),
    NUM(BackspaceIsDelete, 1),
    NUM(RXVTHomeEnd, 0),
    RANGE(LinuxFunctionKeys, 0, 0, 5),
    NUM(NoApplicationKeys, 0),
    NUM(NoApplicationCursors, 0),
    NUM(NoMouseReporting, 0),
    NUM(NoRemoteResize, 0),
    NUM(NoAltScreen, 0),
    NUM(NoRemoteWinTitle, 0),
    SPECIAL("RemoteQTitleAction", kind::title_action, RemoteQTitleAction),
    NUM(NoDBackspace, 0),
    NUM(NoRemoteCharset, 0),
    NUM(ApplicationCursorKeys, 0),
    NUM(ApplicationKeypad, 0),
    NUM(NetHackKeypad, 0),
    NUM(AltF4, 1),
    NUM(AltSpace, 0),
    NUM(AltOnly, 0),
    NUM(ComposeKey, 0),
    NUM(CtrlAltKeys, 1),
    NUM(TelnetKey, 0),
    NUM(TelnetRet, 1),
    RANGE(LocalEcho, AUTO, 0, 2),
    RANGE(LocalEdit, AUTO, 0, 2),
    TEXT(Answerback, "Tolvane"),
    NUM(AlwaysOnTop, 0),
    NUM(FullScreenOnAltEnter, 0),
    NUM(HideMousePtr, 0),
    NUM(SunkenEdge, 0),
    CLAMP(WindowBorder, 1, 0, CONFIG_WINDOW_BORDER_MAX),
    RANGE(CurType, 0, 0, 2),
    NUM(BlinkCur, 0),
    RANGE(Beep, 1, 0, 4),
    RANGE(BeepInd, 0, 0, 2),
    FILEV(BellWaveFile),
    NUM(BellOverload, 1),
    RANGE(BellOverloadN, 5, 0, INT32_MAX),
    RANGE(BellOverloadT, 2000, 0, INT32_MAX),
    RANGE(BellOverloadS, 5000, 0, INT32_MAX),
    RANGE(ScrollbackLines, 200, 0, CONFIG_SCROLLBACK_MAX),
    NUM(DECOriginMode, 0),
    NUM(AutoWrapMode, 1),
    NUM(LFImpliesCR, 0),
    NUM(CRImpliesLF, 0),
    NUM(DisableArabicShaping, 0),
    NUM(DisableBidi, 0),
    NUM(WinNameAlways, 1),
    TEXT(WinTitle, ""),
    RANGE(TermWidth, 80, 1, CONFIG_TERM_WIDTH_MAX),
    RANGE(TermHeight, 24, 1, CONFIG_TERM_HEIGHT_MAX),
    FONT(Font),
    RANGE(FontQuality, 0, 0, 3),
    RANGE(FontVTMode, 4, 0, 4),
    NUM(UseSystemColours, 0),
    NUM(TryPalette, 0),
    NUM(ANSIColour, 1),
    NUM(Xterm256Colour, 1),
    NUM(BoldAsColour, 1),
    SPECIAL("Colour", kind::colours, Colour),
    NUM(RawCNP, 0),
    NUM(PasteRTF, 0),
    RANGE(MouseIsXterm, 0, 0, 2),
    NUM(RectSelect, 0),
    NUM(MouseOverride, 1),
    SPECIAL("Wordness", kind::wordness, Wordness),
    TEXT(LineCodePage, ""),
    NUM(CJKAmbigWide, 0),
    NUM(UTF8Override, 1),
    TEXT(Printer, ""),
    NUM(CapsLockCyr, 0),
    NUM(ScrollBar, 1),
    NUM(ScrollBarFullScreen, 0),
    NUM(ScrollOnKey, 0),
    NUM(ScrollOnDisp, 1),
    NUM(EraseToScrollback, 1),
    RANGE(LockSize, 0, 0, 3),
    NUM(BCE, 1),
    NUM(BlinkText, 0),
    NUM(X11Forward, 0),
    TEXT(X11Display, ""),
    RANGE(X11AuthType, 1, 1, 2),
    FILEV(X11AuthFile),
    NUM(LocalPortAcceptAll, 0),
    NUM(RemotePortAcceptAll, 0),
    LIST(PortForwardings, ""),
    SPECIAL("BugIgnore1", kind::bug, BugIgnore1),
    SPECIAL("BugPlainPW1", kind::bug, BugPlainPW1),
    SPECIAL("BugRSA1", kind::bug, BugRSA1),
    SPECIAL("BugIgnore2", kind::bug, BugIgnore2),
    SPECIAL("BugHMAC2", kind::bug_hmac, BugHMAC2),
    SPECIAL("BugDeriveKey2", kind::bug, BugDeriveKey2),
    SPECIAL("BugRSAPad2", kind::bug, BugRSAPad2),
    SPECIAL("BugPKSessID2", kind::bug, BugPKSessID2),
    SPECIAL("BugRekey2", kind::bug, BugRekey2),
    SPECIAL("BugMaxPkt2", kind::bug, BugMaxPkt2),
    NUM(StampUtmp, 1),
    NUM(LoginShell, 1),
    NUM(ScrollbarOnLeft, 0),
    FONT(BoldFont),
    FONT(WideFont),
    FONT(WideBoldFont),
    NUM(ShadowBold, 0),
    NUM(ShadowBoldOffset, 1),
    TEXT(SerialLine, "COM1"),
    RANGE(SerialSpeed, 9600, 1, INT32_MAX),
    RANGE(SerialDataBits, 8, 5, 9),
    RANGE(SerialStopHalfbits, 2, 2, 4),
    RANGE(SerialParity, 0, 0, 4),
    RANGE(SerialFlowControl, 1, 0, 3),
    TEXT(WindowClass, ""),
    TEXT(SessionName, ""),
};

// Finds a field by its byte offset from the start of the record. T has to be the field's real
// type, or for a character array its element type.
template <class T>
T& field(session_config* config, size_t offset)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(config) + offset);
}

template <class T>
const T& field(const session_config* config, size_t offset)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(config) + offset);
}

// A stored number inside [min, max], or the default.
int32_t read_ranged(registry_key key, const char* name, int32_t default_value, int32_t min, int32_t max)
{
    int32_t value;
    // A value of the wrong size counts as missing, just like one outside the bounds: a stored
    // ProxyPort of 70000 gives 80, not 65535. The default itself is not checked, which lets
    // callers pass a marker.
    if (!store_read_dword(key, name, &value) || value < min || value > max)
        return default_value;
    return value;
}

// Copies what fits and ends it. strncpy leaves no terminator when the text fills the room, hence
// the last line. The capacity must be at least 1, since capacity - 1 would wrap at 0.
void copy_cut(char* buffer, size_t capacity, const char* text)
{
    std::strncpy(buffer, text, capacity - 1);
    buffer[capacity - 1] = '\0';
}

// Reads the stored text into a large temporary buffer, because the protected form is longer than
// the field, and then decrypts it into the field. The buffer may have held a password in the
// clear, so it is wiped at the end.
void read_secret(registry_key key, const setting& row, session_config* config)
{
    char* out = &field<char>(config, row.offset);
    // Cleared first, so that a missing value does not leave an earlier secret in the record.
    out[0] = '\0';
    if (!key)
        return;
    std::vector<char> buffer(secret_text_limit);
    if (!store_read_text(key, row.name, buffer.data(), buffer.size()))
        return;
    if (secret_is_protected(buffer.data())) {
        // The result needs no test: on failure the field has already been left empty.
        secret_unprotect_text(buffer.data(), out, row.capacity);
    } else if (row.offset == AT(ProxyPassword) && std::strlen(buffer.data()) < row.capacity) {
        // A proxy password saved in the clear by an older version is still
        // honoured; the next save protects it.
        copy_cut(out, row.capacity, buffer.data());
    }
    // Any other "encpw" text is the older reversible form, which is not
    // supported: the session simply has no saved password.
    memory_wipe(buffer.data(), buffer.size());
}

void write_secret(registry_key key, const setting& row, const session_config* config)
{
    // An empty secret gives an empty text, and that is written too, so clearing the field and
    // saving also removes the stored secret.
    std::string text = secret_protect_text(&field<char>(config, row.offset));
    store_write_text(key, row.name, text.c_str());
}

void read_protocol(registry_key key, session_config* config)
{
    // A stored name that does not fit ten bytes is refused by the store, and "default" is looked
    // up in its place.
    char name[10];
    read_text_setting(key, "Protocol", "default", name, sizeof name);
    // Protocol and port start from the defaults. A stored port is looked at only after the stored
    // protocol name was recognised, so it cannot end up with a protocol it was not saved for.
    config->Protocol = config_default_protocol();
    config->PortNumber = config_default_port();
    int32_t protocol = config_protocol_by_name(name);
    if (protocol >= 0) {
        config->Protocol = protocol;
        int32_t port;
        // Without a stored port, a recognised protocol keeps the default port set above.
        if (store_read_dword(key, "PortNumber", &port))
            config->PortNumber = config_checked_port(protocol, port, config_default_port());
    }
}

void write_protocol(registry_key key, const session_config* config)
{
    const char* name = config_protocol_name(config->Protocol);
    // A protocol number that has no name is saved as "raw", since the name is what the reader
    // looks up.
    store_write_text(key, "Protocol", name ? name : "raw");
    store_write_int(key, "PortNumber", config->PortNumber);
}

// The interval is kept in seconds in the record but stored as minutes and remaining seconds: 2 and
// 30 give 150.
void read_ping(registry_key key, session_config* config)
{
    int32_t minutes = read_ranged(key, "PingInterval", 0, 0, INT32_MAX);
    int32_t seconds = read_ranged(key, "PingIntervalSecs", 0, 0, INT32_MAX);
    // Added up in 64 bits, because a large minute count times 60 does not fit 32. A total beyond
    // INT32_MAX becomes 0.
    int64_t total = static_cast<int64_t>(minutes) * 60 + seconds;
    config->PingInterval = total > INT32_MAX ? 0 : static_cast<int32_t>(total);
}

void read_proxy_method(registry_key key, session_config* config)
{
    int32_t method = read_ranged(key, "ProxyMethod", -1, -1, 5);
    // -1 means that no usable ProxyMethod was stored; a number outside the range ends here as
    // well. The method is then worked out from ProxyType and, for SOCKS, ProxySOCKSVersion.
    if (method == -1) {
        int32_t type = store_read_int(key, "ProxyType", 0);
        switch (type) {
        case 0: method = PROXY_NONE; break;
        case 1: method = PROXY_HTTP; break;
        case 3: method = PROXY_TELNET; break;
        case 4: method = PROXY_CMD; break;
        // A ProxyType of 2, or one not listed above, is taken as SOCKS. The version decides
        // between the two, and a missing version counts as 5.
        default: method = store_read_int(key, "ProxySOCKSVersion", 5) == 5 ? PROXY_SOCKS5 : PROXY_SOCKS4; break;
        }
    }
    config->ProxyMethod = method;
}

// Three decimal numbers separated by commas ("187,0,0"); what follows the
// third is not looked at.
bool parse_three_numbers(const char* text, long* out)
{
    const char* p = text;
    for (int k = 0; k < 3; ++k) {
        char* end;
        out[k] = std::strtol(p, &end, 10);
        // strtol did not move, so there was no number. For "10,20" the failure comes one step
        // later: after 20 the text ends where the second comma is needed. The caller must not use
        // out after a failure, as it may be partly filled.
        if (end == p)
            return false;
        p = end;
        if (k < 2) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return true;
}

// Has to pass before the numbers are narrowed to uint8_t, where 256 would turn into 0.
bool colour_in_range(const long* rgb)
{
    for (int k = 0; k < 3; ++k)
        if (rgb[k] < 0 || rgb[k] > 255)
            return false;
    return true;
}

void read_colours(registry_key key, session_config* config)
{
    for (int i = 0; i < CONFIG_COLOUR_COUNT; ++i) {
        char name[16];
        char text[30];
        std::snprintf(name, sizeof name, "Colour%d", i);
        read_text_setting(key, name, colour_defaults[i], text, sizeof text);
        long rgb[3];
        bool parsed = parse_three_numbers(text, rgb);
        // One number out of range discards the whole stored colour, so "300,0,0" gives the default
        // for this index and not a mixture.
        if (parsed && !colour_in_range(rgb))
            parsed = parse_three_numbers(colour_defaults[i], rgb);
        // Text that is not three numbers leaves the colour in the record as it was.
        if (parsed) {
            for (int k = 0; k < 3; ++k)
                config->Colour[i][k] = static_cast<uint8_t>(rgb[k]);
        }
    }
}

void write_colours(registry_key key, const session_config* config)
{
    for (int i = 0; i < CONFIG_COLOUR_COUNT; ++i) {
        char name[16];
        // The longest text, "255,255,255", takes 12 bytes with its terminator.
        char text[16];
        std::snprintf(name, sizeof name, "Colour%d", i);
        std::snprintf(text, sizeof text, "%d,%d,%d", config->Colour[i][0], config->Colour[i][1],
                      config->Colour[i][2]);
        store_write_text(key, name, text);
    }
}

void read_wordness(registry_key key, session_config* config)
{
    for (int row = 0; row < 8; ++row) {
        char name[16];
        // A stored text that does not fit here is refused, and the row's default is parsed
        // instead.
        char text[256];
        std::snprintf(name, sizeof name, "Wordness%d", row * 32);
        read_text_setting(key, name, wordness_defaults[row], text, sizeof text);
        const char* p = text;
        for (int i = 0; i < 32; ++i) {
            long value = 0;
            // Once the text has run out, the remaining entries of the row become 0.
            if (*p) {
                char* end;
                // Without digits strtol gives 0 and stays in place, and the loop below moves on to
                // the next comma. "1,x,3" is therefore read as 1, 0, 3, with later entries still
                // in their places.
                value = std::strtol(p, &end, 10);
                p = end;
                while (*p && *p != ',')
                    ++p;
                if (*p == ',')
                    ++p;
            }
            config->Wordness[row * 32 + i] = static_cast<int16_t>(value);
        }
    }
}

void write_wordness(registry_key key, const session_config* config)
{
    for (int row = 0; row < 8; ++row) {
        char name[16];
        // At most 32 numbers of six characters and 31 commas, 223 characters, so the text fits the
        // 256 bytes read_wordness has for it.
        std::string text;
        std::snprintf(name, sizeof name, "Wordness%d", row * 32);
        for (int i = 0; i < 32; ++i) {
            if (i)
                text += ",";
            text += std::to_string(config->Wordness[row * 32 + i]);
        }
        store_write_text(key, name, text.c_str());
    }
}

void read_setting(registry_key key, const setting& row, session_config* config)
{
    switch (row.how) {
    case kind::present:
        // There is nothing to load: the value exists in the store but has no field. Its row
        // borrows the offset of HostName.
        break;
    case kind::text:
        read_text_setting(key, row.name, row.text_default, &field<char>(config, row.offset), row.capacity);
        break;
    case kind::number:
        field<int32_t>(config, row.offset) =
            read_ranged(key, row.name, default_int_for_key(row.name, row.number_default), row.min, row.max);
        break;
    case kind::clamped: {
        int32_t value;
        // An existing number is moved into the bounds instead of being dropped. The default passes
        // through the same clamp.
        if (!store_read_dword(key, row.name, &value))
            value = default_int_for_key(row.name, row.number_default);
        field<int32_t>(config, row.offset) = value < row.min ? row.min : value > row.max ? row.max : value;
        break;
    }
    case kind::file:
        read_file_setting(key, row.name, &field<file_path>(config, row.offset));
        break;
    case kind::font:
        read_font_setting(key, row.name, &field<font_setting>(config, row.offset));
        break;
    case kind::list: {
        // Kept in a local string because the default mode list is a temporary that has to outlive
        // the call below.
        std::string fallback = row.text_default ? row.text_default : terminal_modes_default();
        read_escaped_list(key, row.name, fallback.c_str(), &field<char>(config, row.offset), row.capacity);
        break;
    }
    case kind::preference:
        read_preference_list(key, row.name, row.text_default, row.table, row.table_size,
                             &field<int32_t>(config, row.offset));
        break;
    case kind::secret:
        read_secret(key, row, config);
        break;
    case kind::protocol:
        read_protocol(key, config);
        break;
    case kind::shifted_tristate:
        // Stored 0, 1 and 2 become 1, 2 and 0. A missing or invalid value counts as stored 1, so
        // the field becomes 2. write_setting adds 2 instead of 1, which undoes this.
        field<int32_t>(config, row.offset) = (read_ranged(key, row.name, 1, 0, 2) + 1) % 3;
        break;
    case kind::ping:
        read_ping(key, config);
        break;
    case kind::proxy_method:
        read_proxy_method(key, config);
        break;
    case kind::kex: {
        // This older flag influences the default order alone. A stored KEX list takes precedence
        // over it.
        const char* fallback = store_read_int(key, "BugDHGEx2", 0) == 2 ? kex_default_without_gex : kex_default;
        read_preference_list(key, "KEX", fallback, kex_preferences, KEX_COUNT, config->KEX);
        break;
    }
    case kind::title_action: {
        // When no RemoteQTitleAction is stored, NoRemoteQTitle decides: 0 gives 2, while another
        // number or no value gives 1.
        int32_t fallback = store_read_int(key, "NoRemoteQTitle", 1) == 0 ? 2 : 1;
        config->RemoteQTitleAction = read_ranged(key, "RemoteQTitleAction", fallback, 0, 2);
        break;
    }
    case kind::colours:
        read_colours(key, config);
        break;
    case kind::wordness:
        read_wordness(key, config);
        break;
    case kind::bug:
        // The stored scale runs opposite to the field's: stored 0, 1, 2 become 2, 1, 0. A missing
        // value counts as 0 and gives 2.
        field<int32_t>(config, row.offset) = 2 - read_ranged(key, row.name, 0, 0, 2);
        break;
    case kind::bug_hmac: {
        int32_t stored = read_ranged(key, row.name, 0, 0, 2);
        // BuggyMAC counts only when BugHMAC2 is stored as 0, is missing or is out of range; a
        // stored 1 or 2 wins over it.
        if (stored == 0 && store_read_int(key, "BuggyMAC", 0) == 1)
            config->BugHMAC2 = FORCE_ON;
        else
            config->BugHMAC2 = 2 - stored;
        break;
    }
    }
}

// The reverse of read_setting: for a valid field, what is written here must read back as the same
// value. Changing a conversion in one function requires the matching change in the other.
void write_setting(registry_key key, const setting& row, const session_config* config)
{
    switch (row.how) {
    case kind::present:
        store_write_int(key, "Present", 1);
        break;
    case kind::text:
        store_write_text(key, row.name, &field<char>(config, row.offset));
        break;
    case kind::number:
    case kind::clamped:
        // Written without a range check. Bounds are applied when the value is read, or by
        // session_config_check.
        store_write_int(key, row.name, field<int32_t>(config, row.offset));
        break;
    case kind::file:
        store_write_file(key, row.name, field<file_path>(config, row.offset));
        break;
    case kind::font:
        store_write_font(key, row.name, field<font_setting>(config, row.offset));
        break;
    case kind::list:
        write_escaped_list(key, row.name, &field<char>(config, row.offset), row.capacity);
        break;
    case kind::preference:
        write_preference_list(key, row.name, row.table, row.table_size, &field<int32_t>(config, row.offset));
        break;
    case kind::secret:
        write_secret(key, row, config);
        break;
    case kind::protocol:
        write_protocol(key, config);
        break;
    case kind::shifted_tristate:
        // The fields 0, 1 and 2 are stored as 2, 0 and 1. Adding 2 instead of subtracting 1 keeps
        // the remainder from going negative at 0.
        store_write_int(key, row.name, (field<int32_t>(config, row.offset) + 2) % 3);
        break;
    case kind::ping:
        // 150 seconds are stored as 2 minutes and 30 seconds, which read_ping adds up again.
        store_write_int(key, "PingInterval", config->PingInterval / 60);
        store_write_int(key, "PingIntervalSecs", config->PingInterval % 60);
        break;
    case kind::proxy_method:
        store_write_int(key, "ProxyMethod", config->ProxyMethod);
        break;
    case kind::kex:
        write_preference_list(key, "KEX", kex_preferences, KEX_COUNT, config->KEX);
        break;
    case kind::title_action:
        store_write_int(key, "RemoteQTitleAction", config->RemoteQTitleAction);
        break;
    case kind::colours:
        write_colours(key, config);
        break;
    case kind::wordness:
        write_wordness(key, config);
        break;
    case kind::bug:
    case kind::bug_hmac:
        // Subtracting from 2 is its own reverse, so this matches the reading of both kinds.
        // BuggyMAC is not written.
        store_write_int(key, row.name, 2 - field<int32_t>(config, row.offset));
        break;
    }
}

// Searches inside the field's bounds, where strlen could run past the end of a text that lacks its
// terminator.
bool terminated(const char* text, size_t capacity)
{
    return std::memchr(text, '\0', capacity) != nullptr;
}

bool within(int32_t value, int32_t min, int32_t max)
{
    return value >= min && value <= max;
}

// A preference array as loading leaves it: unknown values dropped, each
// value once, the missing ones put back in their places.
void check_preferences(const preference_entry* table, int32_t size, int32_t* values)
{
    // The names are collected before the array is overwritten, and the decoder does the rest. An
    // array of aes, aes, an unknown number, des, WARN, 3des becomes "aes,aes,des,WARN,3des," and
    // comes back as aes, des, WARN, 3des, blowfish, arcfour.
    std::string text;
    for (int32_t i = 0; i < size; ++i) {
        if (const char* name = preference_name_of(table, size, values[i]))
            text += std::string(name) + ",";
    }
    preference_list_decode(text.c_str(), table, size, values);
}

// One value of a record that did not come from the store, held to the
// bounds that loading it would apply; `defaults` is the record of a session
// with nothing saved.
void check_setting(const setting& row, session_config* config, const session_config& defaults)
{
    // These two helpers treat the field as an int32_t and may be used only in the cases whose
    // field is one.
    auto number = [&]() -> int32_t& { return field<int32_t>(config, row.offset); };
    auto reset_number = [&] { number() = field<int32_t>(&defaults, row.offset); };
    switch (row.how) {
    case kind::present:
    case kind::colours:
    case kind::wordness:
        break;  // every value of these fields is one loading can give
    case kind::text:
        // An unterminated text is replaced as a whole, not cut, so that no half of a value is used
        // as if it were meant.
        if (!terminated(&field<char>(config, row.offset), row.capacity))
            std::memcpy(&field<char>(config, row.offset), &field<char>(&defaults, row.offset), row.capacity);
        break;
    case kind::secret:
        if (!terminated(&field<char>(config, row.offset), row.capacity)) {
            // Wiped instead of being copied over from the defaults, so that no part of the secret
            // remains in the field.
            memory_wipe(&field<char>(config, row.offset), row.capacity);
        }
        break;
    case kind::number:
        if (!within(number(), row.min, row.max))
            reset_number();
        break;
    case kind::clamped:
        number() = number() < row.min ? row.min : number() > row.max ? row.max : number();
        break;
    case kind::file: {
        file_path& path = field<file_path>(config, row.offset);
        if (!terminated(path.path, sizeof path.path))
            path = field<file_path>(&defaults, row.offset);
        break;
    }
    case kind::font: {
        font_setting& font = field<font_setting>(config, row.offset);
        // Name and height are judged together: if either is bad, the complete default font is
        // taken.
        if (!terminated(font.name, sizeof font.name) || !config_font_height_valid(font.height))
            font = field<font_setting>(&defaults, row.offset);
        break;
    }
    case kind::list: {
        char* list = &field<char>(config, row.offset);
        // Encoding and decoding again rebuilds the list so that its closing empty entry lies
        // inside the field. An entry that runs to the field's end without a terminator does not
        // fit with its two closing NULs and is dropped. The text has room for a backslash before
        // every byte.
        std::vector<char> text(2 * row.capacity + 1);
        escaped_list_encode(list, row.capacity, text.data(), text.size());
        escaped_list_decode(text.data(), list, row.capacity);
        break;
    }
    case kind::preference:
        check_preferences(row.table, row.table_size, &field<int32_t>(config, row.offset));
        break;
    case kind::kex:
        check_preferences(kex_preferences, KEX_COUNT, config->KEX);
        break;
    case kind::protocol:
        if (!config_protocol_name(config->Protocol)) {
            // Both fields are reset together, because a port has meaning only with its protocol.
            config->Protocol = defaults.Protocol;
            config->PortNumber = defaults.PortNumber;
        } else if (config->PortNumber != -1 || config->Protocol != PROTOCOL_TELNET) {
            // -1 is the Telnet URL's "no port given"; the back end uses its own.
            config->PortNumber = config_checked_port(config->Protocol, config->PortNumber, defaults.PortNumber);
        }
        break;
    case kind::shifted_tristate:
    case kind::title_action:
    case kind::bug:
    case kind::bug_hmac:
        // The conversions between field and store for these kinds work on 0 to 2.
        if (!within(number(), 0, 2))
            reset_number();
        break;
    case kind::ping:
        if (number() < 0)
            reset_number();
        break;
    case kind::proxy_method:
        if (!within(number(), PROXY_NONE, PROXY_CMD))
            reset_number();
        break;
    }
}

}  // namespace

// The name belongs to the table and must not be freed. Null means the value has no row, which the
// callers use to skip it.
const char* preference_name_of(const preference_entry* table, int32_t size, int32_t value)
{
    for (int32_t i = 0; i < size; ++i)
        if (table[i].value == value)
            return table[i].name;
    return nullptr;
}

// The comparison is exact, including case. The -1 for an unknown name works as a marker because
// the decoder accepts values from 0 up.
int32_t preference_value_of(const preference_entry* table, int32_t size, const char* name)
{
    for (int32_t i = 0; i < size; ++i)
        if (std::strcmp(table[i].name, name) == 0)
            return table[i].value;
    return -1;
}

// A non-null result is a heap copy that the caller frees, and it takes precedence over the default
// in the settings table. Null means there is no special default for this name.
char* default_text_for_key(const char* name)
{
    if (std::strcmp(name, "SerialLine") == 0)
        return copy_string("COM1");
    return nullptr;
}

// Integer defaults pass through here as the texts, files and fonts do through their own functions,
// but no name is given a special number.
int32_t default_int_for_key(const char* name, int32_t default_value)
{
    return default_value;
}

// Without a stored path, just the log file gets a name; the other file settings start empty.
file_path default_file_for_key(const char* name)
{
    if (std::strcmp(name, "LogFileName") == 0)
        return file_path_from_text("Tolvane.log");
    return file_path{};
}

// The main font alone has a real default. The bold and wide fonts come back zeroed, with an empty
// name.
font_setting default_font_for_key(const char* name)
{
    font_setting font{};
    if (std::strcmp(name, "Font") == 0) {
        copy_cut(font.name, sizeof font.name, "Courier New");
        font.isbold = 0;
        font.height = 10;
        font.charset = 0;
    }
    return font;
}

void read_text_setting(registry_key key, const char* name, const char* default_text, char* buffer,
                       size_t capacity)
{
    // A stored text too long for the buffer is refused like a missing one, so the default is used
    // and not a cut-off value.
    if (store_read_text(key, name, buffer, capacity))
        return;
    char* platform = default_text_for_key(name);
    copy_cut(buffer, capacity, platform ? platform : default_text);
    checked_free(platform);
}

void read_int_setting(registry_key key, const char* name, int32_t default_value, int32_t* out)
{
    *out = store_read_int(key, name, default_int_for_key(name, default_value));
}

void read_file_setting(registry_key key, const char* name, file_path* out)
{
    if (!store_read_file(key, name, out))
        *out = default_file_for_key(name);
}

void read_font_setting(registry_key key, const char* name, font_setting* out)
{
    // Read into a local first, so that a stored font with an invalid height leaves nothing behind
    // in the result.
    font_setting stored;
    if (store_read_font(key, name, &stored) && config_font_height_valid(stored.height))
        *out = stored;
    else
        *out = default_font_for_key(name);
}

// Turns "A=1,B\,C=2," into the entries "A", tab, "1" and "B,C", tab, "2", each ended by a NUL,
// with one more NUL closing the list. The capacity must be at least 1 for that last NUL.
void escaped_list_decode(const char* text, char* list, size_t capacity)
{
    // Entries are written whole or not at all, so that the list always ends
    // with its empty entry inside the field.
    size_t used = 0;
    const char* p = text;
    std::string entry;
    while (*p) {
        entry.clear();
        while (*p && *p != ',') {
            // The character after a backslash is taken as it is, which is how commas, equals signs
            // and backslashes get into an entry. A backslash at the very end of the text has
            // nothing to escape and is kept.
            if (*p == '\\' && p[1]) {
                entry.push_back(p[1]);
                p += 2;
            } else if (*p == '=') {
                entry.push_back('\t');
                ++p;
            } else {
                entry.push_back(*p++);
            }
        }
        if (*p == ',')
            ++p;
        if (entry.empty())
            break;  // an empty entry ends the list
        // One byte is for the entry's own NUL and one for the empty entry that closes the list.
        // With a capacity of 8, "abc" uses 4 bytes; "def" would need 4 + 3 + 2 = 9, so the list
        // ends after "abc".
        if (used + entry.size() + 1 + 1 > capacity)
            break;
        std::memcpy(list + used, entry.c_str(), entry.size() + 1);
        used += entry.size() + 1;
    }
    list[used] = '\0';
}

// The reverse of escaped_list_decode. Both loops stop at the capacity as well as at a NUL, so a
// list without its closing entry is not read past the field.
void escaped_list_encode(const char* list, size_t capacity, char* text, size_t text_capacity)
{
    std::string out;
    size_t at = 0;
    while (at < capacity && list[at]) {
        while (at < capacity && list[at]) {
            char c = list[at++];
            if (c == '\t') {
                out.push_back('=');
            } else {
                // These three have a meaning in the text form. Without the backslash, the decoder
                // would split the entry or put a tab in it.
                if (c == ',' || c == '=' || c == '\\')
                    out.push_back('\\');
                out.push_back(c);
            }
        }
        // Every entry gets a comma, the last one too; the decoder takes the end of the text after
        // it as the end of the list.
        out.push_back(',');
        ++at;  // past the entry's NUL
    }
    copy_cut(text, text_capacity, out.c_str());
}

void read_escaped_list(registry_key key, const char* name, const char* default_text, char* buffer,
                       size_t capacity)
{
    // Escaping at most doubles an entry, and its NUL gives way to a comma, so the text of a
    // properly closed list fits in twice the field's size.
    std::vector<char> text(2 * capacity);
    read_text_setting(key, name, default_text, text.data(), text.size());
    escaped_list_decode(text.data(), buffer, capacity);
}

void write_escaped_list(registry_key key, const char* name, const char* list, size_t capacity)
{
    std::vector<char> text(2 * capacity + 1);
    escaped_list_encode(list, capacity, text.data(), text.size());
    store_write_text(key, name, text.data());
}

// Works in two stages: first it takes the known names from the text in their order, then it
// inserts the table's missing values. The result holds a permutation of the table's values,
// whatever the text was, as long as the table's own values are distinct.
void preference_list_decode(const char* text, const preference_entry* table, int32_t size, int32_t* out)
{
    std::vector<int32_t> values;
    auto present = [&](int32_t v) {
        for (int32_t x : values)
            if (x == v)
                return true;
        return false;
    };
    std::string rest(text);
    size_t start = 0;
    // A trailing comma leads to one more round with an empty piece, which is skipped. After the
    // last piece start lies beyond the end of the text, and that ends the loop.
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos)
            comma = rest.size();
        std::string piece = rest.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty())
            continue;
        int32_t v = preference_value_of(table, size, piece.c_str());
        // Unknown names are dropped, and of a repeated name the first position counts.
        if (v >= 0 && !present(v))
            values.push_back(v);
    }
    // Put back what is missing; a row whose relative is not there yet waits
    // for a later pass. Each pass adds at least one row because relatives
    // never form a cycle in the tables.
    for (int pass = 0; pass <= size && static_cast<int32_t>(values.size()) < size; ++pass) {
        for (int32_t i = 0; i < size; ++i) {
            const preference_entry& row = table[i];
            if (present(row.value))
                continue;
            // With no relative, the side chooses the end of the list (negative) or the front.
            if (row.relative < 0) {
                if (row.side < 0)
                    values.push_back(row.value);
                else
                    values.insert(values.begin(), row.value);
                continue;
            }
            for (size_t j = 0; j < values.size(); ++j) {
                if (values[j] != row.relative)
                    continue;
                // Inserting at j puts the value before its relative, at j + 1 behind it. The loop
                // must stop here: after an insertion at j the relative sits at j + 1, where the
                // next step would find it and insert again.
                values.insert(values.begin() + static_cast<std::ptrdiff_t>(row.side < 0 ? j : j + 1), row.value);
                break;
            }
        }
    }
    // Places that are still open take the table's value of the same index, so that no element of
    // out stays unset.
    for (int32_t i = 0; i < size; ++i)
        out[i] = i < static_cast<int32_t>(values.size()) ? values[i] : table[i].value;
}

void read_preference_list(registry_key key, const char* name, const char* default_text,
                          const preference_entry* table, int32_t size, int32_t* out)
{
    // A longer stored list is refused and the default order is used.
    char text[256];
    read_text_setting(key, name, default_text, text, sizeof text);
    preference_list_decode(text, table, size, out);
}

void write_preference_list(registry_key key, const char* name, const preference_entry* table, int32_t size,
                           const int32_t* values)
{
    std::string text;
    for (int32_t i = 0; i < size; ++i) {
        const char* row = preference_name_of(table, size, values[i]);
        // A value without a name is left out. Reading the shortened list later puts the missing
        // entries back.
        if (!row)
            continue;
        if (!text.empty())
            text += ",";
        text += row;
    }
    store_write_text(key, name, text.c_str());
}

void session_config_write(registry_key key, const session_config* config)
{
    // The writer can be called with the result of a failed open; it then does nothing.
    if (!key)
        return;
    for (const setting& row : settings_table)
        write_setting(key, row, config);
}

// Meant for a record that was filled by something other than session_config_read. The rows are
// checked in place against a freshly built default record.
void session_config_check(session_config* config)
{
    // Kept on the heap because a configuration contains the script runner's arrays, more than
    // 16,000 bytes of text.
    auto defaults = std::make_unique<session_config>();
    // With a null key no value is found, so each row supplies its default.
    session_config_read(nullptr, defaults.get());
    for (const setting& row : settings_table)
        check_setting(row, config, *defaults);
    // Must come before the record goes out of scope, which releases just its own memory.
    session_config_free_owned(defaults.get());
}

// Fills the record for an existing key or a null one alike. Fields without a row in the table are
// set by hand around the loop, so a new unsaved field that needs a starting value belongs here.
void session_config_read(registry_key key, session_config* config)
{
    config->RemoteCommandIsSubsystem = 0;
    // The pointers are overwritten, not freed. A record that still owns such texts has to be
    // released before it is read into again.
    config->RemoteCommandText = nullptr;
    config->FallbackCommandText = nullptr;
    config->NcHost[0] = '\0';
    for (const setting& row : settings_table)
        read_setting(key, row, config);
    config->SimpleSession = 0;
}

// Returns null on success and otherwise the error text from opening the key. Failures of single
// values are not reported.
char* session_config_save(const char* name, const session_config* config)
{
    // Held over the whole sequence, so that a delete in another thread cannot fall between two
    // values. The mutex is recursive, which lets the store's functions take it again in this
    // thread.
    std::lock_guard<std::recursive_mutex> guard(store_lock());
    char* error = nullptr;
    registry_key key = store_session_open_write(name, &error);
    if (!key)
        return error;
    session_config_write(key, config);
    store_session_close_write(key);
    return nullptr;
}

void session_config_load(const char* name, session_config* config)
{
    // A session that cannot be opened gives a null key and therefore loads as the defaults,
    // without an error.
    registry_key key = store_session_open_read(name);
    session_config_read(key, config);
    store_session_close_read(key);
    // A loaded session is the one of that name, whatever name its record
    // was last saved with; the defaults loaded as the base of a new
    // session are no session of their own.
    copy_cut(config->SessionName, sizeof config->SessionName, name ? name : "");
    // The defaults and sessions that cannot be launched stay out of the jump list. The test needs
    // the loaded fields, so it comes after the read.
    if (name && *name && config_is_launchable(config))
        store_jumplist().add_session(name);
}

// Tells which numbers a field accepts, found by the field's offset. False means that no row has a
// plain range for it, and min and max are then untouched.
bool session_config_number_range(size_t offset, int32_t* min, int32_t* max)
{
    for (const setting& row : settings_table) {
        if (row.offset != offset)
            continue;
        switch (row.how) {
        case kind::number:
        case kind::clamped:
            *min = row.min;
            *max = row.max;
            return true;
        // The interval's row has no bounds of its own, so they are given here: the ones that
        // read_ping and the check keep to.
        case kind::ping:
            *min = 0;
            *max = INT32_MAX;
            return true;
        default:
            // Leaves only the switch. The search goes on, since two rows can share an offset, as
            // "Present" and HostName do.
            break;
        }
    }
    return false;
}

void session_config_load_defaults(const char* name, session_config* config)
{
    session_config_load(name, config);
    // Has to follow the load, because both the password and the destination it is remembered for
    // come from the loaded record.
    cmdline_remember_password(config->Password, config_destination(config));
}
