// Machine snapshots: the parts of every module in a fixed order, each behind
// its tag and size. Parts whose size varies come last, so that two snapshots
// of one run line up byte for byte (rewind keeps their differences).
#include "state/snapshot.h"

#include "apu.h"
#include "gb.h"
#include "mods/audio.h"
#include "platform/diag.h"
#include "ppu/ppu.h"
#include "rtc.h"
#include "sgb/dsp.h"
#include "sgb/sgb.h"
#include "sgb/sgb_sound.h"

namespace {

struct Part {
    char tag[5];
    size_t (*save)(uint8_t *out);
    bool (*load)(const uint8_t *in, size_t n, bool apply);
    bool varies; // else a size of its own: another one is another build's
};

// The S-DSP's pending output belongs to a run that has the SNES side.
bool dsp_queue_load_if_on(const uint8_t *in, size_t n, bool apply)
{
    return dsp_queue_load(in, n, apply && sgb_sound_enabled());
}

const Part PARTS[] = {
    {"GB  ", mem_state_save, mem_state_load, false},
    {"RTC ", rtc_state_save, rtc_state_load, false},
    {"CLCK", clock_state_save, clock_state_load, false},
    {"PPU ", ppu_state_save, ppu_state_load, false},
    {"APU ", apu_state_save, apu_state_load, false},
    {"SGB ", sgb_state_save, sgb_state_load, false},
    {"SGBR", sgb_render_state_save, sgb_render_state_load, false},
    {"SNES", sgb_sound_state_save, sgb_sound_state_load, true}, // with or without a BIOS
    {"VOIC", mods_audio_state_save, mods_audio_state_load, false},
    {"TEST", diag_state_save, diag_state_load, false},
    // sizes that vary within a run
    {"APUQ", apu_queue_save, apu_queue_load, true},
    {"DSPQ", dsp_queue_save, dsp_queue_load_if_on, true},
};

constexpr size_t PART_HEAD = 8; // tag, then the size (32 bits, little-endian)

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

size_t snapshot_size(void)
{
    size_t n = 0;
    for (const Part &p : PARTS)
        n += PART_HEAD + p.save(nullptr);
    return n;
}

size_t snapshot_take(uint8_t *out, size_t cap)
{
    if (snapshot_size() > cap)
        return 0;
    size_t at = 0;
    for (const Part &p : PARTS) {
        memcpy(out + at, p.tag, 4);
        const size_t n = p.save(out + at + PART_HEAD);
        put32(out + at + 4, (uint32_t)n);
        at += PART_HEAD + n;
    }
    return at;
}

SnapshotCheck snapshot_apply(const uint8_t *in, size_t n)
{
    // Every part is where it belongs and takes its bytes, or nothing changes.
    const uint8_t *part[sizeof PARTS / sizeof PARTS[0]];
    size_t size[sizeof PARTS / sizeof PARTS[0]];
    size_t at = 0;
    for (size_t i = 0; i < sizeof PARTS / sizeof PARTS[0]; i++) {
        if (n - at < PART_HEAD || memcmp(in + at, PARTS[i].tag, 4) != 0)
            return SNAPSHOT_LAYOUT;
        size[i] = get32(in + at + 4);
        if (size[i] > n - at - PART_HEAD)
            return SNAPSHOT_LAYOUT;
        part[i] = in + at + PART_HEAD;
        at += PART_HEAD + size[i];
    }
    if (at != n)
        return SNAPSHOT_LAYOUT;
    for (size_t i = 0; i < sizeof PARTS / sizeof PARTS[0]; i++)
        if (!PARTS[i].varies && size[i] != PARTS[i].save(nullptr))
            return SNAPSHOT_LAYOUT;
    for (size_t i = 0; i < sizeof PARTS / sizeof PARTS[0]; i++)
        if (!PARTS[i].load(part[i], size[i], false))
            return SNAPSHOT_INVALID;
    for (size_t i = 0; i < sizeof PARTS / sizeof PARTS[0]; i++)
        PARTS[i].load(part[i], size[i], true);
    // The clock asks the units for their next events again, and the native
    // code looks at interrupts and the bank before its next instruction.
    gb_sound_changed();
    ATTENTION();
    return SNAPSHOT_OK;
}
