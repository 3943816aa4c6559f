// Save states and rewind through the real program, headless: a state saved
// at frame 300 and loaded into a new run goes on exactly as the saving run
// did (hash log, sound, the Super Game Boy screen), on either path and
// across them; refused files change nothing; the slot keys; rewind plays
// the same frames again and reaches 20 s back.
#include <gtest/gtest.h>

#include <zstd.h>

#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "frontend/file.h"
#include "host_display.h"
#include "sgb/sgb.h"
#include "sgb_bios.h"
#include "state/state.h"
#include "state_file.h"
#include "test_util.h"

namespace {

using namespace statefile;

struct Game {
    const char *name; // file name in the temporary folder
    const char *source;
    bool sgb;
};

const Game TOBU = {"tobu.gb", "homebrew/tobutobugirl/tobutobugirl.gb", false};
const Game CORRIB = {"corrib.gb", "homebrew/corrib75/corrib75.gb", true};

// A copy of a game in its own folder: the slots go beside it.
struct GameDir {
    TempDir dir;
    std::string rom;
    std::string bios; // the synthetic BIOS, for the runs that give it
    bool sgb;
    explicit GameDir(const Game &g) : sgb(g.sgb)
    {
        rom = dir.file(g.name);
        EXPECT_TRUE(write_file(rom, read_file(testdata(g.source))));
        bios = dir.file("bios.bin");
        EXPECT_TRUE(write_file(bios, sgbtest::build_bios().img));
    }
    std::string slot(int n) const { return rom.substr(0, rom.size() - 3) + ".ss" + std::to_string(n); }

