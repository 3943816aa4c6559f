// Events, the keyboard's buttons and function keys, and the frame's
// button bytes and fast-forward state.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "cheats/cheats.h"
#include "gb.h"
#include "mods/audio_hook.h"
#include "platform/diag.h"
#include "platform/host.h"
#include "platform/pads.h"
#include "platform/platform.h"

namespace {

struct Input {
    uint8_t keys; // buttons held on the keyboard, gb.buttons layout
    bool tab;
    bool startup_unthrottled;
} in;

// QD_GAME_KEYS: key presses at given frames ("FRAME:KEY;..." with SDL key
// names), fed to the same handler as real key events, also when headless.
struct KeyPress {
    uint32_t frame;
    SDL_Keycode key;
};

struct KeyScript {
    bool read;
    KeyPress presses[64];
    int count;
} ks;

void key_script_read(void)
{
    ks.read = true;
    const char *s = getenv("QD_GAME_KEYS");
    while (s && *s && ks.count < 64) {
        char *end = nullptr;
        unsigned long frame = strtoul(s, &end, 10);
        if (end == s || *end != ':')
            break;
        s = end + 1;
        size_t n = strcspn(s, ";");
        char name[32];
        if (n >= sizeof name)
            break;
        memcpy(name, s, n);
        name[n] = '\0';
        SDL_Keycode key = SDL_GetKeyFromName(name);
        if (key != SDLK_UNKNOWN)
            ks.presses[ks.count++] = KeyPress{(uint32_t)frame, key};
        s += n;
        if (*s == ';')
            s++;
    }
}

struct HoldKey {
    SDL_Keycode key;
    uint8_t bit;
};

const HoldKey HOLD_KEYS[] = {
    {SDLK_RIGHT, 0x01},     {SDLK_LEFT, 0x02},   {SDLK_UP, 0x04}, {SDLK_DOWN, 0x08},
    {SDLK_x, 0x10},         {SDLK_k, 0x10},      {SDLK_z, 0x20},  {SDLK_j, 0x20},
    {SDLK_BACKSPACE, 0x40}, {SDLK_RSHIFT, 0x40}, {SDLK_RETURN, 0x80},
};

[[noreturn]] void quit(void)
{
    exit(platform_shutdown() ? 0 : 1);
}

void function_key(SDL_Keycode key)
{
    switch (key) {
    case SDLK_F8:
        cheats_toggle();
        break;
    case SDLK_F9:
        mods_toggle();
        break;
    case SDLK_F10:
        view_next();
        break;
    case SDLK_F11:
        window_toggle_fullscreen();
        break;
    default:
        break;
    }
}

void on_key(const SDL_KeyboardEvent &k)
{
    const bool down = k.type == SDL_KEYDOWN;
    for (const HoldKey &h : HOLD_KEYS)
        if (h.key == k.keysym.sym) {
            in.keys = down ? (uint8_t)(in.keys | h.bit) : (uint8_t)(in.keys & ~h.bit);
            return;
        }
    if (k.keysym.sym == SDLK_TAB)
        in.tab = down;
    else if (k.keysym.sym == SDLK_ESCAPE)
        quit();
    else if (down && !k.repeat)
        function_key(k.keysym.sym);
}

} // namespace

void input_key_script_frame(void)
{
    if (!ks.read)
        key_script_read();
    for (int i = 0; i < ks.count; i++) {
        if (ks.presses[i].frame != (uint32_t)gb.frame_count)
            continue;
        SDL_KeyboardEvent k{};
        k.keysym.sym = ks.presses[i].key;
        k.type = SDL_KEYDOWN;
        on_key(k);
        k.type = SDL_KEYUP;
        on_key(k);
    }
}

void input_start(void)
{
    in = {};
    in.startup_unthrottled = opt.unthrottled;
}

bool input_startup_unthrottled(void)
{
    return in.startup_unthrottled;
}

uint8_t input_keyboard_byte(void)
{
    return in.keys;
}

void host_poll_events(void)
{
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            quit();
        case SDL_WINDOWEVENT:
            // The key-up of a key held while focus moves away never arrives;
            // Tab too, or the game would stay in fast-forward.
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                in.keys = 0;
                in.tab = false;
            }
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            on_key(e.key);
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED:
            pads_handle_event(&e);
            break;
        default:
            break;
        }
    }
}

void host_read_controllers(void)
{
    const PadState pads = pads_read();
    // The keyboard plays for player 1 only.
    if (!random_input_active()) {
        gb.buttons[0] = pads_cancel_opposites((uint8_t)(in.keys | pads.players[0]));
        for (int i = 1; i < 4; i++)
            gb.buttons[i] = pads.players[i];
    }
    opt.unthrottled = in.startup_unthrottled || in.tab || pads.fast_forward;
    if (pads.view_cycle)
        view_next();
    if (pads.fullscreen)
        window_toggle_fullscreen();
}
