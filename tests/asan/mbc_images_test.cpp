// Random bank-switching programs for every cartridge type under AddressSanitizer
// and UBSan, natively (code from the first instruction, learned code arriving
// mid-run) against the interpreter: no sanitizer report, equal hash logs,
// equal battery saves. A second native run starts from what the first learned;
// some first runs start from a learned-entries file of random lines.
//
// Every bank is the same kind of program, cut into 16-byte slots, each slot
// NOPs then one step whose only write to the controller, jump, call or return
// is its last instruction. Whichever bank a switch maps, the next instruction
// is a slot's start, so control stays on code: switches under the running
// code, in either window, MBC1's mode 1 on large images, bank 0 at 0x4000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using Rng = std::mt19937;

constexpr size_t SLOT = 16, FIRST_SLOT = 0x150, BANK = 0x4000;

uint16_t pick(Rng &rng, std::initializer_list<uint16_t> from)
{
    return from.begin()[rng() % from.size()];
}

// A controller register address: each register's range, low bits random,
// MBC2's bit 8 either way.
uint16_t register_address(Rng &rng)
{
    const uint16_t base = pick(rng, {0x0000, 0x0100, 0x2000, 0x2100, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000});
    return (uint16_t)(base | (rng() % 2 ? rng() % 0x1000 & 0x0EFF : 0));
}

uint8_t register_value(Rng &rng, uint16_t addr)
{
    switch (rng() % 4) {
    case 0:
        return (uint8_t)rng();
    case 1:
        return (uint8_t)(rng() % 4); // small bank numbers, 0 among them
    default:
        break;
    }
    if (addr < 0x2000)
        return (uint8_t)pick(rng, {0x0A, 0x00, 0x1A, 0x0A});
    if (addr < 0x4000)
        return (uint8_t)(rng() % 0x40);
    if (addr < 0x6000)
        return (uint8_t)pick(rng, {0x00, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0F});
    return (uint8_t)(rng() % 2);
}

uint16_t slot_target(Rng &rng, bool high)
{
    const size_t slots = (BANK - FIRST_SLOT) / SLOT;
    return (uint16_t)((high ? BANK : 0) + FIRST_SLOT + (rng() % slots) * SLOT);
}

// One step, at most 15 bytes.
std::vector<uint8_t> step(Rng &rng, unsigned bank)
{
    auto lo = [](unsigned v) { return (uint8_t)v; };
    auto hi = [](unsigned v) { return (uint8_t)(v >> 8); };
    const uint16_t wram = (uint16_t)(0xC000 + rng() % 0x100), cart_ram = (uint16_t)(0xA000 + rng() % 0x2000);
    switch (rng() % 21) {
    case 20: { // any bytes: whatever they do, both paths must do it
        std::vector<uint8_t> any(1 + rng() % 15);
        for (auto &b : any)
            b = (uint8_t)rng();
        return any;
    }
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: { // ld a,V; ld (REG),a
        const uint16_t a = register_address(rng);
        return {0x3E, register_value(rng, a), 0xEA, lo(a), hi(a)};
    }
    case 5: // latch the clock (the second write is the next step's)
        return {0xAF, 0xEA, 0x00, 0x60};
    case 6:
    case 7: // ld a,(CART_RAM); ld (WRAM),a
        return {0xFA, lo(cart_ram), hi(cart_ram), 0xEA, lo(wram), hi(wram)};
    case 8: // ld a,V; ld (CART_RAM),a
        return {0x3E, (uint8_t)rng(), 0xEA, lo(cart_ram), hi(cart_ram)};
    case 9: // ld hl,CART_RAM; inc (hl)
        return {0x21, lo(cart_ram), hi(cart_ram), 0x34};
    case 10: { // ld a,(ROM); ld (WRAM),a
        const uint16_t a = (uint16_t)(rng() % 0x8000);
        return {0xFA, lo(a), hi(a), 0xEA, lo(wram), hi(wram)};
    }
    case 11: { // ld hl,COUNTER; dec (hl); jp nz,T: loops that end
        const uint16_t t = slot_target(rng, rng() % 2);
        return {0x21, 0xF0, 0xC1, 0x35, 0xC2, lo(t), hi(t)};
    }
    case 12: { // ld hl,T; jp (hl): code found only by running it
        const uint16_t t = slot_target(rng, rng() % 2);
        return {0x21, lo(t), hi(t), 0xE9};
    }
    case 13: // the routines every bank has at 0x00 (its number) and 0x18 (a switch)
        return {0xCD, 0x00, (uint8_t)(rng() % 2 ? 0x40 : 0x00)};
    case 14:
        return {0xCD, 0x18, (uint8_t)(rng() % 2 ? 0x40 : 0x00)};
    case 15: // interrupts: vertical blank, timer, or none
        return {0x3E, (uint8_t)pick(rng, {0x01, 0x04, 0x05, 0x00}), 0xE0, 0xFF, 0x3E, 0x05, 0xE0, 0x07,
                (uint8_t)(rng() % 3 ? 0xFB : 0xF3)};
    case 16: // ld b,N; dec b; jr nz,-3: time passes
        return {0x06, (uint8_t)rng(), 0x05, 0x20, 0xFD};
    case 17: { // jp T
        const uint16_t t = slot_target(rng, rng() % 2);
        return {0xC3, lo(t), hi(t)};
    }
    case 18: // the bank it was laid in, into work RAM
        return {0x3E, (uint8_t)bank, 0xEA, 0x00, 0xC1};
    default: // a clock register: ld a,(CART_RAM); ld (WRAM),a; ld a,1; ld ($6000),a
        return {0xFA, lo(cart_ram), hi(cart_ram), 0xEA, lo(wram), hi(wram), 0x3E, 0x01, 0xEA, 0x00, 0x60};
    }
}

