// The launcher's main screen: four file rows, eight option rows, PLAY and
// QUIT, driven by keyboard, mouse, controller and file drops.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "cheats/stage.h"
#include "frontend/launcher/file_picker.h"
#include "frontend/launcher/launcher_files.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/launcher/ui.h"
#include "gb.h"

namespace {

// Draws the main screen and turns input into changed settings, opened sub-screens or a decision to
// end. In each frame launcher_main_loop passes events and then the controller to handlers that
// return 0 to stay, 1 to play and -1 to quit, and redraws afterwards. Drawing also registers the
// clickable areas, so the mouse handlers work on what was last drawn. The option rows come from a
// table whose entries point into launcher_settings, so a step changes the setting itself.
// launcher_main_start has to run before the loop, as it completes that table and sets the first
// selection.
struct OptionRow {
    const char *name;
    int *value;
    // Values run from 0 to count - 1, and stepping wraps within that range.
    int count;
    // Nine is what WINDOW SCALE needs: AUTO and 1X to 8X.
    const char *labels[9];
    const char *help;
    // When set, it supplies the label and the labels array is not read.
    const char *(*label_fn)(int v);
};

const char *stage_label(int v)
{
    // The text stays valid until the next call, which overwrites it; callers use one label at a
    // time.
    static char buf[48];
    stage_name(v, buf, sizeof buf);
    if (v == 0)
        strncat(buf, " (NORMAL)", sizeof buf - strlen(buf) - 1);
    return buf;
}

// A reference, so the addresses taken in the table below are those of the live settings.
LauncherSettings &S = launcher_settings;

// The order must match the rows from ROW_HARDWARE to ROW_STAGE, since option() finds an entry by
// its distance from the first. The table is not const because launcher_main_start fills in the
// stage count.
OptionRow OPTIONS[8] = {
    {"HARDWARE", &S.hardware, 2, {"SUPER GAME BOY", "GAME BOY"},
     "SGB: COLOURS, BORDER, SNES SOUND, 4-PLAYER BATTLE. GAME BOY: ORIGINAL 4 SHADES.", nullptr},
    {"DISPLAY VIEW", &S.view, 3, {"ORIGINAL", "16:9 FRAME", "WIDESCREEN (EXPERIMENTAL)"},
     "16:9 FRAME KEEPS THE IMAGE EXACT. WIDESCREEN (EXPERIMENTAL) SHOWS THE WHOLE ARENA WIDTH DURING MATCHES.",
     nullptr},
    {"WINDOW SCALE", &S.scale, 9, {"AUTO", "1X", "2X", "3X", "4X", "5X", "6X", "7X", "8X"},
     "INTEGER SCALING ONLY - PIXELS ARE NEVER STRETCHED.", nullptr},
    {"FULLSCREEN", &S.fullscreen, 2, {"OFF", "ON"}, "F11 TOGGLES IN GAME, AND SO DOES THE PAUSE MENU (ESC / GUIDE BUTTON).", nullptr},
    {"CONTROLLER A/B", &S.swap_ab, 2, {"XBOX STYLE (A = A)", "NINTENDO STYLE (B = A)"},
     "WHICH FACE BUTTONS ACT AS THE GAME BOY'S A AND B.", nullptr},
    {"CPU CORE", &S.interpreter, 2, {"RECOMPILED (NATIVE)", "INTERPRETER (REFERENCE)"},
     "THE INTERPRETER IS THE SLOWER REFERENCE IMPLEMENTATION, FOR TESTING.", nullptr},
    {"SPEED", &S.uncapped, 2, {"NORMAL", "UNCAPPED"},
     "UNCAPPED RUNS AS FAST AS POSSIBLE WITHOUT SOUND. TAB / RB FAST-FORWARDS IN GAME.", nullptr},
    {"START STAGE", &S.stage, 1, {},
     "NORMAL GAMES START AT THIS ROUND. PASSWORDS STILL WORK. PAGE UP / DOWN: A WORLD AT A TIME.", stage_label},
};

bool is_option(int row)
{
    return row >= ROW_HARDWARE && row <= ROW_STAGE;
}

OptionRow &option(int row)
{
    // Has no range check of its own; callers pass a known option row or ask is_option first.
    return OPTIONS[row - ROW_HARDWARE];
}

void step_option(int row, int dir)
{
    // Lets the controller and clicks pass whatever row is selected; a file row or button is simply
    // ignored.
    if (!is_option(row))
        return;
    // Wraps both ways. With 9 scales, 8 steps up to 9 % 9 = 0, and 0 steps down to (0 + 8) % 9 =
    // 8; adding count - 1 avoids the negative remainder that 0 - 1 would give.
    OptionRow &o = option(row);
    *o.value = dir > 0 ? (*o.value + 1) % o.count : (*o.value + o.count - 1) % o.count;
}

const char *label_of(const OptionRow &o)
{
    int v = *o.value;
    // The value indexes the labels unchecked, so it has to lie within the row's count.
    return o.label_fn ? o.label_fn(v) : o.labels[v];
}

// "A, B, C" of up to 64 names, each cut to 60 characters.
void join_names(char *buf, size_t size, const char *const *names, int count)
{
    // snprintf returns the length it wanted to write, so used can pass size once the text is cut.
    // The loop condition then stops before size - used could wrap around: with size 10 and a
    // 20-character name, used becomes 20 and no further name is tried.
    size_t used = 0;
    buf[0] = '\0';
    for (int i = 0; i < count && used + 1 < size; i++)
        used += (size_t)snprintf(buf + used, size - used, "%s%.60s", i ? ", " : "", names[i]);
}

void file_row(int r, const char *label, const char *badge, uint32_t badge_colour, const char *value,
              uint32_t value_colour)
{
    // The four rows start at y 62, 88, 114 and 140; the last ends at 162, above the requirement
    // line at 167.
    const int y = 62 + 26 * r;
    const bool sel = launcher.selection == r;
    if (sel)
        ui_row_highlight(y, 22);
    ui_hit_add(8, y, 624, 22, r, HIT_ROW);
    ui_text(16, y + 7, label, UI_TEXT);
    ui_badge(100, y + 7, badge, badge_colour);
    ui_user_text(172, y + 7, value, value_colour);
}

void row_button(int r, int x, int w, const char *label, bool white_when_selected, int kind)
{
    // Uses the same row spacing as file_row, moved down 3 to centre a 15-high button in a 22-high
    // row. Call it after file_row, whose highlight would otherwise be painted over the button.
    const int y = 62 + 26 * r + 3;
    ui_button(x, y, w, 15, label, white_when_selected && launcher.selection == r, UI_BUTTON);
    ui_hit_add(x, y, w, 15, r, kind);
}

void draw_rom_row(void)
{
    const int st = launcher_rom_status();
    const char *badge = st == FILE_OK      ? "OK"
                        : st == FILE_OTHER ? "OTHER GAME"
                        : st == FILE_WRONG ? "WRONG ROM"
                                           : "MISSING";
    const uint32_t colour = st == FILE_OK ? UI_OK : st == FILE_OTHER ? UI_ACCENT : UI_ERROR;
    // A path with a bad status is still shown, so the user can see which file was refused.
    if (S.rom[0])
        file_row(ROW_ROM, "GAME ROM", badge, colour, ui_fit(S.rom, 58), UI_TEXT);
    else
        file_row(ROW_ROM, "GAME ROM", badge, colour, "(NONE - BROWSE OR DROP A FILE HERE)", UI_DIM);
    row_button(ROW_ROM, 548, 80, "BROWSE...", true, HIT_OPEN);
}

void draw_bios_row(void)
{
    const int st = launcher_bios_status();
    const char *badge;
    uint32_t colour;
    // Game Boy mode outranks the file's status, because launcher_hand_over passes no BIOS without
    // SGB. The stored path stays and is still displayed.
    if (S.hardware == 1) {
        badge = "NOT USED";
        colour = UI_DIM;
    } else if (st == FILE_OK) {
        badge = "OK";
        colour = UI_OK;
    } else if (st == FILE_WRONG) {
        badge = "INVALID";
        colour = UI_ERROR;
    } else {
        badge = "NOT SET";
        colour = UI_ACCENT;
    }
    // Cut to 47 rather than the 58 of the other rows, because the CLEAR button begins at x 470,
    // ahead of BROWSE at 548.
    if (S.bios[0])
        file_row(ROW_BIOS, "SGB BIOS", badge, colour, ui_fit(S.bios, 47), UI_TEXT);
    else
        file_row(ROW_BIOS, "SGB BIOS", badge, colour, "(NONE - BROWSE OR DROP A FILE HERE)", UI_DIM);
    row_button(ROW_BIOS, 470, 70, "CLEAR", false, HIT_CLEAR);
    row_button(ROW_BIOS, 548, 80, "BROWSE...", true, HIT_OPEN);
}

void draw_mods_row(void)
{
    // Sixteen names of 60 characters, each with a two-character separator, take at most 992 of
    // these 1024 bytes.
    char badge[16], names[16 * 64];
    if (S.mod_count == 0) {
        file_row(ROW_MODS, "MOD PACKS", "NONE", UI_DIM, "(HD GRAPHICS / AUDIO PACKS - SEE MODDING.MD)", UI_DIM);
    } else {
        const char *list[LAUNCHER_MAX_MODS];
        for (int i = 0; i < S.mod_count; i++)
            list[i] = S.mods[i];
        join_names(names, sizeof names, list, S.mod_count);
        snprintf(badge, sizeof badge, "%d ON", S.mod_count);
        file_row(ROW_MODS, "MOD PACKS", badge, UI_OK, ui_fit(names, 58), UI_TEXT);
    }
    row_button(ROW_MODS, 548, 80, "MANAGE...", true, HIT_OPEN);
}

void draw_cheats_row(void)
{
    const char *list[LAUNCHER_MAX_CHEATS];
    int on = 0;
    // Collects the names of enabled cheats alone, so on serves both as the badge's number and as
    // the length of the list.
    for (int i = 0; i < launcher.cheat_count; i++)
        if (launcher.cheats[i].on)
            list[on++] = launcher.cheats[i].name;
    if (on == 0) {
        file_row(ROW_CHEATS, "CHEATS", "OFF", UI_DIM, "(GAMESHARK / GAME GENIE CODES)", UI_DIM);
    } else {
        char badge[16], names[LAUNCHER_MAX_CHEATS * 64];
        join_names(names, sizeof names, list, on);
        snprintf(badge, sizeof badge, "%d ON", on);
        file_row(ROW_CHEATS, "CHEATS", badge, UI_ACCENT, ui_fit(names, 58), UI_TEXT);
    }
    row_button(ROW_CHEATS, 548, 80, "MANAGE...", true, HIT_OPEN);
}

void draw_requirement(void)
{
    // The first matching case wins: problems with the ROM come before the BIOS hint, and the hint
    // appears only when Super Game Boy hardware is selected.
    const int st = launcher_rom_status();
    char text[160];
    uint32_t colour = UI_DIM;
    if (st == FILE_OTHER && !rom_build_has_crc()) {
        snprintf(text, sizeof text, "BUILT WITHOUT A ROM: GAMES RUN WITHOUT QUENDRILL'S WIDE VIEW, STAGE AND CHEATS");
        colour = UI_ACCENT;
    } else if (st == FILE_OTHER) {
        snprintf(text, sizeof text, "OTHER GAME: IT RUNS WITHOUT QUENDRILL'S WIDE VIEW, START STAGE AND CHEATS");
        colour = UI_ACCENT;
    } else if (st == FILE_WRONG) {
        snprintf(text, sizeof text, "NOT A GAME BOY ROM: THE HEADER CHECKSUM IS WRONG OR THE FILE IS TOO SMALL");
        colour = UI_ERROR;
    } else if (st == FILE_MISSING) {
        snprintf(text, sizeof text, "REQUIRED: QUENDRILL TINDERMARK! (USA, EUROPE) (SGB ENHANCED).GB");
        colour = UI_ERROR;
    } else if (S.hardware == 0 && launcher_bios_status() != FILE_OK) {
        snprintf(text, sizeof text, "OPTIONAL: A SUPER GAME BOY BIOS (.SFC) ADDS THE SGB'S SNES SOUND EFFECTS");
    } else {
        snprintf(text, sizeof text, "ALL FILES READY");
    }
    ui_text(16, 167, text, colour);
}

void draw_options(void)
{
    ui_text(16, 180, "OPTIONS", UI_DIM);
    for (int i = 0; i < 8; i++) {
        // Eight rows of 12 from y 189 end at 285, which leaves room for the help line at 298.
        const int row = ROW_HARDWARE + i, y = 189 + 12 * i;
        const bool sel = launcher.selection == row;
        const OptionRow &o = OPTIONS[i];
        if (sel)
            ui_row_highlight(y, 12);
        ui_hit_add(8, y, 624, 12, row, HIT_ROW);
        ui_text(16, y + 3, o.name, UI_TEXT);
        ui_text(236, y + 3, "\x01", sel ? UI_ACCENT : UI_DIM);
        ui_text(460, y + 3, "\x02", sel ? UI_ACCENT : UI_DIM);
        const char *label = label_of(o);
        // Centred on x 350 by its measured width: a label 100 wide starts at 300.
        ui_text(350 - ui_text_width(label) / 2, y + 3, label, sel ? UI_ACCENT : UI_TEXT);
        // The left arrow steps back; the wider area from 260 to 480, with the label and the right
        // arrow, steps forward.
        ui_hit_add(230, y, 30, 12, row, HIT_PREV);
        ui_hit_add(260, y, 220, 12, row, HIT_NEXT);
    }
    if (is_option(launcher.selection))
        ui_text(16, 298, option(launcher.selection).help, UI_DIM);
}

void draw_buttons(void)
{
    const int st = launcher_rom_status();
    // Must agree with launcher_try_play, which starts the game for the same two statuses.
    const bool ready = st == FILE_OK || st == FILE_OTHER;
    ui_button(196, 308, 120, 19, ready ? "PLAY" : "PLAY (NEED ROM)", launcher.selection == ROW_PLAY,
              ready ? UI_PLAY : UI_BUTTON);
    ui_hit_add(196, 308, 120, 19, ROW_PLAY, HIT_PLAY);
    ui_button(332, 308, 112, 19, "QUIT", launcher.selection == ROW_QUIT, UI_BUTTON);
    ui_hit_add(332, 308, 112, 19, ROW_QUIT, HIT_QUIT);
}

void draw_status(void)
{
    ui_fill(0, 330, 640, 30, UI_BAND);
    const char *status = launcher_status_text();
    // the status may name a file, a pack or a cheat
    ui_user_text(16, 335, status[0] ? status : "READY", launcher_status_colour());
    ui_text(16, 347,
            "\x03\x04 SELECT   \x01\x02 CHANGE   ENTER / A: OK   START: PLAY   ESC: QUIT   DROP FILES ONTO THIS WINDOW",
            UI_DIM);
}

void world_step(int dir)
{
    // Page keys act on the stage row alone; stage_step works out the new stage.
    if (launcher.selection == ROW_STAGE)
        S.stage = stage_step(S.stage, dir);
}

// A key press on the main screen; the result as launcher_activate's.
int key(SDL_Keycode k)
{
    // A reference to the shared selection, so assigning to it moves the highlight in the next
    // drawing.
    int &sel = launcher.selection;
    switch (k) {
    case SDLK_ESCAPE:
        return -1;
    case SDLK_DOWN:
    case SDLK_TAB:
        sel = (sel + 1) % ROW_COUNT;
        return 0;
    case SDLK_UP:
        // Adding ROW_COUNT - 1 steps back without going negative, so the first row leads to the
        // last.
        sel = (sel + ROW_COUNT - 1) % ROW_COUNT;
        return 0;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        return launcher_activate();
    case SDLK_RIGHT:
        // PLAY and QUIT sit side by side, so Left and Right move between them; on option rows the
        // same keys change the value.
        if (is_option(sel))
            step_option(sel, +1);
        else if (sel == ROW_PLAY)
            sel = ROW_QUIT;
        return 0;
    case SDLK_LEFT:
        if (is_option(sel))
            step_option(sel, -1);
        else if (sel == ROW_QUIT)
            sel = ROW_PLAY;
        return 0;
    case SDLK_PAGEDOWN:
        world_step(+1);
        return 0;
    case SDLK_PAGEUP:
        world_step(-1);
        return 0;
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
        // The BIOS is optional and can be cleared by key; on other rows the key does nothing.
        if (sel == ROW_BIOS)
            launcher_clear_bios();
        return 0;
    default:
        return 0;
    }
}

int mouse_down(const SDL_MouseButtonEvent &b)
{
    int i = ui_hit_find(b.x, b.y);
    if (i < 0)
        return 0;
    const UiHit &h = ui_hit(i);
    int kind = h.kind;
    // A right click on the value area steps back instead of forward.
    if (b.button == SDL_BUTTON_RIGHT && kind == HIT_NEXT)
        kind = HIT_PREV;
    // A click on the body of a row. The ROM and BIOS rows are just selected, so a stray click
    // opens no dialog; option rows step forward. The mod and cheat rows also become HIT_NEXT, but
    // step_option ignores them, which leaves only the selection changed.
    if (kind == HIT_ROW) {
        if (h.row == ROW_ROM || h.row == ROW_BIOS) {
            launcher.selection = h.row;
            return 0;
        }
        kind = HIT_NEXT;
    }
    return launcher_click(h.row, kind);
}

void mouse_motion(int x, int y)
{
    // Hovering selects by row areas alone. PLAY and QUIT register none, so passing over them
    // leaves the selection where it was.
    for (int i = 0; i < ui_hit_count(); i++) {
        const UiHit &h = ui_hit(i);
        if (h.kind == HIT_ROW && x >= h.x && x < h.x + h.w && y >= h.y && y < h.y + h.h)
            launcher.selection = h.row;
    }
}

int event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        return -1;
    case SDL_KEYDOWN:
        return key(e.key.keysym.sym);
    case SDL_MOUSEMOTION:
        mouse_motion(e.motion.x, e.motion.y);
        return 0;
    case SDL_MOUSEBUTTONDOWN:
        return mouse_down(e.button);
    case SDL_MOUSEWHEEL:
        if (is_option(launcher.selection))
            step_option(launcher.selection, e.wheel.y > 0 ? -1 : +1);
        return 0;
    case SDL_DROPFILE:
        launcher_accept_file(e.drop.file, ACCEPT_DROP);
        // SDL leaves the dropped name to the receiver; launcher_accept_file copies what it keeps,
        // so freeing it afterwards is correct.
        SDL_free(e.drop.file);
        return 0;
    default:
        return 0;
    }
}

