// The pause menu: its panel in the launcher's style, keyboard, mouse and
// controllers as in the launcher, its key script, and the way back to the
// launcher.
#include "platform/pause_menu.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/launcher/ui.h"
#include "os/os.h"
#include "platform/host.h"
#include "platform/pads.h"
#include "platform/platform.h"
#include "runtime/native.h"
#include "state/state.h"

namespace {

// The panel in launcher pixels, drawn at a whole multiple of them.
constexpr int PANEL_W = 200;
constexpr int PANEL_H = 184;
constexpr int BUTTON_X = 40, BUTTON_Y = 32, BUTTON_W = 120, BUTTON_H = 17, BUTTON_STEP = 22;
constexpr Uint8 DIM_ALPHA = 150;

const char *const LABELS[PAUSE_ITEMS] = {"RESUME", "SAVE STATE", "LOAD STATE", "LAUNCHER", "QUIT"};

const char *const TITLE = "Quendrill Recomp";
const char *const PAUSED_TITLE = "Quendrill Recomp - Paused";

struct KeyName {
    const char *name;
    SDL_Keycode key;
};

const KeyName SCRIPT_KEYS[] = {
    {"up", SDLK_UP},       {"down", SDLK_DOWN}, {"left", SDLK_LEFT}, {"right", SDLK_RIGHT},
    {"enter", SDLK_RETURN}, {"esc", SDLK_ESCAPE},
};

struct Pause {
    bool open;
    int selection;
    uint8_t pad_last;  // controller byte of the previous frame
    int frame;         // menu frames of the whole run, for the script
    int token;         // next script token, -1 once used up
    SDL_Texture *texture;
    SDL_Renderer *texture_owner;
} pm;

// Where the panel goes in the output, and its scale: at most two thirds of
// the width and three quarters of the height, centred.
struct Placement {
    int x, y, k;
};

Placement place(SDL_Renderer *r)
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(r, &w, &h);
    int k = w * 2 / 3 / PANEL_W;
    if (h * 3 / 4 / PANEL_H < k)
        k = h * 3 / 4 / PANEL_H;
    if (k < 1)
        k = 1;
    return Placement{(w - PANEL_W * k) / 2, (h - PANEL_H * k) / 2, k};
}

bool is_state_row(int row)
{
    return row == PAUSE_SAVE_STATE || row == PAUSE_LOAD_STATE;
}

void step_slot(int dir)
{
    // Back by one is forward by eight of the nine slots.
    for (int i = 0; i < (dir > 0 ? 1 : 8); i++)
        state_select_next_slot();
}

void move(int dir)
{
    pm.selection = (pm.selection + PAUSE_ITEMS + dir) % PAUSE_ITEMS;
}

int key_down(const SDL_KeyboardEvent &k)
{
    // A held Escape or Return must not resume and then act in the game.
    const SDL_Keycode sym = k.keysym.sym;
    if (k.repeat && (sym == SDLK_ESCAPE || sym == SDLK_RETURN || sym == SDLK_SPACE || sym == SDLK_KP_ENTER))
        return -1;
    switch (sym) {
    case SDLK_ESCAPE:
        return PAUSE_RESUME;
    case SDLK_UP:
        move(-1);
        return -1;
    case SDLK_DOWN:
    case SDLK_TAB:
        move(+1);
        return -1;
    case SDLK_LEFT:
    case SDLK_RIGHT:
        if (is_state_row(pm.selection))
            step_slot(sym == SDLK_RIGHT ? +1 : -1);
        return -1;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        return pm.selection;
    case SDLK_F11:
        if (!k.repeat)
            window_toggle_fullscreen();
        return -1;
    default:
        return -1;
    }
}

