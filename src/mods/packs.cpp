/*
 * Finds mod packs on disk, describes them for listing, and loads the chosen ones. A pack is a
 * folder inside one of up to two search folders, with the user's own searched before the
 * program's. Listing and loading both go through mods_read_pack, which reads "pack.ini" and counts
 * the usable files. mods_init then hands tiles, borders and sounds to their own modules in an
 * order that settles which pack wins. The on/off switch is separate from loading, so toggling it
 * neither loads nor frees anything.
 */
#include "mods/packs.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "frontend/settings_path.h"
#include "frontend/text.h"
#include "mods/audio.h"
#include "mods/ini.h"
#include "mods/mods_fs.h"
#include "mods/tiles.h"
#include "platform/osd.h"

namespace {

struct Mods {
    bool enabled = true; // F9
} m;

// Fills the descriptive fields, cutting texts to their buffers. A scale that is not a number
// becomes 0, and a "color" value other than "indexed" switches indexed art off again, so a later
// line can undo an earlier one.
void pack_ini_pair(const char *key, const char *value, void *user)
{
    ModPack *p = (ModPack *)user;
    if (ini_key_is(key, "name"))
        text_copy_cut(p->name, sizeof p->name, value);
    else if (ini_key_is(key, "author"))
        text_copy_cut(p->author, sizeof p->author, value);
    else if (ini_key_is(key, "version"))
        text_copy_cut(p->version, sizeof p->version, value);
    else if (ini_key_is(key, "description"))
        text_copy_cut(p->description, sizeof p->description, value);
    else if (ini_key_is(key, "scale"))
        p->scale = atoi(value);
    else if (ini_key_is(key, "color"))
        p->indexed = SDL_strcasecmp(value, "indexed") == 0;
}

// Runs in a second pass over the same "pack.ini", because the palettes live in their own struct
// and matter just for loading. Keys that are absent leave the caller's defaults.
void palette_pair(const char *key, const char *value, void *user)
{
    PackPalettes *p = (PackPalettes *)user;
    if (ini_key_is(key, "ref_bgp"))
        text_hex_bytes(value, 1, &p->bgp);
    else if (ini_key_is(key, "ref_obp0"))
        text_hex_bytes(value, 1, &p->obp0);
    else if (ini_key_is(key, "ref_obp1"))
        text_hex_bytes(value, 1, &p->obp1);
}

struct Counter {
    std::string folder;
    // Ends with a null pointer, which stops the loop in count_file.
    const char *const *suffixes;
    int count;
};

void count_file(const char *name, bool is_dir, void *user)
{
    Counter *c = (Counter *)user;
    if (is_dir)
        return;
    for (const char *const *s = c->suffixes; *s; s++)
        if (mods_has_suffix(name, *s)) {
            if (mods_is_regular_file((c->folder + "/" + name).c_str()))
                c->count++;
            // Leaves after the first matching suffix, so a file is counted at most once.
            return;
        }
}

int count_files(const std::string &folder, const char *const *suffixes)
{
    Counter c{folder, suffixes, 0};
    dir_list(folder.c_str(), count_file, &c);
    return c.count;
}

// dir is a borrowed pointer to the search folder, which must stay valid while the list is in use.
struct Listed {
    std::string name;
    const char *dir;
};

struct Collect {
    std::vector<Listed> *out;
    const char *dir;
};

// Skips names with a leading "_", which mods_pack_name_ok refuses too. Since folders are visited
// in search order, the user's copy of a pack hides the program's. The comparison respects case, so
// "Foo" and "foo" are two packs.
void collect_folder(const char *name, bool is_dir, void *user)
{
    Collect *c = (Collect *)user;
    if (!is_dir || name[0] == '_')
        return;
    for (const Listed &l : *c->out)
        if (l.name == name)
            return; // an earlier folder has it
    c->out->push_back({name, c->dir});
}

bool folder_exists(const std::string &path)
{
    return dir_list(path.c_str(), [](const char *, bool, void *) {}, nullptr);
}

// Sorted before the cut, so which packs make the list does not depend on
// the order the file system returns them in.
int list_packs(const char *const *dirs, int dir_count, ModPack *out, int max)
{
    std::vector<Listed> names;
    for (int i = 0; i < dir_count; i++) {
        Collect c = {&names, dirs[i]};
        dir_list(dirs[i], collect_folder, &c);
    }
    std::sort(names.begin(), names.end(), [](const Listed &a, const Listed &b) {
        return SDL_strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
    });
    int n = 0;
    for (const Listed &l : names) {
        if (n >= max)
            break;
        // A name that would be cut to fit could no longer be used to find its folder, so it is
        // passed over without using up a place in the list.
        if (l.name.size() >= sizeof out->folder)
            continue;
        // mods_read_pack clears the whole entry, so dir has to be set after it.
        mods_read_pack(l.dir, l.name.c_str(), &out[n]);
        out[n++].dir = l.dir;
    }
    return n;
}

} // namespace

