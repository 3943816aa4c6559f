// The voices of the replacement audio: requests from the game and the
// Super Game Boy start them, the frame mutes the channels they replace, and
// the mix adds them to the frame's audio.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu.h"
#include "game/audio_requests.h"
#include "gb.h"
#include "mods/audio.h"
#include "mods/dump.h"
#include "mods/packs.h"
#include "state/snapshot.h"

bool mods_hook_active;

namespace {

constexpr int EFFECT_VOICES = 8;
// Counted in stereo frames, so the accumulator holds twice as many values. Frames of a buffer
// beyond this limit pass through unchanged.
constexpr size_t MIX_MAX = 8192;

struct Voice {
    const Sound *sound; // null: silent
    uint32_t pos;
    char name[sizeof(SoundEntry::name)]; // the recording's, for save states
};

struct ModAudio {
    Voice music, effects[EFFECT_VOICES], sgb;
    bool paused;
    int debug; // QD_DEBUG: -1 until read
    int32_t acc[MIX_MAX * 2];
} a = {{}, {}, {}, false, -1, {}};

bool debug_on(void)
{
    if (a.debug < 0)
        a.debug = getenv("QD_DEBUG") ? 1 : 0;
    return a.debug == 1;
}

uint8_t wram_byte(uint16_t addr)
{
    return addr >= 0xC000 && addr <= 0xDFFF ? gb.wram[addr - 0xC000] : 0;
}

void play(Voice &v, const Sound *sound)
{
    sound_release(v.sound);
    v.sound = sound;
    v.pos = 0;
}

// The voice lets its sound go first, so that the new one may take its
// memory when it has to be decoded now.
void play_entry(Voice &v, const SoundEntry *e)
{
    play(v, nullptr);
    play(v, sound_load(e));
    snprintf(v.name, sizeof v.name, "%s", e && v.sound ? e->name : "");
}

void start(Voice &v, const char *kind, int number)
{
    play_entry(v, sound_lookup(kind, number));
}

void add_voice(Voice &v, size_t n)
{
    const Sound *s = v.sound;
    if (!s)
        return;
    // A recording still being decoded is read only as far as it is ready;
    // past that the mix waits, so the output never depends on timing.
    SoundSpan span;
    sound_span(s, v.pos + (uint32_t)n, &span);
    for (size_t f = 0; f < n; f++) {
        if (s->loop && v.pos >= span.loop_end)
            v.pos = span.loop_start;
        if (v.pos >= span.ready) // only once ended, and not looping
            break;
        a.acc[2 * f] += s->samples[2 * (size_t)v.pos];
        a.acc[2 * f + 1] += s->samples[2 * (size_t)v.pos + 1];
        v.pos++;
    }
    // Ended exactly here: stop now rather than at the next mix, so the voice
    // no longer counts as playing (it keeps the SNES side silent).
    if (span.ended && !s->loop && v.pos >= span.ready)
        play(v, nullptr);
}

bool effects_playing(void)
{
    for (const Voice &v : a.effects)
        if (v.sound)
            return true;
    return false;
}

} // namespace

void mods_audio_request(uint16_t addr, uint8_t v)
{
    const AudioRequestTable &t = audio_request_table;
    if (debug_on())
        fprintf(stderr, "modaudio: frame %llu write %04X=%02X\n", (unsigned long long)gb.frame_count, addr, v);
    if (v & t.ignore_mask)
        return;
    if (addr == t.music_addr) {
        if (v == t.music_stop) {
            play(a.music, nullptr);
            return;
        }
        if (dump_active())
            dump_request("music", v);
        start(a.music, "music", v);
    } else if (addr == t.sfx_addr && v != 0) {
        if (dump_active())
            dump_request("sfx", v);
        for (Voice &e : a.effects)
            if (!e.sound) {
                start(e, "sfx", v);
                return;
            }
        // all eight play: the request is dropped
    }
}

void mods_sgb_sound(const uint8_t *cmd)
{
    static const struct {
        int byte;
        const char *kind;
    } ORDER[] = {{4, "sgb_score"}, {1, "sgb_a"}, {2, "sgb_b"}};
    for (const auto &o : ORDER) {
        const uint8_t v = cmd[o.byte];
        if ((v & 0x7F) == 0)
            continue;
        if (dump_active())
            dump_request(o.kind, v);
        if (const SoundEntry *e = sound_lookup(o.kind, v))
            play_entry(a.sgb, e);
    }
}

