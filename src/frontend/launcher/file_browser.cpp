// A file browser in the launcher's style for desktops without a dialog
// program: folders first, then the files the filter lets through (Tab shows
// all files) with their sizes, one line per entry, keyboard, mouse and
// controller. It opens where the current file is, with that file selected.
#include "frontend/launcher/file_browser.h"

#include <SDL.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "frontend/launcher/file_picker.h"
#include "frontend/launcher/ui.h"
#include "os/os.h"

namespace {

// Rows are 20 pixels apart from y 56, so the eleventh starts at 256 and ends above the message
// line at 282. Page up and page down move by the same number.
constexpr int VISIBLE = 11;
// Counts the parent line too. Entries past the limit are dropped in the order the system lists
// them, before sorting.
constexpr size_t MAX_ENTRIES = 4096;

struct Entry {
    std::string name;
    bool is_dir;
    std::string label; // as drawn: folders with a "/"
    long long size;    // bytes; -1 for folders and files that cannot be looked at
};

// The one state shared by the callbacks that ui_subscreen_run gets. A line number indexes entries,
// and the number just past the last entry stands for CANCEL. The run ends through done; chosen is
// set only together with result, so every other way out counts as cancelled.
struct Browser {
    const FileDialog *dialog;
    std::string filter_line; // drawn every frame, made once
    std::string key_help;    // says what Tab does next
    std::string folder; // absolute, no trailing separator except at a root; "" lists the drives
    std::vector<Entry> entries; // line 0 is the parent folder unless at the root
    bool readable;
    bool show_all;
    int selection, first;
    bool done, chosen;
    std::string result;
} b;

bool matches(const char *name)
{
    if (b.show_all)
        return true;
    size_t len = strlen(name);
    for (const char *const *s = b.dialog->suffixes; *s; s++) {
        size_t n = strlen(*s);
        // The name must be longer than the suffix, so a file called just ".gb" does not match
        // ".gb", while "ROM.GB" does, as case is ignored.
        if (len > n && strcasecmp(name + len - n, *s) == 0)
            return true;
    }
    return false;
}

bool at_root(void)
{
    return os_browse_parent(b.folder).empty();
}

std::string child_of(const std::string &name)
{
    return os_browse_child(b.folder, name);
}

// Called back for each entry while load_folder lists. Folders pass whatever the filter says, or
// the user could not walk through them.
void list_entry(const char *name, bool is_dir, void *)
{
    if (b.entries.size() >= MAX_ENTRIES || !(is_dir || matches(name)))
        return;
    OsFileInfo st;
    const long long size = !is_dir && os_stat(child_of(name).c_str(), &st) ? (long long)st.size : -1;
    b.entries.push_back({name, is_dir, is_dir ? std::string(name) + "/" : std::string(name), size});
}

void load_folder(const std::string &folder)
{
    // Set before listing, because at_root and list_entry's child_of both work from b.folder.
    b.folder = folder;
    b.entries.clear();
    if (!at_root())
        b.entries.push_back({"..", true, "(PARENT FOLDER)", -1});
    const size_t first = b.entries.size();
    b.readable = os_browse_list(folder, list_entry, nullptr);
    std::sort(b.entries.begin() + (long)first, b.entries.end(), [](const Entry &x, const Entry &y) {
        if (x.is_dir != y.is_dir)
            return x.is_dir;
        // Rom.gb and rom.gb are two files: always in the same order
        const int c = strcasecmp(x.name.c_str(), y.name.c_str());
        return c ? c < 0 : x.name < y.name;
    });
    b.selection = 0;
    b.first = 0;
}

std::string parent_of(const std::string &folder)
{
    return os_browse_parent(folder);
}

int line_count(void)
{
    return (int)b.entries.size() + 1; // the entries, then CANCEL
}

void activate(int line)
{
    // key and pad move the selection without a range check and may activate it before clamp has
    // run, so the line is brought into range here.
    line = std::clamp(line, 0, line_count() - 1);
    if (line >= (int)b.entries.size()) {
        b.done = true;
        return;
    }
    // e refers into b.entries, which load_folder clears, so it must not be used after that call.
    // child_of builds its string beforehand.
    const Entry &e = b.entries[(size_t)line];
    if (line == 0 && !at_root()) {
        load_folder(parent_of(b.folder));
    } else if (e.is_dir) {
        load_folder(child_of(e.name));
    } else {
        b.result = child_of(e.name);
        b.chosen = true;
        b.done = true;
    }
}

// Both texts depend on show_all, so this has to run after every change to it. The first says what
// is shown now, the second what Tab would switch to.
void set_filter_line(void)
{
    b.filter_line = "SHOWING: " + (b.show_all ? std::string("ALL FILES") : std::string(b.dialog->filter_name));
    b.key_help = std::string("\x03\x04 SELECT  ENTER/A: OPEN  BACKSPACE: UP  TAB: ") +
                 (b.show_all ? b.dialog->only_hint : "ALL FILES") + "  ESC/B: CANCEL";
}

// The current file selected, when the folder shows it.
void select_named(const char *current)
{
    const char *name = os_path_name(current);
    for (size_t i = 0; i < b.entries.size(); i++)
        if (!b.entries[i].is_dir && b.entries[i].name == name)
            b.selection = (int)i;
}

void toggle_filter(void)
{
    // With CANCEL selected the clamp takes the last entry instead.
    const int sel = std::clamp(b.selection, 0, (int)b.entries.size() - 1);
    // A copy, since load_folder empties the list the name comes from. If it names a folder,
    // select_named finds nothing and the selection returns to the top.
    const std::string name = b.entries.empty() ? std::string() : b.entries[(size_t)sel].name;
    b.show_all = !b.show_all;
    set_filter_line();
    load_folder(b.folder);
    select_named(name.c_str()); // the file stays selected when it is still shown
}

void key(SDL_Keycode k)
{
    switch (k) {
    case SDLK_ESCAPE:
        b.done = true;
        break;
    case SDLK_UP:
        b.selection--;
        break;
    case SDLK_DOWN:
        b.selection++;
        break;
    case SDLK_PAGEUP:
        b.selection -= VISIBLE;
        break;
    case SDLK_PAGEDOWN:
        b.selection += VISIBLE;
        break;
    case SDLK_RETURN:
    case SDLK_SPACE:
    case SDLK_KP_ENTER:
        activate(b.selection);
        break;
    case SDLK_BACKSPACE:
        if (!at_root())
            load_folder(parent_of(b.folder));
        break;
    case SDLK_TAB:
        toggle_filter();
        break;
    default:
        break;
    }
}

void event(const SDL_Event &e)
{
    switch (e.type) {
    case SDL_QUIT:
        b.done = true;
        break;
    case SDL_KEYDOWN:
        key(e.key.keysym.sym);
        break;
    case SDL_MOUSEBUTTONDOWN: {
        int i = ui_hit_find(e.button.x, e.button.y);
        if (i >= 0) {
            // Kind 1 is the filter line, which acts like Tab. Other areas carry a line number in
            // row, so a click on CANCEL goes through activate as well.
            if (ui_hit(i).kind == 1) {
                toggle_filter();
            } else {
                b.selection = ui_hit(i).row;
                activate(b.selection);
            }
        }
        break;
    }
    case SDL_MOUSEWHEEL:
        b.selection -= e.wheel.y;
        break;
    case SDL_DROPFILE:
        // SDL hands over ownership of the dropped file's name; drops are ignored here, but the
        // string must still be freed.
        SDL_free(e.drop.file);
        break;
    default:
        break;
    }
}

// Several buttons may be set in one call. Movement is handled first, so up and A together open the
// line moved to.
void pad(uint8_t pressed)
{
    if (pressed & UI_PAD_UP)
        b.selection--;
    if (pressed & UI_PAD_DOWN)
        b.selection++;
    if (pressed & UI_PAD_A)
        activate(b.selection);
    if (pressed & UI_PAD_B)
        b.done = true;
}

void clamp(void)
{
    // The entry count is passed beside the line count because CANCEL can be selected but has a
    // fixed place below the scrolling list.
    ui_list_clamp(b.selection, b.first, line_count(), (int)b.entries.size(), VISIBLE);
}

void draw(void)
{
    ui_subscreen_begin(b.dialog->title);
    ui_user_text(16, 38, ui_fit(b.folder.empty() ? "DRIVES" : b.folder.c_str(), 102), UI_DIM);
    const int entries = (int)b.entries.size();
    for (int k = 0; k < VISIBLE && b.first + k < entries; k++) {
        const int line = b.first + k, y = 56 + 20 * k;
        const Entry &e = b.entries[(size_t)line];
        if (b.selection == line)
            ui_row_highlight(y - 4, 18);
        // The area covers the same strip as the highlight and carries the absolute line, not k, so
        // clicks stay right when the list is scrolled.
        ui_hit_add(8, y - 4, 624, 18, line, 0);
        if (line == 0 && !at_root()) { // the parent folder
            ui_badge(20, y + 1, " UP", UI_DIM);
            ui_text(52, y + 1, e.label.c_str(), UI_DIM);
            continue;
        }
        if (e.is_dir) {
            ui_badge(20, y + 1, "DIR", UI_ACCENT);
            ui_user_text(52, y + 1, ui_fit(e.label.c_str(), 96), UI_TEXT);
            continue;
        }
        // Cut shorter than a folder's name to leave room for the size, which ends at x 620.
        ui_user_text(52, y + 1, ui_fit(e.label.c_str(), 86), UI_TEXT);
        if (e.size >= 0) {
            char size[24];
            file_browser_size_text((unsigned long long)e.size, size, sizeof size);
            ui_text(620 - ui_text_width(size), y + 1, size, UI_DIM);
        }
    }
    // An unreadable folder has no entries either, so it is tested first. An empty list means no
    // lines at a root and just the parent line elsewhere.
    if (!b.readable)
        ui_text(16, 282, "CANNOT OPEN THIS FOLDER", UI_ERROR);
    else if (entries == (at_root() ? 0 : 1))
        ui_text(16, 282, "NO MATCHING FILES IN THIS FOLDER", UI_DIM);
    ui_text(16, 296, ui_fit(b.filter_line.c_str(), 102), UI_DIM);
    ui_hit_add(8, 292, 624, 12, -1, 1);
    ui_button(270, 310, 100, 19, "CANCEL", b.selection == entries, UI_BUTTON);
    // The row is the entry count, the line that activate takes as CANCEL.
    ui_hit_add(270, 310, 100, 19, entries, 0);
    ui_text(16, 344, b.key_help.c_str(), UI_DIM);
}

} // namespace