    // One headless run of `frames` frames with the random input; `env` and
    // `args` add to it. The hash log (and the WAV, with `wav`) go to files
    // named after `tag`.
    RunResult run(const std::string &tag, bool interp, int frames, const std::string &env = "",
                  const std::string &args = "", bool wav = false) const
    {
        std::string cmd = "QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " " + env + " timeout 300 " +
                          shell_quote(QD_BINARY) + (sgb ? " --sgb-bios " + shell_quote(bios) : " --dmg") +
                          (interp ? " --interp" : "") + " --headless --unthrottled --no-save --input random:1" +
                          " --frames " + std::to_string(frames) + " --hash-log " + shell_quote(dir.file(tag + ".log")) +
                          (wav ? " --wav " + shell_quote(dir.file(tag + ".wav")) : "") + " " + args + " " +
                          shell_quote(rom);
        return run_command(cmd);
    }
    std::vector<std::string> log(const std::string &tag) const { return split_lines(read_text(dir.file(tag + ".log"))); }
};

std::vector<std::string> tail(const std::vector<std::string> &v, size_t n)
{
    return n <= v.size() ? std::vector<std::string>(v.end() - (long)n, v.end()) : v;
}

const char *path_name(bool interp)
{
    return interp ? "interpreter" : "native";
}

// The sound after the save point: the saving run's last bytes, as many as
// the loading run wrote.
void expect_same_sound_tail(const Bytes &saving, const Bytes &loading, const std::string &what)
{
    ASSERT_GT(loading.size(), 44u + 300 * 800 * 4) << what;
    ASSERT_GE(saving.size(), loading.size()) << what;
    EXPECT_TRUE(std::equal(loading.begin() + 44, loading.end(), saving.end() - (long)(loading.size() - 44)))
        << what << ": the sound after the state differs";
}

struct ContinueCase {
    Game game;
    bool save_interp;
};

void PrintTo(const ContinueCase &c, std::ostream *os)
{
    *os << c.game.name << " saved on the " << path_name(c.save_interp) << " path";
}

class StateContinues : public ::testing::TestWithParam<ContinueCase> {};

TEST_P(StateContinues, OnBothPathsAsTheSavingRunDid)
{
    const ContinueCase &c = GetParam();
    GameDir s(c.game);
    RunResult plain = s.run("plain", c.save_interp, 600);
    ASSERT_EQ(plain.status, 0) << plain.err;
    RunResult saving = s.run("saving", c.save_interp, 600, "QD_GAME_KEYS=300:F5", "", true);
    ASSERT_EQ(saving.status, 0) << saving.err;
    EXPECT_NE(saving.err.find("state: slot 1 saved to " + s.slot(1) + " (frame 300)"), std::string::npos)
        << saving.err;
    EXPECT_EQ(s.log("saving"), s.log("plain")) << "saving a state changed the run";
    const std::vector<std::string> after = tail(s.log("saving"), 300);
    ASSERT_EQ(after.size(), 300u);
    ASSERT_EQ(after.front().rfind("301 ", 0), 0u) << after.front();
    for (bool load_interp : {false, true}) {
        const std::string what = std::string("saved on the ") + path_name(c.save_interp) + " path, loaded on the " +
                                 path_name(load_interp);
        const std::string tag = std::string("loading_") + path_name(load_interp);
        RunResult loading = s.run(tag, load_interp, 600, "", "--load-state " + shell_quote(s.slot(1)), true);
        ASSERT_EQ(loading.status, 0) << loading.err;
        EXPECT_NE(loading.err.find("state: loaded"), std::string::npos) << loading.err;
        EXPECT_EQ(s.log(tag), after) << what;
        expect_same_sound_tail(read_file(s.dir.file("saving.wav")), read_file(s.dir.file(tag + ".wav")), what);
    }
}

INSTANTIATE_TEST_SUITE_P(Games, StateContinues,
                         ::testing::Values(ContinueCase{TOBU, false}, ContinueCase{TOBU, true},
                                           ContinueCase{CORRIB, false}, ContinueCase{CORRIB, true}),
                         [](const ::testing::TestParamInfo<ContinueCase> &i) {
                             return std::string(i.param.game.sgb ? "corrib75_sgb" : "tobutobugirl") + "_saved_" +
                                    (i.param.save_interp ? "interpreted" : "natively");
                         });

// The Super Game Boy's own state: the project ROM sgb_screen sends its
// border, palettes, attributes and a SOUND packet (which the synthetic
// driver plays as a looping tone) by frame 20, then steps through the mask
// modes from frame 40. A state of frame 30 gives the same screen at frame
// 150 (border, colours, the frozen picture) and the same SNES-side sound.
TEST(StateContinues, SuperGameBoyScreenAndSnesSound)
{
    TempDir dir;
    const std::string rom = dir.file("sgb_screen.gb"), bios = dir.file("bios.bin");
    ASSERT_TRUE(write_file(rom, read_file(test_rom("sgb_screen.gb"))));
    ASSERT_TRUE(write_file(bios, sgbtest::build_bios().img));
    auto run = [&](const std::string &tag, bool interp, const std::string &env, const std::string &args) {
        return run_command(env + " QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom) + " timeout 300 " +
                           shell_quote(QD_BINARY) + (interp ? " --interp" : "") +
                           " --headless --unthrottled --no-save --frames 150 --sgb-bios " + shell_quote(bios) +
                           " --wav " + shell_quote(dir.file(tag + ".wav")) + " --screenshot " +
                           shell_quote(dir.file(tag + ".ppm")) + " " + args + " " + shell_quote(rom));
    };
    RunResult saving = run("saving", false, "QD_GAME_KEYS=30:F5", "");
    ASSERT_EQ(saving.status, 0) << saving.err;
    RunResult loading = run("loading", true, "", "--load-state " + shell_quote(dir.file("sgb_screen.ss1")));
    ASSERT_EQ(loading.status, 0) << loading.err;
    const Bytes shot = read_file(dir.file("saving.ppm"));
    ASSERT_GT(shot.size(), 256u * 224 * 3);
    EXPECT_EQ(read_file(dir.file("loading.ppm")), shot) << "the Super Game Boy screen at frame 150";
    const Bytes a = read_file(dir.file("saving.wav")), b = read_file(dir.file("loading.wav"));
    ASSERT_GT(b.size(), 44u + 100 * 800 * 4);
    ASSERT_GE(a.size(), b.size());
    EXPECT_TRUE(std::equal(b.begin() + 44, b.end(), a.end() - (long)(b.size() - 44))) << "the sound after the state";
    int peak = 0;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        peak = std::max(peak, std::abs((int)(int16_t)(b[i] | b[i + 1] << 8)));
    EXPECT_GT(peak, 1000) << "the driver's tone plays on from the state";
}

// The cartridge's clock goes on from the state: mbc3_clock, saved while it
// counts the first minute's last seconds, passes its checks after a load.
TEST(StateContinues, CartridgeClock)
{
    TempDir dir;
    const std::string rom = dir.file("mbc3_clock.gb");
    ASSERT_TRUE(write_file(rom, read_file(test_rom("mbc3_clock.gb"))));
    auto run = [&](bool interp, const std::string &env, const std::string &args) {
        return run_command(env + " QD_SERIAL=" + shell_quote(dir.file("serial.txt")) + " QD_NATIVE_FRAME=0 " +
                           "QD_EXPECT_CRC32=" + crc_hex(rom) + " timeout 300 " + shell_quote(QD_BINARY) +
                           (interp ? " --interp" : "") + " --dmg --headless --unthrottled --no-save --frames 400 " +
                           args + " " + shell_quote(rom));
    };
    RunResult saving = run(false, "QD_GAME_KEYS=40:F5", "");
    ASSERT_EQ(saving.status, 0) << saving.err;
    ASSERT_EQ(read_text(dir.file("serial.txt")), "PASS\n");
    RunResult loading = run(true, "", "--load-state " + shell_quote(dir.file("mbc3_clock.ss1")));
    ASSERT_EQ(loading.status, 0) << loading.err;
    EXPECT_EQ(read_text(dir.file("serial.txt")), "PASS\n");
}

// ---- Refused files ----

// The offset of a part's bytes in a snapshot.
size_t part_at(const Bytes &raw, const char *tag)
{
    for (size_t at = 0; at + 8 <= raw.size(); at += 8 + get32(raw, at + 4))
        if (memcmp(&raw[at], tag, 4) == 0)
            return at + 8;
    ADD_FAILURE() << "no part " << tag;
    return 0;
}

TEST(StateRefused, AFileThatCannotBeLoadedChangesNothing)
{
    GameDir s(CORRIB), other(TOBU);
    ASSERT_EQ(s.run("plain", false, 200).status, 0);
    ASSERT_EQ(s.run("saving", false, 100, "QD_GAME_KEYS=60:F5").status, 0);
    ASSERT_EQ(other.run("other", false, 100, "QD_GAME_KEYS=60:F5").status, 0);
    const Bytes good = read_file(s.slot(1));
    ASSERT_GT(good.size(), (size_t)STATE_HEADER_SIZE);
    const Bytes raw = snapshot_of(good);

    struct Case {
        const char *name;
        Bytes file;
        const char *why; // in the refusal's line
    };
    std::vector<Case> cases;
    cases.push_back({"another game's", read_file(other.slot(1)), "saved from another game (ROM CRC32 ED12BE6C"});
    Bytes damaged = good;
    damaged[damaged.size() / 2] ^= 0x40;
    cases.push_back({"damaged", damaged, "damaged (its checksum does not match)"});
    cases.push_back({"cut short", Bytes(good.begin(), good.end() - 100), "damaged"});
    Bytes version = good;
    put32(version, 8, STATE_FORMAT_VERSION + 1);
    cases.push_back({"a later version's", version, "made by another version of the program"});
    cases.push_back({"not a state", Bytes(good.size(), 'x'), "not a save state"});
    cases.push_back({"empty", Bytes(), "not a save state"});
    // Checksummed and whole, but unlike this machine: the first part
    // shorter, or a Super Game Boy part (after the handheld's, which must
    // not be applied either) with three players.
    Bytes short_raw = raw;
    put32(short_raw, 4, get32(raw, 4) - 1);
    short_raw.erase(short_raw.begin() + 8);
    cases.push_back({"another build's", with_snapshot(good, short_raw), "made by another build"});
    Bytes players = raw;
    put32(players, part_at(players, "SGB ") + offsetof(SgbState, players), 3);
    cases.push_back({"impossible", with_snapshot(good, players), "damaged (it holds values no machine has)"});

    const std::vector<std::string> plain = s.log("plain");
    for (const Case &c : cases) {
        const std::string file = s.dir.file("bad.ss");
        ASSERT_TRUE(write_file(file, c.file));
        RunResult r = s.run("bad", false, 200, "", "--load-state " + shell_quote(file));
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("state: " + file + " not loaded: " + c.why), std::string::npos) << c.name << "\n"
                                                                                               << r.err;
        EXPECT_EQ(s.log("bad"), plain) << c.name << ": the run starts afresh";
        EXPECT_EQ(read_file(file), c.file) << c.name << ": the file is left as it was";
    }
    // The same through the load key in the middle of a run: it goes on.
    ASSERT_TRUE(write_file(s.slot(1), damaged));
    RunResult r = s.run("keyed", false, 200, "QD_GAME_KEYS=100:F7");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("state: slot 1 not loaded: " + s.slot(1) + ": damaged"), std::string::npos) << r.err;
    EXPECT_EQ(s.log("keyed"), plain);
    std::remove(s.slot(1).c_str());
    r = s.run("empty_slot", false, 200, "QD_GAME_KEYS=100:F7");
    EXPECT_NE(r.err.find("state: slot 1 not loaded: " + s.slot(1) + ": no state saved there"), std::string::npos)
        << r.err;
    EXPECT_EQ(s.log("empty_slot"), plain);
}

