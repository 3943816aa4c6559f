// Events, the keyboard's buttons and function keys, and the frame's
// button bytes and fast-forward state.
#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "cheats/cheats.h"
#include "gb.h"
#include "mods/audio_hook.h"
#include "mods/packs.h"
#include "platform/diag.h"
#include "platform/host.h"
#include "platform/osd.h"
#include "platform/pads.h"
#include "platform/pause_menu.h"
#include "platform/platform.h"
#include "state/state.h"

namespace {

// The speed fast-forward reaches, measured over half a second at a time.
constexpr Uint64 SPEED_PERIOD_MS = 500;

struct Input {
    uint8_t keys; // buttons held on the keyboard, gb.buttons layout
    bool tab;
    bool rewind; // the key left of 1, wherever the layout puts its backquote
    bool startup_unthrottled;
    bool pause_request; // Escape or Guide in this frame
    uint8_t pad_mask[4]; // pad buttons held as the menu closed: not the game's until released
    bool fast;          // fast-forward held at the previous frame
    Uint64 speed_since_ms;
    uint32_t speed_since_frame;
} in;

// QD_GAME_KEYS: key presses at given frames ("FRAME:KEY;..." with SDL key
// names), fed to the same handler as real key events, also when headless.
// Each is pressed once: a loaded state or rewind brings a frame back.
struct KeyPress {
    uint32_t frame;
    SDL_Keycode key;
    bool done;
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
            ks.presses[ks.count++] = KeyPress{(uint32_t)frame, key, false};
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

const char *const VIEW_NAMES[VIEW_COUNT] = {"ORIGINAL", "16:9 FRAME", "WIDESCREEN (EXPERIMENTAL)"};

void next_view(void)
{
    view_next();
    osd_message("VIEW: %s", VIEW_NAMES[opt.view >= 0 && opt.view < VIEW_COUNT ? opt.view : 0]);
}

void toggle_cheats(void)
{
    const bool was = cheats_enabled();
    cheats_toggle();
    if (cheats_enabled() == was)
        osd_message("CHEATS: NONE IN THIS RUN");
    else
        osd_message("CHEATS %s", was ? "OFF" : "ON");
}

void toggle_mods(void)
{
    const bool was = mods_active();
    mods_toggle();
    // Nothing loaded: the switch moves, but nothing shows either way.
    if (mods_active() == was)
        osd_message("MODS: NONE IN THIS RUN");
    else
        osd_message("MODS %s", was ? "OFF" : "ON");
}

void function_key(SDL_Keycode key)
{
    switch (key) {
    case SDLK_F5:
        state_request_save();
        break;
    case SDLK_F6:
        state_select_next_slot();
        break;
    case SDLK_F7:
        state_request_load();
        break;
    case SDLK_F8:
        toggle_cheats();
        break;
    case SDLK_F9:
        toggle_mods();
        break;
    case SDLK_F10:
        next_view();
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
    if (k.keysym.scancode == SDL_SCANCODE_GRAVE)
        in.rewind = down;
    else if (k.keysym.sym == SDLK_TAB)
        in.tab = down;
    else if (k.keysym.sym == SDLK_ESCAPE && opt.headless)
        quit();
    else if (k.keysym.sym == SDLK_ESCAPE)
        in.pause_request = in.pause_request || (down && !k.repeat);
    else if (down && !k.repeat)
        function_key(k.keysym.sym);
}

// The menu's loop runs here, inside the frame: the game stands still, and
// so does its sound (what is queued plays on after it).
void pause_game(void)
{
    in.pause_request = false;
    // The key-ups of keys held now arrive in the menu.
    in.keys = 0;
    in.tab = false;
    const uint32_t audio = audio_out_device();
    if (audio)
        SDL_PauseAudioDevice(audio, 1);
    switch (pause_menu_run()) {
    case PAUSE_SAVE_STATE:
        state_request_save();
        break;
    case PAUSE_LOAD_STATE:
        state_request_load();
        break;
    case PAUSE_LAUNCHER:
        pause_relaunch();
    case PAUSE_QUIT:
        quit();
    default:
        break;
    }
    if (audio)
        SDL_PauseAudioDevice(audio, 0);
    pace_start();
}

void fast_forward_message(bool fast)
{
    const bool was = in.fast;
    in.fast = fast;
    if (!fast)
        return;
    const Uint64 now = SDL_GetTicks64();
    if (!was) {
        osd_message("FAST-FORWARD");
    } else if (now - in.speed_since_ms >= SPEED_PERIOD_MS) {
        const double frames = (double)(uint32_t)(gb.frame_count - in.speed_since_frame);
        const double real = (double)(now - in.speed_since_ms) / 1000.0 * CPU_HZ / CYCLES_PER_FRAME;
        osd_message("FAST-FORWARD %.1fX", frames / real);
    } else {
        return;
    }
    in.speed_since_ms = now;
    in.speed_since_frame = (uint32_t)gb.frame_count;
}

} // namespace

void input_key_script_frame(void)
{
    if (!ks.read)
        key_script_read();
    for (int i = 0; i < ks.count; i++) {
        if (ks.presses[i].done || ks.presses[i].frame != (uint32_t)gb.frame_count)
            continue;
        ks.presses[i].done = true;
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
    // Remembered separately because host_read_controllers overwrites opt.unthrottled each frame.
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
                in.rewind = false;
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
    PadState pads = pads_read();
    if (pads.fullscreen)
        in.pause_request = true; // Guide opens the menu; F11 and the menu switch fullscreen
    if (in.pause_request) {
        pause_game();
        pads = pads_read(); // what is held as the game goes on
        pads.view_cycle = 0;
        // The A that chose RESUME must not jump in the game.
        for (int i = 0; i < 4; i++)
            in.pad_mask[i] = pads.players[i];
    }
    for (int i = 0; i < 4; i++) {
        in.pad_mask[i] &= pads.players[i];
        pads.players[i] &= (uint8_t)~in.pad_mask[i];
    }
    // The keyboard plays for player 1 only.
    if (!random_input_active()) {
        gb.buttons[0] = pads_cancel_opposites((uint8_t)(in.keys | pads.players[0]));
        for (int i = 1; i < 4; i++)
            gb.buttons[i] = pads.players[i];
    }
    opt.unthrottled = in.startup_unthrottled || in.tab || pads.fast_forward;
    fast_forward_message(!in.startup_unthrottled && (in.tab || pads.fast_forward));
    if (pads.view_cycle)
        next_view();
}

bool platform_rewind_held(void)
{
    return in.rewind || pads_left_trigger();
}
