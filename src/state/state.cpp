// Save states: nine slots beside the battery save. A file is checked whole
// (its version, its image, its checksum, every part of the machine) before
// anything of it is applied, so a refused file changes nothing.
#include "state/state.h"

#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu/dispatch.h"
#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"
#include "platform/osd.h"
#include "state/rewind.h"
#include "state/snapshot.h"

namespace {

// The trailing 0x1A takes the place of a terminating zero, so the array is exactly the 8 bytes
// that encode copies and decode compares.
const uint8_t MAGIC[8] = {'Q', 'D', 'S', 'T', 'A', 'T', 'E', 0x1A};
constexpr uint32_t FLAG_SGB = 1;
// Far above any machine's snapshot; a larger field is a damaged file.
constexpr size_t SNAPSHOT_MAX = 16u << 20;
constexpr size_t FILE_MAX = STATE_HEADER_SIZE + SNAPSHOT_MAX;

// Requests only set the flags here; state_boundary clears them and does the work. stem is owned:
// state_init allocates it and frees the previous one.
struct State {
    int slot;
    char *stem; // the ROM's path without its extension
    uint32_t rom_crc;
    bool want_save, want_load;
    const char *refusal; // the last refusal in a word or two, for the screen
} st = {1, nullptr, 0, false, false, ""};

// The reason, with its short form for the screen.
const char *refuse(const char *word, const char *why)
{
    // Only the pointer is kept, so word must be a string literal. why may be the caller's buffer,
    // because it is just handed back.
    st.refusal = word;
    return why;
}

uint32_t get32(const uint8_t *p)
{
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t file_checksum(const uint8_t *file, size_t stored)
{
    // header without its checksum, then the stored bytes: one CRC over both
    uint8_t *tmp = (uint8_t *)malloc(36 + stored);
    if (!tmp)
        return 0;
    memcpy(tmp, file, 36);
    // Bytes 36 to 39 are the checksum's own field and cannot cover themselves, so the stored bytes
    // follow straight after byte 35.
    memcpy(tmp + 36, file + STATE_HEADER_SIZE, stored);
    const uint32_t c = crc32(tmp, 36 + stored);
    free(tmp);
    return c;
}

// The slot's file name; null without a ROM path.
char *slot_path(int slot)
{
    if (!st.stem)
        return nullptr;
    // Five more bytes: ".ss", one digit and the terminating zero. "game" gives 9, just enough for
    // "game.ss1"; a slot of two digits would be cut off.
    const size_t n = strlen(st.stem) + 5;
    char *p = (char *)malloc(n);
    if (p)
        snprintf(p, n, "%s.ss%d", st.stem, slot);
    return p;
}

// The state file in memory, or null with errno set.
uint8_t *encode(size_t *out_size)
{
    const size_t raw_cap = snapshot_size();
    uint8_t *raw = (uint8_t *)malloc(raw_cap ? raw_cap : 1);
    const size_t bound = ZSTD_compressBound(raw_cap);
    // The bound is zstd's worst case for raw_cap bytes, so even a snapshot that does not compress
    // fits behind the header.
    uint8_t *file = (uint8_t *)malloc(STATE_HEADER_SIZE + bound);
    // A missing buffer and a failed snapshot both end as raw_n 0, which the single test below
    // turns into an error.
    const size_t raw_n = raw && file ? snapshot_take(raw, raw_cap) : 0;
    const size_t stored = raw_n ? ZSTD_compress(file + STATE_HEADER_SIZE, bound, raw, raw_n, 3) : 0;
    free(raw);
    if (!raw_n || ZSTD_isError(stored)) {
        free(file);
        // Set after the frees, since save_slot prints errno as the reason.
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(file, MAGIC, 8);
    put32(file + 8, STATE_FORMAT_VERSION);
    put32(file + 12, st.rom_crc);
    put32(file + 16, opt.sgb ? FLAG_SGB : 0);
    // The 64-bit frame counter goes in low half first: frame 0x100000005 is stored as 5 here and 1
    // at offset 24.
    put32(file + 20, (uint32_t)gb.frame_count);
    put32(file + 24, (uint32_t)(gb.frame_count >> 32));
    put32(file + 28, (uint32_t)raw_n);
    put32(file + 32, (uint32_t)stored);
    // Comes last because the checksum covers all the header fields before it.
    put32(file + 36, file_checksum(file, stored));
    *out_size = STATE_HEADER_SIZE + stored;
    return file;
}

// Why the file cannot be loaded here, or null; `raw` then holds the
// snapshot (the caller frees it). The checks go from the outside in: the
// kind of file, its version, its integrity, the image and the machine.
const char *decode(const uint8_t *file, size_t size, uint8_t **raw, size_t *raw_size, char *why, size_t why_size)
{
    *raw = nullptr;
    // The size test must come first: it keeps every header read below inside the file, and size -
    // STATE_HEADER_SIZE from wrapping.
    if (size < STATE_HEADER_SIZE || memcmp(file, MAGIC, 8) != 0)
        return refuse("NOT A STATE", "not a save state");
    if (get32(file + 8) != STATE_FORMAT_VERSION) {
        snprintf(why, why_size, "made by another version of the program (format %u, this one reads %u)",
                 get32(file + 8), STATE_FORMAT_VERSION);
        return refuse("OTHER VERSION", why);
    }
    const uint32_t raw_n = get32(file + 28), stored = get32(file + 32);
    // A file of 1040 bytes must claim exactly 1000 stored bytes, which rules out both a cut-off
    // file and extra bytes at the end. Only then does the checksum run, so it never reads past the
    // buffer.
    if (raw_n == 0 || raw_n > SNAPSHOT_MAX || stored != size - STATE_HEADER_SIZE ||
        get32(file + 36) != file_checksum(file, stored))
        return refuse("DAMAGED", "damaged (its checksum does not match)");
    if (get32(file + 12) != st.rom_crc) {
        snprintf(why, why_size, "saved from another game (ROM CRC32 %08X, this one is %08X)", get32(file + 12),
                 st.rom_crc);
        return refuse("OTHER GAME", why);
    }
    const bool sgb = get32(file + 16) & FLAG_SGB;
    if (sgb != opt.sgb)
        return sgb ? refuse("SUPER GAME BOY STATE", "saved on the Super Game Boy (this run is a plain Game Boy)")
                   : refuse("GAME BOY STATE", "saved on a plain Game Boy (this run is a Super Game Boy)");
    uint8_t *out = (uint8_t *)malloc(raw_n);
    if (!out)
        return refuse("NO MEMORY", "too large for the memory left");
    // raw_n limits the output, so data that unpacks to more is an error; data that unpacks to less
    // is caught by comparing got.
    const size_t got = ZSTD_decompress(out, raw_n, file + STATE_HEADER_SIZE, stored);
    if (ZSTD_isError(got) || got != raw_n) {
        free(out);
        return refuse("DAMAGED", "damaged (it does not decompress)");
    }
    *raw = out;
    *raw_size = raw_n;
    return nullptr;
}

// Loads the file into the machine; null on success, else why not.
const char *load_path(const char *path, char *why, size_t why_size)
{
    OsFileInfo info;
    // Only a file that does not exist counts as an empty slot. Other failures go on to file_check,
    // which supplies the reason.
    if (!os_stat(path, &info) && errno == ENOENT)
        return refuse("EMPTY", "no state saved there");
    uint64_t on_disk = 0;
    if (const char *problem = file_check(path, &on_disk))
        return refuse("UNREADABLE", problem);
    // Tested before reading, so an oversized file is never brought into memory.
    if (on_disk > FILE_MAX || on_disk < STATE_HEADER_SIZE)
        return refuse("NOT A STATE", on_disk > FILE_MAX ? "larger than any state" : "not a save state");
    size_t size = 0;
    uint8_t *file = file_read(path, &size, FILE_MAX);
    if (!file)
        return refuse("UNREADABLE", "cannot be read completely");
    uint8_t *raw = nullptr;
    size_t raw_n = 0;
    const char *problem = decode(file, size, &raw, &raw_n, why, why_size);
    // The file can go before problem is looked at: a refusal is a literal or text in why, never a
    // pointer into these bytes.
    free(file);
    if (problem)
        return problem;
    // On success raw belongs to this function. snapshot_apply checks every part before applying
    // one, so both refusals below leave the machine unchanged.
    const SnapshotCheck c = snapshot_apply(raw, raw_n);
    free(raw);
    if (c == SNAPSHOT_LAYOUT)
        return refuse("OTHER VERSION", "made by another build of the program (its machine is laid out differently)");
    if (c == SNAPSHOT_INVALID)
        return refuse("DAMAGED", "damaged (it holds values no machine has)");
    return nullptr;
}

void save_slot(void)
{
    char *path = slot_path(st.slot);
    size_t size = 0;
    // With a null path nothing is encoded, and the first branch below reports it without reading
    // errno.
    uint8_t *file = path ? encode(&size) : nullptr;
    if (!path) {
        fprintf(stderr, "state: no ROM path to save slot %d beside\n", st.slot);
        osd_message("STATE %d NOT SAVED", st.slot);
    } else if (!file || !file_write(path, file, size)) {
        fprintf(stderr, "state: cannot write %s: %s\n", path, strerror(errno));
        osd_message("STATE %d NOT SAVED: %s", st.slot, strerror(errno));
    } else {
        fprintf(stderr, "state: slot %d saved to %s (frame %llu)\n", st.slot, path,
                (unsigned long long)gb.frame_count);
        osd_message("STATE %d SAVED", st.slot);
    }
    free(file);
    free(path);
}

void load_slot(void)
{
    char *path = slot_path(st.slot);
    char why[160];
    // Every failing path goes through refuse, so st.refusal is the short form of this same
    // problem. why has to live as long as problem, which may point into it.
    const char *problem = path ? load_path(path, why, sizeof why) : refuse("NO ROM PATH", "no ROM path to look beside");
    if (problem) {
        fprintf(stderr, "state: slot %d not loaded: %s%s%s\n", st.slot, path ? path : "", path ? ": " : "", problem);
        osd_message("STATE %d NOT LOADED: %s", st.slot, st.refusal);
    } else {
        fprintf(stderr, "state: slot %d loaded from %s (frame %llu)\n", st.slot, path,
                (unsigned long long)gb.frame_count);
        osd_message("STATE %d LOADED", st.slot);
    }
    free(path);
}

} // namespace

int state_slot(void)
{
    return st.slot;
}

void state_select_next_slot(void)
{
    // Slots run from 1 to 9 and wrap: 8 % 9 + 1 is 9, and 9 % 9 + 1 is 1.
    st.slot = st.slot % 9 + 1;
    osd_message("STATE SLOT %d", st.slot);
}

void state_request_save(void)
{
    // A flag, not a queue: repeated requests before the boundary make one save. The slot is read
    // at the boundary, so changing it in between changes where the save goes.
    st.want_save = true;
    dispatch_request_boundary();
}

void state_request_load(void)
{
    st.want_load = true;
    dispatch_request_boundary();
}

void state_init(const char *rom_path, uint32_t rom_crc)
{
    free(st.stem);
    st.stem = nullptr;
    // Set even without a path, because state_load_file needs no slot but still compares this CRC.
    st.rom_crc = rom_crc;
    if (!rom_path)
        return;
    size_t len = strlen(rom_path);
    const char *dot = strrchr(rom_path, '.');
    // A dot counts as the start of an extension only when no separator follows it: "roms/game.gb"
    // becomes "roms/game", while "roms.v2/game" stays whole.
    if (dot && !strchr(dot, '/') && !strchr(dot, '\\'))
        len = (size_t)(dot - rom_path);
    st.stem = (char *)malloc(len + 1);
    // Without memory stem stays null, and the slots then behave as if there were no ROM path.
    if (st.stem) {
        memcpy(st.stem, rom_path, len);
        st.stem[len] = '\0';
    }
}

bool state_load_file(const char *path)
{
    char why[160];
    // Loads at once instead of waiting for a boundary, and needs state_init to have run, since the
    // file's CRC is compared with st.rom_crc.
    const char *problem = load_path(path, why, sizeof why);
    if (problem) {
        fprintf(stderr, "state: %s not loaded: %s - the game starts afresh\n", path, problem);
        osd_message("STATE NOT LOADED: %s", st.refusal);
        return false;
    }
    fprintf(stderr, "state: loaded %s (frame %llu)\n", path, (unsigned long long)gb.frame_count);
    return true;
}

void state_boundary(void)
{
    bool changed = false;
    // The save goes before the load: when both are pending, the file gets the machine as it was
    // before the load replaces it.
    if (st.want_save) {
        st.want_save = false;
        save_slot();
    }
    if (st.want_load) {
        st.want_load = false;
        load_slot();
        // Set after a refused load too. It makes rewind skip the snapshot due at this boundary; a
        // pending rewind step still runs.
        changed = true;
    }
    rewind_boundary(changed);
}

void state_frame(void)
{
    // This may ask for a boundary, and the work then comes back through state_boundary.
    rewind_frame();
}