int pad(uint8_t pressed)
{
    // Buttons pressed in the same frame act in this order, each on the selection the earlier ones
    // left: Down with A activates the row below.
    int &sel = launcher.selection;
    int result = 0;
    if (pressed & UI_PAD_UP)
        sel = (sel + ROW_COUNT - 1) % ROW_COUNT;
    if (pressed & UI_PAD_DOWN)
        sel = (sel + 1) % ROW_COUNT;
    if (pressed & UI_PAD_LEFT)
        step_option(sel, -1);
    if (pressed & UI_PAD_RIGHT)
        step_option(sel, +1);
    if (pressed & UI_PAD_A)
        result = launcher_activate();
    // Tested last, so Start replaces the result of A and tries to play from whichever row is
    // selected.
    if (pressed & UI_PAD_START) {
        sel = ROW_PLAY;
        result = launcher_try_play();
    }
    return result;
}

// What start-up would report only on standard error, where a launcher user
// never looks: an enabled cheat that does not decode (the codes before the
// failure still take effect) or an enabled pack whose folder has gone (it is
// skipped). The game starts anyway; the status line says why it may differ.
void warn_before_start(void)
{
    char msg[160];
    const char *codes[LAUNCHER_MAX_CHEATS];
    // Filled in step with the cheat list: codes[i] is the text to check for cheats[i].
    cheats_whole_codes(launcher.cheats, launcher.cheat_count, codes);
    for (int i = 0; i < launcher.cheat_count; i++) {
        const CheatEntry &c = launcher.cheats[i];
        if (c.on && !cheat_validate(codes[i], msg, sizeof msg)) {
            launcher_set_status(UI_ERROR, "CHEAT \"%.30s\": %s", c.name, msg);
            // Makes launcher_run hold the message on screen before the game starts. Only the first
            // problem found is reported, with cheats checked before mod packs.
            launcher.start_warning = true;
            return;
        }
    }
    for (int i = 0; i < S.mod_count; i++) {
        // The name is checked first, and a name that fails is not looked up at all.
        if (!mods_pack_name_ok(S.mods[i]) || !mods_find_pack(launcher.mods_dir, S.mods[i])) {
            launcher_set_status(UI_ERROR, "MOD PACK \"%.40s\" IS NOT IN THE MODS FOLDER - STARTING WITHOUT IT",
                                S.mods[i]);
            launcher.start_warning = true;
            return;
        }
    }
}

} // namespace

