// Registered recordings and the cache of decoded ones.
#include <cctype>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <type_traits>

#include "frontend/file.h"
#include "mods/audio.h"
#include "mods/ini.h"
#include "mods/mods_fs.h"
#include "mods/packs.h"
#include "mods/sound_decode.h"

namespace {

constexpr size_t SOUND_FILE_MAX = 256u * 1024 * 1024;
// Decoded audio held at once, unless voices play more: about 23 minutes of
// 48 kHz stereo. Four songs of 19 minutes would otherwise take 874 MB.
constexpr uint64_t SOUND_BUDGET = 256ull << 20;

enum CacheState { CACHE_IDLE, CACHE_WORKING, CACHE_DONE };

// One recording of the cache. The decoding thread fills `samples` and
// publishes `ready`; the loop points it writes before the first frame
// (`hint_`) and before `ended` (final) are read only after those.
struct CachedSound {
    Sound sound;
    long entry_loop_start, entry_loop_end;
    uint64_t capacity; // frames `samples` holds
    std::atomic<uint32_t> ready;
    std::atomic<bool> ended;
    uint32_t hint_start, hint_end, loop_start, loop_end;
    double ratio; // 48000 / source rate
    // under the lock
    int state;
    bool failed; // nothing to play: reported, never decoded again
    int refs;    // voices holding it
    uint64_t last_use, bytes;
};
static_assert(std::is_standard_layout_v<CachedSound>, "a Sound pointer leads back to its record");

// Plain heap records without destructors: a worker may still be decoding
// while the program exits.
struct Bank {
    SoundEntry *entries;
    int entry_count, entry_capacity;
    CachedSound **cache;
    int cache_count, cache_capacity;
    bool registered;
    int workers;    // decoding threads still running
    bool stopping;  // sound_bank_reset: workers finish early
    uint64_t bytes; // decoded audio held (or reserved for a decoding)
    uint64_t budget, uses;
    CachedSound *ahead;  // the predecoder's recording
    bool cancel_ahead;   // a request needs its room
    std::mutex *lock;
    std::condition_variable *changed; // a state, `ready` or the workers changed
} bank;

void ensure_sync(void)
{
    if (!bank.lock) {
        bank.lock = new std::mutex;
        bank.changed = new std::condition_variable;
    }
}

uint64_t budget(void)
{
    return bank.budget ? bank.budget : SOUND_BUDGET;
}

// Makes room for one more item: with first = 16 the capacity goes 16, 32, 64. On failure the old
// array and capacity stay as they were. New slots are not cleared.
template <typename T> bool grow(T **items, int count, int *capacity, int first)
{
    if (count < *capacity)
        return true;
    const int cap = *capacity ? *capacity * 2 : first;
    T *bigger = (T *)realloc(*items, (size_t)cap * sizeof(T));
    if (!bigger)
        return false;
    *items = bigger;
    *capacity = cap;
    return true;
}

void entry_ini_pair(const char *key, const char *value, void *user)
{
    SoundEntry *e = (SoundEntry *)user;
    if (ini_key_is(key, "loop"))
        e->loop = atoi(value) != 0;
    else if (ini_key_is(key, "loop_start"))
        e->loop_start = atol(value);
    else if (ini_key_is(key, "loop_end"))
        e->loop_end = atol(value);
}

bool is_ogg(const char *path)
{
    return mods_has_suffix(path, ".ogg");
}

uint32_t frames_u32(double v)
{
    return v >= (double)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// Frees the samples of every decoded recording that no voice plays, least
// recently requested first, until `need` more bytes fit in the budget; when
// that is not enough, a predecoding that nobody waits for gives up.
void evict_for(uint64_t need, const CachedSound *keep)
{
    while (bank.bytes + need > budget()) {
        CachedSound *victim = nullptr;
        for (int i = 0; i < bank.cache_count; i++) {
            CachedSound *c = bank.cache[i];
            if (c != keep && c->state == CACHE_DONE && !c->failed && !c->refs && c->bytes &&
                (!victim || c->last_use < victim->last_use))
                victim = c;
        }
        if (!victim) {
            if (bank.ahead && bank.ahead != keep && !bank.ahead->refs)
                bank.cancel_ahead = true;
            return;
        }
        free(victim->sound.samples);
        victim->sound.samples = nullptr;
        bank.bytes -= victim->bytes;
        victim->bytes = 0;
        victim->ready.store(0);
        victim->ended.store(false);
        victim->state = CACHE_IDLE;
    }
}

struct Decoding {
    CachedSound *c;
    bool ahead; // predecoding: declines what does not fit in the budget
    bool full;  // the stream outgrew the room its header claimed
};

bool sink_start(void *user, int rate, uint64_t expected)
{
    Decoding *job = (Decoding *)user;
    CachedSound *c = job->c;
    const uint64_t need = expected * 4;
    {
        std::lock_guard<std::mutex> g(*bank.lock);
        if (bank.stopping || (job->ahead && bank.bytes + need > budget()))
            return false;
        if (!job->ahead)
            evict_for(need, c);
        bank.bytes += need;
        c->bytes = need;
    }
    // WAV sizes are exact; an OGG's is the claim of its last page, so a
    // second more is allowed, and a stream that claims nothing gets the
    // longest length (only what is written becomes resident)
    c->capacity = expected ? expected + 48000 : SOUND_MAX_FRAMES;
    if (c->capacity > SOUND_MAX_FRAMES)
        c->capacity = SOUND_MAX_FRAMES;
    c->sound.samples = (int16_t *)malloc(c->capacity * 4);
    if (!c->sound.samples)
        return false;
    c->ratio = 48000.0 / rate;
    const long ls = c->entry_loop_start < 0 ? 0 : c->entry_loop_start;
    c->hint_start = frames_u32(floor((double)ls * c->ratio));
    c->hint_end = UINT32_MAX;
    if (c->entry_loop_end > 0) {
        c->hint_end = frames_u32(floor((double)c->entry_loop_end * c->ratio));
        if (c->hint_end < 1)
            c->hint_end = 1;
    }
    if (c->hint_start >= c->hint_end)
        c->hint_start = 0;
    return true;
}

bool sink_frames(void *user, const int16_t *stereo, uint32_t count)
{
    Decoding *job = (Decoding *)user;
    CachedSound *c = job->c;
    const uint32_t at = c->ready.load(std::memory_order_relaxed);
    const uint64_t room = c->capacity - at;
    const uint32_t n = count < room ? count : (uint32_t)room;
    memcpy(c->sound.samples + 2 * (size_t)at, stereo, (size_t)n * 4);
    std::lock_guard<std::mutex> g(*bank.lock);
    c->ready.store(at + n, std::memory_order_release);
    bank.changed->notify_all();
    job->full = n < count;
    return !job->full && !bank.stopping && !(job->ahead && bank.cancel_ahead);
}

// Loop points in output frames once the length is known; out-of-range
// values are clamped so the mix never reads outside the recording.
void final_loop_points(CachedSound *c, uint32_t frames)
{
    const long ls = c->entry_loop_start < 0 ? 0 : c->entry_loop_start;
    double start = floor((double)ls * c->ratio), end = frames;
    if (c->entry_loop_end > 0) {
        end = floor((double)c->entry_loop_end * c->ratio);
        if (end > frames)
            end = frames;
        if (end < 1)
            end = 1;
    }
    if (start >= end)
        start = 0;
    c->loop_start = (uint32_t)start;
    c->loop_end = (uint32_t)end;
}

void report(const char *path, SoundDecodeResult r)
{
    switch (r) {
    case SOUND_DECODE_OK:
    case SOUND_DECODE_EMPTY:
    case SOUND_DECODE_DECLINED:
        return;
    case SOUND_DECODE_RATE:
        fprintf(stderr, "mods: cannot decode %s (sample rate outside %d-%d Hz)\n", path, SOUND_RATE_MIN,
                SOUND_RATE_MAX);
        return;
    case SOUND_DECODE_TOO_LONG:
        fprintf(stderr, "mods: cannot decode %s (longer than %d minutes)\n", path,
                (int)(SOUND_MAX_FRAMES / 48000 / 60));
        return;
    case SOUND_DECODE_BAD_COMMENTS:
        fprintf(stderr, "mods: cannot decode %s (damaged Vorbis comment header)\n", path);
        return;
    case SOUND_DECODE_FAILED:
        fprintf(stderr, "mods: cannot decode %s (OGG Vorbis or PCM/float WAV expected)\n", path);
        return;
    }
}

// Decodes one claimed record (no lock held) and reports a failure once.
// False when the decoding was declined: the record is idle again.
bool decode(CachedSound *c, bool ahead)
{
    Sound &s = c->sound;
    SoundDecodeResult r = SOUND_DECODE_EMPTY; // unreadable: reported here
    Decoding job = {c, ahead, false};
    size_t size = 0;
    if (uint8_t *data = file_read(s.path, &size, SOUND_FILE_MAX)) {
        const SoundSink sink = {sink_start, sink_frames, &job};
        r = sound_decode_into(data, size, is_ogg(s.path), &sink);
        free(data);
    } else {
        fprintf(stderr, "mods: cannot read %s\n", s.path);
    }
    if (job.full)
        r = SOUND_DECODE_OK; // it ends where its header said
    const uint32_t frames = c->ready.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(*bank.lock);
    const bool cancelled = ahead && bank.cancel_ahead;
    bank.cancel_ahead = bank.cancel_ahead && !ahead;
    if (r == SOUND_DECODE_DECLINED || bank.stopping || cancelled) {
        bank.bytes -= c->bytes;
        c->bytes = 0;
        free(s.samples);
        s.samples = nullptr;
        c->ready.store(0);
        c->state = CACHE_IDLE;
        bank.changed->notify_all();
        return false;
    }
    // A stream that fails part-way keeps what came before, whichever
    // thread decoded it: what a voice plays does not depend on timing.
    report(s.path, r);
    if (frames == 0) {
        free(s.samples);
        s.samples = nullptr;
        c->failed = true;
    }
    final_loop_points(c, frames);
    bank.bytes = bank.bytes - c->bytes + (uint64_t)frames * 4;
    c->bytes = (uint64_t)frames * 4;
    c->state = CACHE_DONE;
    c->ended.store(true, std::memory_order_release);
    bank.changed->notify_all();
    return true;
}

// Call with the lock held. The path alone is the key, so an entry already cached keeps the loop
// settings it was added with.
CachedSound *cache_find(const char *path)
{
    for (int i = 0; i < bank.cache_count; i++)
        if (strcmp(bank.cache[i]->sound.path, path) == 0)
            return bank.cache[i];
    return nullptr;
}

CachedSound *cache_add(const SoundEntry *e)
{
    if (!grow(&bank.cache, bank.cache_count, &bank.cache_capacity, 16))
        return nullptr;
    CachedSound *c = new (std::nothrow) CachedSound{};
    if (!c)
        return nullptr;
    snprintf(c->sound.path, sizeof c->sound.path, "%s", e->path);
    c->sound.loop = e->loop;
    c->entry_loop_start = e->loop_start;
    c->entry_loop_end = e->loop_end;
    c->state = CACHE_IDLE;
    bank.cache[bank.cache_count++] = c;
    return c;
}

void worker_done(void)
{
    std::lock_guard<std::mutex> g(*bank.lock);
    bank.workers--;
    bank.changed->notify_all();
}

void decode_on_request(CachedSound *c)
{
    decode(c, false);
    worker_done();
}

struct Ahead {
    CachedSound *c;
    uint64_t file_size;
};

// Smallest files first: the most recordings fit ahead. The first one that
// does not fit ends the predecoding; the rest wait for their requests.
void predecode(Ahead *jobs, int count)
{
    for (int i = 0; i < count; i++)
        file_check(jobs[i].c->sound.path, &jobs[i].file_size);
    std::stable_sort(jobs, jobs + count, [](const Ahead &a, const Ahead &b) { return a.file_size < b.file_size; });
    for (int i = 0; i < count; i++) {
        CachedSound *c = jobs[i].c;
        {
            std::lock_guard<std::mutex> g(*bank.lock);
            if (bank.stopping)
                break;
            if (c->state != CACHE_IDLE || c->failed)
                continue;
            c->state = CACHE_WORKING;
            bank.ahead = c;
        }
        const bool kept = decode(c, true);
        std::lock_guard<std::mutex> g(*bank.lock);
        bank.ahead = nullptr;
        bank.cancel_ahead = false;
        if (!kept)
            break;
    }
    free(jobs);
    worker_done();
}

void register_file(const char *name, bool is_dir, void *user)
{
    if (!is_dir)
        sound_register((const char *)user, name);
}

} // namespace

void sound_register(const char *folder, const char *file_name)
{
    const size_t len = strlen(file_name);
    // At least one character before the suffix, and at most 39 so that the name and its terminator
    // fit name[40].
    if (len < 5 || len - 4 > 39 || !(mods_has_suffix(file_name, ".ogg") || mods_has_suffix(file_name, ".wav")))
        return;
    char path[700];
    if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, file_name) >= sizeof path ||
        !mods_is_regular_file(path))
        return;
    char name[40];
    // Lower case matches the hex digits of sound_lookup: music_1A.ogg is stored as music_1a.
    for (size_t i = 0; i < len - 4; i++)
        name[i] = (char)tolower((unsigned char)file_name[i]);
    name[len - 4] = 0;
    // A name seen before is overwritten, so the folder registered last wins.
    SoundEntry *e = nullptr;
    for (int i = 0; i < bank.entry_count && !e; i++)
        if (strcmp(bank.entries[i].name, name) == 0)
            e = &bank.entries[i];
    if (!e) {
        if (!grow(&bank.entries, bank.entry_count, &bank.entry_capacity, 32))
            return;
        e = &bank.entries[bank.entry_count++];
    }
    *e = {};
    memcpy(e->name, name, len - 3);
    memcpy(e->path, path, sizeof path);
    // Set before the .ini is read, so that its loop key can override the default.
    e->loop = strncmp(name, "music_", 6) == 0;
    const std::string ini = std::string(folder) + "/" + name + ".ini";
    ini_read(ini.c_str(), entry_ini_pair, e);
    bank.registered = true;
}

