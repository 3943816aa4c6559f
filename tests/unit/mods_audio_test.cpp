// Replacement audio in process: names and requests, loops and resampling,
// the voices, the pause byte, the mute mask, the Super Game Boy voice, F9.
#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include "apu/apu_internal.h"
#include "frontend/file.h"
#include "gb.h"
#include "mods/sound_decode.h"
#include "mods_support.h"
#include "test_util.h"

namespace {

using namespace modstest;

// Work RAM addresses the tests write through poke(), which needs them to lie from 0xC000 up. The
// first two take request numbers, CHANNELS a bit per sound channel in use, and PAUSE holds the
// music while bit 0 is set.
constexpr uint16_t MUSIC = 0xD900, SFX = 0xD901, CHANNELS = 0xD90C, PAUSE = 0xD95E;

// A test writes recordings into a temporary folder, registers it, sends requests and compares the
// mixed samples. mix() moves the voices on, so the expected values depend on how many frames were
// mixed before.
class ModsAudio : public ::testing::Test {
protected:
    Options saved_;
    TempDir dir_;
    std::string audio_;

    void SetUp() override
    {
        // Saved before the options are replaced by defaults, so TearDown() can give later tests
        // back the ones they started with.
        saved_ = opt;
        opt = Options{};
        opt.headless = true;
        reset_all();
        memset(gb.wram, 0, sizeof gb.wram);
        audio_ = dir_.file("audio");
        dir_create(audio_.c_str());
    }
    void TearDown() override
    {
        reset_all();
        // The mask belongs to the global APU, so a test that left channels muted would otherwise
        // affect the next one.
        apu_set_mute_mask(0);
        opt = saved_;
    }

    // A mono 16-bit file whose frame i holds f(i).
    void wav(const std::string &name, uint32_t rate, int frames, int16_t (*f)(int))
    {
        // Because f is known, a mixed value tells which frame was played. An ASSERT in this helper
        // ends only the helper, not the test that called it.
        std::vector<int16_t> s(frames);
        for (int i = 0; i < frames; i++)
            s[i] = f(i);
        ASSERT_TRUE(write_file(audio_ + "/" + name, wav_bytes(1, 1, rate, 16, pcm16(s))));
    }
    void ini(const std::string &name, const std::string &text)
    {
        ASSERT_TRUE(write_file(audio_ + "/" + name, std::vector<uint8_t>(text.begin(), text.end())));
    }
    void register_all() { sound_register_folder(audio_.c_str()); }

    static void poke(uint16_t addr, uint8_t v) { gb.wram[addr - 0xC000] = v; }
    // Puts the byte in work RAM first and then reports it, so memory and request agree if the mod
    // looks at both.
    static void request(uint16_t addr, uint8_t v)
    {
        poke(addr, v);
        mods_audio_request(addr, v);
    }