void launcher_main_start(void)
{
    // With the table's count of 1, a step would always give 0, as any value % 1 does; the real
    // count has to be set before input is handled.
    option(ROW_STAGE).count = STAGE_COUNT;
    launcher.selection = ROW_PLAY;
    if (launcher_rom_status() == FILE_OK) {
        launcher_set_status(UI_OK, "ROM FOUND AND VERIFIED - PRESS PLAY");
    } else if (launcher_rom_status() == FILE_OTHER) {
        launcher_set_status(UI_ACCENT, "OTHER GAME - PRESS PLAY TO RUN IT WITHOUT QUENDRILL'S OWN FEATURES");
    } else {
        launcher_set_status(UI_ACCENT, "SELECT THE GAME ROM WITH BROWSE, OR DROP IT ONTO THIS WINDOW");
        // Without a usable ROM the selection starts where Enter opens the file picker, not on
        // PLAY.
        launcher.selection = ROW_ROM;
    }
}

void launcher_draw_main(void)
{
    // The areas are registered anew with each drawing, so the previous set is dropped first. The
    // fills come next, as they would cover anything drawn before them.
    ui_hit_reset();
    ui_fill(0, 0, UI_W, UI_H, UI_BG);
    ui_fill(0, 0, 640, 45, UI_BAND);
    ui_title(16, 9, "QUENDRILL RECOMP");
    ui_text(351, 12, "FOR QUENDRILL TINDERMARK! (1994)", UI_TEXT);
    ui_text(351, 24, "UNOFFICIAL - NOT AFFILIATED WITH NINTENDO", UI_DIM);
    ui_text(16, 54, "FILES", UI_DIM);
    draw_rom_row();
    draw_bios_row();
    draw_mods_row();
    draw_cheats_row();
    draw_requirement();
    draw_options();
    draw_buttons();
    draw_status();
}

