// Cheats and the start stage through the real program: GameShark writes
// from the second frame, the start-up messages, and native code that never
// runs replaced bytes, also in shared tails and across F8.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cpu/opcodes.h"
#include "game/rom_profile.h"
#include "gg_code.h"
#include "runtime/codegen.h"
#include "test_util.h"

namespace {

RunResult run(const std::string &env, const std::string &args)
{
    return run_command(env + " timeout 120 " + shell_quote(QD_BINARY) + " --dmg --headless --unthrottled --no-save " +
                       args);
}

// Native code from the first instruction, so that the patched functions are
// dropped before the game starts.
std::string native_env(const std::string &rom)
{
    return "QD_NATIVE_FRAME=0 QD_EXPECT_CRC32=" + crc_hex(rom);
}

// The bank and address of the immediate of "add a,#imm; dec b; jr nz" in
// the shared-tail ROM.
struct Site {
    unsigned bank, addr;
};

Site find_add(const std::vector<uint8_t> &img, uint8_t imm)
{
    const uint8_t pat[] = {0xC6, imm, 0x05, 0x20};
    auto it = std::search(img.begin(), img.end(), pat, pat + 4);
    EXPECT_NE(it, img.end());
    size_t off = (size_t)(it - img.begin()) + 1;
    return off < 0x4000 ? Site{0, (unsigned)off} : Site{(unsigned)(off / 0x4000), (unsigned)(0x4000 + off % 0x4000)};
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

TEST(CheatsRun, GameSharkWritesFromTheSecondFrame)
{
    const std::string rom = test_rom("cheat_shared_tail.gb");
    RunResult r = run("QD_RAMLOG=C234-C234 " + native_env(rom), "--frames 3 --cheat 01FF34C2 " + shell_quote(rom));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("ram 1 00\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ram 2 FF\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cheats: 1 on (F8 toggles)\n"), std::string::npos) << r.err;
}

// The shared-tail ROM translates each tail into two functions. With Game
// Genie codes on the tails (bank 0, and bank 1 only through a compare value)
// and F8 pressed at frame ends that fall inside the tails' loops, the native
// run must match the interpreter frame by frame.
TEST(CheatsRun, SharedTailsMatchTheInterpreter)
{
    const std::string rom = test_rom("cheat_shared_tail.gb");
    const std::vector<uint8_t> img = read_file(rom);
    Site s0 = find_add(img, 0x03), s1 = find_add(img, 0x07);
    ASSERT_EQ(s0.bank, 0u);
    ASSERT_EQ(s1.bank, 1u);
    const std::string cheats = "--cheat " + gg_code(0x10, s0.addr) + " --cheat " + gg_code(0x20, s1.addr, 0x07);
    const std::string keys = "QD_GAME_KEYS='40:F8;41:F8;77:F8;120:F8;121:F8' ";
    TempDir t;
    const std::string common = "--frames 160 " + cheats + " --hash-log ";
    RunResult native = run(keys + native_env(rom), common + shell_quote(t.file("n.txt")) + " " + shell_quote(rom));
    RunResult interp = run(keys, "--interp " + common + shell_quote(t.file("i.txt")) + " " + shell_quote(rom));
    RunResult plain = run(native_env(rom), "--frames 160 --hash-log " + shell_quote(t.file("p.txt")) + " " +
                                               shell_quote(rom));
    ASSERT_EQ(native.status, 0) << native.err;
    ASSERT_EQ(interp.status, 0) << interp.err;
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(native.err.find("cheats: 4 recompiled functions run on the interpreter\n"), std::string::npos)
        << native.err;
    EXPECT_NE(native.err.find("cheats off\ncheats on\n"), std::string::npos) << native.err;
    const std::vector<std::string> n = lines(read_text(t.file("n.txt"))), i = lines(read_text(t.file("i.txt")));
    ASSERT_EQ(i.size(), 160u);
    ASSERT_EQ(n.size(), i.size());
    size_t first = (size_t)(std::mismatch(n.begin(), n.end(), i.begin()).first - n.begin());
    EXPECT_EQ(first, n.size()) << "first difference at frame " << first + 1;
    EXPECT_NE(lines(read_text(t.file("p.txt"))), i) << "the codes change the game";
}

// A synthetic image with the new-game routine's stage reset at its site,
// taken as the supported image; any other image keeps its own start.
TEST(CheatsRun, StartStageMessages)
{
    TempDir t;
    std::vector<uint8_t> img(16 * 0x4000, 0x00);
    img[0x100] = 0x18; // jr -2
    img[0x101] = 0xFE;
    img[0x147] = 0x01; // MBC1
    img[0x148] = 0x03; // 256 KiB
    const uint8_t site[] = {0xAF, 0xEA, 0xF0, 0xC3, 0xEA, 0xF1, 0xC3};
    std::copy(site, site + 7, img.begin() + 0x28013);
    const std::string good = t.file("good.gb"), bad = t.file("bad.gb");
    ASSERT_TRUE(write_file(good, img));
    img[0x28019] = 0xC4;
    ASSERT_TRUE(write_file(bad, img));
    const std::string as_good = "QD_EXPECT_CRC32=" + crc_hex(good), as_bad = "QD_EXPECT_CRC32=" + crc_hex(bad);
    struct {
        std::string env, args;
        std::string err_has;
    } cases[] = {
        {as_good, "--stage 3-2 " + shell_quote(good), "new games start at stage 3-2 ENEMY 2\n"},
        {as_bad, "--stage 3-4 " + shell_quote(bad), "cannot start at stage 3-4 BOSS with this ROM\n"},
        {as_bad, "--stage 3-2 " + shell_quote(good), "note: the start stage is Quendrill's alone: not applied\n"},
        {as_good, "--stage 3-2 --cheat 01FF34C2 --cheat XYZ " + shell_quote(good),
         "cheat \"XYZ\": NOT A CODE: XYZ\ncheats: 1 on (F8 toggles)\n"},
        // the string's first code stays in effect, so it is on
        {as_good, "--cheat '01FF34C2 XYZ' " + shell_quote(good),
         "cheat \"01FF34C2 XYZ\": NOT A CODE: XYZ\ncheats: 1 on (F8 toggles)\n"},
        {as_good, "--cheat XYZ " + shell_quote(good), "cheat \"XYZ\": NOT A CODE: XYZ\ncheats: 0 on (F8 toggles)\n"},
        // codes from the command line are the player's own: any game takes them
        {as_bad, "--cheat 01FF34C2 " + shell_quote(good), "cheats: 1 on (F8 toggles)\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.env, "--interp --frames 2 " + c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.args << "\n" << r.err;
    }
    RunResult r = run(as_good, "--interp --frames 2 --stage 1-1 " + shell_quote(good));
    EXPECT_EQ(r.err.find("stage"), std::string::npos) << "1-1 is the normal start\n" << r.err;
}

// The new-game routine recompiled: bank 0 calls it in bank 10 every frame,
// and it stores the stage index it was given into 0xC100. The stage patch
// must take that function off the native path, and keep it off when F8
// switches the cheats alone off.
TEST(CheatsRun, StartStageRunsNatively)
{
    TempDir t;
    std::vector<uint8_t> img(16 * 0x4000, 0x00);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01}; // nop; jp $0150
    // ld a,10; ld ($2000),a; call $4013; jr $0150
    const uint8_t caller[] = {0x3E, 0x0A, 0xEA, 0x00, 0x20, 0xCD, 0x13, 0x40, 0x18, 0xF6};
    // the site, then ld a,($C3F0); ld ($C100),a; ret
    const uint8_t routine[] = {0xAF, 0xEA, 0xF0, 0xC3, 0xEA, 0xF1, 0xC3, 0xFA, 0xF0, 0xC3, 0xEA, 0x00, 0xC1, 0xC9};
    std::copy(entry, entry + sizeof entry, img.begin() + 0x100);
    std::copy(caller, caller + sizeof caller, img.begin() + 0x150);
    std::copy(routine, routine + sizeof routine, img.begin() + 0x28013);
    img[0x147] = 0x01; // MBC1
    img[0x148] = 0x03; // 256 KiB
    const std::string rom = t.file("stage.gb");
    ASSERT_TRUE(write_file(rom, img));
    const std::string args = "--frames 6 --stage 3-2 --cheat 01FF34C2 ";
    const std::string env = "QD_RAMLOG=C100-C100 QD_GAME_KEYS='3:F8' ";
    RunResult native = run(env + native_env(rom), args + "--hash-log " + shell_quote(t.file("n.txt")) + " " +
                                                      shell_quote(rom));
    RunResult interp = run(env + "QD_EXPECT_CRC32=" + crc_hex(rom) + " ", "--interp " + args + "--hash-log " + shell_quote(t.file("i.txt")) + " " +
                                    shell_quote(rom));
    ASSERT_EQ(native.status, 0) << native.err;
    ASSERT_EQ(interp.status, 0) << interp.err;
    EXPECT_NE(native.err.find("new games start at stage 3-2 ENEMY 2\n"), std::string::npos) << native.err;
    EXPECT_NE(native.err.find("cheats: 1 recompiled functions run on the interpreter\n"), std::string::npos)
        << native.err;
    EXPECT_NE(native.err.find("cheats off\n"), std::string::npos) << native.err;
    for (int frame = 2; frame <= 6; frame++)
        EXPECT_NE(native.err.find("ram " + std::to_string(frame) + " 09\n"), std::string::npos)
            << "frame " << frame << "\n" << native.err;
    EXPECT_EQ(read_text(t.file("n.txt")), read_text(t.file("i.txt")));
}

} // namespace