    // The left channel of n frames mixed over silence.
    static std::vector<int> mix(size_t n)
    {
        // Two interleaved samples per frame, zeroed first so that the result holds the voices
        // alone. Each call consumes n frames: after mix(3), a ramp goes on at 3.
        std::vector<int16_t> buf(2 * n, 0);
        mods_audio_mix(buf.data(), n, 48000);
        std::vector<int> left(n);
        for (size_t i = 0; i < n; i++)
            left[i] = buf[2 * i];
        return left;
    }
};

int16_t ramp(int i)
{
    // The value names its frame and stays within 16 bits; it starts again at 0 after frame 29,999.
    return (int16_t)(i % 30000);
}
int16_t hundred(int)
{
    return 100;
}
int16_t thousand(int)
{
    return 1000;
}

TEST_F(ModsAudio, RequestsFindRecordingsByLowerCaseName)
{
    wav("music_1a.wav", 48000, 1000, ramp);
    wav("Music_1B.WAV", 48000, 1000, thousand);
    register_all();
    request(MUSIC, 0x1A);
    EXPECT_EQ(mix(3), (std::vector<int>{0, 1, 2}));
    request(MUSIC, 0x9A); // ignored: the song goes on
    EXPECT_EQ(mix(2), (std::vector<int>{3, 4}));
    request(MUSIC, 0x1B);
    EXPECT_EQ(mix(2), (std::vector<int>{1000, 1000}));
    request(MUSIC, 0x1C); // no recording: the original plays
    EXPECT_EQ(mix(2), (std::vector<int>{0, 0}));
    // Starts a song again so that the 0x00 that follows has something to silence; after 0x1C
    // nothing was playing.
    request(MUSIC, 0x1B);
    request(MUSIC, 0x00); // silence
    EXPECT_EQ(mix(2), (std::vector<int>{0, 0}));
}

TEST_F(ModsAudio, LoopsAndResampling)
{
    // 2 s at 44.1 kHz restarting at 1 s: the output restarts at frame 48,000.
    wav("music_02.wav", 44100, 88200, ramp);
    // The position counts frames of the source file: 44,100 at 44.1 kHz is one second, or 48,000
    // frames of output.
    ini("music_02.ini", "loop_start = 44100\n");
    // effects play once unless their ini says loop = 1
    wav("sfx_05.wav", 48000, 10, ramp);
    ini("sfx_05.ini", "; looped\nloop = 1\n");
    wav("sfx_06.wav", 48000, 10, ramp);
    register_all();

    request(MUSIC, 0x02);
    std::vector<int> song = mix(8000);
    for (int i = 0; i < 11; i++) {
        std::vector<int> more = mix(8000);
        song.insert(song.end(), more.begin(), more.end());
    }
    ASSERT_EQ(song.size(), 96000u);
    EXPECT_EQ(song[1], (int)(44100.0 / 48000 * 1)); // linear interpolation, truncated
    // 47,999 * 0.91875 is 44,099.08, cut to 44,099; the ramp gives 14,099 there. This is the last
    // frame before the loop point.
    EXPECT_EQ(song[47999], (int)(47999 * 44100.0 / 48000) % 30000);
    std::vector<int> wrapped = mix(3);
    // The song's 96,000 output frames are used up, so the next three must equal those from the
    // loop point and not those from the beginning.
    EXPECT_EQ(wrapped, (std::vector<int>{song[48000], song[48001], song[48002]}));

    // Stops the song so that the sums below come from the two effects alone: at frame 3 both give
    // 3, together 6, and at frame 13 only the looped one is left.
    request(MUSIC, 0x00);
    request(SFX, 0x05);
    request(SFX, 0x06);
    std::vector<int> fx = mix(25);
    for (int i = 0; i < 25; i++)
        EXPECT_EQ(fx[i], i % 10 + (i < 10 ? i : 0)) << i;
}

// Every output frame j is read at source position p = j * rate / 48000 and
// interpolated between frame floor(p) and the next, for rates above and
// below the output's; stereo files keep their channels apart.
TEST_F(ModsAudio, ResampledFramesAtTheirSourcePositions)
{
    // The two slopes differ so that swapped or merged channels show, and the offset gives negative
    // samples to test rounding below zero too.
    auto sample = [](int i, int ch) { return (int16_t)((i * (ch ? 53 : 37)) % 20000 - 10000); };
    for (uint32_t rate : {44100u, 32000u, 22050u, 11025u, 96000u, 8000u}) {
        SCOPED_TRACE(rate);
        const int frames = 3000;
        std::vector<int16_t> s;
        for (int i = 0; i < frames; i++) {
            s.push_back(sample(i, 0));
            s.push_back(sample(i, 1));
        }
        const std::vector<uint8_t> file = wav_bytes(1, 2, rate, 16, pcm16(s));
        DecodedSound d = {};
        ASSERT_EQ(sound_decode(file.data(), file.size(), false, &d), SOUND_DECODE_OK);
        // Rounded down: 3000 frames at 44.1 kHz give 3265, at 96 kHz 1500.
        const uint64_t n = (uint64_t)frames * 48000 / rate;
        ASSERT_EQ(d.frames, n);
        int wrong = 0;
        // Stops soon after the fifth mismatch, so a broken resampler does not print thousands of
        // lines.
        for (uint64_t j = 0; j < n && wrong < 5; j++) {
            const double p = (double)j * rate / 48000;
            // At the last source frame there is no next one, so it is interpolated with itself and
            // held.
            const int i = (int)p, next = i + 1 < frames ? i + 1 : i;
            const double t = p - i;
            for (int ch = 0; ch < 2; ch++) {
                // At 44.1 kHz, frame 1 lies at 0.91875. The left channel goes from -10,000 to
                // -9,963 there, giving -9,966.006, and the cast cuts it toward zero to -9,966.
                const int want = (int)(sample(i, ch) * (1 - t) + sample(next, ch) * t);
                if (d.samples[2 * j + ch] != want) {
                    ADD_FAILURE() << "frame " << j << " channel " << ch << ": " << d.samples[2 * j + ch] << " want "
                                  << want;
                    wrong++;
                }
            }
        }
        // The samples belong to the caller and are released with free().
        free(d.samples);
    }
}

TEST_F(ModsAudio, EightEffectVoicesAndTheNinthRequestIsDropped)
{
    wav("sfx_01.wav", 48000, 100, hundred);
    register_all();
    for (int i = 0; i < 9; i++)
        request(SFX, 0x01);
    // Nine requests of value 100 give 800, so the ninth neither sounds nor pushes out a running
    // voice.
    EXPECT_EQ(mix(1)[0], 800);
    // With the frame mixed above this makes 100, the length of the recording.
    mix(99);
    EXPECT_EQ(mix(1)[0], 0) << "all eight ended";
    request(SFX, 0x01);
    EXPECT_EQ(mix(1)[0], 100);
}

TEST_F(ModsAudio, PauseHoldsTheMusicWhileEffectsGoOn)
{
    wav("music_03.wav", 48000, 1000, ramp);
    wav("sfx_07.wav", 48000, 1000, thousand);
    register_all();
    request(MUSIC, 0x03);
    // The pause byte takes effect through this per-frame call, so it follows the poke() before the
    // next mix().
    mods_audio_frame();
    EXPECT_EQ(mix(5), (std::vector<int>{0, 1, 2, 3, 4}));
    poke(PAUSE, 0x01);
    mods_audio_frame();
    request(SFX, 0x07);
    EXPECT_EQ(mix(3), (std::vector<int>{1000, 1000, 1000}));
    poke(PAUSE, 0x02); // other bits do not mean paused
    mods_audio_frame();
    // The effect gives 1000 and the song continues at 5, just after the 4 heard before the pause:
    // the three paused frames were not skipped.
    EXPECT_EQ(mix(2), (std::vector<int>{1005, 1006}));
}

TEST_F(ModsAudio, MuteMaskFollowsTheChannelsInUse)
{
    wav("music_04.wav", 48000, 48000, hundred);
    wav("sfx_08.wav", 48000, 48000, hundred);
    register_all();
    // A song mutes the channels the game is not using, an effect those it is using. With bits
    // 0x05, the song adds 0xA and the effect 0x5, together 0xF.
    struct Case {
        bool music, effect;
        uint8_t in_use, mask;
    } cases[] = {
        {false, false, 0x03, 0x0},
        {true, false, 0x03, 0xC}, // the song's channels 3 and 4 muted, 1 and 2 play the game's effects
        {true, false, 0x00, 0xF},
        {false, true, 0x03, 0x3},
        {true, true, 0x05, 0xF},
    };
    for (const Case &c : cases) {
        // Ends the voices of the previous case; a song still running would add its bits to the
        // next mask.
        mods_audio_voices_reset();
        if (c.music)
            request(MUSIC, 0x04);
        if (c.effect)
            request(SFX, 0x08);
        poke(CHANNELS, c.in_use);
        mods_audio_frame();
        EXPECT_EQ(apu.mute_mask, c.mask) << c.music << c.effect << " F=" << (int)c.in_use;
    }
}

TEST_F(ModsAudio, F9SilencesTheRecordingsAndUnmutesTheChannels)
{
    wav("music_05.wav", 48000, 1000, ramp);
    register_all();
    request(MUSIC, 0x05);
    mods_audio_frame();
    EXPECT_EQ(mix(2), (std::vector<int>{0, 1}));
    // SetUp() cleared work RAM, so no channel counts as in use and the song mutes all four.
    EXPECT_EQ(apu.mute_mask, 0xF);
    mods_toggle();
    mods_audio_frame();
    EXPECT_EQ(apu.mute_mask, 0);
    // These three frames must not move the song on: after the second toggle it continues at 2, not
    // at 5.
    EXPECT_EQ(mix(3), (std::vector<int>{0, 0, 0}));
    mods_toggle();
    mods_audio_frame();
    EXPECT_EQ(mix(2), (std::vector<int>{2, 3})) << "the song went on where it stood";
}

TEST_F(ModsAudio, SuperGameBoyRequestsLastReplacedWins)
{
    wav("sgb_score_03.wav", 48000, 100, hundred);
    wav("sgb_a_81.wav", 48000, 100, thousand);
    register_all();
    EXPECT_FALSE(mods_sgb_voice_active());
    // Byte 1 picks sgb_a_81.wav and byte 4 picks sgb_score_03.wav. The bytes not listed are zero.
    uint8_t cmd[16] = {0x41, 0x81, 0x00, 0x00, 0x03};
    mods_sgb_sound(cmd);
    EXPECT_TRUE(mods_sgb_voice_active());
    EXPECT_EQ(mix(1)[0], 1000) << "score first, then effect A";
    uint8_t score_only[16] = {0x41, 0x00, 0x80, 0x00, 0x03};
    mods_sgb_sound(score_only);
    // 100 and not 1100: the new request replaces the voice that was playing effect A. The 0x80 in
    // byte 2 asks for nothing.
    EXPECT_EQ(mix(1)[0], 100) << "a byte with no low bits is no request";
    // Together with the frame just read this plays the recording's 100 frames, so the voice must
    // have ended.
    mix(99);
    EXPECT_FALSE(mods_sgb_voice_active());
}

TEST_F(ModsAudio, AnUndecodableFileIsReportedOnce)
{
    // 4-bit ADPCM
    ASSERT_TRUE(write_file(audio_ + "/music_06.wav", wav_bytes(2, 1, 48000, 4, std::vector<uint8_t>(100))));
    register_all();
    // Capturing begins before the first of the three requests, and comparing the whole text makes
    // a repeated message fail the test.
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++)
        request(MUSIC, 0x06);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "mods: cannot decode " + audio_ + "/music_06.wav (OGG Vorbis or PCM/float WAV expected)\n");
    EXPECT_EQ(mix(1)[0], 0);
}