// The first 0x150 bytes of every bank: routines and interrupt handlers in
// the same places, with the bank's own numbers, and the header.
void bank_start(std::vector<uint8_t> &b, size_t at, unsigned bank, Rng &rng)
{
    const uint8_t id = (uint8_t)bank, other = (uint8_t)(rng() % 8);
    const uint8_t numbers[] = {0x3E, id, 0xEA, 0x00, 0xC1, 0xC9}; // ld a,ID; ld ($C100),a; ret
    std::copy(std::begin(numbers), std::end(numbers), b.begin() + (ptrdiff_t)at);
    const uint8_t switcher[] = {0x3E, other, 0xEA, 0x00, 0x20, 0xC9}; // ld a,N; ld ($2000),a; ret
    std::copy(std::begin(switcher), std::end(switcher), b.begin() + (ptrdiff_t)(at + 0x18));
    for (size_t v = 0x40; v <= 0x60; v += 8) { // jp $0068
        b[at + v] = 0xC3;
        b[at + v + 1] = 0x68;
        b[at + v + 2] = 0x00;
    }
    // push af; ld a,($A000); ld ($C201),a; ld a,ID; ld ($C202),a; ldh a,($44); ld ($C203),a; pop af; reti
    const uint8_t handler[] = {0xF5, 0xFA, 0x00, 0xA0, 0xEA, 0x01, 0xC2, 0x3E, id,   0xEA, 0x02,
                               0xC2, 0xF0, 0x44, 0xEA, 0x03, 0xC2, 0xF1, 0xD9};
    std::copy(std::begin(handler), std::end(handler), b.begin() + (ptrdiff_t)(at + 0x68));
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};
    std::copy(std::begin(entry), std::end(entry), b.begin() + (ptrdiff_t)(at + 0x100));
}

struct Image {
    std::vector<uint8_t> bytes;
    uint8_t type, ram;
    bool sgb; // the Super Game Boy's joypad reads too
};

const uint8_t TYPES[] = {0x00, 0x01, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0F, 0x10, 0x11, 0x12, 0x13,
                         0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x04, 0x07, 0x0B, 0x20, 0x22, 0xFC, 0xFF};

