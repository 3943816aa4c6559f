/*
 * Keeps the replacement images of tile packs in a hash table keyed by tile bytes, length and
 * palette, and gives the tiles met during a frame small index numbers. Loading runs from
 * tile_images_load through load_tile_file, which parses the name, checks the caps, decodes the
 * image and hands it to table_insert. While a frame is drawn, tile_intern looks up a tile's image
 * once and stores the pointer beside its bytes, so later uses need just the index. All state sits
 * in one static struct, and tile_intern_reset must run between frames, or the indices run out.
 */
#include "mods/tiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/file.h"
#include "frontend/text.h"
#include "mods/dump.h"
#include "mods/mods_fs.h"

// Indexed by line, then column. The tile numbers inside are indices handed out by tile_intern, so
// they go stale at the next tile_intern_reset.
PixelSource pixel_src[144][160];
PixelSource pixel_src_wide[144][256];

namespace {

struct TableEntry {
    uint8_t bytes[32];
    uint8_t len;
    // 0-255, or TILE_ANY_PALETTE (256), which is why a byte is too small.
    uint16_t palette;
    TileImage *image; // null: empty slot
};

// Must stay a power of two, because the hash is masked with INTERN_SLOTS - 1, and larger than
// TILE_INTERN_MAX, so that probing in tile_intern meets a free slot. Now it is twice that: 8192
// against 4096.
constexpr int INTERN_SLOTS = 8192;
// Replacement images held at once. The game shows at most 384 tiles at a
// time; a pack that covers all of them in every palette stays far below
// this, while 20,000 tiles of scale 16 would take 1.3 GB.
constexpr size_t TILE_TABLE_MAX_IMAGES = 65536;
constexpr uint64_t TILE_TABLE_MAX_BYTES = 256ull << 20;

struct Tiles {
    TableEntry *table;
    size_t capacity, count;
    uint64_t bytes; // pixels of the table's images
    bool full;      // a cap was reached: further tile files are skipped
    char told[128]; // the last pack told so
    size_t cap_images; // test aid: other caps (0: the defaults)
    uint64_t cap_bytes;
    TileImage *border;
    int max_scale;
    bool loaded;

