// The mods layer through the real program: the dump of a project test ROM
// made into a pack redraws the picture exactly at 2x and 4x, in handheld and
// Super Game Boy colours; replacement music in the WAV capture with the
// original channels muted; the dump's log, recordings and template.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "mods_support.h"
#include "test_util.h"

namespace {

using namespace modstest;

struct Ppm {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

Ppm read_ppm(const std::string &path)
{
    Ppm p;
    std::vector<uint8_t> d = read_file(path);
    int maxv = 0, used = 0;
    if (sscanf((const char *)d.data(), "P6 %d %d %d%n", &p.w, &p.h, &maxv, &used) != 3)
        return {};
    p.rgb.assign(d.begin() + used + 1, d.end());
    return p;
}

Ppm upscale(const Ppm &p, int n)
{
    Ppm o{p.w * n, p.h * n, std::vector<uint8_t>((size_t)p.w * n * p.h * n * 3)};
    for (int y = 0; y < o.h; y++)
        for (int x = 0; x < o.w; x++)
            memcpy(&o.rgb[3 * ((size_t)y * o.w + x)], &p.rgb[3 * ((size_t)(y / n) * p.w + x / n)], 3);
    return o;
}

// Every PNG of `from` enlarged n times (nearest neighbour) into `to`.
void scale_folder(const std::string &from, const std::string &to, int n)
{
    dir_create(to.c_str());
    struct Job {
        std::string from, to;
        int n;
    } job{from, to, n};
    dir_list(from.c_str(), [](const char *name, bool is_dir, void *u) {
        const Job &j = *(const Job *)u;
        if (is_dir)
            return;
        int w, h, c;
        uint8_t *px = stbi_load((j.from + "/" + name).c_str(), &w, &h, &c, 4);
        ASSERT_NE(px, nullptr) << name;
        write_png(j.to + "/" + name, w * j.n, h * j.n, [&](int x, int y) {
            const uint8_t *p = px + 4 * ((y / j.n) * w + x / j.n);
            return (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        });
        stbi_image_free(px);
    }, &job);
}

RunResult run(const std::string &args, const std::string &env = "")
{
    return run_command(env + " " + shell_quote(QD_BINARY) + " --interp --headless --no-save " + args);
}

int count_files(const std::string &folder)
{
    int n = 0;
    dir_list(folder.c_str(), [](const char *, bool, void *u) { ++*(int *)u; }, &n);
    return n;
}

struct RoundTrip {
    const char *mode; // "--dmg" or "" (Super Game Boy), and the view
    int scale;
    const char *rom;
};

class ModsRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ModsRoundTrip, IndexedPackFromTheDumpRedrawsThePictureExactly)
{
    const RoundTrip &c = GetParam();
    TempDir t;
    const std::string rom = shell_quote(test_rom(c.rom));
    RunResult plain = run(std::string(c.mode) + " --frames 30 --dump " + shell_quote(t.file("dump")) +
                          " --screenshot " + shell_quote(t.file("plain.ppm")) + " " + rom);
    ASSERT_EQ(plain.status, 0) << plain.err;
    scale_folder(t.file("dump/tiles"), t.file("mods/hd/tiles"), c.scale);
    // With a border, border.png too: it takes the place of the border tiles,
    // which the dump writes in the colours of their first use only.
    if (file_exists(t.file("dump/border/border.png").c_str()))
        scale_folder(t.file("dump/border"), t.file("mods/hd/border"), c.scale);
    ASSERT_TRUE(write_file(t.file("mods/hd/pack.ini"), {'c', 'o', 'l', 'o', 'r', '=', 'i', 'n', 'd', 'e', 'x', 'e', 'd'}));
    RunResult hd = run(std::string(c.mode) + " --frames 30 --mods-dir " + shell_quote(t.file("mods")) +
                       " --mod hd --screenshot " + shell_quote(t.file("hd.ppm")) + " " + rom);
    ASSERT_EQ(hd.status, 0) << hd.err;
    EXPECT_NE(hd.err.find("mod pack \"hd\" by unknown: "), std::string::npos) << hd.err;