void sound_register_folder(const char *folder)
{
    dir_list(folder, register_file, (void *)folder);
}

bool sound_any_registered(void)
{
    return bank.registered;
}

const SoundEntry *sound_lookup(const char *kind, int number)
{
    if (!bank.registered || !mods_active())
        return nullptr;
    char name[40];
    // Only the low byte counts: kind music with number 26 gives music_1a, and so does 282.
    snprintf(name, sizeof name, "%s_%02x", kind, number & 0xFF);
    for (int i = 0; i < bank.entry_count; i++)
        if (strcmp(bank.entries[i].name, name) == 0)
            return &bank.entries[i];
    return nullptr;
}

const SoundEntry *sound_lookup_name(const char *name)
{
    for (int i = 0; i < bank.entry_count; i++)
        if (strcmp(bank.entries[i].name, name) == 0)
            return &bank.entries[i];
    return nullptr;
}

const Sound *sound_load(const SoundEntry *entry)
{
    if (!entry)
        return nullptr;
    ensure_sync();
    std::unique_lock<std::mutex> g(*bank.lock);
    CachedSound *c = cache_find(entry->path);
    if (!c)
        c = cache_add(entry);
    if (!c || c->failed)
        return nullptr;
    c->last_use = ++bank.uses;
    // Held while waiting, so that no other decoding drops it meanwhile.
    // Only its first frames are awaited: the rest arrive faster than they
    // play. The predecoder may decline it meanwhile (it did not fit ahead):
    // then it is decoded here all the same.
    c->refs++;
    for (bool ours = false; !c->failed;) {
        if (c->state == CACHE_IDLE) {
            if (ours)
                break; // no memory for it
            ours = true;
            c->state = CACHE_WORKING;
            bank.workers++;
            std::thread(decode_on_request, c).detach();
        }
        bank.changed->wait(g, [c] { return c->state != CACHE_WORKING || c->ready.load() > 0; });
        if (c->state != CACHE_IDLE)
            break;
    }
    if (c->state == CACHE_IDLE || c->failed) {
        c->refs--;
        return nullptr;
    }
    return &c->sound;
}

