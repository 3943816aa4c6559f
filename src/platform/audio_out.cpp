// The sound device in queue mode: no program code runs on SDL's audio thread.
#include <SDL.h>

#include <cstdio>

#include "apu.h"
#include "gb.h"
#include "platform/host.h"

namespace {

struct AudioOut {
    SDL_AudioDeviceID device;
} a;

// 100 ms at 48 kHz stereo S16; beyond it a frame's audio is dropped so that
// latency cannot grow.
constexpr Uint32 QUEUE_CAP_BYTES = 0x4B00;

} // namespace

void audio_out_open(void)
{
    if (input_startup_unthrottled()) {
        apu_init(0);
        return;
    }
    SDL_AudioSpec want = {};
    want.freq = 48000;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    a.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!a.device) {
        fprintf(stderr, "warning: no audio: %s\n", SDL_GetError());
        apu_init(0);
        return;
    }
    apu_init(48000);
    SDL_PauseAudioDevice(a.device, 0);
}

void audio_out_forget(void)
{
    a = {};
}

uint32_t audio_out_device(void)
{
    return a.device;
}

bool host_queue_audio(const int16_t *frames, size_t count)
{
    if (!a.device || SDL_GetQueuedAudioSize(a.device) >= QUEUE_CAP_BYTES)
        return true;
    if (opt.unthrottled)
        return false;
    SDL_QueueAudio(a.device, frames, (Uint32)(count * 4));
    return true;
}

void host_audio_clear(void)
{
    if (a.device)
        SDL_ClearQueuedAudio(a.device);
}
