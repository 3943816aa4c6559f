/*
 * Writes a running game's tiles, border, music and audio requests into a folder, as raw material
 * for a mod pack. dump_start opens the log and switches on the request hook; from then on
 * dump_frame collects new tiles and borders, dump_request logs requests and changes the recording,
 * and dump_audio appends samples to it. A hash set of tile keys and a list of border tile hashes
 * keep the same picture from being written each frame. dump_finish closes the files and writes a
 * pack.ini template, while dump_reset drops everything without one. All of them share the static
 * state d, and most do nothing until d.active is set.
 */
#include "mods/dump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/file.h"
#include "gb.h"
#include "mods/png_out.h"
#include "sgb/sgb.h"
#include "mods/tiles.h"
#include "platform/wav_out.h"
#include "os/os.h"

namespace {

// Sixteen bytes of tile pattern, then the palette and the tile's kind.
constexpr int KEY_BYTES = 18;
constexpr int BORDER_HASHES = 1024;
// Grey level for shades 0 to 3, from white to black.
constexpr uint8_t GREY[4] = {0xFF, 0xAA, 0x55, 0x00};

// The music recording in progress. A null file means there is none; frames counts the stereo
// frames written so far and supplies the length in the WAV header.
struct Capture {
    FILE *file;
    int song;
    uint64_t frames;
    char path[760];
};

// Key slots are allocated on demand, while the border hashes have a fixed limit. The hist arrays
// count, for each value of a palette register, the frames that had it with the display on.
struct Dump {
    char folder[700];
    bool active, capture_audio;
    FILE *log;
    uint8_t *keys; // SLOT_BYTES each
    size_t key_capacity, key_count;
    uint64_t border_hashes[BORDER_HASHES];
    int border_hash_count;
    uint64_t last_border;
    bool border_dumped;
    uint32_t hist_bgp[256], hist_obp0[256], hist_obp1[256];
    Capture capture;
    int tile_files, border_files;
    bool log_failed; // reported; the log is no longer written
} d;

// One line with the path and the system's reason (errno as the failure left
// it); the dump goes on with its other files.
void write_failed(const char *path)
{
    // Call this before anything else can change errno.
    fprintf(stderr, "dump: cannot write %s: %s\n", path, strerror(errno));
}

std::string log_path(void)
{
    return std::string(d.folder) + "/audio_log.txt";
}

// After a failed write the log is closed: a later line would only leave a
// gap in the middle of it.
void log_check(bool ok)
{
    if (ok || d.log_failed)
        return;
    write_failed(log_path().c_str());
    d.log_failed = true;
}

// FNV-1a in 32 bits; it only picks the first slot, and key_slot compares the full key.
uint32_t fnv32(const uint8_t *p, size_t n)
{
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 0x01000193u;
    return h;
}

// A slot holds the 18-byte key and one byte that marks it used.
constexpr int SLOT_BYTES = KEY_BYTES + 1;

// Linear probing: returns the slot that holds the key, or the free one where it belongs. The
// capacity must be a power of two for the mask to work, and at least one slot must be free, or the
// search for a missing key would not end.
uint8_t *key_slot(uint8_t *keys, size_t capacity, const uint8_t *key)
{
    size_t i = fnv32(key, KEY_BYTES) & (capacity - 1);
    for (;;) {
        uint8_t *s = keys + i * SLOT_BYTES;
        if (!s[KEY_BYTES] || memcmp(s, key, KEY_BYTES) == 0)
            return s;
        i = (i + 1) & (capacity - 1);
    }
}

bool key_grow(void)
{
    // Starting at 4096 and doubling keeps the capacity a power of two. Entries are placed afresh
    // because their slot depends on the mask, and the old table stays in use if the allocation
    // fails.
    const size_t capacity = d.key_capacity ? d.key_capacity * 2 : 4096;
    uint8_t *keys = (uint8_t *)calloc(capacity, SLOT_BYTES);
    if (!keys)
        return false;
    for (size_t i = 0; i < d.key_capacity; i++) {
        const uint8_t *s = d.keys + i * SLOT_BYTES;
        if (s[KEY_BYTES])
            memcpy(key_slot(keys, capacity, s), s, SLOT_BYTES);
    }
    free(d.keys);
    d.keys = keys;
    d.key_capacity = capacity;
    return true;
}

// True when the key was not in the set (it is added).
bool key_new(const uint8_t *key)
{
    // The table grows once it is half full, at 2048 keys for the first 4096 slots, which keeps
    // probes short and leaves free slots. If it cannot grow, the key is not stored and false is
    // returned, so the tile is skipped now and tried again when next met.
    if ((!d.keys || d.key_count >= d.key_capacity / 2) && !key_grow())
        return false;
    uint8_t *s = key_slot(d.keys, d.key_capacity, key);
    if (s[KEY_BYTES])
        return false;
    memcpy(s, key, KEY_BYTES);
    s[KEY_BYTES] = 1;
    d.key_count++;
    return true;
}

// Needs room for 2 * n + 1 characters, as each snprintf also writes a terminating zero that the
// next pair overwrites.
void hex(char *out, const uint8_t *bytes, int n)
{
    for (int i = 0; i < n; i++)
        snprintf(out + 2 * i, 3, "%02x", bytes[i]);
}

// Each row is two bytes, the low bit plane first, and bit 7 is the leftmost pixel. With row bytes
// 0x80 and 0x80, x = 0 gives colour 3.
int tile_index(const uint8_t *bytes, int x, int y)
{
    const int bit = 7 - x;
    return ((bytes[2 * y] >> bit) & 1) | (((bytes[2 * y + 1] >> bit) & 1) << 1);
}

// As seen, a colour goes through the palette, two bits per colour: 0xE4 leaves 0 to 3 as they are,
// while 0x1B turns 0 into 3. Colour 0 is then clear only for kind 1, the sprites. Otherwise the
// raw colour number picks the grey and colour 0 is clear.
void write_tile(const char *path, const InternedTile &t, bool as_seen)
{
    uint8_t rgba[8 * 8 * 4];
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            const int c = tile_index(t.bytes, x, y);
            const int shade = as_seen ? (t.palette >> (2 * c)) & 3 : c;
            const bool clear = as_seen ? (c == 0 && t.kind == 1) : c == 0;
            uint8_t *p = rgba + 4 * (y * 8 + x);
            p[0] = p[1] = p[2] = GREY[shade];
            p[3] = clear ? 0 : 0xFF;
        }
    png_write_rgba(path, rgba, 8, 8);
}