// What sox writes by default for 24 and 32 bits (extensible headers), made
// from a 16-bit file, decodes to the very samples of that file.
TEST_F(ModsAudio, WiderIntegerWavsDecodeAsTheir16BitSource)
{
    const std::string src = dir_.file("s16.wav");
    RunResult sox = run_command("sox -n -r 44100 -c 2 -b 16 " + shell_quote(src) + " synth 0.2 sine 440 sine 1250");
    ASSERT_EQ(sox.status, 0) << sox.err;
    // Returns the result and fills out only on success. The sound is released either way; it
    // starts zeroed because free() accepts a null pointer.
    auto decode = [](const std::string &path, std::vector<int16_t> *out) {
        const std::vector<uint8_t> file = read_file(path);
        DecodedSound d = {};
        const SoundDecodeResult r = sound_decode(file.data(), file.size(), false, &d);
        if (r == SOUND_DECODE_OK)
            out->assign(d.samples, d.samples + 2 * (size_t)d.frames);
        free(d.samples);
        return r;
    };
    std::vector<int16_t> want;
    ASSERT_EQ(decode(src, &want), SOUND_DECODE_OK);
    // 0.2 s at the 48 kHz output is 9,600 frames, times two channels; the margin allows for
    // rounding at the end.
    ASSERT_NEAR(want.size(), 2 * 9600u, 4);
    for (const char *bits : {"24", "32"}) {
        const std::string wide = dir_.file(std::string("s") + bits + ".wav");
        RunResult conv = run_command("sox " + shell_quote(src) + " -b " + bits + " " + shell_quote(wide));
        ASSERT_EQ(conv.status, 0) << conv.err;
        // Byte 20 is the low half of the WAV format tag, which is 0xFFFE for an extensible header.
        // Without this check the test could pass on plain headers.
        ASSERT_EQ(read_file(wide)[20], 0xFE) << "an extensible header";
        std::vector<int16_t> got;
        ASSERT_EQ(decode(wide, &got), SOUND_DECODE_OK) << bits;
        EXPECT_EQ(got, want) << bits;
    }
}