void launcher_open(int row)
{
    if (row == ROW_ROM || row == ROW_BIOS)
        file_pick_for(row == ROW_ROM ? PICK_ROM : PICK_BIOS);
    else if (row == ROW_MODS)
        launcher_mods_screen(launcher.mods_dir);
    else if (row == ROW_CHEATS)
        launcher_cheats_screen();
    // More events may be handled before the main screen is drawn again; with the list emptied, a
    // click in between finds no area left over from a sub-screen.
    ui_hit_reset();
    ui_pad_sync();
}

int launcher_click(int row, int kind)
{
    // The click moves the selection too, so keyboard and controller carry on from the clicked row.
    launcher.selection = row;
    switch (kind) {
    case HIT_OPEN:
        launcher_open(row);
        return 0;
    case HIT_CLEAR:
        launcher_clear_bios();
        return 0;
    case HIT_PREV:
        step_option(row, -1);
        return 0;
    case HIT_NEXT:
        step_option(row, +1);
        return 0;
    case HIT_PLAY:
        return launcher_try_play();
    case HIT_QUIT:
        return -1;
    default:
        return 0;
    }
}

int launcher_activate(void)
{
    const int row = launcher.selection;
    // Relies on the file rows being numbered before all others, with ROW_CHEATS the last of them.
    if (row <= ROW_CHEATS) {
        launcher_open(row);
        return 0;
    }
    if (is_option(row)) {
        step_option(row, +1);
        return 0;
    }
    // Past the file and option rows only the two buttons are left, so anything but PLAY means
    // quit.
    return row == ROW_PLAY ? launcher_try_play() : -1;
}

