// SDL window, presentation, input, audio queue and pacing.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "gb.h"
#include "platform/host.h"
#include "platform/platform.h"

namespace {

struct Host {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    uint64_t deadline;
} h;

} // namespace

bool host_start(void)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return false;
    }
    int scale = opt.scale >= 1 ? opt.scale : (144 / 2 + 672) / 144;
    h.window = SDL_CreateWindow("Quendrill Recomp", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 160 * scale,
                                144 * scale, SDL_WINDOW_RESIZABLE);
    if (!h.window) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    h.renderer = SDL_CreateRenderer(h.window, -1, SDL_RENDERER_ACCELERATED);
    if (!h.renderer)
        h.renderer = SDL_CreateRenderer(h.window, -1, 0);
    if (!h.renderer) {
        fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        return false;
    }
    SDL_RenderSetIntegerScale(h.renderer, SDL_TRUE);
    SDL_RenderSetLogicalSize(h.renderer, 160, 144);
    h.texture = SDL_CreateTexture(h.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 160, 144);
    h.deadline = SDL_GetPerformanceCounter();
    return true;
}

bool host_has_window(void)
{
    return h.window != nullptr;
}

void host_present(void)
{
    int w, hh;
    const uint32_t *img = compose_frame(&w, &hh, 1);
    SDL_UpdateTexture(h.texture, nullptr, img, w * 4);
    SDL_RenderClear(h.renderer);
    SDL_RenderCopy(h.renderer, h.texture, nullptr, nullptr);
    SDL_RenderPresent(h.renderer);
}

void host_poll_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT || (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)) {
            platform_shutdown();
            exit(0);
        }
    }
}

void host_read_controllers(void) {}

bool host_queue_audio(const int16_t *, size_t)
{
    return true;
}

void host_pace(void)
{
    if (opt.unthrottled)
        return;
    uint64_t f = SDL_GetPerformanceFrequency();
    h.deadline += (f * 70224) >> 22;
    uint64_t now = SDL_GetPerformanceCounter();
    if (now > h.deadline + f / 10) {
        h.deadline = now;
        return;
    }
    while (now < h.deadline) {
        uint64_t ms = (h.deadline - now) * 1000 / f;
        if (ms > 1)
            SDL_Delay((Uint32)(ms - 1));
        now = SDL_GetPerformanceCounter();
    }
}

void host_quit(void)
{
    if (h.window)
        SDL_Quit();
}