    const Ppm a = upscale(read_ppm(t.file("plain.ppm")), c.scale), b = read_ppm(t.file("hd.ppm"));
    ASSERT_GT(a.w, 0);
    ASSERT_EQ(b.w, a.w);
    ASSERT_EQ(b.h, a.h);
    size_t differ = 0;
    for (size_t i = 0; i < a.rgb.size(); i++)
        differ += a.rgb[i] != b.rgb[i];
    EXPECT_EQ(differ, 0u);
}

INSTANTIATE_TEST_SUITE_P(Scales, ModsRoundTrip,
                         ::testing::Values(RoundTrip{"--dmg", 2, "mods_scene.gb"}, RoundTrip{"--dmg", 4, "mods_scene.gb"},
                                           RoundTrip{"", 2, "mods_scene.gb"},
                                           RoundTrip{"--view frame", 2, "mods_scene.gb"},
                                           RoundTrip{"--dmg --view wide", 3, "wide_playscreen.gb"},
                                           RoundTrip{"--view wide", 2, "wide_playscreen.gb"},
                                           RoundTrip{"", 2, "sgb_screen.gb"},
                                           RoundTrip{"--view frame", 3, "sgb_screen.gb"}));

TEST(ModsRun, DumpTilesAndPaletteTemplate)
{
    TempDir t;
    const std::string dump = t.file("dump");
    RunResult r = run("--dmg --frames 20 --dump " + shell_quote(dump) + " " + shell_quote(test_rom("mods_scene.gb")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("dumping tiles, border and audio requests to " + dump + "\n"), std::string::npos);
    EXPECT_NE(r.err.find("dump: 6 tiles, 0 border tiles -> " + dump + "\n"), std::string::npos) << r.err;
    // The "F" is drawn in the background (BGP D2) and as sprites with OBP0
    // and OBP1: one tile, three tiles_seen.
    const std::string f = "7e7e406040407c7c4040404040000000";
    for (const std::string &name :
         {"tiles/" + f + ".png", "tiles_seen/" + f + "_d2.png", "tiles_seen/" + f + "_e4_sprite.png",
          "tiles_seen/" + f + "_1b_sprite.png"})
        EXPECT_TRUE(file_exists((dump + "/" + name).c_str())) << name;
    EXPECT_EQ(count_files(dump + "/tiles"), 6);
    EXPECT_EQ(count_files(dump + "/tiles_seen"), 8);
    // the tiles file holds colour indexes as greys, index 0 clear
    int w, h, ch;
    uint8_t *px = stbi_load((dump + "/tiles/" + f + ".png").c_str(), &w, &h, &ch, 4);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 8);
    const uint8_t row0[8][4] = {{0xFF, 0xFF, 0xFF, 0}, {0, 0, 0, 0xFF}, {0, 0, 0, 0xFF}, {0, 0, 0, 0xFF},
                                {0, 0, 0, 0xFF},       {0, 0, 0, 0xFF}, {0, 0, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0}};
    EXPECT_EQ(memcmp(px, row0, sizeof row0), 0);
    stbi_image_free(px);

    const std::string ini = read_text(dump + "/pack.ini");
    EXPECT_NE(ini.find("color = rgba\n# palettes the game uses most (the colours your rgba art is drawn for)\n"
                       "ref_bgp = D2\nref_obp0 = E4\nref_obp1 = 1B\n"),
              std::string::npos)
        << ini;

    // LCD off from the first frame on: nothing counted, E4 for all three
    RunResult off = run("--dmg --frames 20 --dump " + shell_quote(t.file("off")) + " " +
                            shell_quote(test_rom("mods_scene.gb")),
                        "QD_POKE=1:FF40=00");
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(read_text(t.file("off/pack.ini")).find("ref_bgp = E4\nref_obp0 = E4\nref_obp1 = E4\n"),
              std::string::npos);
}

uint32_t le32(const std::vector<uint8_t> &d, size_t at)
{
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | (uint32_t)d[at + 3] << 24;
}

TEST(ModsRun, DumpLogsRequestsAndRecordsEachSong)
{
    TempDir t;
    const std::string dump = t.file("dump");
    // headless runs make sound only with a capture file
    const std::string args = "--dmg --frames 80 --dump-audio --dump " + shell_quote(dump) + " --wav " +
                             shell_quote(t.file("all.wav")) + " " + shell_quote(test_rom("tone_square.gb"));
    const std::string pokes = "QD_POKE='10:D900=05;40:D900=1A;50:D900=00;60:D901=03'";
    RunResult r = run(args, pokes);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(dump + "/audio_log.txt"), "# frame  kind  id (hex) - name replacements audio/<kind>_<id>.ogg\n"
                                                   "10 music 05\n40 music 1a\n60 sfx 03\n");
    const std::vector<uint8_t> song = read_file(dump + "/audio/music_05_original.wav");
    ASSERT_GE(song.size(), 44u);
    EXPECT_EQ(le32(song, 40), song.size() - 44);
    EXPECT_EQ(le32(song, 4), song.size() - 8);
    EXPECT_NEAR((song.size() - 44) / 4.0, 30 * 48000.0 * 70224 / 4194304.0, 804) << "frames 10 to 40";
    // the song as the game played it: a piece of the whole capture
    const std::vector<uint8_t> all = read_file(t.file("all.wav"));
    const auto at = std::search(all.begin() + 44, all.end(), song.begin() + 44, song.end());
    EXPECT_NE(at, all.end());
    const std::vector<uint8_t> last = read_file(dump + "/audio/music_1a_original.wav");
    ASSERT_GE(last.size(), 44u);
    EXPECT_EQ(le32(last, 40), last.size() - 44) << "finished at shutdown, the stop request ends nothing";
    EXPECT_NEAR((last.size() - 44) / 4.0, 40 * 48000.0 * 70224 / 4194304.0, 804);