TEST_F(ModsAudio, DecodingAheadGivesTheSameSound)
{
    wav("music_07.wav", 44100, 44100, ramp);
    register_all();
    request(MUSIC, 0x07);
    const std::vector<int> direct = mix(8000);
    reset_all();
    register_all();
    // The request follows without waiting for the decoding, and the result must equal the sound
    // decoded on demand.
    sound_predecode_start();
    request(MUSIC, 0x07);
    EXPECT_EQ(mix(8000), direct);
}

// Recordings are decoded ahead, smallest first, while they fit in the
// budget; a request beyond it decodes its recording then, dropping decoded
// ones that no voice plays, and every request plays the same samples as
// without a budget.
TEST_F(ModsAudio, DecodedAudioStaysWithinTheBudget)
{
    // The bases differ so that a sample tells which recording it came from, even where two have
    // the same frame number.
    struct File {
        const char *name;
        int frames, base;
    } files[] = {{"sfx_01.wav", 12000, 5000}, {"music_01.wav", 48000, 1000},
                 {"music_02.wav", 52800, 2000}, {"music_03.wav", 57600, 3000}};
    for (const File &f : files) {
        std::vector<int16_t> s(f.frames);
        for (int i = 0; i < f.frames; i++)
            s[i] = (int16_t)((i + f.base) % 30000);
        ASSERT_TRUE(write_file(audio_ + "/" + f.name, wav_bytes(1, 1, 48000, 16, pcm16(s))));
    }
    // Decoded audio takes 4 bytes per frame, two 16-bit channels. The first three files need
    // 451,200 bytes and the budget is 459,200, so the 230,400 of music_03 do not fit beside them.
    const uint64_t ahead = 4ull * (12000 + 48000 + 52800), budget = ahead + 8000;
    sound_bank_set_budget(budget);
    register_all();
    sound_predecode_start();
    // Decoding ahead goes on in the background, so the test polls for it, for 10,000 waits of a
    // millisecond at most.
    for (int i = 0; i < 10000 && sound_bank_bytes() < ahead; i++)
        usleep(1000);
    EXPECT_EQ(sound_bank_bytes(), ahead) << "music_03 does not fit ahead";
    // Each request in turn, two of them again after they were dropped.
    struct Step {
        uint16_t addr;
        uint8_t value;
        int base, frames;
    } steps[] = {{MUSIC, 0x03, 3000, 57600}, {MUSIC, 0x01, 1000, 48000}, {SFX, 0x01, 5000, 12000},
                 {MUSIC, 0x02, 2000, 52800}, {MUSIC, 0x03, 3000, 57600}, {MUSIC, 0x01, 1000, 48000}};
    for (const Step &st : steps) {
        SCOPED_TRACE(st.value);
        // Stops the song of the previous step, so that only the new recording is heard and the old
        // one may be dropped. For music_03 one drop is not enough: 222,400 bytes must go, and the
        // largest of the others has 211,200.
        request(MUSIC, 0x00);
        request(st.addr, st.value);
        std::vector<int> got;
        // The extra 100 frames pass the end of the recording: music_01 must give 1000 again at
        // frame 48,000, while the effect must fall silent at 12,000.
        while (got.size() < (size_t)st.frames + 100) {
            const std::vector<int> part = mix(8000);
            got.insert(got.end(), part.begin(), part.end());
        }
        int wrong = 0;
        for (int i = 0; i < st.frames + 100 && wrong < 3; i++) {
            // music loops, the effect ends
            const int want = st.addr == SFX && i >= st.frames ? 0 : (i % st.frames + st.base) % 30000;
            if (got[i] != want) {
                ADD_FAILURE() << "frame " << i << ": " << got[i] << " want " << want;
                wrong++;
            }
        }
        EXPECT_LE(sound_bank_bytes(), budget);
    }
    request(MUSIC, 0x00);
    EXPECT_LE(sound_bank_bytes(), budget);
}

TEST_F(ModsAudio, OggSongLoops)
{
    RunResult sox = run_command("sox -n -r 44100 -c 2 " + shell_quote(audio_ + "/music_1a.ogg") + " synth 0.1 sine 440");
    ASSERT_EQ(sox.status, 0) << sox.err;
    register_all();
    request(MUSIC, 0x1A);
    // 0.1 s is 4,800 output frames, so the last three come from the second round. With no ini file
    // the loop goes back to the beginning.
    const std::vector<int> song = mix(4800 + 3);
    // Guards the comparison below, which silence would also satisfy.
    EXPECT_NE(song[100], 0);
    EXPECT_EQ(std::vector<int>(song.begin() + 4800, song.end()), std::vector<int>(song.begin(), song.begin() + 3));
}

} // namespace