void sound_release(const Sound *s)
{
    if (!s)
        return;
    CachedSound *c = reinterpret_cast<CachedSound *>(const_cast<Sound *>(s));
    std::lock_guard<std::mutex> g(*bank.lock);
    c->refs--;
}

void sound_span(const Sound *s, uint32_t want, SoundSpan *out)
{
    CachedSound *c = reinterpret_cast<CachedSound *>(const_cast<Sound *>(s));
    auto fill = [c, out]() {
        if (c->ended.load(std::memory_order_acquire)) {
            *out = {c->ready.load(std::memory_order_relaxed), true, c->loop_start, c->loop_end};
            return true;
        }
        *out = {c->ready.load(std::memory_order_acquire), false, c->hint_start, c->hint_end};
        return false;
    };
    if (fill() || out->ready >= want)
        return;
    std::unique_lock<std::mutex> g(*bank.lock);
    bank.changed->wait(g, [&] { return fill() || out->ready >= want; });
}

void sound_predecode_start(void)
{
    if (!bank.entry_count)
        return;
    ensure_sync();
    Ahead *jobs = (Ahead *)malloc((size_t)bank.entry_count * sizeof(Ahead));
    if (!jobs)
        return;
    int count = 0;
    {
        std::lock_guard<std::mutex> g(*bank.lock);
        for (int i = 0; i < bank.entry_count; i++) {
            CachedSound *c = cache_find(bank.entries[i].path);
            if (!c)
                c = cache_add(&bank.entries[i]);
            if (c && c->state == CACHE_IDLE && !c->failed)
                jobs[count++] = {c, 0};
        }
        bank.workers++;
    }
    std::thread(predecode, jobs, count).detach();
}

void sound_bank_reset(void)
{
    if (bank.lock) {
        std::unique_lock<std::mutex> g(*bank.lock);
        bank.stopping = true;
        bank.changed->wait(g, [] { return bank.workers == 0; });
    }
    for (int i = 0; i < bank.cache_count; i++) {
        free(bank.cache[i]->sound.samples);
        delete bank.cache[i];
    }
    free(bank.cache);
    free(bank.entries);
    std::mutex *lock = bank.lock;
    std::condition_variable *changed = bank.changed;
    bank = {};
    bank.lock = lock;
    bank.changed = changed;
}

void sound_bank_set_budget(uint64_t bytes)
{
    bank.budget = bytes;
}

uint64_t sound_bank_bytes(void)
{
    if (!bank.lock)
        return 0;
    std::lock_guard<std::mutex> g(*bank.lock);
    return bank.bytes;
}