void file_browser_size_text(unsigned long long bytes, char *out, size_t size)
{
    static const char *const UNITS[] = {"B", "KB", "MB", "GB", "TB"};
    int unit = 0;
    // Stops at the largest unit that still gives a whole part of at least 1: 1023 stays "1023 B",
    // while 1536 becomes "1.5 KB" from 15360 >> 10 = 15, whose last digit is 5. 10239 gives "9.9
    // KB". The decimal is only worked out below 10 units, so bytes * 10 cannot overflow.
    while (unit < 4 && bytes >> (10 * (unit + 1)))
        unit++;
    const unsigned long long whole = bytes >> (10 * unit);
    // cut, not rounded: a size is never shown larger than it is
    if (unit > 0 && whole < 10)
        snprintf(out, size, "%llu.%llu %s", whole, ((bytes * 10) >> (10 * unit)) % 10, UNITS[unit]);
    else
        snprintf(out, size, "%llu %s", whole, UNITS[unit]);
}

bool file_browser_run(const FileDialog &dialog, const char *current, char *out, size_t size)
{
    // Clears what an earlier run left, done and chosen above all. The dialog must be set before
    // the filter line and the listing, which read it, and the folder loaded before a name can be
    // selected in it.
    b = Browser{};
    b.dialog = &dialog;
    set_filter_line();
    load_folder(os_browse_start(current));
    select_named(current);
    ui_subscreen_run({&b.done, nullptr, event, pad, clamp, draw});
    ui_hit_reset();
    // On cancel out is left untouched.
    if (!b.chosen)
        return false;
    snprintf(out, size, "%s", b.result.c_str());
    return true;
}
