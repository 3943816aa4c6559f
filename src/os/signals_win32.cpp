// Ctrl-C, Ctrl-Break and closing the console on Windows. In headless runs, as
// SIGINT and SIGTERM on POSIX systems, a flag that the frame loop turns into
// an orderly shutdown (battery save, end-of-run files); with a window, the
// quit event that SDL makes of those signals on POSIX systems, for the
// launcher and the game alike. The handler is there from the start
// (signals_console), since SDL does not watch the console.
#include <windows.h>

#include <SDL.h>

#include <atomic>

#include "os/os.h"
#include "platform/host.h"

namespace {

std::atomic<bool> watching;     // headless: signals_watch was called
std::atomic<bool> quit_request; // seen by signals_quit_pending
std::atomic<int> requests;

BOOL WINAPI on_console_event(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT && type != CTRL_LOGOFF_EVENT &&
        type != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    // A second Ctrl-C takes the default action, should the shutdown hang.
    if (requests.fetch_add(1) > 0 && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT))
        return FALSE;
    if (watching.load()) {
        quit_request = true;
    } else if (SDL_WasInit(SDL_INIT_VIDEO)) {
        SDL_Event e = {};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    } else {
        return FALSE; // not started yet: nothing to save
    }
    // After a close the process ends when this returns: the frame loop has
    // the time the system allows to save and exit on its own.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        Sleep(4000);
    return TRUE;
}

} // namespace

void signals_console(void)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void signals_watch(void)
{
    watching = true;
}

bool signals_quit_pending(void)
{
    return quit_request.load(std::memory_order_relaxed);
}