    // A second run into the same folder keeps the recordings it has and
    // adds its requests to the log.
    const std::vector<uint8_t> before = read_file(dump + "/audio/music_05_original.wav");
    RunResult again = run(args, "QD_POKE='5:D900=05'");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dump + "/audio/music_05_original.wav"), before);
    EXPECT_EQ(read_text(dump + "/audio_log.txt"), "# frame  kind  id (hex) - name replacements audio/<kind>_<id>.ogg\n"
                                                   "10 music 05\n40 music 1a\n60 sfx 03\n5 music 05\n");
}

// A dump whose files cannot be written says which and why, once each, and
// the game runs on: the log and a recording on a full disk, tiles in a
// folder that takes no files.
TEST(ModsRun, DumpFilesThatFailSayWhy)
{
    std::string as_user;
    if (!unprivileged_prefix(&as_user))
        GTEST_SKIP() << "root without setpriv: a read-only folder cannot be shown";
    TempDir t;
    const std::string dump = t.file("dump");
    for (const char *sub : {"", "/tiles", "/tiles_seen", "/border", "/audio"})
        ASSERT_EQ(mkdir((dump + sub).c_str(), 0777), 0);
    ASSERT_EQ(symlink("/dev/full", (dump + "/audio_log.txt").c_str()), 0);
    ASSERT_EQ(symlink("/dev/full", (dump + "/audio/music_05_original.wav").c_str()), 0);
    chmod((dump + "/tiles").c_str(), 0555);
    chmod(t.path.c_str(), 0777);
    chmod(dump.c_str(), 0777);
    const std::string args = "--dmg --frames 30 --dump-audio --dump " + shell_quote(dump) + " --wav /dev/null " +
                             shell_quote(test_rom("mods_scene.gb"));
    RunResult r = run_command(as_user + "env QD_POKE='10:D900=05' timeout 60 " + shell_quote(QD_BINARY) +
                              " --headless --no-save " + args);
    EXPECT_EQ(r.status, 0) << "the dump is not what the run is for\n" << r.err;
    const std::string full = ": No space left on device\n";
    EXPECT_NE(r.err.find("dump: cannot write " + dump + "/audio_log.txt" + full), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("dump: cannot write " + dump + "/audio/music_05_original.wav" + full), std::string::npos)
        << r.err;
    const size_t tiles = r.err.find("dump: cannot write " + dump + "/tiles/");
    EXPECT_NE(tiles, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": Permission denied\n", tiles), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dump: cannot write " + dump + "/tiles/", tiles + 1), std::string::npos)
        << "one line for one reason\n" << r.err;
}

