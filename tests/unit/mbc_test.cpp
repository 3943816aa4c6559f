// The cartridge controllers the header chooses, over images synthesised in
// memory: bank and RAM registers, MBC3's clock and its save footer.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "gb.h"
#include "mbc.h"
#include "rtc.h"
#include "test_util.h"

namespace {

// Turns the header's RAM byte at 0x149 into a size in bytes. 0 gives none, 1 gives 2 KiB and 2
// gives 8 KiB; other values fall through to 32 KiB. The tests here pass only 0, 2 and 3, so larger
// codes would need their own branch before use.
size_t ram_size(uint8_t ram_byte)
{
    return ram_byte == 0 ? 0 : ram_byte == 1 ? 0x800 : ram_byte == 2 ? 0x2000 : 0x8000;
}

// The header's logo, which a multicart repeats for every game.
void put_logo(std::vector<uint8_t> &rom, size_t at)
{
    const uint8_t logo[0x30] = {0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83,
                                0x00, 0x0C, 0x00, 0x0D, 0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E,
                                0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99, 0xBB, 0xBB, 0x67, 0x63,
                                0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E};
    // The copy has no bounds check: the image must reach past at + 0x133. A second logo at 0x40000
    // therefore needs more than 16 banks of 16 KiB.
    memcpy(&rom[at + 0x104], logo, sizeof logo);
}

// Each bank starts with its number, low byte first: bank_at() tells which
// bank a window shows.
struct Cartridge : ::testing::Test {
    // power_on() points gb.rom into this buffer. make() refills it and may move it, so power_on()
    // has to run again before the memory map is used.
    std::vector<uint8_t> rom;

    // Builds only the image and leaves the machine alone, so a test can patch the header or add a
    // logo before power_on(). Refilling wipes earlier patches, so they must come after this call.
    void make(uint8_t type, unsigned banks, uint8_t ram_byte = 0)
    {
        rom.assign((size_t)banks * 0x4000, 0);
        for (unsigned b = 0; b < banks; b++) {
            // Two bytes are needed because MBC5 images here have up to 512 banks: bank 0x1FF
            // stores FF 01, while one byte could not tell it from bank 0x0FF.
            rom[(size_t)b * 0x4000] = (uint8_t)b;
            rom[(size_t)b * 0x4000 + 1] = (uint8_t)(b >> 8);
        }
        rom[0x147] = type;
        rom[0x149] = ram_byte;
    }

    // Restarts the machine on the current image. The ROM pointer, size and bank count are set
    // before mbc_install(), and the resets come last. Tests also use it as a power cycle between
    // saving and loading.
    void power_on()
    {
        opt.headless = true;
        opt.sgb = false;
        gb.rom = rom.data();
        gb.rom_size = rom.size();
        gb.rom_banks = (unsigned)(rom.size() / 0x4000);
        // A starting value only: an MBC2 header says 0 here, yet Mbc2RamIsHalfBytes expects 0x200
        // once power_on() has returned.
        gb.sram_size = ram_size(rom[0x149]);
        gb.sram_dirty = false;
        gb.sram_flush_request = false;
        gb.ie = 0;
        gb.cycles = 0;
        // Clears what an earlier cartridge wrote, so RAM contents seen after a reload can only
        // come from the save file.
        memset(gb.sram, 0, sizeof gb.sram);
        mbc_install();
        mem_reset();
        cpu_reset();
    }

    void insert(uint8_t type, unsigned banks, uint8_t ram_byte = 0)
    {
        make(type, banks, ram_byte);
        power_on();
    }

    static unsigned bank_at(uint16_t window)
    {
        // The shift binds tighter than the OR, so 33 01 at the window reads as bank 0x133. It goes
        // through mem_read() and thus tests the mapping as the CPU would see it.
        return mem_read(window) | mem_read((uint16_t)(window + 1)) << 8;
    }

