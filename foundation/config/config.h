// The configuration record of one session and its defaults.
//
// `session_config` is a plain record of fixed-size fields, copied whole by the
// modules that keep their own view of the settings. Field names are the names
// of the saved values that hold them (foundation/settings.h); fields that are
// never saved have names of their own. Numbers are 32-bit signed, texts are
// NUL-terminated arrays whose capacity counts the NUL.
//
// Invariants every writer keeps: each text holds a NUL within its capacity;
// each list field (TerminalModes, Environment, PortForwardings) ends with its
// empty entry within its capacity; each preference list (Cipher, KEX,
// GSSLibs) holds every value of its table exactly once.
//
// Owned pointers: RemoteCommandText, FallbackCommandText and the runner's
// lines belong to the session thread's own `current_config`; copies share them
// and never free them.
#pragma once

#include <cstdint>

#include "foundation/file_path.h"
#include "foundation/config/script_runner.h"

enum : int32_t {
    PROTOCOL_RAW = 0,
    PROTOCOL_TELNET = 1,
    PROTOCOL_RLOGIN = 2,
    PROTOCOL_SSH = 3,
    PROTOCOL_SERIAL = 4,
};

// Tri-state settings (CloseOnExit, LocalEcho, LocalEdit, ProxyDNS, Bug*).
enum : int32_t {
    FORCE_ON = 0,
    FORCE_OFF = 1,
    AUTO = 2,
};

enum : int32_t {
    PROXY_NONE = 0,
    PROXY_SOCKS4 = 1,
    PROXY_SOCKS5 = 2,
    PROXY_HTTP = 3,
    PROXY_TELNET = 4,
    PROXY_CMD = 5,
};

// Values of the Cipher preference list.
enum : int32_t {
    CIPHER_WARN = 0,
    CIPHER_3DES = 1,
    CIPHER_BLOWFISH = 2,
    CIPHER_AES = 3,
    CIPHER_DES = 4,
    CIPHER_ARCFOUR = 5,
    CIPHER_COUNT = 6,
};

// Values of the KEX preference list.
enum : int32_t {
    KEX_WARN = 0,
    KEX_DHGROUP1 = 1,
    KEX_DHGROUP14 = 2,
    KEX_DHGEX = 3,
    KEX_RSA = 4,
    KEX_COUNT = 5,
};

// Values of the GSSLibs preference list.
enum : int32_t {
    GSSLIB_GSSAPI32 = 0,
    GSSLIB_SSPI = 1,
    GSSLIB_CUSTOM = 2,
    GSSLIB_COUNT = 3,
};

// FontVTMode: how line drawing is shown.
enum : int32_t {
    VT_XWINDOWS = 0,  // the font has the X Windows encoding
    VT_OEMANSI = 1,   // the font in both ANSI and OEM modes
    VT_OEMONLY = 2,   // the font in OEM mode only
    VT_POORMAN = 3,   // plus, minus and bar
    VT_UNICODE = 4,   // Unicode line-drawing code points
};

// CurType: the cursor's shape.
enum : int32_t {
    CURSOR_BLOCK = 0,
    CURSOR_UNDERLINE = 1,
    CURSOR_VERTICAL_LINE = 2,
};

// LockSize: what resizing the window does.
enum : int32_t {
    RESIZE_TERM = 0,      // the rows and columns change
    RESIZE_DISABLED = 1,  // resizing is forbidden
    RESIZE_FONT = 2,      // the font size changes
    RESIZE_EITHER = 3,    // the font size when maximised, else the rows and columns
};

// BeepInd: what the taskbar shows of a bell.
enum : int32_t {
    B_IND_DISABLED = 0,
    B_IND_FLASH = 1,
    B_IND_STEADY = 2,
};

// MouseIsXterm: what the mouse buttons do.
enum : int32_t {
    MOUSE_COMPROMISE = 0,  // middle extends, right pastes
    MOUSE_XTERM = 1,       // right extends, middle pastes
    MOUSE_WINDOWS = 2,     // middle extends, right opens the menu
};

// Beep: what the bell does.
enum : int32_t {
    BELL_DISABLED = 0,
    BELL_DEFAULT = 1,
    BELL_VISUAL = 2,
    BELL_WAVEFILE = 3,
    BELL_PCSPEAKER = 4,
};

enum : int32_t {
    LOGTYPE_NONE = 0,
    LOGTYPE_ASCII = 1,
    LOGTYPE_DEBUG = 2,
    LOGTYPE_PACKETS = 3,
    LOGTYPE_SSHRAW = 4,
};

enum : int32_t {
    LGXF_OVR = 1,
    LGXF_APN = 0,
    LGXF_ASK = -1,
};

enum : int32_t {
    CONFIG_COLOUR_COUNT = 22,
};