// F6 moves to the next slot (after 9 comes 1), F5 saves and F7 loads it, in
// the frame's order.
TEST(StateSlots, KeysPickSaveAndLoadTheSlot)
{
    GameDir s(TOBU);
    RunResult r = s.run("keys", true, 300, "QD_GAME_KEYS='100:F6;100:F5;150:F5;200:F7'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(file_exists(s.slot(2).c_str()));
    EXPECT_FALSE(file_exists(s.slot(1).c_str()));
    const std::vector<std::string> lines = s.log("keys");
    // 1-200, then from the state of frame 150 (slot 2's latest): 151-...
    ASSERT_EQ(lines.size(), 200u + 150u);
    EXPECT_EQ(lines[200].rfind("151 ", 0), 0u) << lines[200];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 200, lines.begin() + 250),
              std::vector<std::string>(lines.begin() + 150, lines.begin() + 200));

    std::string nine = "QD_GAME_KEYS='";
    for (int i = 0; i < 9; i++)
        nine += "10:F6;";
    nine += "10:F5'";
    ASSERT_EQ(s.run("wrap", true, 20, nine).status, 0);
    EXPECT_TRUE(file_exists(s.slot(1).c_str())) << "the ninth press comes back to slot 1";
}

// ---- Rewind ----

// Rewinding with QD_REWIND=FRAME:STEPS holds the key for that many steps at
// that frame. The frames after it are the ones the run had played before,
// hash for hash, and going back further than 20 s stops at 20 s.
TEST(Rewind, PlaysTheSameFramesAgainAndKeepsTwentySeconds)
{
    GameDir s(CORRIB);
    ASSERT_EQ(s.run("plain", false, 1700).status, 0);
    const std::vector<std::string> plain = s.log("plain");
    struct Case {
        const char *hold;
        bool interp;
        int back_to; // the first frame played again
    } cases[] = {
        {"400:50", false, 351},
        {"400:50", true, 351},
        {"400:1", false, 400},
        {"1500:5000", false, 1500 - 60 * 20},
    };
    for (const Case &c : cases) {
        RunResult r = s.run("rewind", c.interp, 1700, std::string("QD_REWIND=") + c.hold);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("rewind: "), std::string::npos) << r.err;
        const std::vector<std::string> lines = s.log("rewind");
        const int at = std::atoi(c.hold);
        ASSERT_GT(lines.size(), (size_t)at) << c.hold;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + at),
                  std::vector<std::string>(plain.begin(), plain.begin() + at));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + at, lines.end()),
                  std::vector<std::string>(plain.begin() + c.back_to - 1, plain.end()))
            << c.hold << " on the " << path_name(c.interp) << " path";
    }
}

