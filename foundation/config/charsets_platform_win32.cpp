/*
 * Passes the code-page questions and conversions of charsets.cpp on to the Windows API, adapting
 * types and the handling of default characters.
 */
#include <windows.h>

#include "foundation/config/charsets.h"

// The real system settings apply here, so the call has no effect.
void charset_system_set_for_test(int32_t, int32_t) {}

int32_t charset_system_ansi()
{
    return static_cast<int32_t>(GetACP());
}

int32_t charset_system_oem()
{
    return static_cast<int32_t>(GetOEMCP());
}

bool charset_system_knows(int32_t codepage)
{
    // 0 and 1 are excluded because Windows reads them as CP_ACP and CP_OEMCP, not as code page
    // numbers.
    return codepage > 1 && codepage <= 0xFFFF && IsValidCodePage(static_cast<UINT>(codepage));
}

int32_t charset_system_max_char_size(int32_t codepage)
{
    CPINFO info;
    if (!GetCPInfo(static_cast<UINT>(codepage), &info))
        return 0;
    return static_cast<int32_t>(info.MaxCharSize);
}

int32_t charset_system_decode(int32_t codepage, uint32_t flags, const char* bytes, int32_t count, uint16_t* out,
                              int32_t capacity)
{
    // WCHAR is a 16-bit unit on Windows, which makes the cast fit. The result is 0 on failure,
    // including a buffer that is too small.
    return MultiByteToWideChar(static_cast<UINT>(codepage), flags, bytes, count, reinterpret_cast<WCHAR*>(out),
                               capacity);
}

int32_t charset_system_encode(int32_t codepage, uint32_t flags, const uint16_t* text, int32_t count, char* out,
                              int32_t size, const char* default_text, int32_t* default_used)
{
    BOOL used = FALSE;
    // UTF-8 and UTF-7 take neither a default character nor its flag.
    bool unicode = codepage == CP_UTF8 || codepage == CP_UTF7;
    int result = WideCharToMultiByte(static_cast<UINT>(codepage), flags, reinterpret_cast<const WCHAR*>(text), count,
                                     out, size, unicode ? nullptr : default_text,
                                     unicode || !default_used ? nullptr : &used);
    // The caller's flag is raised but not reset, so it can collect the outcome of several calls.
    if (default_used && used)
        *default_used = 1;
    return result;
}

bool charset_system_is_lead_byte(int32_t codepage, uint8_t byte)
{
    return IsDBCSLeadByteEx(static_cast<UINT>(codepage), byte) != 0;
}
