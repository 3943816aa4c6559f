// The SDL half of platform_init and of the shutdown.
#include <SDL.h>

#include <cstdlib>

#include "platform/host.h"
#include "platform/pads.h"
#include "platform/pause_menu.h"

// Starts SDL's parts once a window is open, and at the end takes the test shots while the renderer
// still exists, before SDL_Quit and the resetting of each module's records. Without a window,
// quitting does nothing and succeeds.
bool host_start(void)
{
    if (!window_open())
        return false;
    input_start();
    audio_out_open();
    char *base = SDL_GetBasePath();
    pads_init(base);
    SDL_free(base);
    pace_start();
    return true;
}

bool host_has_window(void)
{
    return window_handle() != nullptr;
}

bool host_quit(void)
{
    if (!host_has_window())
        return true;
    const char *shot = getenv("QD_WINDOW_SHOT");
    bool ok = !shot || present_window_shot(shot);
    const char *overlay_shot = getenv("QD_OVERLAY_SHOT");
    // Called before ok is tested, so a failed first shot does not skip this one.
    ok = (!overlay_shot || present_window_shot(overlay_shot, true)) && ok;
    SDL_Quit();
    pads_forget();
    window_forget();
    present_forget();
    pause_menu_forget();
    audio_out_forget();
    return ok;
}