// In a real window, through the keyboard: F5 saves, the backquote key held
// for a second rewinds (the frames played again are the same, hash for
// hash), F7 loads the state, which goes on from the frame after it.
TEST(RewindWindow, KeysInTheGameWindow)
{
    XServer x;
    ASSERT_TRUE(x.ok()) << "cannot start Xvfb";
    GameDir s(TOBU);
    const std::string log = s.dir.file("window.log");
    const std::string start = x.env() + "QD_EXPECT_CRC32=" + crc_hex(s.rom) + " /usr/bin/timeout 120 " +
                              shell_quote(QD_BINARY) + " --dmg --no-save --input random:1 --frames 600 --hash-log " +
                              shell_quote(log) + " " + shell_quote(s.rom) + " 2>" + shell_quote(s.dir.file("err")) +
                              " & echo $! >" + shell_quote(s.dir.file("pid"));
    ASSERT_EQ(system(start.c_str()), 0);
    auto lines = [&] { return split_lines(read_text(log)); };
    for (int i = 0; i < 200 && lines().size() < 120; i++)
        usleep(50 * 1000);
    const std::string xdo = "DISPLAY=" + x.program_display() + " /usr/bin/timeout 10 xdotool ";
    ASSERT_EQ(run_command(xdo + "search --sync --name 'Quendrill Recomp' windowfocus --sync %1 key F5").status, 0);
    usleep(300 * 1000);
    ASSERT_EQ(run_command(xdo + "keydown grave sleep 1 keyup grave sleep 0.5 key F7").status, 0);
    const std::string pid = read_text(s.dir.file("pid"));
    for (int i = 0; i < 600 && run_command("kill -0 " + pid.substr(0, pid.find('\n'))).status == 0; i++)
        usleep(50 * 1000);
    const std::string err = read_text(s.dir.file("err"));
    const size_t saved = err.find("state: slot 1 saved to "), loaded = err.find("state: slot 1 loaded from ");
    ASSERT_NE(saved, std::string::npos) << err;
    ASSERT_NE(loaded, std::string::npos) << err;
    const unsigned long state_frame = std::stoul(err.substr(err.find("(frame ", saved) + 7));

    std::vector<unsigned long> frames;
    std::map<unsigned long, std::string> first;
    for (const std::string &l : lines()) {
        const unsigned long f = std::stoul(l);
        auto [it, fresh] = first.emplace(f, l);
        EXPECT_TRUE(fresh || it->second == l) << "frame " << f << " played again differently";
        frames.push_back(f);
    }
    size_t back = 0; // where rewind starts; then where the load lands
    while (++back < frames.size() && frames[back] > frames[back - 1]) {
    }
    ASSERT_LT(back, frames.size()) << "rewind went back";
    EXPECT_GE(frames[back - 1] - frames[back], 30u) << "a second of rewind";
    size_t load = back;
    while (++load < frames.size() && !(frames[load] == state_frame + 1 && frames[load - 1] != state_frame)) {
    }
    EXPECT_LT(load, frames.size()) << "the load goes on from the frame after the state's";
    EXPECT_EQ(frames.back(), 600u);
}

} // namespace