// The pointer in panel pixels: SDL hands the events' coordinates over in the
// picture's logical units, too coarse for the panel, so the window position
// is read instead.
bool pointer(int *px, int *py)
{
    SDL_Renderer *r = window_renderer();
    SDL_Window *w = window_handle();
    if (!r || !w)
        return false;
    int mx = 0, my = 0, ww = 0, wh = 0, ow = 0, oh = 0;
    SDL_GetMouseState(&mx, &my);
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GetRendererOutputSize(r, &ow, &oh);
    if (ww <= 0 || wh <= 0)
        return false;
    const Placement p = place(r);
    *px = ((int)((int64_t)mx * ow / ww) - p.x) / p.k;
    *py = ((int)((int64_t)my * oh / wh) - p.y) / p.k;
    return true;
}

int button_under_pointer(void)
{
    int x = 0, y = 0;
    if (!pointer(&x, &y))
        return -1;
    const int i = ui_hit_find(x, y);
    return i < 0 ? -1 : ui_hit(i).row;
}

void draw_panel(void)
{
    ui_hit_reset();
    ui_fill(0, 0, PANEL_W, PANEL_H, UI_BUTTON);
    ui_fill(1, 1, PANEL_W - 2, PANEL_H - 2, UI_BG);
    ui_fill(1, 1, PANEL_W - 2, 24, UI_BAND);
    ui_text2x((PANEL_W - 2 * ui_text_width("PAUSED")) / 2, 6, "PAUSED");
    for (int i = 0; i < PAUSE_ITEMS; i++) {
        const int y = BUTTON_Y + BUTTON_STEP * i;
        const bool sel = pm.selection == i;
        ui_button(BUTTON_X, y, BUTTON_W, BUTTON_H, LABELS[i], sel, sel ? UI_ROW_SEL : UI_BUTTON);
        ui_hit_add(BUTTON_X, y, BUTTON_W, BUTTON_H, i, 0);
    }
    char slot[32];
    snprintf(slot, sizeof slot, "\x01 STATE SLOT %d \x02", state_slot());
    ui_text((PANEL_W - ui_text_width(slot)) / 2, 146, slot, is_state_row(pm.selection) ? UI_ACCENT : UI_DIM);
    const char *hints[] = {"ESC / B: RESUME", "F11 / SELECT: FULLSCREEN"};
    for (int i = 0; i < 2; i++)
        ui_text((PANEL_W - ui_text_width(hints[i])) / 2, 160 + 10 * i, hints[i], UI_DIM);
}

SDL_Texture *panel_texture(SDL_Renderer *r)
{
    if (pm.texture && pm.texture_owner == r)
        return pm.texture;
    if (pm.texture)
        SDL_DestroyTexture(pm.texture);
    pm.texture = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, PANEL_W, PANEL_H);
    pm.texture_owner = pm.texture ? r : nullptr;
    if (pm.texture)
        SDL_SetTextureScaleMode(pm.texture, SDL_ScaleModeNearest);
    return pm.texture;
}

// One token of QD_PAUSE_KEYS per frame from the menu's third frame; false
// once the script is used up (or not set).
bool script_step(void)
{
    const char *keys = getenv("QD_PAUSE_KEYS");
    if (!keys || pm.token < 0)
        return false;
    if (pm.frame++ < 2)
        return true;
    char buf[512];
    snprintf(buf, sizeof buf, "%s", keys);
    char *save = nullptr;
    int index = 0;
    for (char *tok = strtok_r(buf, ",", &save); tok; tok = strtok_r(nullptr, ",", &save), index++) {
        if (index != pm.token)
            continue;
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        for (const KeyName &k : SCRIPT_KEYS)
            if (strcmp(tok, k.name) == 0)
                e.key.keysym.sym = k.key;
        SDL_PushEvent(&e);
        pm.token++;
        return true;
    }
    pm.token = -1;
    return false;
}

int frame(void)
{
    const bool scripted = getenv("QD_PAUSE_KEYS") != nullptr;
    const bool running = script_step();
    int choice = -1;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED)
            pads_handle_event(&e);
        else if (e.type == SDL_QUIT)
            return PAUSE_QUIT;
        else if (choice < 0)
            choice = pause_menu_event(e);
    }
    const PadState pads = pads_read();
    const uint8_t pressed = (uint8_t)(pads.all & ~pm.pad_last);
    pm.pad_last = pads.all;
    if (choice < 0)
        choice = pause_menu_pad(pressed, pads.fullscreen != 0);
    present_show();
    if (choice < 0 && scripted && !running)
        return PAUSE_QUIT;
    SDL_Delay(16);
    return choice;
}

} // namespace