Image make_image(Rng &rng, int index)
{
    Image img;
    img.type = TYPES[(size_t)index % sizeof TYPES];
    img.ram = rng() % 5 ? (uint8_t)(rng() % 6) : (uint8_t)rng();
    img.sgb = rng() % 4 == 0;
    const unsigned bank_counts[] = {2, 2, 3, 4, 4, 5, 8, 8, 16, 17, 32, 64, 65, 128, 256, 300, 512};
    const unsigned banks = bank_counts[rng() % (sizeof bank_counts / sizeof bank_counts[0])];
    // a part bank that is never mapped, as far as the largest image allows
    const size_t odd = rng() % 6 == 0 && banks < 512 ? rng() % BANK : 0;
    img.bytes.assign(banks * BANK + odd, 0x00);
    for (size_t i = banks * BANK; i < img.bytes.size(); i++)
        img.bytes[i] = (uint8_t)rng();
    const bool logo = rng() % 2;
    for (unsigned b = 0; b < banks; b++) {
        const size_t at = b * BANK;
        bank_start(img.bytes, at, b, rng);
        if (logo) { // with a second one at 256 KiB, a 1 MiB MBC1 image is a multicart
            static const uint8_t LOGO[0x30] = {
                0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
                0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
                0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
            std::copy(std::begin(LOGO), std::end(LOGO), img.bytes.begin() + (ptrdiff_t)(at + 0x104));
        }
        img.bytes[at + 0x147] = img.type;
        img.bytes[at + 0x148] = (uint8_t)(rng() % 9);
        img.bytes[at + 0x149] = img.ram;
        uint8_t sum = 0;
        for (size_t i = 0x134; i < 0x14D; i++)
            sum = (uint8_t)(sum - img.bytes[at + i] - 1);
        img.bytes[at + 0x14D] = sum;
        // the slots, the last one going back to the start of bank 0's; now
        // and then a bank of random bytes
        const size_t last = at + BANK - SLOT;
        const bool random_bank = b && rng() % 8 == 0;
        for (size_t s = at + FIRST_SLOT; random_bank && s < last; s++)
            img.bytes[s] = (uint8_t)rng();
        for (size_t s = at + FIRST_SLOT; !random_bank && s < last; s += SLOT) {
            const std::vector<uint8_t> st = step(rng, b);
            std::copy(st.begin(), st.end(), img.bytes.begin() + (ptrdiff_t)(s + SLOT - st.size()));
        }
        const uint8_t back[] = {0xC3, 0x50, 0x01};
        std::copy(std::begin(back), std::end(back), img.bytes.begin() + (ptrdiff_t)(last + SLOT - 3));
    }
    return img;
}

bool has_clock(uint8_t type)
{
    return type == 0x0F || type == 0x10;
}

// A save to start from: none, RAM bytes, or (with a clock) a footer stamped
// in the future or halted, which loading does not move on; the wall clock
// must not make the two runs differ.
std::vector<uint8_t> make_save(Rng &rng, const Image &img)
{
    if (rng() % 3 == 0)
        return {};
    std::vector<uint8_t> s(rng() % 2 ? 0x2000 : rng() % 0x8000 + 1);
    for (auto &b : s)
        b = (uint8_t)rng();
    const size_t ram = img.ram == 0 ? 0 : img.ram == 1 ? 0x800 : img.ram == 2 ? 0x2000 : 0x8000;
    if (has_clock(img.type) && (s.size() == ram + 44 || s.size() == ram + 48))
        s.push_back(0); // no footer with the wall clock's time by chance
    if (has_clock(img.type) && rng() % 2) {
        s.resize(ram + (rng() % 2 ? 48 : 44));
        for (size_t i = ram; i < s.size(); i++)
            s[i] = (uint8_t)(rng() % 2 ? 0 : rng());
        s[ram + 16] |= 0x40; // halted
        if (rng() % 2) {
            s[ram + 16] &= 0xBF;
            s[s.size() - 1] = s.size() == ram + 44 ? 0xFF : 0x7F; // stamped in the far future
            s[s.size() - 2] = 0xFF;
        }
    }
    return s;
}

struct ImageRun {
    RunResult r;
    std::vector<std::string> hashes;
    std::vector<uint8_t> save;
};

// The battery save without its time stamp, which is the wall clock's.
std::vector<uint8_t> without_stamp(std::vector<uint8_t> s, uint8_t type)
{
    if (has_clock(type) && s.size() >= 8)
        s.resize(s.size() - 8);
    return s;
}

ImageRun run_image(const TempDir &t, const std::string &name, const Image &img, const std::vector<uint8_t> &save,
                   const std::string &env, const std::string &binary, const std::string &args, int frames)
{
    const std::string dir = t.file(name);
    run_command("mkdir -p " + shell_quote(dir));
    const std::string rom = dir + "/r.gb";
    write_file(rom, img.bytes);
    if (!save.empty())
        write_file(dir + "/r.sav", save);
    ImageRun out;
    out.r = run_command("XDG_CACHE_HOME=" + shell_quote(t.file("cache")) + " " + env + " timeout -k 10 300 " +
                        shell_quote(binary) + (img.sgb ? "" : " --dmg") +
                        " --headless --unthrottled --input random:5 --frames " + std::to_string(frames) +
                        " --hash-log " + shell_quote(dir + "/h.txt") + " " + args + " " + shell_quote(rom));
    out.hashes = split_lines(read_text(dir + "/h.txt"));
    out.save = without_stamp(read_file(dir + "/r.sav"), img.type);
    return out;
}

void expect_clean(const ImageRun &r, const std::string &what)
{
    ASSERT_TRUE(r.r.status == 0 || r.r.status == 1) << what << " " << r.r.status << "\n" << r.r.err;
    if (r.r.status == 1) {
        ASSERT_NE(r.r.err.find(" - CPU locked up\n"), std::string::npos) << what << "\n" << r.r.err;
    }
    ASSERT_EQ(r.r.err.find("Sanitizer"), std::string::npos) << what << "\n" << r.r.err;
    ASSERT_EQ(r.r.err.find("runtime error"), std::string::npos) << what << "\n" << r.r.err;
}

void expect_same(const ImageRun &native, const ImageRun &interp, const std::string &what)
{
    ASSERT_EQ(native.r.status, interp.r.status) << what << "\n" << native.r.err << "\n---\n" << interp.r.err;
    const size_t n = std::min(native.hashes.size(), interp.hashes.size());
    const size_t first =
        (size_t)(std::mismatch(native.hashes.begin(), native.hashes.begin() + (ptrdiff_t)n, interp.hashes.begin())
                     .first -
                 native.hashes.begin());
    ASSERT_EQ(first, n) << what << ": first difference at frame line " << first + 1 << "\n" << native.r.err;
    ASSERT_EQ(native.hashes.size(), interp.hashes.size()) << what;
    ASSERT_TRUE(native.save == interp.save) << what << ": the battery saves differ";
}

// Learned entries as if an earlier run had found them: any location,
// code or not, in range or not, among lines that are no location.
void write_entries(Rng &rng, const TempDir &t, const std::string &crc, size_t size)
{
    const unsigned banks = (unsigned)(size / BANK);
    std::string text;
    for (int n = (int)(rng() % 400); n > 0; n--) {
        char line[32];
        if (rng() % 10 == 0)
            snprintf(line, sizeof line, "%X:%X\n", (unsigned)rng() % 0x1000, (unsigned)rng() % 0x20000);
        else if (rng() % 2)
            snprintf(line, sizeof line, "00:%04X\n", (unsigned)(rng() % 0x4000));
        else
            snprintf(line, sizeof line, "%02X:%04X\n", (unsigned)(rng() % (banks + 2)),
                     (unsigned)(0x4000 + rng() % 0x4000));
        text += line;
    }
    run_command("mkdir -p " + shell_quote(t.file("cache/quendrill-recomp")));
    write_file(t.file("cache/quendrill-recomp/" + crc + "-" + std::to_string(size) + ".entries"),
               std::vector<uint8_t>(text.begin(), text.end()));
}

class MbcImages : public ::testing::TestWithParam<int> {};

TEST_P(MbcImages, NativeMatchesTheInterpreter)
{
    Rng rng(5000u + (unsigned)GetParam());
    for (int i = 0; i < 4; i++) {
        TempDir t;
        const Image img = make_image(rng, GetParam() * 4 + i); // every type once over the batches
        const std::vector<uint8_t> save = make_save(rng, img);
        const int frames = 40 + (int)(rng() % 80);
        const std::string every = std::to_string(1 + rng() % 9);
        write_file(t.file("crc.gb"), img.bytes);
        const std::string native_env =
            "QD_NATIVE_FRAME=0 QD_LEARN_EVERY=" + every + " QD_EXPECT_CRC32=" + crc_hex(t.file("crc.gb"));
        const std::string what = "image " + std::to_string(GetParam() * 4 + i) + " (type " +
                                 std::to_string(img.type) + ", RAM byte " + std::to_string(img.ram) + ", " +
                                 std::to_string(img.bytes.size()) + " bytes, save " + std::to_string(save.size()) +
                                 ", learn every " + every + ")";
        SCOPED_TRACE(what);
        if (rng() % 3 == 0)
            write_entries(rng, t, crc_hex(t.file("crc.gb")), img.bytes.size());
        const ImageRun interp = run_image(t, "i", img, save, "", QD_BINARY, "--interp", frames);
        const ImageRun native = run_image(t, "n", img, save, native_env, QD_BINARY_ASAN, "", frames);
        expect_clean(native, "native");
        expect_same(native, interp, "native");
        // the next start compiles what the first run learned
        const ImageRun again = run_image(t, "a", img, save, native_env, QD_BINARY_ASAN, "", frames);
        expect_clean(again, "second native run");
        expect_same(again, interp, "second native run");
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, MbcImages, ::testing::Range(0, 7));

} // namespace
