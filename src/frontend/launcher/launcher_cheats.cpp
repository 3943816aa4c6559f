// The cheats screen: the launcher's cheat list, switched on and off, removed,
// and added through a code entry followed by a name entry.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/ui.h"

namespace {

// Edits launcher.cheats in place and writes the list to its file once, on leaving.
// ui_subscreen_run drives the screen through the callbacks passed at the end, and c.leave asks it
// to stop. Keys, mouse, pad and drawing share one row numbering: the cheats from 0, then the ADD
// CODE row at count(), then DONE at count() + 1. c.mode decides who gets an event: adding a cheat
// goes from MODE_LIST to MODE_CODE, through confirm to MODE_NAME, and back to the list.
constexpr int VISIBLE = 10;
enum { MODE_LIST = 0, MODE_CODE = 1, MODE_NAME = 2 };

struct CheatsScreen {
    int mode;
    char input[192];
    // Holds the validated code while input is reused for typing the name.
    char accepted[192];
    char error[160];
    int selection, first;
    bool leave;
    bool changed;
} c;

int count(void)
{
    return launcher.cheat_count;
}

size_t capacity(void)
{
    // A code may fill the whole input buffer; a name is held to 64 because confirm stores at most
    // 63 characters of it.
    return c.mode == MODE_CODE ? 192 : 64;
}

void stop_typing(void)
{
    // SDL text input and the typing modes start and end together, so each way back to the list
    // goes through here.
    SDL_StopTextInput();
    c.mode = MODE_LIST;
}

void activate(int line)
{
    // Keys, wheel and pad move the selection without a limit, so it is bounded before use. With 3
    // cheats the rows are 0 to 4, and a selection of 5 acts as DONE.
    line = std::clamp(line, 0, count() + 1);
    c.selection = line;
    if (line < count()) {
        launcher.cheats[line].on = !launcher.cheats[line].on;
        c.changed = true;
    } else if (line == count()) {
        c.error[0] = '\0';
        c.input[0] = '\0';
        SDL_StartTextInput();
        c.mode = MODE_CODE;
    } else {
        c.leave = true;
    }
}

void remove_entry(int line)
{
    // Delete pressed on the ADD CODE or DONE row removes nothing.
    if (line < 0 || line >= count())
        return;
    // Closes the gap by moving later entries down one: removing 1 of 4 copies entries 2 and 3 to 1
    // and 2. The selection keeps its number and so lands on the following row.
    std::copy(launcher.cheats + line + 1, launcher.cheats + count(), launcher.cheats + line);
    launcher.cheat_count--;
    c.changed = true;
}

void confirm(void)
{
    if (c.mode == MODE_CODE) {
        // A rejected code stays in the field with its error, ready to be corrected; an accepted
        // one is set aside and the field emptied for the name.
        if (cheat_validate(c.input, c.error, sizeof c.error)) {
            snprintf(c.accepted, sizeof c.accepted, "%s", c.input);
            c.input[0] = '\0';
            c.error[0] = '\0';
            c.mode = MODE_NAME;
        }
        return;
    }
    // Must come before the count is raised, or a full list would be written past its end.
    if (count() >= LAUNCHER_MAX_CHEATS)
        return;
    CheatEntry &e = launcher.cheats[launcher.cheat_count++];
    e = {};
    e.on = 1;
    snprintf(e.codes, sizeof e.codes, "%s", c.accepted);
    // An empty name falls back to the code itself, so a row is never left without a label.
    snprintf(e.name, sizeof e.name, "%.63s", c.input[0] ? c.input : c.accepted);
    c.selection = count() - 1;
    c.changed = true;
    stop_typing();
}

void list_event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        c.leave = true;
        break;
    case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
        // Backspace leaves the screen here, but deletes a character while typing.
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE:
            c.leave = true;
            break;
        case SDLK_UP:
            c.selection--;
            break;
        case SDLK_DOWN:
            c.selection++;
            break;
        case SDLK_RETURN:
        case SDLK_SPACE:
        case SDLK_KP_ENTER:
            activate(c.selection);
            break;
        case SDLK_DELETE:
            remove_entry(c.selection);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            int i = ui_hit_find(e.button.x, e.button.y);
            if (i >= 0) {
                // The areas carry row numbers, so a click on ADD CODE or DONE goes through
                // activate just like a click on a cheat.
                c.selection = ui_hit(i).row;
                activate(c.selection);
            }
        }
        break;
    case SDL_MOUSEWHEEL:
        c.selection -= e.wheel.y;
        break;
    default:
        break;
    }
}

void typing_event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        c.leave = true;
        break;
    case SDL_TEXTINPUT:
        text_entry_append(c.mode == MODE_CODE ? ENTRY_CODE : ENTRY_NAME, c.input, capacity(), e.text.text);
        break;
    case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
        case SDLK_BACKSPACE:
            // An empty field is left alone, as n - 1 would wrap around to a huge index.
            if (size_t n = strlen(c.input))
                c.input[n - 1] = '\0';
            break;
        case SDLK_ESCAPE:
            c.error[0] = '\0';
            stop_typing();
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            confirm();
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
}

void pad(uint8_t pressed)
{
    if (pressed & UI_PAD_UP)
        c.selection--;
    if (pressed & UI_PAD_DOWN)
        c.selection++;
    if (pressed & UI_PAD_A)
        activate(c.selection);
    if (pressed & UI_PAD_B)
        c.leave = true;
}

void clamp(void)
{
    // The selection covers two rows more than the scrolling list, for ADD CODE and DONE.
    ui_list_clamp(c.selection, c.first, count() + 2, count(), VISIBLE);
}