// Bounds of stored values that the drawing code relies on: a font height
// outside them gives unusable cells, a wider border overflows the window
// geometry.
enum : int32_t {
    CONFIG_FONT_HEIGHT_MIN = 4,
    CONFIG_FONT_HEIGHT_MAX = 200,
    CONFIG_WINDOW_BORDER_MAX = 256,
    CONFIG_PORT_MAX = 65535,
    // The terminal's size and scrollback: the terminal holds any size it is
    // given to these as well.
    CONFIG_TERM_WIDTH_MAX = 2000,
    CONFIG_TERM_HEIGHT_MAX = 1000,
    CONFIG_SCROLLBACK_MAX = 1000000,
};

struct font_setting {
    char name[64];
    int32_t isbold;
    int32_t height;   // points
    int32_t charset;  // a Windows font character-set number, 0 = ANSI
};

struct session_config {
    char HostName[512];
    int32_t PortNumber;
    int32_t Protocol;
    int32_t AddressFamily;  // 0 any, 1 IPv4 only, 2 IPv6 only
    int32_t CloseOnExit;
    int32_t WarnOnClose;
    int32_t PingInterval;  // seconds, 0 = none
    int32_t TCPNoDelay;
    int32_t TCPKeepalives;
    char LogHost[512];
    char ProxyExcludeList[512];
    int32_t ProxyDNS;
    int32_t ProxyLocalhost;
    int32_t ProxyMethod;
    char ProxyHost[512];
    int32_t ProxyPort;
    char ProxyUsername[128];
    char ProxyPassword[128];
    char ProxyTelnetCommand[512];
    struct script_runner script_runner;  // never saved or loaded
    char RemoteCommand[512];
    char* RemoteCommandText;    // owned, never saved
    char* FallbackCommandText;  // owned, never saved
    int32_t NoPTY;
    int32_t Compression;
    int32_t KEX[KEX_COUNT];
    int32_t RekeyTime;  // minutes, 0 = no limit
    char RekeyBytes[16];
    int32_t TryAgent;
    int32_t AgentFwd;
    int32_t ChangeUsername;
    int32_t Cipher[CIPHER_COUNT];
    file_path PublicKeyFile;
    int32_t SshProt;  // 0 SSH-1 only, 1 prefer SSH-1, 2 prefer SSH-2, 3 SSH-2 only
    int32_t SSH2DES;
    int32_t SshNoAuth;
    int32_t SshBanner;
    int32_t AuthTIS;
    int32_t AuthKI;
    int32_t AuthGSSAPI;
    int32_t GssapiFwd;
    int32_t GSSLibs[GSSLIB_COUNT];
    file_path GSSCustom;
    int32_t RemoteCommandIsSubsystem;  // never saved
    int32_t FallbackIsSubsystem;       // never saved
    int32_t SshNoShell;
    char NcHost[512];  // never saved
    int32_t NcPort;    // never saved
    char TerminalType[32];
    char TerminalSpeed[32];
    char TerminalModes[768];  // list
    char Environment[1024];   // list
    char UserName[100];
    int32_t UserNameFromEnvironment;
    char LocalUserName[100];
    int32_t RFCEnviron;
    int32_t PassiveTelnet;
    char SerialLine[256];
    int32_t SerialSpeed;
    int32_t SerialDataBits;      // 5-9
    int32_t SerialStopHalfbits;  // 2 = 1, 3 = 1.5, 4 = 2
    int32_t SerialParity;        // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int32_t SerialFlowControl;   // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 DSR/DTR
    int32_t BackspaceIsDelete;
    int32_t RXVTHomeEnd;
    int32_t LinuxFunctionKeys;
    int32_t NoApplicationCursors;
    int32_t NoApplicationKeys;
    int32_t NoMouseReporting;
    int32_t NoRemoteResize;
    int32_t NoAltScreen;
    int32_t NoRemoteWinTitle;
    int32_t NoDBackspace;
    int32_t NoRemoteCharset;
    int32_t RemoteQTitleAction;  // 0 none, 1 empty string, 2 window title
    int32_t ApplicationCursorKeys;
    int32_t ApplicationKeypad;
    int32_t NetHackKeypad;
    int32_t TelnetKey;
    int32_t TelnetRet;
    int32_t AltF4;
    int32_t AltSpace;
    int32_t AltOnly;
    int32_t LocalEcho;
    int32_t LocalEdit;
    int32_t AlwaysOnTop;
    int32_t FullScreenOnAltEnter;
    int32_t ScrollOnKey;
    int32_t ScrollOnDisp;
    int32_t EraseToScrollback;
    int32_t ComposeKey;
    int32_t CtrlAltKeys;
    char WinTitle[256];
    int32_t ScrollbackLines;
    int32_t DECOriginMode;
    int32_t AutoWrapMode;
    int32_t LFImpliesCR;
    int32_t CurType;  // 0 block, 1 underline, 2 vertical line
    int32_t BlinkCur;
    int32_t Beep;     // 0 none, 1 system sound, 2 visual, 3 wave file, 4 PC speaker
    int32_t BeepInd;  // 0 none, 1 flashing, 2 steady
    int32_t BellOverload;
    int32_t BellOverloadN;
    int32_t BellOverloadT;  // ms
    int32_t BellOverloadS;  // ms
    file_path BellWaveFile;
    int32_t ScrollBar;
    int32_t ScrollBarFullScreen;
    int32_t LockSize;
    int32_t BCE;
    int32_t BlinkText;
    int32_t WinNameAlways;
    int32_t TermWidth;
    int32_t TermHeight;
    font_setting Font;
    int32_t FontQuality;  // 0 default, 1 antialiased, 2 non-antialiased, 3 ClearType
    file_path LogFileName;
    int32_t LogType;
    int32_t LogFileClash;
    int32_t LogFlush;
    int32_t SSHLogOmitPasswords;
    int32_t SSHLogOmitData;
    int32_t HideMousePtr;
    int32_t SunkenEdge;
    int32_t WindowBorder;
    char Answerback[256];
    char Printer[128];
    int32_t DisableArabicShaping;
    int32_t DisableBidi;
    int32_t ANSIColour;
    int32_t Xterm256Colour;
    int32_t UseSystemColours;
    int32_t TryPalette;
    int32_t BoldAsColour;
    uint8_t Colour[CONFIG_COLOUR_COUNT][3];
    int32_t MouseIsXterm;
    int32_t RectSelect;
    int32_t RawCNP;
    int32_t PasteRTF;
    int32_t MouseOverride;
    int16_t Wordness[256];
    int32_t FontVTMode;
    char LineCodePage[128];
    int32_t CJKAmbigWide;
    int32_t UTF8Override;
    int32_t CapsLockCyr;
    int32_t X11Forward;
    char X11Display[128];
    int32_t X11AuthType;  // 1 MIT-MAGIC-COOKIE-1, 2 XDM-AUTHORIZATION-1
    file_path X11AuthFile;
    int32_t LocalPortAcceptAll;
    int32_t RemotePortAcceptAll;
    char PortForwardings[1024];  // list
    int32_t BugIgnore1;
    int32_t BugPlainPW1;
    int32_t BugRSA1;
    int32_t BugHMAC2;
    int32_t BugDeriveKey2;
    int32_t BugRSAPad2;
    int32_t BugPKSessID2;
    int32_t BugRekey2;
    int32_t BugMaxPkt2;
    int32_t BugIgnore2;
    int32_t SimpleSession;  // never saved
    int32_t StampUtmp;
    int32_t LoginShell;
    int32_t ScrollbarOnLeft;
    int32_t ShadowBold;
    font_setting BoldFont;
    font_setting WideFont;
    font_setting WideBoldFont;
    int32_t ShadowBoldOffset;
    int32_t CRImpliesLF;
    char WindowClass[256];
    char SessionName[256];
    char Password[256];  // a secret: wiped with memory_wipe, saved only protected
};

