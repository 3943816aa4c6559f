// Sound unit: programmed tones come out at their frequency.
#include <cmath>
#include <complex>
#include <functional>

#include "apu_test_support.h"

using namespace apu_test;

// Checks pitch end to end: each test powers the unit at 48 kHz, programs one channel, records the
// left output and compares its strongest spectral component with the frequency the register value
// implies. power_up has to come before record, because register writes are ignored while the unit
// is off.
class ApuTone : public ApuTest {};

namespace {

constexpr int RATE = 48000;
constexpr size_t FFT_SIZE = 32768;

// In-place radix-2 transform; the size must be a power of two.
void fft(std::vector<std::complex<double>> &a)
{
    const size_t n = a.size();
    // j is i with its bits reversed, counted up by carrying from the top bit down: for n = 8 it
    // runs 4, 2, 6, 1. Swapping only when i < j exchanges each pair once.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        std::complex<double> w = std::polar(1.0, -2.0 * M_PI / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < len / 2; k++) {
                std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

// Frequency of the strongest component (Hann window, parabolic peak fit).
double dominant_hz(const std::vector<double> &x)
{
    std::vector<std::complex<double>> a(FFT_SIZE);
    for (size_t i = 0; i < FFT_SIZE; i++)
        a[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (double)i / (double)FFT_SIZE));
    fft(a);
    // Starting at bin 1 skips DC and keeps best - 1 and best + 1 inside the array.
    size_t best = 1;
    for (size_t i = 2; i < FFT_SIZE / 2; i++)
        if (std::abs(a[i]) > std::abs(a[best]))
            best = i;
    double l = std::log(std::abs(a[best - 1])), m = std::log(std::abs(a[best])),
           r = std::log(std::abs(a[best + 1]));
    // Bins are 48000 / 32768 = 1.46 Hz apart, wider than the 1 % tolerance at 62.5 Hz (0.63 Hz),
    // so the peak is placed between bins. A stronger right neighbour gives a positive offset.
    double offset = 0.5 * (l - r) / (l - 2.0 * m + r);
    return ((double)best + offset) * RATE / (double)FFT_SIZE;
}

// Runs the unit with the channel set up by `setup` and returns the left side.
std::vector<double> record(const std::function<void()> &setup)
{
    apu_write(NR50, 0x77);
    apu_write(NR51, 0xFF);
    setup();
    std::vector<double> left;
    std::vector<int16_t> buf(2 * 4096);
    // Counts frames across batches; 2048 is about 43 ms.
    size_t skip = 2048; // let the high-pass settle
    while (left.size() < FFT_SIZE) {
        tick(CYCLES_PER_FRAME, 8);
        size_t n = apu_take_samples(buf.data(), 4096);
        for (size_t i = 0; i < n && left.size() < FFT_SIZE; i++) {
            if (skip > 0)
                skip--;
            else
                left.push_back(buf[2 * i]);
        }
    }
    return left;
}

} // namespace

TEST_F(ApuTone, SquareAtProgrammedFrequency)
{
    struct Case {
        int c;
        uint8_t duty;
        int freq;
    } cases[] = {{0, 2, 1750}, {1, 2, 1923}, {1, 1, 1600}, {0, 3, 2000}};
    for (const Case &k : cases) {
        // For example, 1750 gives 131072 / 298 = 439.8 Hz.
        double want = 131072.0 / (2048 - k.freq);
        SCOPED_TRACE(testing::Message() << "channel " << k.c + 1 << " " << want << " Hz");
        power_up(RATE);
        std::vector<double> x = record([&] {
            apu_write(nr(k.c, 1), (uint8_t)(k.duty << 6));
            apu_write(nr(k.c, 2), 0xF0);
            // The trigger goes last: with the DAC still off it would not start the channel.
            set_freq(k.c, k.freq, 0x80);
        });
        EXPECT_NEAR(dominant_hz(x), want, want * 0.01);
    }
}

TEST_F(ApuTone, WaveAtProgrammedFrequency)
{
    for (int freq : {1800, 1985, 1000}) {
        double want = 65536.0 / (2048 - freq); // 32 samples per cycle
        SCOPED_TRACE(testing::Message() << want << " Hz");
        power_up(RATE);
        std::vector<double> x = record([&] {
            for (int i = 0; i < 16; i++) {
                // One sine period over 32 four-bit samples, high nibble first; the first byte is
                // 0x89.
                int hi = (int)std::lround(7.5 + 7.5 * std::sin(2 * M_PI * (2 * i) / 32.0));
                int lo = (int)std::lround(7.5 + 7.5 * std::sin(2 * M_PI * (2 * i + 1) / 32.0));
                apu_write((uint16_t)(WAVE_RAM + i), (uint8_t)(hi << 4 | lo));
            }
            apu_write(NR30, 0x80);
            apu_write(NR32, 0x20);
            set_freq(2, freq, 0x80);
        });
        EXPECT_NEAR(dominant_hz(x), want, want * 0.01);
    }
}
