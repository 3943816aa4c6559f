// Ctrl-C, Ctrl-Break and closing the console in headless runs: as SIGINT and
// SIGTERM on POSIX systems, a flag that the frame loop turns into an orderly
// shutdown (battery save, end-of-run files).
#include <windows.h>

#include <atomic>

#include "platform/host.h"

namespace {

std::atomic<bool> quit_request;

BOOL WINAPI on_console_event(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        // A second request takes the default action, should the shutdown hang.
        if (quit_request.exchange(true))
            return FALSE;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns: give the frame loop the time
        // the system allows to save and exit on its own.
        quit_request = true;
        Sleep(4000);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void signals_watch(void)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool signals_quit_pending(void)
{
    return quit_request.load(std::memory_order_relaxed);
}
