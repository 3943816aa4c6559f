/* Sound unit core: register file and power. */
#include <cstring>

#include "apu_internal.h"
#include "state/snapshot.h"

Apu apu;

/* Bits that read back as 1 whatever was written (write-only or unused). */
static const uint8_t read_masks[APU_WAVE] = {
    0x80, 0x3F, 0x00, 0xFF, 0xBF, /* NR10-NR14 */
    0xFF, 0x3F, 0x00, 0xFF, 0xBF, /* -, NR21-NR24 */
    0x7F, 0xFF, 0x9F, 0xFF, 0xBF, /* NR30-NR34 */
    0xFF, 0xFF, 0x00, 0x00, 0xBF, /* -, NR41-NR44 */
    0x00, 0x00, 0x00,             /* NR50, NR51, NR52 (built separately) */
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

void apu_reset(void)
{
    memset(&apu, 0, sizeof apu);
}

void apu_init(int sample_rate)
{
    if (sample_rate < 0)
        sample_rate = 0; /* a negative period would never let the sample loop end */
    apu.sample_rate = sample_rate;
    apu.cycles_per_sample = sample_rate ? (double)CPU_HZ / sample_rate : 0.0;
    apu_sample_retime();
    memset(apu.ch, 0, sizeof apu.ch);
    apu.ch[3].lfsr = 0x7FFF;
    apu.pending = 0; /* the records they would have advanced are gone */
    apu.mix_valid = false;
    apu.scan_valid = false;
}

int apu_sample_rate(void)
{
    return apu.sample_rate;
}

void apu_set_mute_mask(uint8_t mask)
{
    if (mask == apu.mute_mask)
        return;
    gb_sync_sound(); /* the samples owed so far are mixed as they were */
    apu.mute_mask = mask;
    apu.mix_valid = false;
    apu.scan_valid = false;
    gb_sound_changed();
}

void apu_sync(void)
{
    int n = apu.pending;
    if (n == 0)
        return;
    apu.pending = 0;
    apu_square_advance(0, n);
    apu_square_advance(1, n);
    apu_wave_advance(n);
    apu_noise_advance(n);
    apu.mix_valid = false;
}

static void trigger(int c)
{
    ApuChannel *ch = &apu.ch[c];
    ch->enabled = ch->dac;
    if (ch->length == 0)
        ch->length = c == 2 ? 256 : 64;
    switch (c) {
    case 0:
        apu_square_trigger(0);
        apu_sweep_trigger();
        break;
    case 1:
        apu_square_trigger(1);
        break;
    case 2:
        apu_wave_trigger();
        break;
    default:
        apu_noise_trigger();
        break;
    }
}

static void power_write(uint8_t v)
{
    bool on = (v & 0x80) != 0;
    if (apu.power && !on) {
        /* Wave RAM, lengths and timers survive power-off. */
        for (ApuChannel &ch : apu.ch)
            ch.enabled = ch.dac = 0;
        memset(apu.regs, 0, APU_WAVE);
    } else if (!apu.power && on) {
        apu.seq_step = 0;
        apu.seq_countdown = APU_SEQ_PERIOD;
    }
    apu.power = on;
}

static void set_dac(int c, bool on)
{
    apu.ch[c].dac = on;
    if (!on)
        apu.ch[c].enabled = 0;
}

void apu_write(uint16_t addr, uint8_t v)
{
    if (addr < 0xFF10 || addr > 0xFF3F)
        return;
    int i = addr - 0xFF10;
    /* Settle the timers under the registers they ran with. */
    gb_sync_sound();
    apu_sync();
    apu.mix_valid = false;
    apu.scan_valid = false;
    gb_sound_changed();
    apu.wave_map_valid = false; /* wave RAM, NR32, or both cleared by power-off */
    if (i >= APU_WAVE) {
        apu.regs[i] = v;
        return;
    }
    if (i == APU_NR52) {
        power_write(v);
        return;
    }
    if (!apu.power)
        return;
    apu.regs[i] = v;
    switch (i) {
    case APU_NR11: case APU_NR21: case APU_NR41:
        apu.ch[i / 5].length = 64 - (v & 0x3F);
        break;
    case APU_NR31:
        apu.ch[2].length = 256 - v;
        break;
    case APU_NR12: case APU_NR22: case APU_NR42:
        set_dac(i / 5, v > 7); /* any of bits 3-7 powers the DAC */
        break;
    case APU_NR30:
        set_dac(2, (v & 0x80) != 0);
        break;
    case APU_NR14: case APU_NR24: case APU_NR34: case APU_NR44:
        if (v & 0x80)
            trigger(i / 5);
        break;
    default:
        break;
    }
}

uint8_t apu_read(uint16_t addr)
{
    if (addr < 0xFF10 || addr > 0xFF3F)
        return 0xFF;
    gb_sync_sound();
    int i = addr - 0xFF10;
    if (i >= APU_WAVE)
        return apu.regs[i];
    if (i == APU_NR52) {
        uint8_t v = apu.power ? 0xF0 : 0x70;
        for (int c = 0; c < 4; c++)
            v |= (apu.ch[c].enabled ? 1 : 0) << c;
        return v;
    }
    return apu.regs[i] | read_masks[i];
}

/* The unit's state for save states, without its ring of samples; the
 * sampling belongs to the host (its rate, and the phase that goes with it),
 * so a state from a run at another rate keeps the running one's. */
size_t apu_state_save(uint8_t *out)
{
    return state_copy_out(out, &apu, offsetof(Apu, ring));
}

bool apu_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != offsetof(Apu, ring))
        return false;
    Apu a;
    memcpy(&a, in, n);
    for (const ApuChannel &ch : a.ch)
        if (ch.pos < 0 || ch.pos > 31)
            return false;
    if (a.seq_step < 0 || a.seq_step > 7 ||
        !state_bools_ok(in, {offsetof(Apu, power), offsetof(Apu, scan_found), offsetof(Apu, wave_map_valid)}))
        return false;
    if (!apply)
        return true;
    const bool same_rate = a.sample_rate == apu.sample_rate;
    const int rate = apu.sample_rate;
    const double per_sample = apu.cycles_per_sample, phase = apu.sample_phase;
    const int due = apu.sample_due;
    const int64_t step_fx = apu.step_fx;
    const bool step_fx_ok = apu.step_fx_ok;
    const uint8_t mute = apu.mute_mask;
    memcpy(&apu, in, n);
    apu.sample_rate = rate;
    apu.cycles_per_sample = per_sample;
    apu.step_fx = step_fx;
    apu.step_fx_ok = step_fx_ok;
    apu.mute_mask = mute;
    if (!same_rate) {
        apu.sample_phase = phase;
        apu.sample_due = due;
    }
    /* the caches were made under the saving run's mute mask */
    apu.mix_valid = false;
    apu.mix_key = 0;
    apu.scan_valid = false;
    return true;
}

/* The samples made but not yet taken by the host, with the rate they were
 * made at, so that the output goes on without a gap or a repeat. */
size_t apu_queue_save(uint8_t *out)
{
    const uint32_t head[2] = {(uint32_t)apu.sample_rate, (apu.ring_write - apu.ring_read) & (APU_RING_FRAMES - 1)};
    if (out) {
        memcpy(out, head, sizeof head);
        for (uint32_t i = 0; i < head[1]; i++)
            memcpy(out + sizeof head + 4 * i, apu.ring[(apu.ring_read + i) & (APU_RING_FRAMES - 1)], 4);
    }
    return sizeof head + 4 * (size_t)head[1];
}

bool apu_queue_load(const uint8_t *in, size_t n, bool apply)
{
    uint32_t head[2];
    if (n < sizeof head)
        return false;
    memcpy(head, in, sizeof head);
    if (head[1] >= APU_RING_FRAMES || n != sizeof head + 4 * (size_t)head[1])
        return false;
    if (apply) {
        const uint32_t count = head[0] == (uint32_t)apu.sample_rate ? head[1] : 0;
        memcpy(apu.ring, in + sizeof head, 4 * (size_t)count);
        apu.ring_read = 0;
        apu.ring_write = count;
    }
    return true;
}