    void TearDown() override
    {
        // gb is global and outlives the fixture, while its ROM pointer leads into the rom vector.
        // It is cleared before that vector is destroyed.
        gb.rom = nullptr;
        gb.mbc = MBC_1;
        gb.sram_enabled = false;
        gb.sram_size = 0;
    }
};

TEST_F(Cartridge, HeaderChoosesTheController)
{
    struct {
        uint8_t type;
        unsigned banks;
        // The copy makes a multicart only at 64 banks: the same two logos on 128 banks are
        // expected to stay a plain MBC_1.
        bool logo_copy; // a second header at 256 KiB
        uint8_t mbc;
        bool known;
    } cases[] = {
        {0x00, 2, false, MBC_NONE, true},      {0x08, 2, false, MBC_NONE, true},     {0x09, 2, false, MBC_NONE, true},
        {0x01, 64, false, MBC_1, true},        {0x03, 8, false, MBC_1, true},        {0x01, 64, true, MBC_1M, true},
        {0x03, 64, true, MBC_1M, true},        {0x01, 128, true, MBC_1, true},       {0x05, 16, false, MBC_2, true},
        {0x06, 16, false, MBC_2, true},        {0x0F, 8, false, MBC_3_CLOCK, true},  {0x10, 8, false, MBC_3_CLOCK, true},
        {0x11, 8, false, MBC_3, true},         {0x13, 8, false, MBC_3, true},        {0x19, 8, false, MBC_5, true},
        {0x1B, 8, false, MBC_5, true},         {0x1C, 8, false, MBC_5_RUMBLE, true}, {0x1E, 8, false, MBC_5_RUMBLE, true},
        {0x0B, 8, false, MBC_1, false},        {0x20, 8, false, MBC_1, false},       {0xFC, 8, false, MBC_1, false},
        {0xFF, 8, false, MBC_1, false},
    };
    for (auto &c : cases) {
        // No power_on() here: mbc_from_header() gets the image and its size as arguments, so the
        // machine's state plays no part.
        make(c.type, c.banks);
        put_logo(rom, 0);
        if (c.logo_copy)
            put_logo(rom, 0x40000);
        // Starts as the opposite of the expected answer, so the check fails if mbc_from_header()
        // leaves the flag unwritten.
        bool known = !c.known;
        EXPECT_EQ(mbc_from_header(rom.data(), rom.size(), &known), c.mbc) << std::hex << int(c.type) << " " << c.banks;
        EXPECT_EQ(known, c.known) << std::hex << int(c.type);
    }
}

// One note for a type without a controller here; the known ones load quietly.
TEST_F(Cartridge, UnknownTypeRunsAsMbc1WithANote)
{
    // 0xFC must fall back to MBC1 with a note, and 0x19 is the control that must print nothing.
    // The image goes through a file because the note comes from cart_load().
    for (uint8_t type : {0xFC, 0x19}) {
        TempDir t;
        make(type, 8);
        ASSERT_TRUE(write_file(t.file("r.gb"), rom));
        testing::internal::CaptureStderr();
        ASSERT_TRUE(cart_load(t.file("r.gb").c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        if (type == 0xFC) {
            EXPECT_EQ(err, "note: cartridge type FC is not emulated - running it as MBC1\n");
            EXPECT_EQ(gb.mbc, MBC_1);
        } else {
            EXPECT_EQ(err, "");
            EXPECT_EQ(gb.mbc, MBC_5);
        }
        // After cart_load() gb.rom is a heap block that this test releases, unlike after
        // power_on(), where it points into the fixture's vector and must not be freed.
        free(gb.rom);
        gb.rom = nullptr;
    }
}

TEST_F(Cartridge, RomOnlyIgnoresWritesAndKeepsItsRamOn)
{
    // Four banks make a wrongly obeyed write visible: the 3 written below would bring bank 3 to
    // 0x4000 instead of 1.
    insert(0x09, 4, 2);
    for (uint16_t addr : {0x0000, 0x2000, 0x3FFF, 0x4000, 0x6000})
        mem_write(addr, 0x03);
    EXPECT_EQ(bank_at(0x4000), 1u);
    mem_write(0xA123, 0x5A);
    EXPECT_EQ(mem_read(0xA123), 0x5A) << "no enable register: RAM is always there";
    // On a controller with an enable register this write would close the RAM and the next read
    // would give 0xFF.
    mem_write(0x0000, 0x00);
    EXPECT_EQ(mem_read(0xA123), 0x5A);
}

// Mode 1 sends the upper bits to 0x0000-0x3FFF too, on images that have them
// (Mooneye's mbc1 rom_8Mb, rom_16Mb); the bank at 0x4000 is as in mode 0.
TEST_F(Cartridge, Mbc1ModeOneMapsTheUpperBitsAtZeroOnLargeImages)
{
    // The upper bits count in steps of 32 banks and the result wraps at the image size. With 64
    // banks, upper 1 and low 2 give 0x20 + 2 = 0x22; upper 2 gives 0x40, which wraps to 0, so
    // 0x4000 shows bank 2 again. With 32 banks even upper 1 wraps away.
    struct {
        unsigned banks;
        uint8_t hi, mode;
        unsigned at0, at4000;
    } cases[] = {
        {32, 1, 1, 0, 0x02},   {64, 1, 0, 0, 0x22},     {64, 1, 1, 0x20, 0x22},
        {64, 2, 1, 0, 0x02},   {128, 3, 1, 0x60, 0x62}, {128, 3, 0, 0, 0x62},
    };
    for (auto &c : cases) {
        // Inserting anew for each case returns the three registers to their power-on state, so no
        // case inherits the mode of the one before.
        insert(0x01, c.banks);
        mem_write(0x2000, 0x02);
        mem_write(0x4000, c.hi);
        mem_write(0x6000, c.mode);
        EXPECT_EQ(gb.rom_bank0, c.at0) << c.banks << " banks, upper " << int(c.hi) << " mode " << int(c.mode);
        EXPECT_EQ(bank_at(0x0000), c.at0) << c.banks << " banks, upper " << int(c.hi) << " mode " << int(c.mode);
        EXPECT_EQ(bank_at(0x4000), c.at4000) << c.banks << " banks, upper " << int(c.hi) << " mode " << int(c.mode);
    }
}

// MBC1M: the bank register's bit 4 is not wired, the upper bits come in at
// bit 4 (Mooneye's mbc1 multicart_rom_8Mb).
TEST_F(Cartridge, Mbc1MulticartWiring)
{
    // Low 0x0F with upper 3 gives 3 * 16 + 15 = 0x3F. The rule that 0 selects 1 looks at the
    // register before bit 4 is dropped: 0x00 becomes 1, so upper 1 gives 0x11, but 0x10 is not
    // zero and ends as bank 0.
    struct {
        uint8_t lo, hi, mode;
        unsigned at0, at4000;
    } cases[] = {
        {0x02, 0, 0, 0, 0x02},    {0x12, 0, 0, 0, 0x02},    {0x10, 0, 0, 0, 0x00},
        {0x00, 1, 0, 0, 0x11},    {0x03, 2, 1, 0x20, 0x23}, {0x0F, 3, 1, 0x30, 0x3F},
    };
    for (auto &c : cases) {
        // insert() would power on at once, so the steps are taken singly to put both logos in
        // place before mbc_install() sees the header.
        make(0x01, 64);
        put_logo(rom, 0);
        put_logo(rom, 0x40000);
        power_on();
        ASSERT_EQ(gb.mbc, MBC_1M);
        mem_write(0x2000, c.lo);
        mem_write(0x4000, c.hi);
        mem_write(0x6000, c.mode);
        EXPECT_EQ(bank_at(0x0000), c.at0) << std::hex << int(c.lo) << " " << int(c.hi) << " " << int(c.mode);
        EXPECT_EQ(bank_at(0x4000), c.at4000) << std::hex << int(c.lo) << " " << int(c.hi) << " " << int(c.mode);
    }
}

// MBC2: address bit 8 chooses between the RAM enable and the 4-bit bank
// register, both anywhere in 0x0000-0x3FFF; 0x4000-0x7FFF does nothing.
TEST_F(Cartridge, Mbc2Registers)
{
    insert(0x06, 16);
    // The steps share one cartridge and build on each other, so their order matters; each expects
    // both the bank and the enable state. 0x3FFF has bit 8 set, so 0xF0 goes to the bank register,
    // whose low four bits are 0 and select bank 1. 0x00FF has it clear, and 0x1A opens the RAM
    // because only the low half, 0xA, counts.
    struct {
        uint16_t addr;
        uint8_t v;
        unsigned bank;
        bool enabled;
    } steps[] = {
        {0x2100, 0x05, 5, false},  {0x0100, 0x0A, 10, false}, {0x0000, 0x0A, 10, true}, {0x3EFF, 0x00, 10, false},
        {0x3FFF, 0xF0, 1, false},  {0x4100, 0x03, 1, false},  {0x00FF, 0x1A, 1, true},  {0x2100, 0x3C, 12, true},
        {0x1234, 0x0B, 12, false},
    };
    for (auto &s : steps) {
        mem_write(s.addr, s.v);
        EXPECT_EQ(bank_at(0x4000), s.bank) << std::hex << s.addr << " " << int(s.v);
        EXPECT_EQ(gb.sram_enabled, s.enabled) << std::hex << s.addr << " " << int(s.v);
    }
}

// 512 half-bytes whose upper half reads as ones, repeated over the whole area.
TEST_F(Cartridge, Mbc2RamIsHalfBytes)
{
    insert(0x05, 4);
    EXPECT_EQ(gb.sram_size, 0x200u);
    mem_write(0xA000, 0x5C);
    EXPECT_EQ(mem_read(0xA000), 0xFF) << "disabled";
    // A write dropped by closed RAM must not mark the save as changed.
    EXPECT_FALSE(gb.sram_dirty);
    mem_write(0x0000, 0x0A);
    mem_write(0xA000, 0x5C);
    mem_write(0xA1FF, 0xA7);
    EXPECT_TRUE(gb.sram_dirty);
    // Only the low nine address bits count. 0xBE00 lands on byte 0, where 0x5C kept its low half
    // 0xC and reads as 0xFC; 0xA3FF lands on byte 0x1FF and gives 0xF7. 0xA001 was not written, so
    // its 0 reads as 0xF0.
    struct {
        uint16_t addr;
        uint8_t v;
    } reads[] = {{0xA000, 0xFC}, {0xA200, 0xFC}, {0xBE00, 0xFC}, {0xA3FF, 0xF7}, {0xBFFF, 0xF7}, {0xA001, 0xF0}};
    for (auto &r : reads)
        EXPECT_EQ(mem_read(r.addr), r.v) << std::hex << r.addr;
    // The ones in the upper half are added on reading; the stored byte has them clear.
    EXPECT_EQ(gb.sram[0x1FF], 0x07);
    mem_write(0x0000, 0x00);
    // Closing the RAM after a write asks for the save to be flushed.
    EXPECT_TRUE(gb.sram_flush_request);
}

TEST_F(Cartridge, Mbc3BanksAndRam)
{
    insert(0x13, 128, 3);
    // Seven bits are kept, and the test for 0 comes after that: 0xC5 gives 0x45, while 0x80
    // becomes 0 and then 1.
    struct {
        uint8_t v;
        unsigned bank;
    } banks[] = {{0x00, 1}, {0x45, 0x45}, {0xC5, 0x45}, {0x80, 1}, {0x7F, 0x7F}};
    for (auto &b : banks) {
        mem_write(0x2000, b.v);
        EXPECT_EQ(bank_at(0x4000), b.bank) << std::hex << int(b.v);
    }
    mem_write(0x0000, 0x0A);
    mem_write(0x4000, 0x02);
    mem_write(0xA010, 0x66);
    // RAM bank 2 starts at 2 * 0x2000, so 0xA010 is byte 0x4010.
    EXPECT_EQ(gb.sram[0x4010], 0x66);
    mem_write(0x4000, 0x08); // a clock register, but this cartridge has no clock
    EXPECT_EQ(mem_read(0xA010), 0xFF);
    // This write must vanish. Going back to bank 2 afterwards shows that it did not land in the
    // bank selected before.
    mem_write(0xA010, 0x11);
    mem_write(0x4000, 0x02);
    EXPECT_EQ(mem_read(0xA010), 0x66);
}

struct ClockRegs {
    // The order follows the register numbers from RTC_S, which set(), read() and footer() rely on.
    // The day has nine bits: dl holds the low eight and bit 0 of dh the ninth. In dh, 0x40 halts
    // the clock and 0x80 is the day carry.
    uint8_t s, m, h, dl, dh;
    bool operator==(const ClockRegs &o) const
    {
        return s == o.s && m == o.m && h == o.h && dl == o.dl && dh == o.dh;
    }
};

// GoogleTest prints ClockRegs through this when a comparison fails. dh appears in hex because its
// flag bits matter, and the stream is set back to decimal for what follows.
std::ostream &operator<<(std::ostream &os, const ClockRegs &r)
{
    return os << "day " << ((r.dh & 1) << 8 | r.dl) << " " << int(r.h) << ":" << int(r.m) << ":" << int(r.s)
              << " dh " << std::hex << int(r.dh) << std::dec;
}

// The clock through the memory map, as a game reaches it.
struct Clock : Cartridge {
    // Besides running before each test, this is called by the tests themselves between cases. They
    // count on it to zero both the clock and its latched copy. The 0x0A opens the clock registers
    // as well as the RAM.
    void SetUp() override
    {
        insert(0x10, 8, 2);
        mem_write(0x0000, 0x0A);
    }
    // Writes the live registers, which read() does not show until latch() copies them. It leaves
    // the last clock register selected, so RAM access afterwards needs a new bank write to 0x4000.
    static void set(const ClockRegs &r)
    {
        const uint8_t v[] = {r.s, r.m, r.h, r.dl, r.dh};
        for (int i = 0; i < 5; i++) {
            mem_write(0x4000, (uint8_t)(RTC_S + i));
            mem_write(0xA000, v[i]);
        }
    }
    static void latch()
    {
        mem_write(0x6000, 0x00);
        mem_write(0x6000, 0x01);
    }
    static ClockRegs read()
    {
        uint8_t v[5];
        for (int i = 0; i < 5; i++) {
            mem_write(0x4000, (uint8_t)(RTC_S + i));
            // Reading at the far end of the window, while set() writes at its start, shows that
            // the selected register answers at both ends.
            v[i] = mem_read(0xBFFF);
        }
        return {v[0], v[1], v[2], v[3], v[4]};
    }
    // Moves the cycle counter without running the CPU, so a test can skip a day at no cost.
    static void pass(uint64_t cycles) { gb.cycles += cycles; }
};

TEST_F(Clock, CountsEmulatedTime)
{
    const uint64_t SEC = CPU_HZ;
    // The wraps follow the register widths. Seconds of 62 go to 63 and then to 0 without touching
    // the minutes, since the carry happens only on passing 59. Hours of 31 likewise go to 0
    // without a new day. 90061 seconds are 86400 + 3600 + 60 + 1. The last case has the halt bit
    // set, so its second changes nothing and only the masking shows.
    struct {
        const char *what;
        ClockRegs set;
        uint64_t cycles;
        ClockRegs want;
    } cases[] = {
        {"a second is CPU_HZ cycles", {0, 0, 0, 0, 0}, SEC - 1, {0, 0, 0, 0, 0}},
        {"one second", {0, 0, 0, 0, 0}, SEC, {1, 0, 0, 0, 0}},
        {"carries through minutes and hours into the day", {59, 59, 23, 0xFF, 0x00}, SEC, {0, 0, 0, 0x00, 0x01}},
        {"day 511 wraps and sets the carry", {59, 59, 23, 0xFF, 0x01}, SEC, {0, 0, 0, 0x00, 0x80}},
        {"the carry stays until written", {0, 0, 0, 0, 0x80}, 3 * SEC, {3, 0, 0, 0, 0x80}},
        {"halted counts nothing", {10, 0, 0, 0, 0x40}, 100 * SEC, {10, 0, 0, 0, 0x40}},
        {"seconds beyond 59 wrap without a carry", {62, 5, 0, 0, 0}, 2 * SEC, {0, 5, 0, 0, 0}},
        {"hours beyond 23 count to 31", {59, 59, 31, 0, 0}, SEC, {0, 0, 0, 0, 0}},
        {"a day, an hour, a minute and a second", {0, 0, 0, 0, 0}, 90061 * SEC, {1, 1, 1, 1, 0}},
        {"only the registers' bits are kept", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, SEC, {0x3F, 0x3F, 0x1F, 0xFF, 0xC1}},
    };
    for (auto &c : cases) {
        SetUp();
        set(c.set);
        pass(c.cycles);
        latch();
        EXPECT_EQ(read(), c.want) << c.what;
    }
}

TEST_F(Clock, ReadsShowTheLatchedCopy)
{
    set({5, 0, 0, 0, 0});
    EXPECT_EQ(read(), (ClockRegs{0, 0, 0, 0, 0})) << "nothing latched yet";
    latch();
    EXPECT_EQ(read().s, 5);
    pass(3 * (uint64_t)CPU_HZ);
    EXPECT_EQ(read().s, 5) << "the copy holds";
    // latch() ended with 0x01, so this is a second 0x01 with no 0x00 before it.
    mem_write(0x6000, 0x01);
    EXPECT_EQ(read().s, 5) << "0x01 after 0x01 latches nothing";
    mem_write(0x6000, 0x02);
    mem_write(0x6000, 0x01);
    EXPECT_EQ(read().s, 5) << "only 0x00 then 0x01 latches";
    latch();
    EXPECT_EQ(read().s, 8);
}

TEST_F(Clock, WritingTheSecondsRestartsTheSecond)
{
    pass(CPU_HZ / 2);
    set({0, 0, 0, 0, 0});
    // A full second has now passed since power-on, but only half since the seconds were written.
    // Without the restart the next check would read 1.
    pass(CPU_HZ / 2);
    latch();
    EXPECT_EQ(read().s, 0);
    pass(CPU_HZ / 2);
    latch();
    EXPECT_EQ(read().s, 1);
}

// The footer as other emulators write it: five registers, their latched
// copies, then the time of the save.
std::vector<uint8_t> footer(const ClockRegs &live, const ClockRegs &latched, uint64_t stamp, bool short_stamp = false)
{
    // Ten 4-byte words make 40 bytes; the stamp brings that to 48, or to 44 in the short form.
    // Values go low byte first.
    std::vector<uint8_t> f;
    auto word = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            f.push_back((uint8_t)(v >> (8 * i)));
    };
    for (const ClockRegs *r : {&live, &latched}) {
        word(r->s, 4);
        word(r->m, 4);
        word(r->h, 4);
        word(r->dl, 4);
        word(r->dh, 4);
    }
    word(stamp, short_stamp ? 4 : 8);
    return f;
}

TEST_F(Clock, FootersWrittenByHandFromTheLayout)
{
    // Only the distance between T and now matters. In the first case 10 + 65 seconds is 75, so the
    // clock shows 15 seconds and one more minute, and day 3 becomes 5. In the last, day 510 plus 3
    // is 513, which wraps to day 1 with the carry set.
    const uint64_t T = 1700000000;
    const ClockRegs latched{1, 2, 3, 4, 0};
    struct {
        const char *what;
        ClockRegs live;
        bool short_stamp;
        int64_t now;
        ClockRegs want;
    } cases[] = {
        {"brought forward by the time since the save", {10, 20, 5, 3, 0}, false, (int64_t)T + 2 * 86400 + 65,
         {15, 21, 5, 5, 0}},
        {"the older 44-byte form", {10, 20, 5, 3, 0}, true, (int64_t)T + 2 * 86400 + 65, {15, 21, 5, 5, 0}},
        {"a halted clock stays", {10, 20, 5, 3, 0x40}, false, (int64_t)T + 86400, {10, 20, 5, 3, 0x40}},
        {"a save from the future adds nothing", {10, 20, 5, 3, 0}, false, (int64_t)T - 50, {10, 20, 5, 3, 0}},
        {"past day 511: the carry", {0, 0, 0, 0xFE, 0x01}, false, (int64_t)T + 3 * 86400, {0, 0, 0, 1, 0x80}},
    };
    for (auto &c : cases) {
        SetUp();
        const std::vector<uint8_t> f = footer(c.live, latched, T, c.short_stamp);
        ASSERT_TRUE(rtc_footer_read(f.data(), f.size(), c.now)) << c.what;
        // Checked before latch() overwrites the copy: the time since the save is added to the live
        // registers only.
        EXPECT_EQ(read(), latched) << c.what;
        latch();
        EXPECT_EQ(read(), c.want) << c.what;
    }
    SetUp();
    // One byte short of 48 matches neither form. The rejected footer must leave the clock at zero,
    // not half loaded.
    const std::vector<uint8_t> f = footer({9, 9, 9, 9, 0}, latched, T);
    EXPECT_FALSE(rtc_footer_read(f.data(), f.size() - 1, (int64_t)T)) << "neither size";
    latch();
    EXPECT_EQ(read(), (ClockRegs{0, 0, 0, 0, 0}));
}

// Through the save file: RAM, then the footer; back in a later run.
TEST_F(Clock, SaveWithTheClockAndLoadItBack)
{
    for (uint8_t ram_byte : {2, 0}) {
        TempDir t;
        // The header is patched between make() and power_on(), so the type without RAM is in place
        // when the controller is chosen. In that round the footer is the whole file.
        make(0x10, 8, ram_byte);
        if (ram_byte == 0)
            rom[0x147] = 0x0F; // the clock without RAM
        power_on();
        mem_write(0x0000, 0x0A);
        set({3, 2, 1, 0x04, 0x01});
        // Latching between two different settings makes the copy differ from the live registers,
        // so swapped halves in the footer would be noticed.
        latch();
        set({30, 20, 10, 0x05, 0x41}); // day 0x105, halted: loading adds nothing
        if (ram_byte) {
            // set() left a clock register selected; without this the 0x77 would go there instead
            // of into RAM.
            mem_write(0x4000, 0x00);
            mem_write(0xA000, 0x77);
        }
        const std::string sav = t.file("r.sav");
        const int64_t before = (int64_t)time(nullptr);
        cart_save_sram(sav.c_str());
        const int64_t after = (int64_t)time(nullptr);
        const std::vector<uint8_t> file = read_file(sav);
        const size_t ram = ram_size(ram_byte);
        ASSERT_EQ(file.size(), ram + RTC_FOOTER_SIZE);
        const std::vector<uint8_t> want = footer({30, 20, 10, 0x05, 0x41}, {3, 2, 1, 0x04, 0x01}, 0);
        // Compares only the first 40 bytes. The stamp depends on when the test runs, so it is read
        // back from the high byte down and must lie between the two times taken around the save.
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + 40, file.begin() + (ptrdiff_t)ram));
        int64_t stamp = 0;
        for (int i = 7; i >= 0; i--)
            stamp = stamp << 8 | file[ram + 40 + (size_t)i];
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, after);

