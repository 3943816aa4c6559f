// Learned code entries: the per-offset marks, the batches handed to the
// recompiler's worker and the file in the cache folder.
#include "runtime/learn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frontend/cache_path.h"
#include "frontend/file.h"
#include "rom_offset.h"

LearnMap learn_map;

namespace {

enum : uint8_t {
    M_COVERED = 1, // installed code has an entry here
    M_ROOT = 2,    // a learned root (from the file or noted in this run)
    M_BATCHED = 4, // handed to a compilation (the start-up one or a batch)
    M_FAILED = 8,  // its batch did not compile
};

// About three minutes of play.
constexpr uint64_t SAVE_EVERY_FRAMES = 3 * 60 * 60;

// "BB:AAAA" plus a newline; a bank needs three digits only past 0xFF.
constexpr size_t LINE_MAX = 9;

struct Learn {
    bool on;
    long every;
    size_t slots;        // ROM offsets that can hold a root
    uint8_t *covered;    // per ROM offset, for the worker
    RomLocation *loaded; // the file's roots, sorted
    size_t loaded_count;
    size_t pending;  // noted, not yet in a batch
    size_t noted;    // noted in this run
    bool changed;    // the file no longer says what is known
    uint64_t saved_frame;
    bool have_path;
    char path[1100];
} lr;

constexpr unsigned BANK_LIMIT = (unsigned)std::numeric_limits<decltype(RomLocation::bank)>::max() + 1;

RomLocation location_of(size_t off)
{
    return RomLocation{(uint8_t)(off >> 14), (uint16_t)(off < 0x4000 ? off : (off & 0x3FFF) + 0x4000)};
}

// A ROM location of this image's code: bank 0 below 0x4000, a switchable
// bank of the image at 0x4000-0x7FFF.
bool valid(unsigned bank, unsigned addr)
{
    if (addr < 0x4000)
        return bank == 0;
    return addr <= 0x7FFF && bank >= 1 && bank < learn_map.banks;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "BB:AAAA" (two or three bank digits), the fallback log's form.
bool parse_line(const char *s, size_t len, unsigned *bank, unsigned *addr)
{
    if (len && s[len - 1] == '\r')
        len--;
    const char *colon = static_cast<const char *>(memchr(s, ':', len));
    if (!colon || colon - s < 2 || colon - s > 3 || (size_t)(s + len - colon) != 5)
        return false;
    unsigned v[2] = {0, 0};
    const char *from[2] = {s, colon + 1}, *to[2] = {colon, s + len};
    for (int k = 0; k < 2; k++)
        for (const char *p = from[k]; p < to[k]; p++) {
            const int d = hex_digit(*p);
            if (d < 0)
                return false;
            v[k] = v[k] * 16 + (unsigned)d;
        }
    *bank = v[0];
    *addr = v[1];
    return true;
}

// A real game reaches a few thousand roots (corrib75 about 1,400); a file
// naming every byte of a large image would make the start-up compile take
// gigabytes.
constexpr size_t LOADED_MAX = 32768;

// Marks every valid line's location as a root, the first LOADED_MAX of them;
// returns the number of other lines (blank lines do not count) and, in
// *excess, of valid ones past the limit.
size_t mark_lines(const char *text, size_t size, size_t *excess)
{
    size_t bad = 0, marked = 0;
    *excess = 0;
    for (size_t at = 0; at < size;) {
        const char *nl = static_cast<const char *>(memchr(text + at, '\n', size - at));
        const size_t end = nl ? (size_t)(nl - text) : size;
        const size_t len = end - at;
        unsigned bank, addr;
        if (len == 0 || (len == 1 && text[at] == '\r'))
            ;
        else if (parse_line(text + at, len, &bank, &addr) && valid(bank, addr)) {
            uint8_t &m = learn_map.marks[rom_offset(bank, addr)];
            if (!(m & M_ROOT) && marked == LOADED_MAX) {
                ++*excess;
            } else if (!(m & M_ROOT)) {
                m |= M_ROOT | M_BATCHED;
                marked++;
            }
        } else
            bad++;
        at = end + 1;
    }
    return bad;
}

// The first offset from `off` on that holds a root, or lr.slots. Roots are
// few and far between: eight marks are looked at at once.
size_t next_root(size_t off)
{
    constexpr uint64_t ROOT_BITS = 0x0101010101010101ull * M_ROOT;
    const uint8_t *m = learn_map.marks;
    while (off < lr.slots) {
        if (off % 8 == 0 && off + 8 <= lr.slots) {
            uint64_t w;
            memcpy(&w, m + off, sizeof w);
            if (!(w & ROOT_BITS)) {
                off += 8;
                continue;
            }
        }
        if (m[off] & M_ROOT)
            return off;
        off++;
    }
    return lr.slots;
}

// The roots whose marks satisfy want(mark), in ROM order, as a new array
// (null when there are none); false when memory runs out.
template <typename Want> bool collect(RomLocation **out, size_t *count, Want want)
{
    *out = nullptr;
    *count = 0;
    size_t cap = 0;
    for (size_t off = next_root(0); off < lr.slots; off = next_root(off + 1)) {
        if (!want(learn_map.marks[off]))
            continue;
        if (*count == cap) {
            cap = cap ? cap * 2 : 256;
            RomLocation *grown = static_cast<RomLocation *>(realloc(*out, cap * sizeof(RomLocation)));
            if (!grown) {
                free(*out);
                *out = nullptr;
                *count = 0;
                return false;
            }
            *out = grown;
        }
        (*out)[(*count)++] = location_of(off);
    }
    return true;
}

bool saved_root(uint8_t m)
{
    return (m & (M_ROOT | M_FAILED)) == M_ROOT;
}

void load_file(void)
{
    uint64_t size = 0;
    errno = 0;
    const char *why = file_check(lr.path, &size);
    if (why && (errno == ENOENT || errno == ENOTDIR))
        return; // nothing learned yet (saving tells when the folder cannot be made)
    const uint64_t max = (uint64_t)lr.slots * LINE_MAX + 4096;
    if (!why && size > max)
        why = "too large";
    size_t got = 0;
    uint8_t *data = why ? nullptr : file_read(lr.path, &got, (size_t)max);
    if (!why && !data && size > 0)
        why = strerror(errno ? errno : EIO);
    if (why) {
        fprintf(stderr, "note: learned code entries %s cannot be read (%s) - ignored\n", lr.path, why);
        // garbage is replaced; a file this program cannot read is left alone
        if (size > max)
            lr.changed = true;
        else
            lr.have_path = false;
        return;
    }
    size_t excess = 0;
    const size_t bad = data ? mark_lines(reinterpret_cast<const char *>(data), got, &excess) : 0;
    free(data);
    if (bad) {
        fprintf(stderr, "note: learned code entries %s: %zu lines are not code locations of this ROM - ignored\n",
                lr.path, bad);
        lr.changed = true;
    }
    if (excess) {
        fprintf(stderr, "note: learned code entries %s: more than %zu - the first %zu are used\n", lr.path,
                LOADED_MAX, LOADED_MAX);
        lr.changed = true;
    }
    collect(&lr.loaded, &lr.loaded_count, [](uint8_t m) { return (m & M_ROOT) != 0; });
    if (lr.loaded_count)
        fprintf(stderr, "recompiler: %zu learned code entries from %s\n", lr.loaded_count, lr.path);
}

void read_every(void)
{
    const char *env = getenv("QD_LEARN_EVERY");
    char *end = nullptr;
    const long v = env && *env ? strtol(env, &end, 10) : -1;
    lr.every = end && *end == '\0' && v >= 0 ? v : -1;
}

} // namespace

void learn_note_new(size_t offset)
{
    learn_map.marks[offset] = M_ROOT;
    lr.pending++;
    lr.noted++;
    lr.changed = true;
}

bool learn_begin(const uint8_t *rom, size_t rom_size)
{
    learn_end();
    read_every();
    if (lr.every == 0)
        return false;
    const size_t banks = rom_size / 0x4000;
    learn_map.banks = (unsigned)std::min<size_t>(banks, BANK_LIMIT);
    lr.slots = (size_t)learn_map.banks * 0x4000;
    learn_map.marks = static_cast<uint8_t *>(calloc(lr.slots ? lr.slots : 1, 1));
    lr.covered = static_cast<uint8_t *>(calloc(lr.slots ? lr.slots : 1, 1));
    if (!learn_map.marks || !lr.covered || banks < 2) {
        learn_end();
        return false;
    }
    lr.on = true;
    const char *folder = cache_folder();
    lr.have_path = folder && snprintf(lr.path, sizeof lr.path, "%s/%08X-%zu.entries", folder, crc32(rom, rom_size),
                                      rom_size) < (int)sizeof lr.path;
    if (lr.have_path)
        load_file();
    lr.changed = lr.changed && lr.have_path;
    return true;
}

long learn_every(void)
{
    return lr.every;
}

const RomLocation *learn_loaded(size_t *count)
{
    *count = lr.loaded_count;
    return lr.loaded;
}

void learn_covered(const GenEntry *entries, size_t count)
{
    if (!lr.on)
        return;
    for (size_t i = 0; i < count; i++) {
        if (!valid(entries[i].bank, entries[i].addr))
            continue;
        const size_t off = rom_offset(entries[i].bank, entries[i].addr);
        learn_map.marks[off] |= M_COVERED;
        lr.covered[off] = 1;
    }
}

const uint8_t *learn_covered_map(void)
{
    return lr.on ? lr.covered : nullptr;
}

size_t learn_pending(void)
{
    return lr.pending;
}

bool learn_take_batch(RomLocation **all, size_t *all_count, RomLocation **fresh, size_t *fresh_count)
{
    *all = *fresh = nullptr;
    *all_count = *fresh_count = 0;
    if (!lr.on || !lr.pending)
        return false;
    // A root that an earlier batch's code has covered meanwhile needs no
    // code of its own.
    const auto is_fresh = [](uint8_t m) { return (m & (M_ROOT | M_BATCHED | M_COVERED | M_FAILED)) == M_ROOT; };
    // without the earlier roots (out of memory) the batch would not see
    // what the next start sees: the roots wait for the next try
    if (!collect(fresh, fresh_count, is_fresh) || (*fresh && !collect(all, all_count, saved_root))) {
        free(*fresh);
        *fresh = nullptr;
        *fresh_count = 0;
        return false;
    }
    for (size_t off = next_root(0); off < lr.slots; off = next_root(off + 1))
        learn_map.marks[off] |= M_BATCHED;
    lr.pending = 0;
    return *fresh != nullptr;
}

void learn_batch_failed(const RomLocation *roots, size_t count)
{
    if (!lr.on)
        return;
    for (size_t i = 0; i < count; i++)
        if (valid(roots[i].bank, roots[i].addr))
            learn_map.marks[rom_offset(roots[i].bank, roots[i].addr)] |= M_FAILED;
    lr.changed = lr.have_path;
}

size_t learn_roots(RomLocation **out)
{
    size_t n = 0;
    *out = nullptr;
    if (lr.on)
        collect(out, &n, saved_root);
    return n;
}

size_t learn_noted(void)
{
    return lr.noted;
}

const char *learn_path(void)
{
    return lr.on && lr.have_path ? lr.path : nullptr;
}

bool learn_save(void)
{
    if (!lr.on || !lr.have_path || !lr.changed)
        return true;
    RomLocation *roots;
    size_t n;
    if (!collect(&roots, &n, saved_root))
        return false;
    char *text = static_cast<char *>(malloc(n * LINE_MAX + 1));
    if (!text) {
        free(roots);
        return false;
    }
    size_t len = 0;
    for (size_t i = 0; i < n; i++)
        len += (size_t)snprintf(text + len, LINE_MAX + 1, "%02X:%04X\n", roots[i].bank, roots[i].addr);
    free(roots);
    char folder[sizeof lr.path];
    memcpy(folder, lr.path, sizeof folder);
    if (char *slash = strrchr(folder, '/'))
        *slash = '\0';
    dir_create(folder);
    const bool ok = file_write(lr.path, text, len);
    if (!ok)
        fprintf(stderr, "recompiler: cannot save learned code entries to %s: %s\n", lr.path, strerror(errno));
    free(text);
    lr.changed = !ok;
    return ok;
}

void learn_frame(uint64_t frame)
{
    if (!lr.changed || frame < lr.saved_frame + SAVE_EVERY_FRAMES)
        return;
    lr.saved_frame = frame;
    learn_save();
}

void learn_end(void)
{
    free(learn_map.marks);
    free(lr.covered);
    free(lr.loaded);
    learn_map = LearnMap{};
    lr = Learn{};
}