// Goes through the whole list of interned tiles each time; the key set lets only new ones reach
// the disk. A pattern gives one file in tiles and one in tiles_seen for each palette and kind it
// is met with.
void dump_tiles(void)
{
    char path[sizeof d.folder + 80];
    for (int i = 0; i < tile_interned_count(); i++) {
        const InternedTile &t = *tile_interned(i);
        uint8_t key[KEY_BYTES] = {};
        memcpy(key, t.bytes, 16);
        char name[33];
        hex(name, t.bytes, 16);
        if (key_new(key)) {
            snprintf(path, sizeof path, "%s/tiles/%s.png", d.folder, name);
            write_tile(path, t, false);
            d.tile_files++;
        }
        key[16] = t.palette;
        // The top bit keeps this key apart from the plain pattern key above, which ends in two
        // zero bytes; without it, palette 0 with kind 0 would look already written.
        key[17] = (uint8_t)(t.kind | 0x80);
        if (key_new(key)) {
            snprintf(path, sizeof path, "%s/tiles_seen/%s_%02x%s.png", d.folder, name, t.palette,
                     t.kind == 1 ? "_sprite" : "");
            write_tile(path, t, true);
        }
    }
}

// Four bit planes: the first 16 bytes hold planes 0 and 1 in pairs per row, the next 16 hold
// planes 2 and 3 the same way.
int border_tile_index(const uint8_t *t, int x, int y)
{
    const int bit = 7 - x;
    return ((t[2 * y] >> bit) & 1) | ((t[2 * y + 1] >> bit) & 1) << 1 | ((t[16 + 2 * y] >> bit) & 1) << 2 |
           ((t[17 + 2 * y] >> bit) & 1) << 3;
}