    InternedTile items[TILE_INTERN_MAX];
    int item_count;
    uint32_t generation;
    uint32_t slot_generation[INTERN_SLOTS];
    int16_t slot_item[INTERN_SLOTS];
    bool interned;
} t;

uint64_t table_hash(const uint8_t *bytes, int len, int palette)
{
    const uint64_t h = fnv64(FNV64_BASIS ^ (uint64_t)len, bytes, (size_t)len);
    return (h ^ (uint64_t)palette) * FNV64_PRIME;
}

// Linear probing: returns the entry holding this key, or the empty slot where it belongs. Capacity
// must be a power of two for the mask, and one slot must be empty or a missing key would loop
// forever; table_insert sees to that by growing at half full.
TableEntry *table_slot(TableEntry *table, size_t capacity, const uint8_t *bytes, int len, int palette)
{
    size_t i = table_hash(bytes, len, palette) & (capacity - 1);
    for (;;) {
        TableEntry &e = table[i];
        if (!e.image || (e.len == len && e.palette == palette && memcmp(e.bytes, bytes, (size_t)len) == 0))
            return &e;
        i = (i + 1) & (capacity - 1);
    }
}

bool table_grow(void)
{
    size_t capacity = t.capacity ? t.capacity * 2 : 1024;
    TableEntry *table = (TableEntry *)calloc(capacity, sizeof(TableEntry));
    if (!table)
        return false;
    // An entry's position depends on the capacity, so each one is placed anew. Only the image
    // pointers move, so pointers already given out by tile_table_find stay valid.
    for (size_t i = 0; i < t.capacity; i++) {
        const TableEntry &e = t.table[i];
        if (e.image)
            *table_slot(table, capacity, e.bytes, e.len, e.palette) = e;
    }
    free(t.table);
    t.table = table;
    t.capacity = capacity;
    return true;
}

// Four bytes per pixel, plus one when levels is present: a 32 x 32 image counts as 4096 or 5120
// bytes.
uint64_t image_bytes(const TileImage *img)
{
    const uint64_t n = (uint64_t)img->width * img->height;
    return n * 4 + (img->levels ? n : 0);
}

// Takes ownership of img on true; on false the caller still has to free it. An image already under
// the key is freed and its bytes are subtracted first.
bool table_insert(const uint8_t *bytes, int len, int palette, TileImage *img)
{
    // Growth comes before the slot lookup, since it would invalidate the entry pointer. With 1024
    // slots, the insert that finds 512 entries doubles the table.
    if ((!t.table || t.count >= t.capacity / 2) && !table_grow())
        return false;
    TableEntry *e = table_slot(t.table, t.capacity, bytes, len, palette);
    if (e->image) {
        t.bytes -= image_bytes(e->image);
        image_free(e->image);
    } else {
        t.count++;
    }
    t.bytes += image_bytes(img);
    memcpy(e->bytes, bytes, (size_t)len);
    e->len = (uint8_t)len;
    e->palette = (uint16_t)palette;
    e->image = img;
    return true;
}

void note_image(const TileImage *img)
{
    if (img->scale > t.max_scale)
        t.max_scale = img->scale;
    t.loaded = true;
}

struct LoadJob {
    std::string folder;
    int len;
    bool indexed;
    PackPalettes pal;
    const char *pack;
};

size_t cap_images(void)
{
    return t.cap_images ? t.cap_images : TILE_TABLE_MAX_IMAGES;
}

uint64_t cap_bytes(void)
{
    return t.cap_bytes ? t.cap_bytes : TILE_TABLE_MAX_BYTES;
}

// Once per pack that loses tiles to the caps.
void note_full(const char *pack)
{
    if (t.full && strcmp(t.told, pack) == 0)
        return;
    snprintf(t.told, sizeof t.told, "%s", pack);
    fprintf(stderr,
            "mods: pack \"%s\": too many tile images (the limit is %zu images or %llu MiB of pixels); the rest of its "
            "tiles are skipped\n",
            pack, cap_images(), (unsigned long long)(cap_bytes() >> 20));
    // Stays set until tile_images_reset, so files with new keys are then skipped undecoded, even
    // if a smaller image would still fit.
    t.full = true;
}

void load_tile_file(const char *name, bool is_dir, void *user)
{
    const LoadJob *job = (const LoadJob *)user;
    uint8_t bytes[32];
    int palette = TILE_ANY_PALETTE;
    if (is_dir || !tile_file_name(name, job->len, bytes, &palette))
        return;
    // packs load from the highest priority down: a tile already given is
    // not even decoded again
    if (tile_table_find(bytes, job->len, palette))
        return;
    if (t.full || t.count >= cap_images()) {
        note_full(job->pack);
        return;
    }
    const std::string path = job->folder + "/" + name;
    TileImage *img = image_load(path.c_str(), IMAGE_TILE);
    if (!img)
        return;
    if (job->indexed && !image_make_indexed(img)) {
        image_free(img);
        return;
    }
    // The byte cap can only be checked after decoding, when the dimensions are known. A total
    // exactly at the cap is accepted.
    if (t.bytes + image_bytes(img) > cap_bytes()) {
        image_free(img);
        note_full(job->pack);
        return;
    }
    img->ref_bgp = job->pal.bgp;
    img->ref_obp0 = job->pal.obp0;
    img->ref_obp1 = job->pal.obp1;
    if (!table_insert(bytes, job->len, palette, img)) {
        image_free(img);
        return;
    }
    note_image(img);
}

} // namespace

bool tile_file_name(const char *name, int len, uint8_t *bytes, int *palette)
{
    const size_t digits = (size_t)len * 2, n = strlen(name);
    if (n < digits + 4 || !text_hex_bytes(name, len, bytes) || !mods_has_suffix(name, ".png"))
        return false;
    // For a 16-byte key, 32 digits and ".png" make 36 characters; "_" and two palette digits make
    // 39. Other lengths are refused, and palette is written only on success.
    if (n == digits + 4) {
        *palette = TILE_ANY_PALETTE;
        return true;
    }
    uint8_t pal;
    if (len == 16 && n == digits + 7 && name[digits] == '_' && text_hex_bytes(name + digits + 1, 1, &pal)) {
        *palette = pal;
        return true;
    }
    return false;
}

void tile_images_load(const char *folder, bool border_tiles, bool indexed, PackPalettes pal, const char *pack)
{
    LoadJob job{folder, border_tiles ? 32 : 16, indexed, pal, pack};
    dir_list(folder, load_tile_file, &job);
}

