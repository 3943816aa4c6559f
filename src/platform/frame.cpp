// The host's whole per-frame work, called by the picture processor at the
// start of every vertical blank (and every frame's worth of cycles while the
// LCD is off), from inside the instruction that crossed it.
#include <cstdio>
#include <cstdlib>

#include "apu.h"
#include "cheats/cheats.h"
#include "cpu/dispatch.h"
#include "gb.h"
#include "mods/audio_hook.h"
#include "mods/dump.h"
#include "platform/diag.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "runtime/native.h"
#include "sgb/sgb.h"
#include "sgb/sgb_sound.h"
#include "state/state.h"

// Runs the host's share of one frame: counters and logs first, then the limit check that may exit,
// then scripted keys, picture, input, sound and pacing, with the state step last. Start-up opens
// the diagnostics before choosing the headless or SDL path, and shutdown folds the results of its
// closing steps into the exit code.
const char *save_path;

size_t platform_collect_audio(int16_t *buf, size_t max_frames)
{
    size_t n = apu_take_samples(buf, max_frames);
    if (n) {
        sgb_sound_mix(buf, n, 48000);
        // Taken between the two mixes, so the recording has the SNES side's sound but not the
        // replacement audio.
        dump_audio(buf, n);
        mods_audio_mix(buf, n, 48000);
    }
    return n;
}

namespace {

void host_frame(void)
{
    host_present();
    host_poll_events();
    host_read_controllers();
    int16_t buf[4096 * 2];
    size_t n = platform_collect_audio(buf, 4096);
    if (!host_queue_audio(buf, n))
        return;
    host_pace();
}

} // namespace

void platform_frame(void)
{
    gb.frame_count++;
    trace_frame();
    native_poll();
    if (opt.sgb)
        sgb_frame();
    if (gb.sram_flush_request && save_path) {
        gb.sram_flush_request = false;
        cart_save_sram(save_path);
    }
    hash_log_frame();
    random_input_frame();
    ramlog_frame();
    hold_frame();
    cheats_frame();
    dump_frame();
    mods_audio_frame();
    wav_capture_frame();
    // Zero means no limit. With a limit of 600 the run ends in frame 600, after its hash log and
    // WAV steps but before host_frame shows it.
    if ((opt.max_frames != 0 && opt.max_frames <= (int32_t)(uint32_t)gb.frame_count) || signals_quit_pending()) {
        exit(platform_shutdown() ? 0 : 1);
    }
    // Ahead of host_frame, so in a windowed run a scripted Escape opens the pause menu in this
    // same frame.
    input_key_script_frame();
    if (opt.headless)
        wide_has_content = false;
    else
        host_frame();
    state_frame();
}

void platform_rewind_frame(void)
{
    if (opt.headless)
        return;
    host_audio_clear();
    host_present();
    host_poll_events();
    host_read_controllers();
    host_pace();
}

bool platform_init(void)
{
    if (!diag_init())
        return false;
    if (opt.headless) {
        signals_watch();
        apu_init(wav_capture_open() ? 48000 : 0);
        return true;
    }
    return host_start();
}

bool platform_shutdown(void)
{
    screenshot_write();
    dump_finish();
    vram_dump_write();
    debug_lines_write();
    if (save_path)
        cart_save_sram(save_path);
    native_shutdown();
    bool ok = fallback_log_write();
    // The call stands left of ok so that it still runs when ok is already false.
    ok = diag_close() && ok;
    return host_quit() && ok;
}