// A hash over all 28 x 32 map entries, their tile data and the four palettes decides whether
// anything changed since the last dump, so a still border costs no file writes.
void dump_border(void)
{
    uint64_t h = FNV64_BASIS;
    for (int ty = 0; ty < 28; ty++)
        for (int tx = 0; tx < 32; tx++) {
            const uint16_t e = sgb_border_entry(tx, ty);
            const uint8_t eb[2] = {(uint8_t)e, (uint8_t)(e >> 8)};
            h = fnv64(h, eb, 2);
            h = fnv64(h, sgb_border_tile(e), 32);
        }
    // A PCT_TRN may change the colours alone.
    for (int pal = 0; pal < 4; pal++)
        for (int c = 0; c < 16; c++) {
            const uint32_t argb = sgb_border_color(pal, c);
            const uint8_t cb[4] = {(uint8_t)argb, (uint8_t)(argb >> 8), (uint8_t)(argb >> 16), (uint8_t)(argb >> 24)};
            h = fnv64(h, cb, 4);
        }
    // The flag covers the first call, when last_border does not yet stand for a border.
    if (d.border_dumped && h == d.last_border)
        return;
    d.border_dumped = true;
    d.last_border = h;
    static uint8_t picture[256 * 224 * 4];
    const std::string folder = d.folder;
    for (int ty = 0; ty < 28; ty++)
        for (int tx = 0; tx < 32; tx++) {
            const uint16_t e = sgb_border_entry(tx, ty);
            const uint8_t *tile = sgb_border_tile(e);
            // Bits 10 and 11 of the entry choose one of the four border palettes.
            const int pal = (e >> 10) & 3;
            uint8_t cell[8 * 8 * 4];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    const int c = border_tile_index(tile, x, y);
                    const uint32_t argb = sgb_border_color(pal, c);
                    uint8_t *p = cell + 4 * (y * 8 + x);
                    // The colour is packed as ARGB, while the PNG writer takes the bytes in the
                    // order R, G, B, A. Colour 0 becomes clear.
                    p[0] = (uint8_t)(argb >> 16);
                    p[1] = (uint8_t)(argb >> 8);
                    p[2] = (uint8_t)argb;
                    p[3] = c == 0 ? 0 : 0xFF;
                }
            // Only the tile's bytes are hashed, not its palette: a pattern used with several
            // palettes is saved once, in the colours of the first cell that shows it.
            const uint64_t th = fnv64(FNV64_BASIS, tile, 32);
            bool known = false;
            for (int i = 0; i < d.border_hash_count && !known; i++)
                known = d.border_hashes[i] == th;
            if (!known) {
                char name[65];
                hex(name, tile, 32);
                png_write_rgba((folder + "/border/" + name + ".png").c_str(), cell, 8, 8);
                // Once the list is full, further tiles are not remembered, so they are written and
                // counted again each time they are met.
                if (d.border_hash_count < BORDER_HASHES)
                    d.border_hashes[d.border_hash_count++] = th;
                d.border_files++;
            }
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    // The cell was drawn unflipped, to match the bytes in its file name; the flips
                    // apply only to its place in the whole picture. A mirrored tile takes its
                    // column 0 from 7.
                    const int sx = (e & 0x4000) ? 7 - x : x, sy = (e & 0x8000) ? 7 - y : y;
                    memcpy(picture + 4 * ((ty * 8 + y) * 256 + tx * 8 + x), cell + 4 * (sy * 8 + sx), 4);
                }
        }
    // The name is fixed, so the picture shows the border dumped last.
    png_write_rgba((folder + "/border/border.png").c_str(), picture, 256, 224);
}

// The header always describes what is in the file, so a run that ends
// without a regular shutdown still leaves a playable recording.
bool capture_update_header(void)
{
    uint8_t h[44];
    wav_header(h, d.capture.frames);
    // The last seek returns to the end so that the next samples are appended rather than written
    // over the start of the file.
    return fseek(d.capture.file, 0, SEEK_SET) == 0 && fwrite(h, 1, 44, d.capture.file) == 44 &&
           fseek(d.capture.file, 0, SEEK_END) == 0 && fflush(d.capture.file) == 0;
}

// ok: the recording so far reached the file.
void capture_finish(bool ok = true)
{
    if (!d.capture.file)
        return;
    // After a failed write the header is not tried again; the file is still closed and the failure
    // reported. Resetting the capture afterwards makes further calls do nothing until a new
    // recording begins.
    ok = ok && capture_update_header();
    if (!file_close(d.capture.file, ok))
        write_failed(d.capture.path);
    d.capture = {};
}

void capture_begin(int song)
{
    char path[sizeof d.capture.path];
    snprintf(path, sizeof path, "%s/audio/music_%02x_original.wav", d.folder, song & 0xFF);
    if (file_exists(path))
        return; // recorded by an earlier run
    FILE *f = os_fopen(path, "wb");
    if (!f) {
        write_failed(path);
        return;
    }
    // The capture must be filled in first, because capture_update_header works on it. That first
    // header, for zero frames, also takes up the 44 bytes in front of the samples.
    d.capture = {f, song, 0, {}};
    memcpy(d.capture.path, path, sizeof path);
    if (!capture_update_header())
        capture_finish(false);
}

// On a tie the lowest value wins. Without any counted frame the answer is 0xE4, the palette that
// maps each colour to its own number.
int most_used(const uint32_t *hist)
{
    int best = -1;
    for (int v = 0; v < 256; v++)
        if (hist[v] && (best < 0 || hist[v] > hist[best]))
            best = v;
    return best < 0 ? 0xE4 : best;
}

} // namespace

