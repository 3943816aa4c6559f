// UTF-8 <-> UTF-16 at the edge of the Win32 calls (Win32 sources only).
#pragma once

#include <windows.h>

#include <string>

// An empty result for text that does not convert (bad UTF-8 or UTF-16).
inline std::wstring win32_wide(const char *utf8)
{
    if (!utf8 || !*utf8)
        return std::wstring();
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &w[0], n);
    w.resize((size_t)n - 1);
    return w;
}

inline std::string win32_utf8(const wchar_t *wide)
{
    if (!wide || !*wide)
        return std::string();
    int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return std::string();
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, &s[0], n, nullptr, nullptr);
    s.resize((size_t)n - 1);
    return s;
}

// errno for the last Win32 error, so that callers explain failures with
// strerror as they do on POSIX systems.
int win32_errno(DWORD error);