// Native code writes work RAM through HL without the memory map's call
// unless the mods layer listens; the requests reach the log on both paths.
TEST(ModsRun, RequestsWrittenThroughHlAreSeenOnBothPaths)
{
    std::string logs[2];
    for (int native = 0; native < 2; native++) {
        TempDir t;
        const std::string dump = t.file("dump");
        const std::string rom = test_rom("hl_requests.gb");
        RunResult r = run_command("QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + shell_quote(QD_BINARY) + (native ? "" : " --interp") +
                                  " --headless --no-save --dmg --frames 45 --dump " + shell_quote(dump) + " " +
                                  shell_quote(rom));
        ASSERT_EQ(r.status, 0) << r.err;
        logs[native] = read_text(dump + "/audio_log.txt");
        const std::vector<std::string> lines = split_lines(logs[native]);
        ASSERT_EQ(lines.size(), 4u) << logs[native];
        EXPECT_NE(lines[1].find(" music 05"), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(" music 1a"), std::string::npos) << lines[2];
        EXPECT_NE(lines[3].find(" sfx 03"), std::string::npos) << lines[3];
    }
    EXPECT_EQ(logs[1], logs[0]);
}

TEST(ModsRun, RecordingStaysValidWhenTheRunIsKilled)
{
    TempDir t;
    const std::string dump = t.file("dump");
    const std::string song = dump + "/audio/music_07_original.wav";
    // killed once a second of the song is on disk, however fast the machine is
    RunResult r = run_command("QD_POKE=5:D900=07 " + shell_quote(QD_BINARY) +
                              " --interp --headless --no-save --dmg --dump-audio --dump " + shell_quote(dump) +
                              " --wav " + shell_quote(t.file("all.wav")) + " " + shell_quote(test_rom("tone_square.gb")) +
                              " & pid=$!; for i in $(seq 400); do s=$(stat -c %s " + shell_quote(song) +
                              " 2>/dev/null || echo 0); [ \"$s\" -gt 200000 ] && break; sleep 0.05; done;"
                              " kill -9 $pid; wait $pid");
    ASSERT_EQ(r.status, 128 + 9) << r.err;
    const std::vector<uint8_t> d = read_file(song);
    ASSERT_GT(d.size(), 44u + 4 * 48000) << "at least a second recorded";
    // the header counts whole frames written up to the last complete frame
    EXPECT_EQ(le32(d, 4), 36 + le32(d, 40));
    EXPECT_LE(le32(d, 40), d.size() - 44);
    EXPECT_GE(le32(d, 40) + 4 * 4096, d.size() - 44);
    EXPECT_EQ(le32(d, 40) % 4, 0u);
}

// A constant recording replaces the song from the poked frame on, and the
// square tone of the game's own channels is muted.
TEST(ModsRun, ReplacementSongInTheCaptureWithTheOriginalMuted)
{
    TempDir t;
    const std::string audio = t.file("mods/song/audio");
    dir_create(audio.c_str());
    ASSERT_TRUE(write_file(audio + "/music_1a.wav", wav_bytes(1, 1, 48000, 16, pcm16(std::vector<int16_t>(96000, 1000)))));
    const double per_frame = 48000.0 * 70224 / 4194304.0;
    for (const char *rom : {"silent.gb", "tone_square.gb"}) {
        SCOPED_TRACE(rom);
        const std::string wav = t.file(std::string(rom) + ".wav");
        RunResult r = run("--dmg --frames 160 --mods-dir " + shell_quote(t.file("mods")) + " --mod song --wav " +
                              shell_quote(wav) + " " + shell_quote(test_rom(rom)),
                          "QD_POKE=100:D900=1A");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> d = read_file(wav);
        ASSERT_GT(d.size(), 44u);
        std::vector<int16_t> left;
        for (size_t i = 44; i + 4 <= d.size(); i += 4)
            left.push_back((int16_t)(d[i] | d[i + 1] << 8));
        ASSERT_GT(left.size(), (size_t)(150 * per_frame));
        // the 100th frame's audio is the first to carry the recording
        size_t first = 0;
        while (first < left.size() && std::abs(left[first] - 1000) > 200)
            first++;
        EXPECT_NEAR((double)first, 99 * per_frame, per_frame);
        if (std::string(rom) == "silent.gb") {
            for (size_t i = first; i < left.size(); i++)
                ASSERT_EQ(left[i], 1000) << i;
            for (size_t i = (size_t)(3 * per_frame); i < first; i++) // past the power-on transient
                ASSERT_EQ(left[i], 0) << i;
        } else {
            // the tone plays before and is gone a frame after
            int before = 0, after = 0;
            for (size_t i = first - 800; i < first - 1; i++)
                before = std::max(before, std::abs(left[i + 1] - left[i]));
            for (size_t i = first + 1000; i < left.size() - 1; i++)
                after = std::max(after, std::abs(left[i + 1] - left[i]));
            EXPECT_GT(before, 1000);
            EXPECT_LE(after, 1);
        }
    }
}