        power_on();
        ASSERT_TRUE(cart_load_sram(sav.c_str()));
        mem_write(0x0000, 0x0A);
        // Reading before latch() shows that the latched copy was restored on its own and not
        // rebuilt from the live registers.
        EXPECT_EQ(read(), (ClockRegs{3, 2, 1, 0x04, 0x01}));
        latch();
        EXPECT_EQ(read(), (ClockRegs{30, 20, 10, 0x05, 0x41}));
        if (ram_byte) {
            EXPECT_EQ(gb.sram[0], 0x77);
        }
    }
}

// A running clock saved two days ago (by whichever program) has gone on.
TEST_F(Clock, LoadingBringsTheClockForward)
{
    TempDir t;
    // The length equals the RAM of the cartridge from SetUp(), so the footer starts right after
    // it. The last RAM byte is checked at the end to show that the boundary was respected.
    std::vector<uint8_t> sav(0x2000, 0x33);
    const std::vector<uint8_t> f = footer({0, 30, 12, 0, 0}, {0, 0, 0, 0, 0}, (uint64_t)time(nullptr) - 2 * 86400);
    sav.insert(sav.end(), f.begin(), f.end());
    ASSERT_TRUE(write_file(t.file("r.sav"), sav));
    power_on();
    ASSERT_TRUE(cart_load_sram(t.file("r.sav").c_str()));
    mem_write(0x0000, 0x0A);
    latch();
    const ClockRegs r = read();
    EXPECT_LE(r.s, 1) << r; // a second may turn while the test runs
    EXPECT_EQ(r.m, 30) << r;
    EXPECT_EQ(r.h, 12) << r;
    EXPECT_EQ(r.dl, 2) << r;
    EXPECT_EQ(gb.sram[0x1FFF], 0x33);
}

