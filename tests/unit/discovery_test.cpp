// Code discovery over small synthetic images: what the walk decodes, which
// locations become function starts, and how functions are formed.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "runtime/codegen.h"
#include "runtime/discovery.h"

namespace {

// An image of `banks` banks filled with RET, so every rooted location decodes
// to a one-instruction function unless a test puts code there.
struct Image {
    std::vector<uint8_t> bytes;
    explicit Image(size_t banks, uint8_t fill = 0xC9) : bytes(banks * 0x4000, fill)
    {
        bytes[0x147] = 0x01; // MBC1, whose bank register the walks follow
    }
    void put(unsigned bank, uint16_t addr, std::initializer_list<uint8_t> code)
    {
        size_t off = addr < 0x4000 ? addr : bank * 0x4000 + (addr - 0x4000);
        memcpy(&bytes[off], code.begin(), code.size());
    }
};

const uint16_t JUMP_TABLE_CALLS[] = {0x0010};
const uint16_t BANK_SWITCH_CALLS[] = {0x0AA3};
// The cases below load HL with the target and B with the bank for 0x0A90. For 0x0008 they load
// only BC, and the -1 means that no register gives a bank.
const FarCall FAR_CALLS[] = {{0x0A90, 2, 0}, {0x0008, 0, -1}};

// The supported game's hints without its known entries.
RomProfile game_hints()
{
    // Value-initialised, so every hint not set here has a null pointer and a zero count. The
    // pointers that are set refer to namespace-scope arrays and stay valid in the returned copy.
    RomProfile p{};
    p.jump_table_calls = JUMP_TABLE_CALLS;
    p.jump_table_call_count = 1;
    p.bank_switch_calls = BANK_SWITCH_CALLS;
    p.bank_switch_call_count = 1;
    p.far_calls = FAR_CALLS;
    p.far_call_count = 2;
    return p;
}

struct Discovered {
    RomProfile profile;
    explicit Discovered(const Image &img, RomProfile p = game_hints()) : profile(p)
    {
        ok = discovery_begin(img.bytes.data(), img.bytes.size(), &profile);
        if (ok)
            discovery_run();
    }
    ~Discovered() { discovery_end(); }
    bool ok;
    bool decoded(unsigned bank, uint16_t addr) const { return discovery_insn((uint16_t)bank, addr) != nullptr; }
    bool starts_function(unsigned bank, uint16_t addr) const
    {
        return discovery_is_root((uint16_t)bank, addr) && decoded(bank, addr);
    }
};

TEST(Discovery, RejectsImagesThatAreNotWholeBanks)
{
    RomProfile p{};
    // One bank (0x4000) is a whole bank but still too small, 0x7FFF is one byte short of two
    // banks, and 0x9000 and 0xC001 are not multiples of 0x4000.
    for (size_t size : {0x0, 0x4000, 0x7FFF, 0x9000, 0xC001}) {
        // At least one byte is allocated so that data() points at real storage even for size 0.
        // The calls still receive the true size.
        std::vector<uint8_t> img(size ? size : 1, 0);
        EXPECT_FALSE(discovery_begin(img.data(), size, &p)) << size;
        GenOutput out;
        // Filling the output with junk first shows that a failing recomp_generate itself clears
        // the fields checked below.
        memset(&out, 0xAB, sizeof out);
        EXPECT_FALSE(recomp_generate(img.data(), size, &p, &out)) << size;
        EXPECT_EQ(out.text, nullptr);
        EXPECT_EQ(out.function_count, 0u);
        EXPECT_EQ(out.label_count, 0u);
    }
    // Three banks are accepted, so the bank count need not be a power of two.
    std::vector<uint8_t> img(0xC000, 0xC9);
    EXPECT_TRUE(discovery_begin(img.data(), img.size(), &p));
    discovery_end();
}

// Code at 0x0100 (the cartridge entry) followed by the location that the
// tracked state must root.
struct RootCase {
    const char *what;
    std::vector<uint8_t> code;
    int bank; // expected root, -1: nothing is rooted at addr
    uint16_t addr;
};

TEST(Discovery, TrackedStateRootsTargets)
{
    const RootCase cases[] = {
        {"ld a,5; ld ($2000),a; call $4123", {0x3E, 0x05, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 5, 0x4123},
        {"ld a,0 selects bank 1", {0x3E, 0x00, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 1, 0x4123},
        {"ld a,$25: five bits count", {0x3E, 0x25, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 5, 0x4123},
        {"xor a; ld ($2100),a", {0xAF, 0xEA, 0x00, 0x21, 0xCD, 0x23, 0x41}, 1, 0x4123},
        {"ld a,5; ld ($2000),a; jp $4100", {0x3E, 0x05, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x41}, 5, 0x4100},
        {"ld a,3; call $0AA3 (bank switch); jp $5000", {0x3E, 0x03, 0xCD, 0xA3, 0x0A, 0xC3, 0x00, 0x50}, 3, 0x5000},
        {"ld hl,$4567; ld b,2; call $0A90 (far call)", {0x21, 0x67, 0x45, 0x06, 0x02, 0xCD, 0x90, 0x0A}, 2, 0x4567},
        {"ld bc,$1234; rst 08h (far call, no bank)", {0x01, 0x34, 0x12, 0xCF}, 0, 0x1234},
        {"ld de,$0250; push de", {0x11, 0x50, 0x02, 0xD5}, 0, 0x0250},
        {"ld a,5; ld ($2000),a; ld de,$4444; push de", {0x3E, 0x05, 0xEA, 0x00, 0x20, 0x11, 0x44, 0x44, 0xD5}, 5,
         0x4444},
        {"ld de,$00F0; push de: below 0x100", {0x11, 0xF0, 0x00, 0xD5}, -1, 0x00F0},
        {"jp $4100 with no bank known", {0xC3, 0x00, 0x41}, -1, 0x4100},
        {"ld a,5; ld ($4000),a is no bank write", {0x3E, 0x05, 0xEA, 0x00, 0x40, 0xCD, 0x23, 0x41}, -1, 0x4123},
        {"ld a,3; call $0AA4 is no bank switch", {0x3E, 0x03, 0xCD, 0xA4, 0x0A, 0xC3, 0x00, 0x50}, -1, 0x5000},
    };
    for (const RootCase &c : cases) {
        Image img(8);
        memcpy(&img.bytes[0x100], c.code.data(), c.code.size());
        img.bytes[0x100 + c.code.size()] = 0x76; // halt, then RET fill
        Discovered d(img);
        ASSERT_TRUE(d.ok);
        if (c.bank >= 0) {
            EXPECT_TRUE(d.starts_function((unsigned)c.bank, c.addr)) << c.what;
        } else {
            for (unsigned b = 0; b < 8; b++)
                EXPECT_FALSE(discovery_is_root((uint16_t)b, c.addr)) << c.what << " bank " << b;
        }
    }
}

// The bank register that a store of a known A selects, by the controller
// the header names (the supported game's MBC1 rules are the table above).
TEST(Discovery, BankWritesFollowTheController)
{
    struct Case {
        const char *what;
        uint8_t type; // header byte 0x147
        size_t banks;
        std::vector<uint8_t> code;
        int bank; // expected root at 0x4123, -1: none in any bank
    };
    const Case cases[] = {
        {"ROM only: bank 1 is always there", 0x00, 2, {0xCD, 0x23, 0x41}, 1},
        {"ROM only: a bank write changes nothing", 0x00, 4, {0x3E, 0x03, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 1},
        {"MBC2: address bit 8 set is the bank", 0x06, 16, {0x3E, 0x25, 0xEA, 0x00, 0x21, 0xCD, 0x23, 0x41}, 5},
        {"MBC2: bit 8 clear is the RAM enable", 0x06, 16, {0x3E, 0x05, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, -1},
        {"MBC3: seven bits", 0x13, 128, {0x3E, 0x45, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 0x45},
        {"MBC3: $80 reads as 0, so bank 1", 0x13, 128, {0x3E, 0x80, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 1},
        {"MBC5: eight bits at $2000", 0x19, 64, {0x3E, 0x33, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, 0x33},
        {"MBC5: bit 8 at $3000", 0x19, 512,
         {0x3E, 0x05, 0xEA, 0x00, 0x20, 0x3E, 0x01, 0xEA, 0x00, 0x30, 0xCD, 0x23, 0x41}, 0x105},
        {"MBC5: bank 0 at $4000 is not translated", 0x19, 64, {0xAF, 0xEA, 0x00, 0x20, 0xCD, 0x23, 0x41}, -1},
        {"MBC5: the bank-switch routine takes eight bits", 0x1B, 256, {0x3E, 0xC4, 0xCD, 0xA3, 0x0A, 0xC3, 0x23, 0x41},
         0xC4},
    };
    for (const Case &c : cases) {
        Image img(c.banks);
        img.bytes[0x147] = c.type;
        memcpy(&img.bytes[0x100], c.code.data(), c.code.size());
        img.bytes[0x100 + c.code.size()] = 0x76; // halt, then RET fill
        Discovered d(img);
        ASSERT_TRUE(d.ok);
        if (c.bank >= 0) {
            EXPECT_TRUE(d.starts_function((unsigned)c.bank, 0x4123)) << c.what;
        } else {
            for (unsigned b = 0; b < c.banks; b++)
                EXPECT_FALSE(discovery_is_root((uint16_t)b, 0x4123)) << c.what << " bank " << b;
        }
    }
}

TEST(Discovery, ConditionalFlowContinuesUnconditionalEnds)
{
    // The first run puts ret nz at 0x0100, ld a at 0x0101, ret at 0x0103 and the dead load at
    // 0x0104. In the second, jr z at 0x0200 falls through to 0x0202, where jr +2 counts from
    // 0x0204 and reaches 0x0206.
    Image img(2, 0x00);
    // ret nz; ld a,1; ret; ld a,2
    img.put(0, 0x0100, {0xC0, 0x3E, 0x01, 0xC9, 0x3E, 0x02});
    // jr z,+0; jr +2; ld a,3 (skipped); nop
    img.put(0, 0x0200, {0x28, 0x00, 0x18, 0x02, 0x3E, 0x03, 0x00, 0xC9});
    // No hints are needed for plain control flow. 0x0200 is listed as an extra entry because
    // nothing in the image jumps to it.
    RomProfile p{};
    RomLocation extra[] = {{0, 0x0200}};
    p.extra_entries = extra;
    p.extra_entry_count = 1;
    Discovered d(img, p);
    EXPECT_TRUE(d.decoded(0, 0x0101));
    EXPECT_TRUE(d.decoded(0, 0x0103));
    EXPECT_FALSE(d.decoded(0, 0x0104)) << "nothing after an unconditional ret";
    EXPECT_TRUE(d.decoded(0, 0x0202));
    EXPECT_FALSE(d.decoded(0, 0x0204)) << "nothing after an unconditional jr";
    EXPECT_TRUE(d.decoded(0, 0x0206)) << "the jr target";
}

TEST(Discovery, InlineJumpTableAfterRst10)
{
    // rst 10h calls 0x0010, which the default hints list as a jump table call. The table starts
    // right after the opcode at 0x0101, with little-endian words, so 00 03 is 0x0300.
    Image img(2, 0x00);
    // rst 10h with three code pointers, then a word below 0x100
    img.put(0, 0x0100, {0xD7, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00});
    for (uint16_t t : {0x0300, 0x0400, 0x0500})
        img.put(0, t, {0xC9});
    Discovered d(img);
    for (uint16_t t : {0x0300, 0x0400, 0x0500})
        EXPECT_TRUE(d.starts_function(0, t)) << std::hex << t;
    EXPECT_FALSE(d.decoded(0, 0x0101)) << "the walk ends after the rst";
}

TEST(Discovery, TableTargetInsideTheTableLimitsIt)
{
    // The first entry, 0x0105, is code, so the table cannot extend past it. That leaves two words,
    // at 0x0101 and 0x0103, and the bytes 00 03 at 0x0105 are decoded as instructions instead.
    Image img(2, 0x00);
    // rst 10h; table at S = 0x0101: S+4, $0200, then code at S+4 whose bytes
    // would read as the pointer $0300
    img.put(0, 0x0100, {0xD7, 0x05, 0x01, 0x00, 0x02, 0x00, 0x03, 0xC9});
    img.put(0, 0x0200, {0xC9});
    img.put(0, 0x0300, {0xC9});
    Discovered d(img);
    EXPECT_TRUE(d.starts_function(0, 0x0105));
    EXPECT_TRUE(d.starts_function(0, 0x0200));
    EXPECT_FALSE(discovery_is_root(0, 0x0300));
}

TEST(Discovery, TableEntriesMustPointAtCode)
{
    Image img(2, 0x00);
    // pointers to 0x0300 (code), 0x0310 (0xFF), then 0x0320 (never read)
    img.put(0, 0x0100, {0xD7, 0x00, 0x03, 0x10, 0x03, 0x20, 0x03});
    img.put(0, 0x0300, {0xC9});
    img.put(0, 0x0310, {0xFF});
    // A valid RET here means that only the early stop, and not a bad target, can keep 0x0320 from
    // being rooted.
    img.put(0, 0x0320, {0xC9});
    Discovered d(img);
    EXPECT_TRUE(d.starts_function(0, 0x0300));
    EXPECT_FALSE(discovery_is_root(0, 0x0310));
    EXPECT_FALSE(discovery_is_root(0, 0x0320)) << "reading stops at the first failing entry";
}

TEST(Discovery, IndexedJumpReadsItsTable)
{
    // The code does not say how long the table is. Reading starts at the constant loaded into HL
    // and ends at a word below 0x0100, so 0x0400 yields 0x0500 and 0x0600 and then stops at
    // 0x0000.
    Image img(4, 0x00);
    // ld hl,$0400; add hl,de; ld a,(hl+); ld h,(hl); ld l,a; jp hl
    img.put(0, 0x0100, {0x21, 0x00, 0x04, 0x19, 0x2A, 0x66, 0x6F, 0xE9});
    img.put(0, 0x0400, {0x00, 0x05, 0x00, 0x06, 0x00, 0x00});
    img.put(0, 0x0500, {0xC9});
    img.put(0, 0x0600, {0xC9});
    // the same idiom from bank 0 into a table in the switchable bank, with
    // the bank known: the table is read from that bank
    img.put(0, 0x0200, {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x21, 0x00, 0x40, 0x2A, 0x66, 0x6F, 0xE9});
    // Bank 2 differs from the bank 1 that a default would pick, so rooting 2:0x4100 proves that
    // the tracked bank was used for both the table and its target.
    img.put(2, 0x4000, {0x00, 0x41, 0x00, 0x00});
    img.put(2, 0x4100, {0xC9});
    RomProfile p = game_hints();
    RomLocation extra[] = {{0, 0x0200}};
    p.extra_entries = extra;
    p.extra_entry_count = 1;
    Discovered d(img, p);
    EXPECT_TRUE(d.starts_function(0, 0x0500));
    EXPECT_TRUE(d.starts_function(0, 0x0600));
    EXPECT_TRUE(d.starts_function(2, 0x4100));
}

// Sets both immediates from one operand, so the same helper serves 8-bit and 16-bit loads: 0x4567
// gives imm16 0x4567 and imm8 0x67. Prefixed instructions are written out by hand because their op
// and opcode differ.
InsnRecord insn(uint8_t opcode, uint16_t operand = 0)
{
    InsnRecord r{};
    r.op = r.opcode = opcode;
    r.imm8 = (uint8_t)operand;
    r.imm16 = operand;
    return r;
}

TEST(Discovery, RegisterBackTracking)
{
    const InsnRecord call = insn(0xCD, 0x0A90);
    // Register numbers are 0 for B, 1 for C, 4 for H, 5 for L and 7 for A, as in the CPU's operand
    // encoding, with 10 for the pair HL. A value of -1 means that no constant was found. A jump
    // ends the search because the code above it need not have run before the call.
    struct {
        const char *what;
        std::vector<InsnRecord> history; // oldest first, the call appended
        int reg;
        int value;
    } cases[] = {
        {"ld hl,n16 gives HL", {insn(0x21, 0x4567)}, 10, 0x4567},
        {"ld hl,n16 gives H", {insn(0x21, 0x4567)}, 4, 0x45},
        {"ld hl,n16 gives L", {insn(0x21, 0x4567)}, 5, 0x67},
        {"ld b,n8 gives B", {insn(0x06, 0x02), insn(0x21, 0x4567)}, 0, 2},
        {"ld h,a hides H", {insn(0x21, 0x4567), insn(0x67)}, 4, -1},
        {"ld h,a does not hide HL", {insn(0x21, 0x4567), insn(0x67)}, 10, 0x4567},
        {"ld h,a does not hide L", {insn(0x21, 0x4567), insn(0x67)}, 5, 0x67},
        {"ld h,n8 hides HL", {insn(0x21, 0x4567), insn(0x26, 0x12)}, 10, -1},
        {"ld l,n8 hides HL", {insn(0x21, 0x4567), insn(0x2E, 0x12)}, 10, -1},
        {"a jump stops the search", {insn(0x21, 0x4567), insn(0x18, 0x00)}, 10, -1},
        {"a CB instruction is passed over", {insn(0x06, 0x07), InsnRecord{0, 256 + 0x37, 0x37, 0xCB, 2, 0}}, 0, 7},
        {"ld a,n8 gives A", {insn(0x3E, 0x09), insn(0x00)}, 7, 9},
        {"nothing loaded", {insn(0x00), insn(0x00)}, 1, -1},
    };
    for (auto &c : cases) {
        std::vector<InsnRecord> h = c.history;
        h.push_back(call);
        EXPECT_EQ(recomp_reg_value(h.data(), (int)h.size(), c.reg), c.value) << c.what;
    }
    // With only the call in the history there is nothing earlier to look at, and the search must
    // not step in front of the array.
    EXPECT_EQ(recomp_reg_value(&call, 1, 10), -1) << "the call alone";
}

TEST(Discovery, KnownEntriesRootOnlyWhatTheWalkMissed)
{
    Image img(2, 0x00);
    img.put(0, 0x0100, {0x00, 0x00, 0xC9});
    img.put(0, 0x0300, {0x00, 0xC9});
    // The first entry lies inside the code walked from 0x0100, and the second is reached by
    // nothing else. Bank 3 does not exist in a two-bank image and 0x9000 is above the ROM, so the
    // last two must add nothing to the total.
    const RomLocation known[] = {{0, 0x0101}, {0, 0x0300}, {3, 0x4000}, {0, 0x9000}};
    RomProfile p{};
    p.known_entries = known;
    p.known_entry_count = 4;
    Discovered d(img, p);
    EXPECT_TRUE(d.decoded(0, 0x0101));
    EXPECT_FALSE(discovery_is_root(0, 0x0101)) << "already decoded: no new function";
    EXPECT_TRUE(d.starts_function(0, 0x0300));
    DiscFunction fn;
    int at_0300 = 0, total = 0;
    while (discovery_next_function(&fn)) {
        total++;
        // The comparison adds 1 or 0, so a function reported twice would show up as 2.
        at_0300 += fn.addr == 0x0300;
    }
    EXPECT_EQ(at_0300, 1);
    EXPECT_EQ(total, 15) << "14 fixed roots plus the one known entry";
}

// Instructions whose operands would come from beyond their region are left
// to the interpreter: at run time those bytes belong to whatever is mapped.
TEST(Discovery, InstructionsRunningPastTheirRegionAreNotDecoded)
{
    // ld bc at 0x3FFE needs the byte at 0x4000, and the prefix at 0x7FFF needs 0x8000. The image
    // has a following byte in both places, so the limit tested is the end of the region and not
    // the end of the data.
    Image img(4, 0x00);
    img.put(0, 0x3FFC, {0x00, 0x00, 0x01, 0x34}); // nop; nop; ld bc,$..34 ending at 0x4000
    img.put(2, 0x7FFE, {0x00, 0xCB});             // nop; prefix whose second byte is 0x8000
    const RomLocation extra[] = {{0, 0x3FFC}, {2, 0x7FFE}};
    RomProfile p{};
    p.extra_entries = extra;
    p.extra_entry_count = 2;
    Discovered d(img, p);
    EXPECT_TRUE(d.decoded(0, 0x3FFD));
    EXPECT_FALSE(d.decoded(0, 0x3FFE));
    EXPECT_TRUE(d.decoded(2, 0x7FFE));
    EXPECT_FALSE(d.decoded(2, 0x7FFF));
}

// The two vectors run in parallel, with labels[i] belonging to fns[i]. Only bank 0 is searched,
// and an empty result means that no function starts there.
std::vector<uint16_t> labels_of(const std::vector<DiscFunction> &fns, const std::vector<std::vector<uint16_t>> &labels,
                                uint16_t start)
{
    for (size_t i = 0; i < fns.size(); i++)
        if (fns[i].bank == 0 && fns[i].addr == start)
            return labels[i];
    return {};
}

TEST(Discovery, FunctionsCopySharedTailsAndStopAtOtherStarts)
{
    Image img(2, 0x00);
    // two functions jumping into a common tail at 0x0400 (not a root)
    img.put(0, 0x0200, {0x00, 0xC3, 0x00, 0x04});
    img.put(0, 0x0300, {0x00, 0xC3, 0x00, 0x04});
    img.put(0, 0x0400, {0x3C, 0xC9});
    // and one whose jumps all reach other functions' starts
    img.put(0, 0x0500, {0xC2, 0x00, 0x02, 0xC3, 0x00, 0x03});
    const RomLocation extra[] = {{0, 0x0200}, {0, 0x0300}, {0, 0x0500}};
    RomProfile p{};
    p.extra_entries = extra;
    p.extra_entry_count = 3;
    Discovered d(img, p);
    std::vector<DiscFunction> fns;
    std::vector<std::vector<uint16_t>> labels;
    DiscFunction fn;
    while (discovery_next_function(&fn)) {
        fns.push_back(fn);
        // The labels are copied out at once, so the checks do not depend on fn.labels staying
        // valid after the next call. Later only bank and addr are read from fns.
        labels.emplace_back(fn.labels, fn.labels + fn.label_count);
    }
    EXPECT_EQ(labels_of(fns, labels, 0x0200), (std::vector<uint16_t>{0x0200, 0x0201, 0x0400, 0x0401}));
    EXPECT_EQ(labels_of(fns, labels, 0x0300), (std::vector<uint16_t>{0x0300, 0x0301, 0x0400, 0x0401}));
    EXPECT_EQ(labels_of(fns, labels, 0x0500), (std::vector<uint16_t>{0x0500, 0x0503}));
    std::vector<uint16_t> entry = labels_of(fns, labels, 0x0100);
    ASSERT_FALSE(entry.empty());
    // back() is the highest address because labels come in ascending order.
    EXPECT_EQ(entry.back(), 0x01FF) << "the nop run from 0x0100 ends where the root 0x0200 begins";
    // The strict comparison of neighbours also rules out the same start being reported twice.
    for (size_t i = 1; i < fns.size(); i++)
        EXPECT_LT(fns[i - 1].addr, fns[i].addr) << "bank 0 functions in address order";
}

TEST(Discovery, FarPointerTablesRootTheirEntries)
{
    Image img(4, 0x00);
    // entries (2, 0x4100), (3, 0x4200), then bank 0, which ends the table
    img.put(0, 0x0600, {0x02, 0x00, 0x41, 0x03, 0x00, 0x42, 0x00, 0x00, 0x43});
    img.put(2, 0x4100, {0xC9});
    img.put(3, 0x4200, {0xC9});
    img.put(1, 0x4300, {0xC9});
    const FarPointerTable tables[] = {{0x0600, 5}};
    RomProfile p{};
    p.far_pointer_tables = tables;
    p.far_pointer_table_count = 1;
    Discovered d(img, p);
    EXPECT_TRUE(d.starts_function(2, 0x4100));
    EXPECT_TRUE(d.starts_function(3, 0x4200));
    for (unsigned b = 1; b < 4; b++)
        EXPECT_FALSE(discovery_is_root((uint16_t)b, 0x4300));
}

} // namespace
