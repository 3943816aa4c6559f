// Registered recordings and the cache of decoded ones.
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "frontend/file.h"
#include "mods/audio.h"
#include "mods/ini.h"
#include "mods/mods_fs.h"
#include "mods/packs.h"
#include "mods/sound_decode.h"

namespace {

constexpr size_t SOUND_FILE_MAX = 256u * 1024 * 1024;

enum CacheState { CACHE_PENDING, CACHE_WORKING, CACHE_DONE };

struct CachedSound {
    Sound sound;
    long entry_loop_start, entry_loop_end;
    int state;
};

// Plain heap records without destructors: the worker may still be decoding
// while the program exits.
struct Bank {
    SoundEntry *entries;
    int entry_count, entry_capacity;
    CachedSound **cache;
    int cache_count, cache_capacity;
    bool registered;
    int workers; // predecode threads still running
    std::mutex *lock;
    std::condition_variable *done;
} bank;

void ensure_sync(void)
{
    if (!bank.lock) {
        bank.lock = new std::mutex;
        bank.done = new std::condition_variable;
    }
}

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

// Decodes one cache entry (no lock held) and reports a failure once.
void decode(CachedSound *c)
{
    Sound &s = c->sound;
    size_t size = 0;
    uint8_t *data = file_read(s.path, &size, SOUND_FILE_MAX);
    if (!data) {
        fprintf(stderr, "mods: cannot read %s\n", s.path);
        return;
    }
    DecodedSound d = {};
    const SoundDecodeResult r = sound_decode(data, size, is_ogg(s.path), &d);
    free(data);
    switch (r) {
    case SOUND_DECODE_OK:
        break;
    case SOUND_DECODE_EMPTY:
        return;
    case SOUND_DECODE_RATE:
        fprintf(stderr, "mods: cannot decode %s (sample rate outside %d-%d Hz)\n", s.path, SOUND_RATE_MIN,
                SOUND_RATE_MAX);
        return;
    case SOUND_DECODE_TOO_LONG:
        fprintf(stderr, "mods: cannot decode %s (longer than %d minutes)\n", s.path,
                (int)(SOUND_MAX_FRAMES / 48000 / 60));
        return;
    case SOUND_DECODE_FAILED:
        fprintf(stderr, "mods: cannot decode %s (OGG Vorbis or PCM/float WAV expected)\n", s.path);
        return;
    }
    // Loop points in output frames; out-of-range values are clamped so the
    // mix never reads outside the recording.
    const double ratio = 48000.0 / d.source_rate;
    const long ls = c->entry_loop_start < 0 ? 0 : c->entry_loop_start;
    double start = floor((double)ls * ratio);
    double end = d.frames;
    if (c->entry_loop_end > 0) {
        end = floor((double)c->entry_loop_end * ratio);
        if (end > d.frames)
            end = d.frames;
        if (end < 1)
            end = 1;
    }
    if (start >= end)
        start = 0;
    s.samples = d.samples;
    s.frames = d.frames;
    s.loop_start = (uint32_t)start;
    s.loop_end = (uint32_t)end;
}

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
    CachedSound *c = (CachedSound *)calloc(1, sizeof(CachedSound));
    if (!c)
        return nullptr;
    snprintf(c->sound.path, sizeof c->sound.path, "%s", e->path);
    c->sound.loop = e->loop;
    c->entry_loop_start = e->loop_start;
    c->entry_loop_end = e->loop_end;
    c->state = CACHE_PENDING;
    bank.cache[bank.cache_count++] = c;
    return c;
}

// Takes a pending entry for decoding; false when someone else has it.
bool claim(CachedSound *c)
{
    if (c->state != CACHE_PENDING)
        return false;
    c->state = CACHE_WORKING;
    return true;
}

void finish(CachedSound *c)
{
    std::lock_guard<std::mutex> g(*bank.lock);
    c->state = CACHE_DONE;
    bank.done->notify_all();
}

void predecode(CachedSound **jobs, int count)
{
    for (int i = 0; i < count; i++) {
        bool mine;
        {
            std::lock_guard<std::mutex> g(*bank.lock);
            mine = claim(jobs[i]);
        }
        if (mine) {
            decode(jobs[i]);
            finish(jobs[i]);
        }
    }
    free(jobs);
    std::lock_guard<std::mutex> g(*bank.lock);
    bank.workers--;
    bank.done->notify_all();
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
    if (len < 5 || len - 4 > 39 || !(mods_has_suffix(file_name, ".ogg") || mods_has_suffix(file_name, ".wav")))
        return;
    char path[700];
    if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, file_name) >= sizeof path ||
        !mods_is_regular_file(path))
        return;
    char name[40];
    for (size_t i = 0; i < len - 4; i++)
        name[i] = (char)tolower((unsigned char)file_name[i]);
    name[len - 4] = 0;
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
    CachedSound *c;
    bool mine;
    {
        std::unique_lock<std::mutex> g(*bank.lock);
        c = cache_find(entry->path);
        if (!c)
            c = cache_add(entry);
        if (!c)
            return nullptr;
        mine = claim(c);
        if (!mine)
            bank.done->wait(g, [c] { return c->state == CACHE_DONE; });
    }
    if (mine) {
        decode(c);
        finish(c);
    }
    return c->sound.samples && c->sound.frames ? &c->sound : nullptr;
}

void sound_predecode_start(void)
{
    if (!bank.entry_count)
        return;
    ensure_sync();
    CachedSound **jobs = (CachedSound **)malloc((size_t)bank.entry_count * sizeof(CachedSound *));
    if (!jobs)
        return;
    int count = 0;
    {
        std::lock_guard<std::mutex> g(*bank.lock);
        for (int i = 0; i < bank.entry_count; i++) {
            CachedSound *c = cache_find(bank.entries[i].path);
            if (!c)
                c = cache_add(&bank.entries[i]);
            if (c && c->state == CACHE_PENDING)
                jobs[count++] = c;
        }
        bank.workers++;
    }
    std::thread(predecode, jobs, count).detach();
}

void sound_bank_reset(void)
{
    if (bank.lock) {
        // Let a running worker skip what it has not started, then wait for it.
        std::unique_lock<std::mutex> g(*bank.lock);
        for (int i = 0; i < bank.cache_count; i++)
            if (bank.cache[i]->state == CACHE_PENDING)
                bank.cache[i]->state = CACHE_DONE;
        bank.done->wait(g, [] { return bank.workers == 0; });
    }
    for (int i = 0; i < bank.cache_count; i++) {
        free(bank.cache[i]->sound.samples);
        free(bank.cache[i]);
    }
    free(bank.cache);
    free(bank.entries);
    std::mutex *lock = bank.lock;
    std::condition_variable *done = bank.done;
    bank = {};
    bank.lock = lock;
    bank.done = done;
}