TEST(ModsRun, NoModsAndMissingPacks)
{
    TempDir t;
    dir_create(t.file("mods/p/tiles").c_str());
    const std::string rom = shell_quote(test_rom("silent.gb"));
    RunResult off = run("--dmg --frames 2 --no-mods --mods-dir " + shell_quote(t.file("mods")) + " --mod p " + rom);
    ASSERT_EQ(off.status, 0);
    EXPECT_EQ(off.err.find("mod pack"), std::string::npos) << off.err;
    RunResult missing = run("--dmg --frames 2 --mods-dir " + shell_quote(t.file("mods")) + " --mod q --mod p " + rom);
    ASSERT_EQ(missing.status, 0);
    EXPECT_NE(missing.err.find("mods: no pack \"q\" in " + t.file("mods") + "\n"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("mod pack \"p\" by unknown: 0 tiles"), std::string::npos) << missing.err;
}

} // namespace

namespace {

// A real game: its own dump made into a pack redraws it exactly at 2x, and
// neither the dump nor the pack changes the machine: the native run with the
// pack hashes frame for frame like the interpreted run that dumped.
TEST(ModsRun, HomebrewGameRoundTripLeavesTheMachineAlone)
{
    const std::string rom = testdata("homebrew/tobutobugirl/tobutobugirl.gb");
    if (!file_exists(rom.c_str()))
        GTEST_SKIP() << "no " << rom;
    TempDir t;
    const std::string common = " --dmg --headless --unthrottled --no-save --frames 1500 --input random:5 ";
    RunResult dumped = run_command(shell_quote(QD_BINARY) + " --interp" + common + "--dump " +
                                   shell_quote(t.file("dump")) + " --hash-log " + shell_quote(t.file("a.txt")) +
                                   " --screenshot " + shell_quote(t.file("a.ppm")) + " " + shell_quote(rom));
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    scale_folder(t.file("dump/tiles"), t.file("mods/hd/tiles"), 2);
    ASSERT_TRUE(write_file(t.file("mods/hd/pack.ini"), {'c', 'o', 'l', 'o', 'r', '=', 'i', 'n', 'd', 'e', 'x', 'e', 'd'}));
    RunResult modded = run_command("QD_EXPECT_CRC32=" + crc_hex(rom) + " " + shell_quote(QD_BINARY) + common +
                                   "--mods-dir " + shell_quote(t.file("mods")) + " --mod hd --hash-log " +
                                   shell_quote(t.file("b.txt")) + " --screenshot " + shell_quote(t.file("b.ppm")) +
                                   " " + shell_quote(rom));
    ASSERT_EQ(modded.status, 0) << modded.err;
    EXPECT_NE(modded.err.find("recompiled "), std::string::npos) << modded.err;
    EXPECT_EQ(read_text(t.file("a.txt")), read_text(t.file("b.txt")));
    EXPECT_GT(count_files(t.file("dump/tiles")), 50);
    const Ppm a = upscale(read_ppm(t.file("a.ppm")), 2), b = read_ppm(t.file("b.ppm"));
    ASSERT_EQ(b.w, 320);
    EXPECT_TRUE(a.rgb == b.rgb);
}

} // namespace

