// The launcher window and the frame loop every launcher screen runs: events,
// controllers, the key script (QD_LAUNCHER_KEYS) and screenshots
// (QD_LAUNCHER_SHOT, QD_LAUNCHER_STAY).
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "frontend/launcher/ui.h"
#include "os/os.h"
#include "platform/host.h"
#include "platform/pads.h"

namespace {

struct Loop {
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *texture;
    int frame;            // every frame of every launcher screen
    int token = 0;        // next script token, -1 once used up
    char pending[64];     // text of the last "text:" token
    uint8_t pad_last;     // controller byte of the previous frame
    bool shot_taken;
} loop;

struct KeyName {
    const char *name;
    SDL_Keycode key;
};

const KeyName KEY_NAMES[] = {
    {"up", SDLK_UP},         {"down", SDLK_DOWN},          {"left", SDLK_LEFT},       {"right", SDLK_RIGHT},
    {"enter", SDLK_RETURN},  {"delete", SDLK_DELETE},      {"esc", SDLK_ESCAPE},      {"backspace", SDLK_BACKSPACE},
    {"pageup", SDLK_PAGEUP}, {"pagedown", SDLK_PAGEDOWN}, {"tab", SDLK_TAB},
};

// The launcher's one-shot keys: a held Escape must not close a sub-screen
// and then quit the launcher; arrows keep repeating. In an open text field
// (text input is on exactly then) a held Backspace deletes on and on, as
// anywhere else one types; outside one it leaves a screen or clears the BIOS.
bool repeat_ignored(SDL_Keycode k)
{
    if (k == SDLK_BACKSPACE)
        return !SDL_IsTextInputActive();
    return k == SDLK_ESCAPE || k == SDLK_RETURN || k == SDLK_SPACE || k == SDLK_KP_ENTER || k == SDLK_DELETE;
}

bool launcher_stay(void)
{
    return getenv("QD_LAUNCHER_STAY") != nullptr;
}

uint8_t pad_byte(void)
{
    return pads_read().all;
}

} // namespace

bool ui_open(void)
{
    // A launcher in a window nobody sees would wait forever.
    if (!window_real_display()) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    loop.window = SDL_CreateWindow("Quendrill Recomp - Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280,
                                   720, SDL_WINDOW_RESIZABLE);
    if (!loop.window) {
        fprintf(stderr, "SDL_CreateWindow: %s\n", SDL_GetError());
        return false;
    }
    window_set_icon(loop.window);
    loop.renderer = SDL_CreateRenderer(loop.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!loop.renderer)
        loop.renderer = SDL_CreateRenderer(loop.window, -1, 0);
    if (!loop.renderer) {
        fprintf(stderr, "SDL_CreateRenderer: %s\n", SDL_GetError());
        SDL_DestroyWindow(loop.window);
        loop.window = nullptr;
        return false;
    }
    SDL_RenderSetLogicalSize(loop.renderer, UI_W, UI_H);
    SDL_RenderSetIntegerScale(loop.renderer, SDL_TRUE);
    loop.texture =
        SDL_CreateTexture(loop.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, UI_W, UI_H);
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // SDL starts with text input on: a Space would land as text in a field
    // opened later. Fields start it while they are open.
    SDL_StopTextInput();
    return true;
}

void ui_close(void)
{
    if (loop.texture)
        SDL_DestroyTexture(loop.texture);
    if (loop.renderer)
        SDL_DestroyRenderer(loop.renderer);
    if (loop.window)
        SDL_DestroyWindow(loop.window);
    loop.texture = nullptr;
    loop.renderer = nullptr;
    loop.window = nullptr;
}

void ui_present(void)
{
    if (!loop.renderer)
        return;
    if (loop.texture)
        SDL_UpdateTexture(loop.texture, nullptr, launcher_fb, UI_W * 4);
    SDL_RenderClear(loop.renderer);
    if (loop.texture)
        SDL_RenderCopy(loop.renderer, loop.texture, nullptr, nullptr);
    SDL_RenderPresent(loop.renderer);
}