bool dump_start(const char *folder, bool capture_audio)
{
    // Longer names are refused so that the copy below is not cut short. d.folder must be set
    // before log_path, which builds on it.
    if (strlen(folder) >= sizeof d.folder) {
        fprintf(stderr, "dump: cannot write to %s (path too long)\n", folder);
        return false;
    }
    snprintf(d.folder, sizeof d.folder, "%s", folder);
    const std::string base = folder;
    for (const char *sub : {"/tiles", "/tiles_seen", "/border", "/audio"})
        dir_create((base + sub).c_str());
    // A later run into the same folder adds to the log: the requests of
    // earlier sessions (the effects especially, which leave no recording)
    // stay listed.
    d.log = os_fopen(log_path().c_str(), "ab");
    if (!d.log) {
        write_failed(log_path().c_str());
        return false;
    }
    // The position of a stream just opened for appending is not the same on every system, so seek
    // before asking. Position 0 means a new or empty log, which alone gets the heading line.
    fseek(d.log, 0, SEEK_END);
    if (ftell(d.log) == 0)
        log_check(fputs("# frame  kind  id (hex) - name replacements audio/<kind>_<id>.ogg\n", d.log) >= 0);
    d.capture_audio = capture_audio;
    d.active = true;
    // mem_write reports the game's audio requests only while this flag is set.
    mods_hook_active = true;
    fprintf(stderr, "dumping tiles, border and audio requests to %s\n", folder);
    return true;
}

bool dump_active(void)
{
    return d.active;
}

void dump_request(const char *kind, int number)
{
    if (!d.active)
        return;
    if (!d.log_failed)
        log_check(fprintf(d.log, "%llu %s %02x\n", (unsigned long long)gb.frame_count, kind, number & 0xFF) >= 0);
    // Each music request ends the current recording, even for the same song. A new one starts only
    // if that song has no file in the folder yet.
    if (d.capture_audio && strcmp(kind, "music") == 0) {
        capture_finish();
        capture_begin(number);
    }
}

void dump_frame(void)
{
    if (!d.active)
        return;
    // Palettes are counted only while the display is on, since values set with it off are not on
    // show.
    if (gb.io[IO_LCDC] & 0x80) {
        d.hist_bgp[gb.io[IO_BGP]]++;
        d.hist_obp0[gb.io[IO_OBP0]]++;
        d.hist_obp1[gb.io[IO_OBP1]]++;
    }
    dump_tiles();
    if (opt.sgb && sgb_has_border())
        dump_border();
    // Flushed each frame, so that a run that ends abruptly keeps the requests logged up to then.
    if (!d.log_failed)
        log_check(fflush(d.log) == 0);
}

void dump_audio(const int16_t *buf, size_t frames)
{
    // A song played for more than six hours keeps its first six in a valid
    // file.
    if (!d.capture.file || frames == 0 || d.capture.frames + frames > WAV_MAX_FRAMES)
        return;
    // One frame is 4 bytes, a 16-bit sample for each of the two channels.
    if (fwrite(buf, 4, frames, d.capture.file) != frames || !capture_update_header()) {
        capture_finish(false); // what reached the file keeps its header where it can
        return;
    }
    d.capture.frames += frames;
}

void dump_finish(void)
{
    if (!d.active)
        return;
    // The recording must be finished while the dump's state is still there, as its header needs
    // the final frame count.
    capture_finish();
    png_out_flush();
    char ini[800];
    // n is the length of the full text and is passed on as the number of bytes to write, so the
    // template must stay below the 800 bytes of the buffer when it is edited.
    const int n = snprintf(ini, sizeof ini,
                           "# Template written by the dump. Start a pack by copying this file and\n"
                           "# the tiles you redraw into mods/<YourPack>/ (see MODDING.md).\n"
                           "name = My pack\nauthor =\nversion = 1.0\ndescription =\nscale = 4\ncolor = rgba\n"
                           "# palettes the game uses most (the colours your rgba art is drawn for)\n"
                           "ref_bgp = %02X\nref_obp0 = %02X\nref_obp1 = %02X\n",
                           most_used(d.hist_bgp), most_used(d.hist_obp0), most_used(d.hist_obp1));
    const std::string pack_ini = std::string(d.folder) + "/pack.ini";
    if (!file_write(pack_ini.c_str(), ini, (size_t)n))
        write_failed(pack_ini.c_str());
    // file_close stands first in the condition so that the log is closed even when an earlier
    // write failed; that failure has already been reported.
    log_check(file_close(d.log, !d.log_failed) || d.log_failed);
    d.log = nullptr;
    d.active = false;
    fprintf(stderr, "dump: %d tiles, %d border tiles -> %s\n", d.tile_files, d.border_files, d.folder);
}

// Unlike dump_finish, this closes the files without updating the header or writing pack.ini. It
// may be called in any state, also twice, because clearing d leaves null pointers behind.
void dump_reset(void)
{
    png_out_flush();
    if (d.log)
        fclose(d.log);
    if (d.capture.file)
        fclose(d.capture.file);
    free(d.keys);
    d = {};
}