void pause_menu_open(void)
{
    pm.open = true;
    pm.selection = PAUSE_RESUME;
    // What is held as the menu opens is not a press in it.
    SDL_PumpEvents();
    pm.pad_last = pads_read().all;
    if (window_handle())
        SDL_SetWindowTitle(window_handle(), PAUSED_TITLE);
}

void pause_menu_close(void)
{
    pm.open = false;
    ui_hit_reset();
    if (window_handle())
        SDL_SetWindowTitle(window_handle(), TITLE);
}

bool pause_menu_is_open(void)
{
    return pm.open;
}

int pause_menu_selection(void)
{
    return pm.selection;
}

int pause_menu_event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        return PAUSE_QUIT;
    case SDL_KEYDOWN:
        return key_down(e.key);
    case SDL_MOUSEMOTION: {
        const int row = button_under_pointer();
        if (row >= 0)
            pm.selection = row;
        return -1;
    }
    case SDL_MOUSEBUTTONDOWN: {
        if (e.button.button != SDL_BUTTON_LEFT)
            return -1;
        const int row = button_under_pointer();
        if (row < 0)
            return -1;
        pm.selection = row;
        return row;
    }
    default:
        return -1;
    }
}

int pause_menu_pad(uint8_t pressed, bool guide)
{
    if (guide || (pressed & (UI_PAD_B | UI_PAD_START)))
        return PAUSE_RESUME;
    if (pressed & UI_PAD_UP)
        move(-1);
    if (pressed & UI_PAD_DOWN)
        move(+1);
    if ((pressed & (UI_PAD_LEFT | UI_PAD_RIGHT)) && is_state_row(pm.selection))
        step_slot(pressed & UI_PAD_RIGHT ? +1 : -1);
    if (pressed & 0x40) // Select
        window_toggle_fullscreen();
    if (pressed & UI_PAD_A)
        return pm.selection;
    return -1;
}

PauseChoice pause_menu_run(void)
{
    pause_menu_open();
    int choice = -1;
    while (choice < 0)
        choice = frame();
    if (choice != PAUSE_QUIT && choice != PAUSE_LAUNCHER)
        pause_menu_close();
    return (PauseChoice)choice;
}

void pause_menu_draw(SDL_Renderer *r)
{
    if (!pm.open)
        return;
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(r, 0, 0, 0, DIM_ALPHA);
    SDL_RenderFillRect(r, nullptr);
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_Texture *t = panel_texture(r);
    if (!t)
        return;
    draw_panel();
    SDL_UpdateTexture(t, nullptr, launcher_fb, UI_W * 4);
    const Placement p = place(r);
    const SDL_Rect dst = {p.x, p.y, PANEL_W * p.k, PANEL_H * p.k};
    SDL_RenderCopy(r, t, nullptr, &dst);
}

void pause_menu_forget(void)
{
    pm = {};
}

void pause_relaunch(void)
{
    // The arguments as the program got them, from the system: nothing of the
    // start-up has to keep them for this.
    std::vector<std::string> args;
    const bool read = os_program_args(&args);
    bool has_flag = false;
    for (size_t i = 1; i < args.size(); i++)
        has_flag = has_flag || args[i] == "--launcher";
    const bool ok = platform_shutdown();
    if (!read || args.empty()) {
        fprintf(stderr, "cannot start the launcher: the program's arguments cannot be read\n");
        exit(ok ? 0 : 1);
    }
    if (!has_flag)
        args.push_back("--launcher");
    // The recompiler's worker ends here, as it would at exit; nothing
    // returns into the game's code after this.
    native_discard();
    fflush(nullptr);
    const char *why = os_restart(args);
    fprintf(stderr, "cannot start the launcher: %s\n", why);
    exit(ok ? 0 : 1);
}
