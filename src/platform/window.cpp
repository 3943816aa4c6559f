// SDL start-up, the window and renderer, view sizes and fullscreen.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gb.h"
#include "platform/host.h"

namespace {

// Both pointers are null before window_open and after window_forget; view_apply and the fullscreen
// toggle rely on that to do nothing.
struct Window {
    SDL_Window *window;
    SDL_Renderer *renderer;
    int scale; // fixed at start-up; view changes keep it
} w;

struct ViewSize {
    int plain_w, plain_h, sgb_w, sgb_h;
};

// Indexed by opt.view, so the rows must keep the order of the view constants. Each row holds the
// plain size, then the one used with opt.sgb.
const ViewSize VIEW_SIZES[VIEW_COUNT] = {
    {160, 144, 256, 224}, // VIEW_ORIGINAL
    {256, 144, 400, 224}, // VIEW_FRAME
    {256, 144, 256, 144}, // VIEW_WIDE
};

// A view number out of range falls back to the original view instead of indexing past the table.
const ViewSize &view_size(void)
{
    int v = opt.view >= 0 && opt.view < VIEW_COUNT ? opt.view : VIEW_ORIGINAL;
    return VIEW_SIZES[v];
}

// The desktop fullscreen flag includes this bit, so the test covers that mode too.
bool is_fullscreen(void)
{
    return (SDL_GetWindowFlags(w.window) & SDL_WINDOW_FULLSCREEN) != 0;
}

void print_renderer(void)
{
    SDL_RendererInfo info;
    if (!getenv("QD_DEBUG") || SDL_GetRendererInfo(w.renderer, &info) != 0)
        return;
    fprintf(stderr, "renderer: %s%s\n", info.name,
            (info.flags & SDL_RENDERER_ACCELERATED) ? " (accelerated)" : " (software)");
}

} // namespace

int view_width(void)
{
    return opt.sgb ? view_size().sgb_w : view_size().plain_w;
}

int view_height(void)
{
    return opt.sgb ? view_size().sgb_h : view_size().plain_h;
}

// Without a display SDL falls back to its offscreen driver, and the game
// would run in a window nobody sees; that driver counts only when asked for.
bool window_real_display(void)
{
    // Valid only after SDL_Init, which picks the driver. SDL_GetHint also sees the environment
    // variable of that name, so asking for the driver either way counts. The error is set here so
    // that window_open can print it like SDL's own.
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "offscreen") != 0 || SDL_GetHint(SDL_HINT_VIDEODRIVER))
        return true;
    SDL_SetError("no display available");
    return false;
}

// The order matters: the display check needs SDL started, the renderer needs the window, and
// view_apply needs both.
bool window_open(void)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    if (!window_real_display()) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    // The scale below adds half of vh before dividing to round to nearest: 672 / 144 is 4.67, and
    // (72 + 672) / 144 gives 5.
    const int vh = view_height();
    // Brings the height nearest to 672 pixels: 5 for 144 lines, 3 for 224.
    w.scale = opt.scale >= 1 ? opt.scale : (vh / 2 + 672) / vh;
    w.window = SDL_CreateWindow("Quendrill Recomp", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                view_width() * w.scale, vh * w.scale, SDL_WINDOW_RESIZABLE);
    if (!w.window) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    window_set_icon(w.window);
    // An accelerated renderer is preferred; flags of 0 then accept whichever one SDL can offer.
    w.renderer = SDL_CreateRenderer(w.window, -1, SDL_RENDERER_ACCELERATED);
    if (!w.renderer)
        w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (!w.renderer) {
        fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        return false;
    }
    // Whole-number scaling keeps all picture pixels the same size, with borders taking up the
    // rest.
    SDL_RenderSetIntegerScale(w.renderer, SDL_TRUE);
    print_renderer();
    // Done before going fullscreen, since view_apply sets the window size only while windowed.
    view_apply();
    if (opt.fullscreen)
        SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    return true;
}

// Destroys nothing: it only clears the pointers, for use after SDL has freed the objects.
void window_forget(void)
{
    w = {};
}

SDL_Window *window_handle(void)
{
    return w.window;
}

SDL_Renderer *window_renderer(void)
{
    return w.renderer;
}

// Brings the texture, the logical size and the window into line with the current view. In
// fullscreen the window size is left alone, and window_toggle_fullscreen catches up later.
void view_apply(void)
{
    if (!w.renderer)
        return;
    const int vw = view_width(), vh = view_height();
    present_fit_texture(vw, vh);
    SDL_RenderSetLogicalSize(w.renderer, vw, vh);
    if (!is_fullscreen())
        SDL_SetWindowSize(w.window, vw * w.scale, vh * w.scale);
}

void view_next(void)
{
    opt.view = (opt.view + 1) % VIEW_COUNT;
    view_apply();
}

void window_toggle_fullscreen(void)
{
    if (!w.window)
        return;
    if (!is_fullscreen()) {
        SDL_SetWindowFullscreen(w.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        return;
    }
    // The view may have changed during fullscreen, when view_apply skips the resize, so it runs
    // again once the window is back.
    SDL_SetWindowFullscreen(w.window, 0);
    view_apply();
}