// The protocol that a loaded session falls back to when its saved protocol
// names none, and that protocol's standard port. Per session thread; 3 (SSH)
// and 22 when the thread starts. The protocol options of the command line
// change them.
int32_t& config_default_protocol();
int32_t& config_default_port();

// The protocol name saved as "Protocol" for a protocol number, or null.
const char* config_protocol_name(int32_t protocol);
// The protocol number of a saved protocol name (exact match), or -1.
int32_t config_protocol_by_name(const char* name);
// The standard TCP port of a protocol (0 when it has none).
int32_t config_standard_port(int32_t protocol);
// A port for the protocol: the given one when it is 1-65535, else the
// protocol's standard port, else (raw and serial have none) `fallback`.
int32_t config_checked_port(int32_t protocol, int32_t port, int32_t fallback);
// Whether a font height in points is one the terminal can be drawn with.
bool config_font_height_valid(int32_t height);

// Fills every field with the value a session has when nothing is saved: the
// same as loading from a missing "Default Settings" key. Never-saved fields
// are cleared; the runner's area is left as it was.
void session_config_defaults(session_config* config);

// Whether the configuration names something to connect to: the serial line
// for protocol 4, else the host name.
bool config_is_launchable(const session_config* config);
// That text, inside the configuration (no copy).
const char* config_destination(const session_config* config);

// The login name to send: UserName when set, else the logged-on user's name
// when UserNameFromEnvironment is 1, else empty. Copies at most size - 1
// characters and always terminates; true when the name is not empty.
bool config_remote_user_name(const session_config* config, char* buffer, int32_t size);

// Replaces the source of the logged-on user's name (user_name_get of the
// platform helpers when none is installed); for tests.
typedef char* (*config_user_name_source)();
void config_install_user_name_source(config_user_name_source source);

// Frees RemoteCommandText and FallbackCommandText of a thread's own
// configuration (never of a copy) and sets them to null.
void session_config_free_owned(session_config* config);
