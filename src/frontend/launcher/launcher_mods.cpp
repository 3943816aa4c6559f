// The mod-pack screen: the packs of the mods folder, enabled ones first in
// priority order, and the dump switch. Its result is the settings' mods list.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/file.h"
#include "frontend/launcher/launcher_mods.h"
#include "frontend/launcher/launcher_screens.h"
#include "frontend/launcher/launcher_settings.h"
#include "frontend/launcher/ui.h"
#include "os/os.h"

namespace {

constexpr int MAX_PACKS = 32;
constexpr int VISIBLE = 8;

// One row of the list: pack is an index into m.packs, so reordering rows never moves the pack
// records themselves.
struct Line {
    bool enabled;
    int pack;
};

// All state of the open screen. lines is a permutation of the pack indices 0 to count - 1 with the
// enabled ones in front, and that order is the priority; toggling, swapping and saving all depend
// on it.
struct ModsScreen {
    ModPack packs[MAX_PACKS];
    int count;
    Line lines[MAX_PACKS];
    // selection runs past the packs: with 3 packs, 0 to 2 are packs, 3 is the dump switch and 4 is
    // DONE. first is the pack line drawn at the top.
    int selection, first;
    // Borrowed, not copied: the string given to the screen must stay valid until it closes.
    const char *dir;
    bool leave;
    bool refused; // the last toggle was a 17th pack
} m;

LauncherSettings &S = launcher_settings;

// A folder name the settings file cannot hold back exactly ("|" separates
// names, a line break ends the line, longer names are cut) is not offered.
bool storable(const char *dir, const char *folder)
{
    if (strpbrk(folder, "|\r\n"))
        return false;
    char path[1024];
    // snprintf returns the length it wanted without the terminator, so 1024 or more means the path
    // was cut and would test a different folder.
    if (snprintf(path, sizeof path, "%s/%s", dir, folder) >= (int)sizeof path)
        return false;
    return os_is_dir(path); // a cut name names nothing
}

int enabled_count(void)
{
    int n = 0;
    for (int i = 0; i < m.count; i++)
        n += m.lines[i].enabled;
    return n;
}

void open_screen(const char *given_dir)
{
    // Clears leave and refused from an earlier visit.
    m = ModsScreen{};
    m.dir = given_dir ? given_dir : mods_default_dir();
    // the folder the screen tells the player to put packs in is there to open
    if (!given_dir && strcmp(m.dir, mods_program_dir()) != 0)
        dir_create(m.dir);
    static ModPack listed[MAX_PACKS];
    const int n = mods_list_all(given_dir, listed, MAX_PACKS);
    for (int i = 0; i < n; i++)
        if (storable(listed[i].dir, listed[i].folder))
            m.packs[m.count++] = listed[i];
    bool used[MAX_PACKS] = {};
    int lines = 0;
    // Saved names are walked in priority order, so the enabled lines come out in that order too. A
    // saved name without a matching pack gets no line, and close_screen() therefore drops it from
    // the settings.
    for (int k = 0; k < S.mod_count; k++)
        for (int i = 0; i < m.count; i++)
            if (!used[i] && strcmp(m.packs[i].folder, S.mods[k]) == 0) {
                // Each pack may take only one line; a name saved twice would otherwise add a
                // second line and push lines past count.
                used[i] = true;
                m.lines[lines++] = {true, i};
                break;
            }
    for (int i = 0; i < m.count; i++)
        if (!used[i])
            m.lines[lines++] = {false, i};
}

void close_screen(void)
{
    // The list is rebuilt from the lines, top to bottom, which keeps the highest priority first.
    S.mod_count = 0;
    for (int i = 0; i < m.count && S.mod_count < LAUNCHER_MAX_MODS; i++)
        if (m.lines[i].enabled)
            snprintf(S.mods[S.mod_count++], LAUNCHER_MOD_NAME, "%s", m.packs[m.lines[i].pack].folder);
    ui_hit_reset();
}

void swap_lines(int a, int b)
{
    std::swap(m.lines[a], m.lines[b]);
}

bool enabled_pack(int line)
{
    return line >= 0 && line < m.count && m.lines[line].enabled;
}

void key(SDL_Keycode k)
{
    switch (k) {
    case SDLK_ESCAPE:
    case SDLK_BACKSPACE:
        m.leave = true;
        break;
    case SDLK_UP:
        m.selection--;
        break;
    case SDLK_DOWN:
        m.selection++;
        break;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        // Up, down and the wheel move the selection without a bound, so it is brought into range
        // here before it is used as a line number.
        m.selection = std::clamp(m.selection, 0, m.count + 1);
        m.leave = mods_toggle_line(m.selection, &m.selection);
        break;
    case SDLK_RIGHT:
        // Both lines must be enabled packs: this keeps the swap inside the list and stops an
        // enabled pack from sinking below a disabled one. The selection then follows the moved
        // pack.
        if (enabled_pack(m.selection) && enabled_pack(m.selection + 1)) {
            swap_lines(m.selection, m.selection + 1);
            m.selection++;
        }
        break;
    case SDLK_LEFT:
        if (enabled_pack(m.selection) && enabled_pack(m.selection - 1)) {
            swap_lines(m.selection, m.selection - 1);
            m.selection--;
        }
        break;
    default:
        break;
    }
}

void event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        m.leave = true;
        break;
    case SDL_KEYDOWN:
        key(e.key.keysym.sym);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
            int i = ui_hit_find(e.button.x, e.button.y);
            if (i >= 0) {
                int line = ui_hit(i).row;
                // Set before the toggle, which moves the selection only for packs; a click on the
                // dump switch must select its row as well.
                m.selection = line;
                m.leave = mods_toggle_line(line, &m.selection);
            }
        }
        break;
    case SDL_MOUSEWHEEL:
        m.selection -= e.wheel.y;
        break;
    case SDL_DROPFILE:
        // SDL leaves the dropped file's name to the receiver to free, even though this screen
        // ignores drops.
        SDL_free(e.drop.file);
        break;
    default:
        break;
    }
}