namespace {

namespace fs = std::filesystem;

// The first instruction, in ROM order, that is translated into more than one
// function, found with the recompiler's own analysis of the image.
struct SharedInsn {
    bool found;
    unsigned bank, addr, length;
};

SharedInsn first_shared(const std::vector<uint8_t> &img)
{
    GenOutput gen;
    if (!recomp_generate(img.data(), img.size(), &rom_profile, &gen))
        return {};
    std::map<std::pair<size_t, unsigned>, std::set<uint32_t>> owners; // (offset, bank) -> functions
    for (size_t i = 0; i < gen.label_count; i++) {
        const GenLabel &l = gen.labels[i];
        size_t off = l.addr < 0x4000 ? l.addr : (size_t)l.bank * 0x4000 + (l.addr - 0x4000);
        owners[{off, l.addr < 0x4000 ? 0u : l.bank}].insert(l.function);
    }
    gen_output_free(&gen);
    for (const auto &[key, fns] : owners) {
        if (fns.size() < 2 || key.first >= img.size())
            continue;
        uint8_t op = img[key.first];
        unsigned len = op == 0xCB ? 2 : op_table[op].length;
        unsigned addr = key.second == 0 ? (unsigned)key.first : 0x4000 + (unsigned)(key.first % 0x4000);
        return {true, key.second, addr, len};
    }
    return {};
}

struct TailRom {
    std::string name, path;
    int frames;
};

// Every project test ROM that has shared tails, and a homebrew game.
std::vector<TailRom> tail_roms()
{
    std::vector<TailRom> roms, with_tails;
    std::error_code ec;
    std::vector<fs::path> found;
    for (const auto &e : fs::directory_iterator(QD_TEST_ROM_DIR, ec))
        if (e.path().extension() == ".gb")
            found.push_back(e.path());
    std::sort(found.begin(), found.end());
    for (const fs::path &p : found)
        roms.push_back({"project_" + p.stem().string(), p.string(), 300});
    const std::string corrib = testdata("homebrew/corrib75/corrib75.gb");
    if (fs::exists(corrib, ec))
        roms.push_back({"corrib75", corrib, 900});
    for (const TailRom &r : roms)
        if (first_shared(read_file(r.path)).found)
            with_tails.push_back(r);
    return with_tails;
}

void PrintTo(const TailRom &r, std::ostream *os)
{
    *os << r.path;
}

class SharedTailCheats : public ::testing::TestWithParam<TailRom> {};

// A Game Genie code on the last byte of the first shared instruction (so the
// instruction keeps its length; the compare value keeps other banks out),
// and F8 off and on again: native and interpreter hash logs stay equal.
TEST_P(SharedTailCheats, MatchTheInterpreter)
{
    const TailRom &rom = GetParam();
    const std::vector<uint8_t> img = read_file(rom.path);
    SharedInsn s = first_shared(img);
    ASSERT_TRUE(s.found);
    unsigned addr = s.addr + s.length - 1;
    size_t off = addr < 0x4000 ? addr : (size_t)s.bank * 0x4000 + (addr - 0x4000);
    const std::string code = gg_code(img[off] ^ 0x01, addr, img[off]);
    TempDir t;
    const std::string keys = "QD_GAME_KEYS='100:F8;101:F8;160:F8;161:F8;220:F8' ";
    const std::string common = "--input random:1 --frames " + std::to_string(rom.frames) + " --cheat " + code +
                               " --hash-log ";
    RunResult native = run(keys + native_env(rom.path), common + shell_quote(t.file("n.txt")) + " " +
                                                             shell_quote(rom.path));
    RunResult interp = run(keys, "--interp " + common + shell_quote(t.file("i.txt")) + " " + shell_quote(rom.path));
    EXPECT_EQ(native.status, interp.status) << native.err << "\n---\n" << interp.err;
    EXPECT_NE(native.err.find(" recompiled functions run on the interpreter\n"), std::string::npos) << native.err;
    const std::vector<std::string> n = lines(read_text(t.file("n.txt"))), i = lines(read_text(t.file("i.txt")));
    ASSERT_FALSE(i.empty());
    size_t common_len = std::min(n.size(), i.size());
    size_t first = (size_t)(std::mismatch(n.begin(), n.begin() + (ptrdiff_t)common_len, i.begin()).first - n.begin());
    EXPECT_EQ(first, common_len) << code << ": first difference at frame " << first + 1;
    EXPECT_EQ(n.size(), i.size());
}

INSTANTIATE_TEST_SUITE_P(Roms, SharedTailCheats, ::testing::ValuesIn(tail_roms()),
                         [](const ::testing::TestParamInfo<TailRom> &info) { return info.param.name; });

} // namespace