namespace {

// F9 while playing (QD_GAME_KEYS presses it): the next frame shows the
// original picture and plays the original sound; F9 again restores both.
TEST(ModsRun, F9DuringPlay)
{
    TempDir t;
    const std::string rom = shell_quote(test_rom("mods_scene.gb"));
    RunResult plain = run("--dmg --frames 20 --dump " + shell_quote(t.file("dump")) + " --screenshot " +
                          shell_quote(t.file("plain.ppm")) + " " + rom);
    ASSERT_EQ(plain.status, 0) << plain.err;
    scale_folder(t.file("dump/tiles"), t.file("mods/hd/tiles"), 2);
    ASSERT_TRUE(write_file(t.file("mods/hd/pack.ini"), {'c', 'o', 'l', 'o', 'r', '=', 'i', 'n', 'd', 'e', 'x', 'e', 'd'}));
    const std::string audio = t.file("mods/hd/audio");
    dir_create(audio.c_str());
    ASSERT_TRUE(write_file(audio + "/music_1a.wav", wav_bytes(1, 1, 48000, 16, pcm16(std::vector<int16_t>(48000, 1000)))));
    const Ppm original = read_ppm(t.file("plain.ppm"));
    const struct {
        const char *keys;
        bool hd;
    } cases[] = {{"10:F9", false}, {"10:F9;12:F9", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.keys);
        RunResult r = run("--dmg --frames 20 --mods-dir " + shell_quote(t.file("mods")) + " --mod hd --screenshot " +
                              shell_quote(t.file("f9.ppm")) + " --wav " + shell_quote(t.file("f9.wav")) + " " + rom,
                          std::string("QD_POKE=2:D900=1A QD_GAME_KEYS='") + c.keys + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const Ppm shot = read_ppm(t.file("f9.ppm"));
        EXPECT_TRUE(c.hd ? shot.rgb == upscale(original, 2).rgb : shot.rgb == original.rgb);
        EXPECT_EQ(shot.w, c.hd ? 320 : 160);
        const std::vector<uint8_t> d = read_file(t.file("f9.wav"));
        ASSERT_GT(d.size(), 44u + 4 * 804 * 19);
        const int16_t last = (int16_t)(d[d.size() - 4] | d[d.size() - 3] << 8);
        EXPECT_EQ(last == 1000, c.hd) << "the recording plays only while mods are on: " << last;
    }
}

} // namespace

namespace {

std::vector<int16_t> wav_left(const std::string &path)
{
    const std::vector<uint8_t> d = read_file(path);
    std::vector<int16_t> left;
    for (size_t i = 44; i + 4 <= d.size(); i += 4)
        left.push_back((int16_t)(d[i] | d[i + 1] << 8));
    return left;
}

// The SOUND packet of the Super Game Boy screen ROM asks for effect A 05 at
// frame 20: its recording is added to the frame's audio, whole and once.
TEST(ModsRun, SuperGameBoySoundReplaced)
{
    TempDir t;
    const std::string audio = t.file("mods/sgb/audio");
    dir_create(audio.c_str());
    ASSERT_TRUE(write_file(audio + "/sgb_a_05.wav", wav_bytes(1, 1, 48000, 16, pcm16(std::vector<int16_t>(4800, 10000)))));
    const std::string rom = shell_quote(test_rom("sgb_screen.gb"));
    RunResult plain = run("--frames 40 --wav " + shell_quote(t.file("a.wav")) + " " + rom);
    RunResult modded = run("--frames 40 --mods-dir " + shell_quote(t.file("mods")) + " --mod sgb --wav " +
                           shell_quote(t.file("b.wav")) + " " + rom);
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(modded.status, 0) << modded.err;
    const std::vector<int16_t> a = wav_left(t.file("a.wav")), b = wav_left(t.file("b.wav"));
    ASSERT_EQ(a.size(), b.size());
    std::vector<size_t> added;
    for (size_t i = 0; i < a.size(); i++)
        if (b[i] != a[i]) {
            ASSERT_EQ(b[i] - a[i], 10000) << i;
            added.push_back(i);
        }
    ASSERT_EQ(added.size(), 4800u);
    EXPECT_EQ(added.back() - added.front(), 4799u);
    // frames of this ROM are not all 70224 cycles long (it switches the LCD
    // off for its transfers), so only the rough place is checked
    EXPECT_GT(added.front(), a.size() * 15 / 40);
    EXPECT_LT(added.front(), a.size() * 25 / 40);
}

} // namespace