void pad(uint8_t pressed)
{
    if (pressed & UI_PAD_UP)
        m.selection--;
    if (pressed & UI_PAD_DOWN)
        m.selection++;
    // Left, right and A go through key(), so the pad obeys the same reordering and clamping rules.
    if (pressed & UI_PAD_LEFT)
        key(SDLK_LEFT);
    if (pressed & UI_PAD_RIGHT)
        key(SDLK_RIGHT);
    if (pressed & UI_PAD_A)
        key(SDLK_RETURN);
    if (pressed & UI_PAD_B)
        m.leave = true;
}

void clamp(void)
{
    ui_list_clamp(m.selection, m.first, m.count + 2, m.count, VISIBLE);
}

void draw_pack_line(int k)
{
    // The eighth visible row has y = 53 + 24 * 7 = 221, so its highlight covers 208 to 230 and
    // ends above the dump row at 236.
    const int line = m.first + k, y = 53 + 24 * k;
    const Line &l = m.lines[line];
    const ModPack &p = m.packs[l.pack];
    if (m.selection == line)
        ui_row_highlight(y - 13, 22);
    ui_hit_add(8, y - 13, 624, 22, line, 4);
    if (l.enabled)
        ui_badge(20, y - 8, " ON", UI_OK);
    else
        ui_badge(20, y - 8, "OFF", UI_DIM);
    char text[160];
    if (l.enabled) {
        int priority = 1;
        for (int i = 0; i < line; i++)
            priority += m.lines[i].enabled;
        snprintf(text, sizeof text, "%d. %s", priority, p.name);
    } else {
        snprintf(text, sizeof text, "%s", p.name);
    }
    ui_user_text(52, y - 10, ui_fit(text, 44), UI_TEXT);
    char details[320];
    const bool by = p.author[0] != '\0';
    snprintf(details, sizeof details, "%s%s  %dX  %d TILES%s  %d BORDER TILES  %d AUDIO%s", by ? "BY " : "",
             p.author, p.scale, p.tile_count, p.has_border ? "  HD BORDER" : "", p.border_tile_count, p.audio_count,
             p.dir != m.dir ? "  (BESIDE THE PROGRAM)" : "");
    ui_user_text(52, y, ui_fit(details, 96), UI_DIM);
}

