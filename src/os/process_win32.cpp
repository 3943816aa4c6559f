// The program itself on Windows: its wide-character command line, and a
// new process that this one waits for, so that a console sees one program
// end with the new one's status.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "os/os.h"
#include "os/win32_text.h"

namespace {

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring &a)
{
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return a;
    std::wstring q = L"\"";
    size_t slashes = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

} // namespace

bool os_program_args(std::vector<std::string> *args)
{
    args->clear();
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w)
        return false;
    for (int i = 0; i < n; i++)
        args->push_back(win32_utf8(w[i]));
    LocalFree(w);
    return !args->empty();
}

const char *os_restart(const std::vector<std::string> &args)
{
    wchar_t exe[32768];
    const DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
    if (n == 0 || n >= sizeof exe / sizeof exe[0])
        return "the program's own file cannot be found";
    std::wstring line;
    for (const std::string &a : args)
        line += (line.empty() ? L"" : L" ") + quoted(win32_wide(a.c_str()));
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(exe, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        static char why[64];
        snprintf(why, sizeof why, "Windows error %lu", (unsigned long)GetLastError());
        return why;
    }
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    exit((int)status);
}