int launcher_try_play(void)
{
    const int st = launcher_rom_status();
    if (st == FILE_OK || st == FILE_OTHER) {
        // May set a warning but never prevents the start; the result is 1 either way.
        warn_before_start();
        return 1;
    }
    launcher_set_status(UI_ERROR, st == FILE_WRONG ? "THAT FILE IS NOT A GAME BOY ROM"
                                                   : "PLEASE SELECT THE QUENDRILL ROM FIRST");
    // Moves to the ROM row, so that the next Enter or A opens the picker.
    launcher.selection = ROW_ROM;
    return 0;
}

int launcher_main_loop(void)
{
    for (;;) {
        const bool running = ui_frame_begin();
        int result = 0;
        SDL_Event e;
        // Once a result is known the queue is still emptied, but the remaining events no longer
        // act. Dropped file names must be freed even then.
        while (ui_poll(&e))
            if (result == 0)
                result = event(e);
            else if (e.type == SDL_DROPFILE)
                SDL_free(e.drop.file);
        // The controller is skipped when an event has already decided, so it cannot replace a play
        // or quit.
        if (result == 0)
            result = pad(ui_pad_pressed());
        // Drawn even in the last frame, so a status set by the deciding input reaches the screen.
        launcher_draw_main();
        ui_present();
        // The end of a key script quits only if the user's input has not already decided the
        // frame.
        if (result == 0 && ui_main_script_end(running))
            result = -1;
        // Runs before the return, so each ui_frame_begin is matched in the last frame as well.
        ui_frame_end();
        if (result != 0)
            return result;
    }
}