void draw(void)
{
    ui_subscreen_begin("MOD PACKS");
    ui_user_text(150, 13, ui_fit(m.dir, 78), UI_DIM);
    if (m.count == 0) {
        ui_text(16, 50, "NO PACKS INSTALLED.", UI_TEXT);
        ui_text(16, 64, "PUT EACH PACK IN ITS OWN FOLDER INSIDE THE MODS FOLDER SHOWN ABOVE.", UI_DIM);
        ui_text(16, 76, "MODDING.MD EXPLAINS THE FORMAT; THE DUMP BELOW HELPS YOU MAKE ONE.", UI_DIM);
    }
    for (int k = 0; k < VISIBLE && m.first + k < m.count; k++)
        draw_pack_line(k);
    if (m.selection == m.count)
        ui_row_highlight(236, 16);
    ui_hit_add(8, 236, 624, 16, m.count, 4);
    ui_text(16, 240, "DUMP FOR MODDING", UI_TEXT);
    if (S.dump)
        ui_badge(134, 240, " ON", UI_ACCENT);
    else
        ui_badge(134, 240, "OFF", UI_DIM);
    ui_text(170, 240, "WRITES TILES, BORDER AND AUDIO LOG TO MODS/_DUMP WHILE YOU PLAY", UI_DIM);
    ui_button(270, 302, 100, 20, "DONE", m.selection == m.count + 1, UI_BUTTON);
    ui_hit_add(270, 302, 100, 20, m.count + 1, 5);
    // The refusal takes the place of the description until the next toggle clears it.
    if (m.refused)
        ui_text(16, 330, launcher_status_text(), UI_ERROR);
    else if (m.selection < m.count && m.packs[m.lines[m.selection].pack].description[0])
        ui_user_text(16, 330, ui_fit(m.packs[m.lines[m.selection].pack].description, 102), UI_TEXT);
    ui_text(16, 344, "\x03\x04 SELECT  ENTER/A: ON-OFF  \x01\x02: PRIORITY  ESC/B: BACK", UI_DIM);
}

} // namespace

// The dump switch changes the settings at once, while pack changes stay in the lines until
// close_screen(). A toggled pack is taken out and put back where the disabled group begins:
// enabled, it gets the lowest priority; disabled, it heads the disabled ones. With A and B on, C
// and D off, toggling D gives A B D C, and toggling A instead gives B A C D.
bool mods_toggle_line(int line, int *selection)
{
    m.refused = false;
    if (line == m.count) {
        S.dump = !S.dump;
        return false;
    }
    if (line == m.count + 1)
        return true;
    if (line < 0 || line > m.count)
        return false;
    // A copy, because closing the gap overwrites this slot.
    Line l = m.lines[line];
    // only sixteen names survive in the settings file
    if (!l.enabled && enabled_count() >= LAUNCHER_MAX_MODS) {
        launcher_set_status(UI_ERROR, "AT MOST %d MOD PACKS CAN BE ON - TURN ONE OFF FIRST", LAUNCHER_MAX_MODS);
        m.refused = true;
        return false;
    }
    l.enabled = !l.enabled;
    for (int i = line; i + 1 < m.count; i++)
        m.lines[i] = m.lines[i + 1];
    // Only the first count - 1 lines count after the removal; if all of them are enabled, the pack
    // goes last.
    int pos = m.count - 1;
    for (int i = 0; i < m.count - 1; i++)
        if (!m.lines[i].enabled) {
            pos = i;
            break;
        }
    // Runs from the end backwards so that each line is copied before it is overwritten.
    for (int i = m.count - 1; i > pos; i--)
        m.lines[i] = m.lines[i - 1];
    m.lines[pos] = l;
    *selection = pos;
    return false;
}

void launcher_mods_screen(const char *mods_dir)
{
    // Must come before the run, since it resets the leave flag. Closing afterwards stores the pack
    // list whichever way the player left; Escape does not cancel.
    open_screen(mods_dir);
    ui_subscreen_run({&m.leave, nullptr, event, pad, clamp, draw});
    close_screen();
}
