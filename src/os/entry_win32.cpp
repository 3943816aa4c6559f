// The Windows entry point. The program is a GUI program, so Explorer opens
// no console window for it; started from a console, it writes there. The
// wide-character command line becomes UTF-8 arguments, and the standard
// streams are binary, so that every byte written is the one Linux writes.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frontend/startup.h"
#include "os/os.h"
#include "os/win32_text.h"

namespace {

bool usable(DWORD which)
{
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Streams that the parent did not redirect go to its console, if it has one.
void attach_console(void)
{
    const bool out = usable(STD_OUTPUT_HANDLE), err = usable(STD_ERROR_HANDLE);
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    SetConsoleOutputCP(CP_UTF8);
    if (!out)
        (void)!freopen("CONOUT$", "w", stdout);
    if (!err)
        (void)!freopen("CONOUT$", "w", stderr);
}

} // namespace

int wmain(int argc, wchar_t **wargv)
{
    attach_console();
    signals_console();
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    // stderr is unbuffered, as on POSIX systems: messages arrive in order
    // with whatever else writes to the same console or file
    setvbuf(stderr, nullptr, _IONBF, 0);
    std::vector<std::string> args((size_t)argc);
    std::vector<char *> argv((size_t)argc + 1, nullptr);
    for (int i = 0; i < argc; i++) {
        args[(size_t)i] = win32_utf8(wargv[i]);
        argv[(size_t)i] = &args[(size_t)i][0];
    }
    return frontend_main(argc, argv.data());
}