bool ui_frame_begin(void)
{
    return launcher_script_step(loop.frame++);
}

bool ui_poll(SDL_Event *e)
{
    while (SDL_PollEvent(e)) {
        if (e->type == SDL_CONTROLLERDEVICEADDED || e->type == SDL_CONTROLLERDEVICEREMOVED) {
            pads_handle_event(e);
            continue;
        }
        if (e->type == SDL_KEYDOWN && e->key.repeat && repeat_ignored(e->key.keysym.sym))
            continue;
        return true;
    }
    return false;
}

uint8_t ui_pad_pressed(void)
{
    uint8_t now = pad_byte();
    uint8_t pressed = (uint8_t)(now & ~loop.pad_last);
    loop.pad_last = now;
    return pressed;
}

void ui_pad_block(void)
{
    loop.pad_last = 0xFF;
}

void ui_pad_sync(void)
{
    SDL_PumpEvents();
    loop.pad_last = pad_byte();
}

bool ui_script_ended(bool running)
{
    return !running && getenv("QD_LAUNCHER_KEYS");
}

bool ui_main_script_end(bool running)
{
    if (!ui_script_ended(running))
        return false;
    if (!loop.shot_taken)
        launcher_screenshot();
    return !launcher_stay();
}

bool ui_subscreen_script_end(bool running)
{
    if (!ui_script_ended(running))
        return false;
    launcher_screenshot();
    // Closing here would make every sub-screen opened after the script
    // flash for one frame and return: under QD_LAUNCHER_STAY it stays.
    if (launcher_stay())
        return false;
    loop.shot_taken = true;
    return true;
}

void ui_frame_end(void)
{
    SDL_Delay(16);
}

void ui_subscreen_run(const UiSubscreen &s)
{
    ui_pad_block();
    while (!*s.done) {
        const bool running = ui_frame_begin();
        if (s.frame)
            s.frame();
        SDL_Event e;
        while (ui_poll(&e))
            if (!*s.done)
                s.event(e);
            else if (e.type == SDL_DROPFILE)
                SDL_free(e.drop.file);
        const uint8_t pressed = ui_pad_pressed();
        if (!*s.done)
            s.pad(pressed);
        s.clamp();
        s.draw();
        ui_present();
        if (!*s.done && ui_subscreen_script_end(running))
            *s.done = true;
        ui_frame_end();
    }
}

bool launcher_script_step(int frame)
{
    const char *keys = getenv("QD_LAUNCHER_KEYS");
    if (!keys)
        return false;
    if (frame < 2)
        return loop.token != -1;
    if (loop.token < 0)
        return false;
    char buf[512];
    snprintf(buf, sizeof buf, "%s", keys);
    int index = 0;
    char *save = nullptr;
    for (char *tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(nullptr, ",", &save), index++) {
        if (index != loop.token)
            continue;
        if (strncmp(tok, "text:", 5) == 0) {
            snprintf(loop.pending, sizeof loop.pending, "%s", tok + 5);
            for (char *p = loop.pending; *p; p++)
                if (*p == '_')
                    *p = ' ';
        } else {
            SDL_Event e = {};
            e.type = SDL_KEYDOWN;
            for (const KeyName &k : KEY_NAMES)
                if (strcmp(tok, k.name) == 0)
                    e.key.keysym.sym = k.key;
            SDL_PushEvent(&e);
        }
        loop.token++;
        return true;
    }
    loop.token = -1;
    return false;
}

const char *launcher_script_text(void)
{
    return loop.pending;
}

void launcher_script_text_clear(void)
{
    loop.pending[0] = '\0';
}

void launcher_screenshot(void)
{
    const char *path = getenv("QD_LAUNCHER_SHOT");
    if (!path)
        return;
    FILE *f = os_fopen(path, "wb");
    const bool ok = f && ppm_write(f, launcher_fb, UI_W, UI_H);
    if (!f || !file_close(f, ok))
        fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
}