// Nine bits of ROM bank, split at 0x3000; bank 0 is a bank like the others;
// four bits of RAM bank (three on rumble carts, whose bit 3 is the motor).
TEST_F(Cartridge, Mbc5Registers)
{
    insert(0x1B, 512, 3);
    // Each step changes one part of the bank number and keeps the other. After 0x1FF, writing 0x33
    // at 0x2000 gives 0x133; then 0xFE at 0x3FFF has bit 0 clear and leaves 0x033. At 0x3000 only
    // bit 0 counts, so 3 with low byte 0x20 gives 0x120.
    struct {
        uint16_t addr;
        uint8_t v;
        unsigned bank;
    } steps[] = {
        {0x2000, 0x00, 0x000}, {0x2FFF, 0xFF, 0x0FF}, {0x3000, 0x01, 0x1FF}, {0x2000, 0x33, 0x133},
        {0x3FFF, 0xFE, 0x033}, {0x2000, 0x20, 0x020}, {0x3000, 0x03, 0x120},
    };
    for (auto &s : steps) {
        mem_write(s.addr, s.v);
        EXPECT_EQ(bank_at(0x4000), s.bank) << std::hex << s.addr << " " << int(s.v);
        EXPECT_EQ(gb.rom_bank, s.bank);
    }
    insert(0x19, 256);
    mem_write(0x3000, 0x01);
    mem_write(0x2000, 0x05);
    EXPECT_EQ(bank_at(0x4000), 0x05u) << "bank 0x105 wraps on a 4 MiB image";

    for (uint8_t type : {0x1B, 0x1E}) {
        insert(type, 8, 3);
        mem_write(0x4000, 0x0F);
        // The register holds the bank as written, not wrapped to the four banks of this RAM; the
        // rumble type loses bit 3, so 15 becomes 7.
        EXPECT_EQ(gb.ram_bank, type == 0x1E ? 7u : 15u);
        mem_write(0x0000, 0x1A);
        EXPECT_FALSE(gb.sram_enabled) << "MBC5 reads all eight bits of the enable";
        mem_write(0x1FFF, 0x0A);
        EXPECT_TRUE(gb.sram_enabled);
        mem_write(0x5000, 0x02);
        mem_write(0xA000, 0x42);
        EXPECT_EQ(gb.sram[0x4000], 0x42);
    }
}

} // namespace