void draw_entries(void)
{
    for (int k = 0; k < VISIBLE && c.first + k < count(); k++) {
        // Rows are 22 apart: the tenth has y 242 and its area ends at 258, just above the ADD CODE
        // row at 262.
        const int line = c.first + k, y = 44 + 22 * k;
        const CheatEntry &e = launcher.cheats[line];
        if (c.selection == line)
            ui_row_highlight(y - 4, 20);
        ui_hit_add(8, y - 4, 624, 20, line, 4);
        if (e.on)
            ui_badge(20, y + 1, " ON", UI_ACCENT);
        else
            ui_badge(20, y + 1, "OFF", UI_DIM);
        ui_user_text(52, y, ui_fit(e.name, 40), UI_TEXT);
        ui_user_text(300, y, ui_fit(e.codes, 54), UI_DIM);
    }
}

void draw_entry_field(void)
{
    if (c.selection == count())
        ui_row_highlight(262, 20);
    ui_hit_add(8, 262, 624, 20, count(), 4);
    if (c.mode == MODE_LIST) {
        ui_text(16, 266, "ADD CODE...", UI_TEXT);
        if (c.error[0])
            ui_user_text(16, 282, ui_fit(c.error, 102), UI_ERROR);
        return;
    }
    char prompt[280];
    // The underscore stands as the cursor. Six characters of label, up to 191 of input and the
    // cursor fit the buffer.
    snprintf(prompt, sizeof prompt, "%s%s_", c.mode == MODE_CODE ? "CODE: " : "NAME: ", c.input);
    ui_user_text(16, 266, ui_fit(prompt, 100), UI_ACCENT);
    if (c.error[0])
        ui_user_text(16, 282, ui_fit(c.error, 102), UI_ERROR);
    else if (c.mode == MODE_CODE)
        ui_text(16, 282, "TYPE A GAMESHARK (01VVLLHH) OR GAME GENIE (ABC-DEF-GHI) CODE; SEVERAL WITH SPACES", UI_DIM);
    else
        ui_text(16, 282, "TYPE A NAME FOR IT (OR JUST PRESS ENTER)", UI_DIM);
}

void draw(void)
{
    ui_subscreen_begin("CHEATS");
    ui_text(110, 13, "GAMESHARK AND GAME GENIE CODES - TURN ON BEFORE PLAYING, F8 TOGGLES IN GAME", UI_DIM);
    draw_entries();
    draw_entry_field();
    ui_button(270, 298, 100, 20, "DONE", c.selection == count() + 1, UI_BUTTON);
    ui_hit_add(270, 298, 100, 20, count() + 1, 5);
    const char *path = launcher_cheats_path();
    char where[1100];
    // The path can be printed unchecked here, because load_cheats clears the flag for a non-null
    // path alone.
    if (!launcher.cheats_loaded)
        snprintf(where, sizeof where, "NOT SAVED: %s COULD NOT BE READ", path);
    else if (cheats_file_has_more())
        snprintf(where, sizeof where, "SAVED IN %s - ITS CHEATS AFTER THE %dTH STAY THERE, UNSHOWN", path,
                 LAUNCHER_MAX_CHEATS);
    else
        snprintf(where, sizeof where, "SAVED IN %s", path ? path : "(NOWHERE)");
    ui_user_text(16, 328, ui_fit(where, 102), launcher.cheats_loaded ? UI_DIM : UI_ERROR);
    ui_text(16, 344,
            c.mode == MODE_LIST ? "\x03\x04 SELECT  ENTER/A: ON-OFF  DELETE: REMOVE  ESC/B: BACK"
                                : "ENTER: OK   ESC: CANCEL   BACKSPACE: DELETE A CHARACTER",
            UI_DIM);
}

// Writes the list only when it changed, and never over a file that could
// not be read (it would be replaced by the built-in entries shown instead).
void leave(void)
{
    // A quit request can arrive in the middle of typing, and SDL text input would otherwise stay
    // on after the screen closes.
    if (c.mode != MODE_LIST)
        stop_typing();
    if (c.changed && launcher.cheats_loaded &&
        !cheats_save(launcher_cheats_path(), launcher.cheats, launcher.cheat_count))
        launcher_set_status(UI_ERROR, "CANNOT SAVE THE CHEATS FILE");
    ui_hit_reset();
}

// The key script's text goes into the field being typed.
void script_text(void)
{
    if (c.mode != MODE_LIST && launcher_script_text()[0])
        text_entry_append(c.mode == MODE_CODE ? ENTRY_CODE : ENTRY_NAME, c.input, capacity(), launcher_script_text());
    // Cleared in list mode too, so text that arrived there does not turn up in a field opened
    // later.
    launcher_script_text_clear();
}

void event(const SDL_Event &e)
{
    // SDL hands over ownership of the dropped name, so it is freed even though this screen has no
    // use for it.
    if (e.type == SDL_DROPFILE)
        SDL_free(e.drop.file);
    else if (c.mode == MODE_LIST)
        list_event(e);
    else
        typing_event(e);
}

// The pad moves through the list only; typing takes keys.
void list_pad(uint8_t pressed)
{
    if (c.mode == MODE_LIST)
        pad(pressed);
}

} // namespace

void launcher_cheats_screen(void)
{
    // Each visit starts in list mode on the first row, with nothing marked as changed.
    c = CheatsScreen{};
    ui_subscreen_run({&c.leave, script_text, event, list_pad, clamp, draw});
    leave();
}
