// SPC700 + S-DSP cost per emulated handheld frame (Parts 6.3-6.5).
//
//   spc_bench [frames] [bios]
//
// Runs sgb_sound_frame (17144.5 SPC700 cycles, about 536 DSP samples) and
// drains the DSP output through sgb_sound_mix for `frames` frames (default
// 3000) and prints the mean wall-clock cost per frame in microseconds. With a
// BIOS path the real driver from that BIOS runs idle; without one a built-in
// synthetic driver is used: eight voices keyed on with looping BRR samples,
// ADSR and GAIN envelopes, pitch modulation and noise on two voices, echo on
// every voice with a 64 ms delay, feedback and the FIR filter, and an SPC700
// main loop that echoes the ports and polls a timer (a busier load than an
// idle real driver).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "apu.h"
#include "sgb/dsp.h"
#include "sgb/sgb_sound.h"
#include "sgb/spc700.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes &b, unsigned v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

Bytes synthetic_bios() {
    Bytes prog;
    auto dspw = [&](uint8_t reg, uint8_t v) { prog.insert(prog.end(), {0x8F, reg, 0xF2, 0x8F, v, 0xF3}); };
    dspw(0x6C, 0x05);  // FLG: run, echo writes on, noise rate 5
    dspw(0x0C, 0x60);
    dspw(0x1C, 0x60);
    dspw(0x2C, 0x30);  // EVOL
    dspw(0x3C, 0x30);
    dspw(0x5D, 0x08);  // DIR 0x0800
    dspw(0x6D, 0xA0);  // ESA 0xA000
    dspw(0x7D, 0x04);  // EDL 4: 8 KB, 64 ms
    dspw(0x0D, 0x40);  // EFB
    static const uint8_t fir[8] = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 8; i++) dspw((uint8_t)(i << 4 | 0x0F), fir[i] ? fir[i] : (uint8_t)(8 * i));
    dspw(0x4D, 0xFF);  // EON all
    dspw(0x2D, 0x04);  // PMON voice 2
    dspw(0x3D, 0x80);  // NON voice 7
    for (int v = 0; v < 8; v++) {
        uint8_t b = (uint8_t)(v << 4);
        dspw(b | 0x00, 0x40);
        dspw(b | 0x01, 0x30);
        dspw(b | 0x02, (uint8_t)(0x40 * v));
        dspw(b | 0x03, (uint8_t)(0x08 + v));  // pitches around 0x0800-0x0F00
        dspw(b | 0x04, (uint8_t)(v & 1));
        dspw(b | 0x05, (v & 1) ? 0xCF : 0x00);  // ADSR on odd voices
        dspw(b | 0x06, 0xE0);
        dspw(b | 0x07, 0xDA);                  // linear increase GAIN on even voices
    }
    dspw(0x5C, 0x00);
    dspw(0x4C, 0xFF);                              // KON all
    prog.insert(prog.end(), {0x8F, 0x20, 0xFA});   // timer 0 target 32
    prog.insert(prog.end(), {0x8F, 0x01, 0xF1});   // timer 0 on
    const int loop = (int)prog.size();
    for (uint8_t port = 0xF4; port <= 0xF7; port++) prog.insert(prog.end(), {0xE4, port, 0xC4, port});
    prog.insert(prog.end(), {0xE4, 0xFD});         // MOV A,$FD
    prog.insert(prog.end(), {0x60, 0x84, 0x10});   // CLRC ; ADC A,$10
    prog.insert(prog.end(), {0xC4, 0x10});         // MOV $10,A
    prog.insert(prog.end(), {0x8D, 0x07, 0xCF});   // MOV Y,#7 ; MUL YA
    prog.insert(prog.end(), {0xDA, 0x12});         // MOVW $12,YA
    prog.push_back(0x2F);                          // BRA loop
    prog.push_back((uint8_t)(int8_t)(loop - ((int)prog.size() + 1)));

    Bytes a(0x1000, 0);
    std::memcpy(a.data(), prog.data(), prog.size());
    // Directory at 0x0800: source 0 (one looping block), source 1 (four blocks).
    const unsigned dir = 0x0400, brr0 = 0x0500, brr1 = 0x0600;
    a[dir + 0] = 0x00; a[dir + 1] = 0x09; a[dir + 2] = 0x00; a[dir + 3] = 0x09;
    a[dir + 4] = 0x00; a[dir + 5] = 0x0A; a[dir + 6] = 0x09; a[dir + 7] = 0x0A;
    a[brr0] = 0xB3;
    for (int i = 1; i <= 8; i++) a[brr0 + i] = (uint8_t)(i < 5 ? 0x77 : 0x99);
    for (int blk = 0; blk < 4; blk++) {
        unsigned at = brr1 + 9 * blk;
        a[at] = (uint8_t)(0x94 | (blk << 2 & 0x0C) | (blk == 3 ? 3 : 0));  // filters 1-3, loop at block 1
        for (int i = 1; i <= 8; i++) a[at + i] = (uint8_t)(0x1F * i + 0x35 * blk);
    }

    Bytes img(0x200, 0x5C);
    put16(img, 0x1000);
    put16(img, 0x0400);
    img.insert(img.end(), a.begin(), a.end());
    put16(img, 0x7000);
    put16(img, 0x2000);
    img.insert(img.end(), 0x7000, 0);
    put16(img, 0);
    put16(img, 0x0400);
    return img;
}

}  // namespace

int main(int argc, char **argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    if (frames <= 0) frames = 3000;
    const char *bios = argc > 2 ? argv[2] : nullptr;

    apu_init(48000);
    bool ok;
    if (bios) {
        ok = sgb_sound_init(bios);
    } else {
        Bytes img = synthetic_bios();
        ok = sgb_sound_init_image(img.data(), img.size(), "synthetic");
    }
    if (!ok) {
        std::fprintf(stderr, "spc_bench: cannot load the sound driver\n");
        return 1;
    }

    std::vector<int16_t> buf(2 * 804);
    // Warm-up: the driver's set-up and the voices' attack.
    for (int f = 0; f < 60; f++) {
        sgb_sound_frame();
        sgb_sound_mix(buf.data(), 804, 48000);
    }
    int active = 0;
    for (const DspVoice &v : dsp.voice) active += v.active;

    long long sink = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        sgb_sound_frame();
        // 48000 / 59.7275 frames per second: 803 or 804 host frames.
        size_t n = (f % 4 == 3) ? 803 : 804;
        std::memset(buf.data(), 0, n * 4);
        sgb_sound_mix(buf.data(), n, 48000);
        sink += buf[0];
    }
    auto t1 = std::chrono::steady_clock::now();
    double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / frames;

    // The DSP alone: 536 samples per frame.
    auto t2 = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < 536; i++) dsp_sample();
        uint32_t tmp[600];
        dsp_take_samples(tmp, 600);
    }
    auto t3 = std::chrono::steady_clock::now();
    double dsp_us = std::chrono::duration<double, std::micro>(t3 - t2).count() / frames;

    std::printf("spc_bench: %s driver, %d frames, %d voices active: SPC700 + DSP %.1f us per handheld frame "
                "(DSP alone %.1f us; real time is 16742 us)%s\n",
                bios ? "BIOS" : "synthetic", frames, active, us, dsp_us, sink == 12345678 ? " " : "");
    return 0;
}