// Worked out on the first call and kept in a static buffer, so the pointer stays valid for callers
// that hold on to it. Without a base path it falls back to "mods" relative to the working
// directory.
const char *mods_program_dir(void)
{
    static char dir[700];
    static bool done;
    if (!done) {
        done = true;
        char *base = SDL_GetBasePath();
        snprintf(dir, sizeof dir, "%smods", base ? base : "");
        SDL_free(base);
    }
    return dir;
}

const char *mods_default_dir(void)
{
    static char dir[700];
    static bool done;
    if (!done) {
        done = true;
        const char *data = user_data_folder();
        // a folder that does not fit would be another one: the program's then
        if (!data || snprintf(dir, sizeof dir, "%smods", data) >= (int)sizeof dir)
            snprintf(dir, sizeof dir, "%s", mods_program_dir());
    }
    return dir;
}

// Fills out in order of precedence and returns how many entries to use. A given folder replaces
// both defaults, and when the two defaults are the same path it counts once, so packs are not
// searched twice.
int mods_search_dirs(const char *given_dir, const char *out[2])
{
    if (given_dir) {
        out[0] = given_dir;
        return 1;
    }
    out[0] = mods_default_dir();
    out[1] = mods_program_dir();
    return strcmp(out[0], out[1]) == 0 ? 1 : 2;
}

// Returns the search folder that holds the pack, not the pack's own path, or null. The name is
// joined to the path unchecked, so test it with mods_pack_name_ok first, as mods_init does.
const char *mods_find_pack(const char *given_dir, const char *name)
{
    const char *dirs[2];
    const int n = mods_search_dirs(given_dir, dirs);
    for (int i = 0; i < n; i++)
        if (folder_exists(std::string(dirs[i]) + "/" + name))
            return dirs[i];
    return nullptr;
}

int mods_list_all(const char *given_dir, ModPack *out, int max)
{
    const char *dirs[2];
    const int n = mods_search_dirs(given_dir, dirs);
    return list_packs(dirs, n, out, max);
}

// Keeps the name to a single path component. The ".." test matches anywhere, so "a..b" is refused
// as well.
bool mods_pack_name_ok(const char *name)
{
    return name[0] && name[0] != '_' && !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..");
}

void mods_read_pack(const char *mods_dir, const char *folder, ModPack *out)
{
    *out = {};
    text_copy_cut(out->folder, sizeof out->folder, folder);
    // The folder name stands in as the title until "pack.ini" gives one, so this must come before
    // ini_read.
    text_copy_cut(out->name, sizeof out->name, folder);
    const std::string dir = std::string(mods_dir) + "/" + folder;
    ini_read((dir + "/pack.ini").c_str(), pack_ini_pair, out);
    static const char *const PNG[] = {".png", nullptr};
    static const char *const AUDIO[] = {".ogg", ".wav", nullptr};
    out->tile_count = count_files(dir + "/tiles", PNG);
    int border = count_files(dir + "/border", PNG);
    out->has_border = mods_is_regular_file((dir + "/border/border.png").c_str());
    // border.png also ends in ".png" and was counted above: five files including it mean four
    // border tiles.
    out->border_tile_count = border - (out->has_border ? 1 : 0);
    out->audio_count = count_files(dir + "/audio", AUDIO);
}