void border_image_load(const char *path)
{
    TileImage *img = image_load(path, IMAGE_BORDER);
    if (!img)
        return;
    // The old border is freed only once the new one has decoded, so a failed load keeps it.
    image_free(t.border);
    t.border = img;
    note_image(img);
}

const TileImage *tile_table_find(const uint8_t *bytes, int len, int palette)
{
    // Before the first insert the capacity is 0, and the mask capacity - 1 would wrap to all ones
    // over a null table.
    if (!t.table)
        return nullptr;
    return table_slot(t.table, t.capacity, bytes, len, palette)->image;
}

bool tile_images_loaded(void)
{
    return t.loaded;
}

int tile_max_scale(void)
{
    return t.max_scale < 1 ? 1 : t.max_scale;
}

const TileImage *tile_border_image(void)
{
    return t.border;
}

bool tile_records_wanted()
{
    // Dumping needs the records even when no image is loaded.
    return (t.loaded && mods_active()) || dump_active();
}

int16_t tile_intern(const uint8_t *tile, uint8_t palette, int kind)
{
    uint32_t h = (0x811C9DC5u ^ (uint32_t)(kind * 256 + palette) ^ tile[0]) * 0x01000193u;
    for (int i = 1; i < 16; i++)
        h = (h ^ tile[i]) * 0x01000193u;
    unsigned slot = h & (INTERN_SLOTS - 1);
    // A slot is taken only if it carries this frame's stamp, so one increment of the generation
    // empties them all.
    const uint32_t stamp = t.generation + 1; // zeroed slots are free at start
    while (t.slot_generation[slot] == stamp) {
        const InternedTile &it = t.items[t.slot_item[slot]];
        if (it.palette == palette && it.kind == kind && memcmp(it.bytes, tile, 16) == 0)
            return t.slot_item[slot];
        slot = (slot + 1) & (INTERN_SLOTS - 1);
    }
    // Checked after the probe, so tiles already interned are still found when the list is full.
    if (t.item_count >= TILE_INTERN_MAX)
        return -1;
    InternedTile &it = t.items[t.item_count];
    memcpy(it.bytes, tile, 16);
    it.palette = palette;
    it.kind = (uint8_t)kind;
    it.image = nullptr;
    // An image for the exact palette wins over one for any palette.
    if (t.loaded && mods_active()) {
        it.image = tile_table_find(tile, 16, palette);
        if (!it.image)
            it.image = tile_table_find(tile, 16, TILE_ANY_PALETTE);
    }
    t.slot_generation[slot] = stamp;
    t.slot_item[slot] = (int16_t)t.item_count;
    t.interned = true;
    return (int16_t)t.item_count++;
}

void tile_intern_reset()
{
    // Slots stamped with an older generation count as free: nothing to clear.
    if (++t.generation + 1 == 0) {
        // The next stamp would be 0, the value of untouched slots, and old stamps could match
        // again, so everything is cleared and stamps restart at 1.
        memset(t.slot_generation, 0, sizeof t.slot_generation);
        t.generation = 0;
    }
    t.item_count = 0;
    t.interned = false;
}

int tile_interned_count(void)
{
    return t.item_count;
}

const InternedTile *tile_interned(int index)
{
    // The -1 that tile_intern returns when full gives null here.
    return index >= 0 && index < t.item_count ? &t.items[index] : nullptr;
}

bool tile_interned_any(void)
{
    return t.interned;
}

// Zero for either value selects its default. Images already in the table stay, even above a lower
// cap.
void tile_table_set_caps(size_t images, uint64_t bytes)
{
    t.cap_images = images;
    t.cap_bytes = bytes;
}

void tile_images_reset(void)
{
    for (size_t i = 0; i < t.capacity; i++)
        image_free(t.table[i].image);
    free(t.table);
    image_free(t.border);
    t.table = nullptr;
    t.capacity = t.count = 0;
    t.bytes = 0;
    t.full = false;
    t.told[0] = 0;
    t.cap_images = 0;
    t.cap_bytes = 0;
    t.border = nullptr;
    t.max_scale = 1;
    t.loaded = false;
    // Interned tiles may still point at the images just freed, so they have to be forgotten too.
    tile_intern_reset();
}