bool mods_sgb_voice_active(void)
{
    return a.sgb.sound && mods_active();
}

void mods_audio_frame(void)
{
    const AudioRequestTable &t = audio_request_table;
    // Updated even while mods are off, so the flag is current when they are switched on again.
    a.paused = (wram_byte(t.pause_addr) & t.pause_mask) != 0;
    if (!mods_active()) {
        apu_set_mute_mask(0);
        return;
    }
    const bool music = a.music.sound != nullptr, effects = effects_playing();
    const uint8_t in_use = wram_byte(t.channels_addr);
    uint8_t mask = 0;
    for (int k = 0; k < 4; k++) {
        const bool by_effects = (in_use >> k) & 1;
        // A channel in use by effects is muted only while a replacement effect plays, the others
        // only while replacement music plays. With in_use 0x02, music replaced and no effect
        // voice, the mask is 0x0D.
        if (by_effects ? effects : music)
            mask |= (uint8_t)(1 << k);
    }
    apu_set_mute_mask(mask);
    if (debug_on())
        fprintf(stderr, "modaudio: frame %llu music=%s paused=%d mute=%X\n", (unsigned long long)gb.frame_count,
                music ? "replaced" : "original", a.paused ? 1 : 0, mask);
}

void mods_audio_mix(int16_t *buf, size_t frames, int rate)
{
    // Sounds are decoded to 48 kHz and are not resampled here, so at another rate the buffer stays
    // as it was.
    if (rate != 48000 || !mods_active())
        return;
    const size_t n = frames < MIX_MAX ? frames : MIX_MAX;
    for (size_t i = 0; i < 2 * n; i++)
        a.acc[i] = buf[i];
    // A pause holds only the music, which keeps its position and resumes there; effects and the
    // Super Game Boy voice go on.
    if (!a.paused)
        add_voice(a.music, n);
    for (Voice &v : a.effects)
        add_voice(v, n);
    add_voice(a.sgb, n);
    for (size_t i = 0; i < 2 * n; i++) {
        // Voices are summed in 32 bits and clamped once at the end: 30000 plus 10000 gives 32767
        // instead of wrapping to a negative sample.
        const int32_t s = a.acc[i];
        buf[i] = (int16_t)(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
    }
}

void mods_audio_voices_reset(void)
{
    play(a.music, nullptr);
    play(a.sgb, nullptr);
    for (Voice &v : a.effects)
        play(v, nullptr);
    a.paused = false;
}

namespace {

// A voice in a state: the recording's name and the position in it.
struct SavedVoice {
    char name[sizeof(SoundEntry::name)];
    uint32_t pos;
};

SavedVoice saved(const Voice &v)
{
    SavedVoice s = {};
    if (v.sound) {
        memcpy(s.name, v.name, sizeof s.name);
        s.pos = v.pos;
    }
    return s;
}

// The recording is looked up again by name: a run without it (other packs,
// or none) leaves the voice silent.
void restore(Voice &v, const SavedVoice &s)
{
    play(v, nullptr);
    if (!s.name[0] || !memchr(s.name, 0, sizeof s.name))
        return;
    play_entry(v, sound_lookup_name(s.name));
    if (!v.sound)
        return;
    SoundSpan span;
    sound_span(v.sound, s.pos, &span);
    if (s.pos <= span.ready || v.sound->loop)
        v.pos = s.pos;
    else
        play(v, nullptr);
}

} // namespace

size_t mods_audio_state_save(uint8_t *out)
{
    StateOut o{out, 0};
    SavedVoice v = saved(a.music);
    o.put(&v, sizeof v);
    for (const Voice &e : a.effects) {
        v = saved(e);
        o.put(&v, sizeof v);
    }
    v = saved(a.sgb);
    o.put(&v, sizeof v);
    const uint8_t paused = a.paused;
    o.put(&paused, 1);
    return o.n;
}

bool mods_audio_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != mods_audio_state_save(nullptr))
        return false;
    if (!apply)
        return true;
    StateIn i{in, 0};
    SavedVoice v;
    i.get(&v, sizeof v);
    restore(a.music, v);
    for (Voice &e : a.effects) {
        i.get(&v, sizeof v);
        restore(e, v);
    }
    i.get(&v, sizeof v);
    restore(a.sgb, v);
    uint8_t paused;
    i.get(&paused, 1);
    a.paused = paused != 0;
    return true;
}