int mods_list_packs(const char *mods_dir, ModPack *out, int max)
{
    return list_packs(&mods_dir, 1, out, max);
}

// Loads the named packs, the first name having the highest priority, and returns how many were
// found. Refused or missing packs are reported and skipped, and the others still load.
int mods_init(const char *mods_dir, const char *const *names, int count)
{
    struct Loaded {
        const char *name;
        std::string dir;
        ModPack pack;
        PackPalettes pal;
    };
    std::vector<Loaded> packs; // lowest priority first
    // Walking backwards puts the lowest priority first. For the names A, B the vector is B, A: the
    // reverse loop below loads A's tiles first, and the forward loop registers A's sounds last, so
    // A wins in both.
    for (int i = count - 1; i >= 0; i--) {
        const char *name = names[i];
        if (!mods_pack_name_ok(name)) {
            fprintf(stderr, "mods: \"%s\" is not a pack name (a folder name without \"/\", \"\\\", \"..\" or a leading \"_\")\n", name);
            osd_message("MOD PACK REFUSED: \"%s\" IS NOT A PACK NAME", name);
            continue;
        }
        // A given folder is taken without a search, which is why the pack folder itself is still
        // tested below.
        const char *found = mods_dir ? mods_dir : mods_find_pack(nullptr, name);
        // 0xE4 maps colour index 0-3 to shade 0-3 unchanged, the reference palette for packs that
        // name none.
        Loaded p{name, std::string(found ? found : "") + "/" + name, {}, {0xE4, 0xE4, 0xE4}};
        if (!found || !folder_exists(p.dir)) {
            const char *dirs[2];
            if (mods_search_dirs(mods_dir, dirs) == 2)
                fprintf(stderr, "mods: no pack \"%s\" in %s or %s\n", name, dirs[0], dirs[1]);
            else
                fprintf(stderr, "mods: no pack \"%s\" in %s\n", name, dirs[0]);
            osd_message("MOD PACK NOT FOUND: \"%s\"", name);
            continue;
        }
        mods_read_pack(found, name, &p.pack);
        ini_read((p.dir + "/pack.ini").c_str(), palette_pair, &p.pal);
        packs.push_back(p);
    }
    // Tiles from the highest priority down: what a pack gives is not decoded
    // again for the packs below it, and when the tile table is full, the
    // packs that lose tiles are the lowest.
    for (auto p = packs.rbegin(); p != packs.rend(); ++p) {
        tile_images_load((p->dir + "/tiles").c_str(), false, p->pack.indexed, p->pal, p->name);
        tile_images_load((p->dir + "/border").c_str(), true, p->pack.indexed, p->pal, p->name);
    }
    // The rest from the lowest up: each pack overrides what the ones before
    // it gave.
    for (const Loaded &p : packs) {
        const std::string border = p.dir + "/border/border.png";
        // A pack without a border image leaves the one from a lower pack in place.
        if (mods_is_regular_file(border.c_str()))
            border_image_load(border.c_str());
        sound_register_folder((p.dir + "/audio").c_str());
        fprintf(stderr, "mod pack \"%s\" by %s: %d tiles, %s border, %d border tiles, %d audio files\n", p.pack.name,
                p.pack.author[0] ? p.pack.author : "unknown", p.pack.tile_count, p.pack.has_border ? "HD" : "no",
                p.pack.border_tile_count, p.pack.audio_count);
    }
    // Started once the last folder is registered, so overrides between packs are already settled.
    sound_predecode_start();
    return (int)packs.size();
}

void mods_toggle(void)
{
    m.enabled = !m.enabled;
}

// False when nothing was loaded, even with the switch on, so callers can use it as the single test
// for whether mods apply.
bool mods_active(void)
{
    return m.enabled && (tile_images_loaded() || sound_any_registered());
}

// Puts the switch back to on; loaded images and registered sounds are not touched here.
void mods_reset(void)
{
    m = {};
}
