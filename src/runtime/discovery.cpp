// Code discovery: a static walk of the ROM from the fixed entry points and the
// game's profile, with just enough A-register and bank tracking to follow
// calls into the switchable bank, then grouping into functions.
#include "runtime/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cpu/opcodes.h"
#include "mbc.h"
#include "rom_offset.h"

namespace {

// The two flags are independent. The walk sets FLAG_DECODED where an instruction starts, and
// adding a root sets FLAG_ROOT before anything is walked, so a root whose bytes cannot be decoded
// keeps FLAG_ROOT alone and never yields a function.
enum : uint8_t { FLAG_DECODED = 1, FLAG_ROOT = 2 };

constexpr int HISTORY_LEN = 10;
constexpr size_t WORK_INITIAL = 1024;
constexpr uint32_t MAX_LABELS = 32768;
// Neither this nor MAX_LABELS limits a function: one region holds 0x4000 addresses, each is taken
// at most once and pushes at most two successors, so the stack sees at most 32769 entries.
constexpr uint32_t DFS_DEPTH = 131072;
constexpr int MAX_FIXED_ROOTS = 80;
constexpr int TABLE_MAX_ENTRIES = 128;

// The buffers are owned here and freed by discovery_end. rom and profile are only borrowed and
// must stay valid until then.
struct Discovery {
    const uint8_t *rom;
    size_t rom_size;
    unsigned banks;
    uint8_t mbc; // the controller the header names: its bank register rules
    const RomProfile *profile;

    // An entry means something only where flags has FLAG_DECODED.
    InsnRecord *insn; // per ROM offset
    uint8_t *flags;   // per ROM offset
    size_t insn_count;

    // Used as a stack: the newest location is walked first.
    WorkItem *work;
    size_t work_count, work_cap;

    // The latest instructions of the current walk, newest last; each walk starts it empty.
    InsnRecord history[HISTORY_LEN];
    int history_len;

    // Function formation: stamp[addr] == number + 1 of the last function that
    // took addr, so nothing is cleared between functions.
    uint32_t *stamp;
    // Shared by all functions: DiscFunction.labels points here, so the next
    // discovery_next_function call overwrites the previous list.
    uint16_t *labels;
    uint16_t *stack;
    size_t next_candidate;
    uint32_t function_number;
    // The roots' offsets, so that functions are formed without a pass over
    // every byte of the image; sorted when asked for after a change. A list
    // that could not grow falls back on that pass.
    uint32_t *roots;
    size_t root_count, root_cap;
    bool roots_sorted, roots_lost;
};

Discovery ds;

// Plain opcodes are numbered 0-255 and CB-prefixed ones 256-511, so CB 7C is 256 + 0x7C = 380.
const OpInfo &op_info(uint16_t op)
{
    return op < 256 ? op_table[op] : op_table_cb[op - 256];
}

// The reading rule: bytes past 0x7FFF (and past the image) read as 0xFF.
uint8_t read_byte(unsigned bank, uint32_t addr)
{
    if (addr > 0x7FFF)
        return 0xFF;
    size_t off = rom_offset(bank, addr);
    return off < ds.rom_size ? ds.rom[off] : 0xFF;
}

bool valid_location(unsigned bank, uint32_t addr)
{
    if (addr < 0x4000)
        return bank == 0;
    return addr <= 0x7FFF && bank >= 1 && bank < ds.banks;
}

// Does no range check of its own; callers pass the location through valid_location first so that
// the index stays inside flags.
bool is_decoded(unsigned bank, uint32_t addr)
{
    return ds.flags[rom_offset(bank, addr)] & FLAG_DECODED;
}

// The bank that the value a selects through the controller's ROM bank
// register, the way the memory map reads it (MBC1-3 read 0 as 1). MBC1's
// bits beyond the image are left for the location checks; the others wrap as
// the memory map wraps them. Bits held in another register (MBC1's upper
// bits, MBC5's bit 8) are taken as 0: the first game of a multicart.
int bank_from_a(int a)
{
    int b;
    switch (ds.mbc) {
    case MBC_NONE:
        return 1; // nothing switches
    case MBC_1M:
        b = a & 0x1F;
        // The zero test looks at all five bits before the fourth is dropped, so 0x00 gives bank 1
        // but 0x10 gives bank 0.
        return (b ? b : 1) & 0x0F;
    case MBC_2:
        b = a & 0x0F;
        // Zero is replaced before the wrap, so in a four-bank image the value 4 still gives bank
        // 0.
        return (int)((b ? b : 1) % ds.banks);
    case MBC_3:
    case MBC_3_CLOCK:
        b = a & 0x7F;
        return (int)((b ? b : 1) % ds.banks);
    case MBC_5:
    case MBC_5_RUMBLE:
        return (int)((a & 0xFF) % ds.banks);
    default:
        b = a & 0x1F;
        return b ? b : 1;
    }
}

// The bank at 0x4000-0x7FFF after a store of the known value a to addr in
// 0x0000-0x7FFF, with cur the bank believed mapped before (-1 unknown).
int bank_after_store(uint16_t addr, int a, int cur)
{
    switch (ds.mbc) {
    case MBC_NONE:
        return cur;
    case MBC_2: // the register file is chosen by address bit 8
        // A store to 0x2100 selects a bank, while one to 0x2000 leaves the mapping alone.
        return addr < 0x4000 && (addr & 0x100) ? bank_from_a(a) : cur;
    case MBC_5:
    case MBC_5_RUMBLE: // bits 0-7 at 0x2000-0x2FFF, bit 8 at 0x3000-0x3FFF
        // Only the low eight bits change: with cur 0x105 and a 0x23 the result is 0x123 before the
        // wrap. An unknown cur counts as having bit 8 clear.
        if (addr >= 0x2000 && addr <= 0x2FFF)
            return (int)((((cur >= 0 ? cur : 0) & 0x100) | (a & 0xFF)) % ds.banks);
        // The low eight bits come from cur, so an unknown cur must stay unknown here.
        if (addr >= 0x3000 && addr <= 0x3FFF && cur >= 0)
            return (int)(((cur & 0xFF) | (a & 1) << 8) % ds.banks);
        return cur;
    default:
        return addr >= 0x2000 && addr <= 0x3FFF ? bank_from_a(a) : cur;
    }
}

bool in_list(const uint16_t *list, size_t count, uint16_t addr)
{
    for (size_t i = 0; i < count; i++)
        if (list[i] == addr)
            return true;
    return false;
}

bool is_noreturn(unsigned bank, uint16_t addr)
{
    for (size_t i = 0; i < ds.profile->noreturn_call_count; i++) {
        const RomLocation &l = ds.profile->noreturn_calls[i];
        if (l.bank == bank && l.addr == addr)
            return true;
    }
    return false;
}

bool is_jump_table_call(uint16_t addr)
{
    return in_list(ds.profile->jump_table_calls, ds.profile->jump_table_call_count, addr);
}

// Duplicates are allowed, because recomp_walk returns at once on a location that is already
// decoded.
void push_work(uint16_t bank, uint16_t addr, int16_t a, int16_t hint)
{
    if (ds.work_count == ds.work_cap) {
        size_t cap = ds.work_cap * 2;
        auto *grown = static_cast<WorkItem *>(realloc(ds.work, cap * sizeof(WorkItem)));
        if (!grown)
            return; // the location is left to the interpreter
        ds.work = grown;
        ds.work_cap = cap;
    }
    ds.work[ds.work_count++] = WorkItem{bank, addr, a, hint};
}

void drain_work(void)
{
    while (ds.work_count > 0) {
        // Copied out before the walk, which may push more work and so move the array.
        WorkItem w = ds.work[--ds.work_count];
        recomp_walk(w.bank, w.addr, w.a, w.hint);
    }
}

void history_append(const InsnRecord &r)
{
    if (ds.history_len == HISTORY_LEN) {
        memmove(ds.history, ds.history + 1, (HISTORY_LEN - 1) * sizeof(InsnRecord));
        ds.history_len--;
    }
    ds.history[ds.history_len++] = r;
}

// Decodes one instruction of the walk's own region. False when its bytes would
// run past the region: the operands would then come from whatever is mapped
// there at run time, which no translation can know.
bool decode(unsigned bank, uint32_t pc, InsnRecord *out)
{
    const uint32_t end = bank == 0 ? 0x3FFF : 0x7FFF;
    uint8_t opcode = read_byte(bank, pc);
    int length = opcode == 0xCB ? 2 : op_table[opcode].length;
    // A three-byte instruction at 0x3FFD ends on 0x3FFF and passes; at 0x3FFE its last byte would
    // be 0x4000 and it is refused.
    if (pc + length - 1 > end)
        return false;
    out->addr = (uint16_t)pc;
    out->opcode = opcode;
    out->length = (uint8_t)length;
    out->imm8 = length >= 2 ? read_byte(bank, pc + 1) : 0;
    out->imm16 = length == 3 ? (uint16_t)(out->imm8 | (read_byte(bank, pc + 2) << 8)) : 0;
    out->op = opcode == 0xCB ? (uint16_t)(256 + out->imm8) : opcode;
    return true;
}

// ld rr,n16 then push rr: the pushed constant is often a return address.
void track_pushed_constant(unsigned bank, int cur_bank)
{
    // Reads the last two history entries, so the caller must have checked that there are two, with
    // the push already appended.
    const InsnRecord &push = ds.history[ds.history_len - 1];
    const InsnRecord &prev = ds.history[ds.history_len - 2];
    if (prev.op != push.op - 0xC4) // C5/D5/E5 pair with 01/11/21
        return;
    uint16_t v = prev.imm16;
    if (v < 0x100)
        return;
    if (v < 0x4000)
        recomp_add_root(0, v);
    else if (v <= 0x7FFF) {
        // The tracked bank comes first, since the constant is used with whatever is mapped now;
        // the walk's own bank is the fallback. From bank 0 with no bank known, the constant is
        // dropped.
        if (cur_bank >= 0)
            recomp_add_root((uint16_t)cur_bank, v);
        else if (bank != 0)
            recomp_add_root((uint16_t)bank, v);
    }
}

// The ld a,(hl+); ld h,(hl); ld l,a; jp hl idiom, indexing a word table whose
// address was loaded into HL (possibly plus an offset in BC or DE).
void track_indexed_jump(unsigned bank, int cur_bank)
{
    const int n = ds.history_len;
    // The jp hl itself is the newest entry, so the three loads sit at n - 4 to n - 2 and at least
    // one earlier instruction must supply the table address.
    if (n < 5 || ds.history[n - 4].op != 0x2A || ds.history[n - 3].op != 0x66 ||
        ds.history[n - 2].op != 0x6F)
        return;
    // Steps back over add hl,bc and add hl,de only. For ld hl,0x4100; add hl,de and then the
    // idiom, the table at 0x4100 is scanned; any other instruction in between ends the search, as
    // HL is then not known.
    for (int i = n - 5; i >= 0; i--) {
        uint16_t op = ds.history[i].op;
        if (op == 0x09 || op == 0x19)
            continue;
        if (op == 0x21)
            recomp_scan_table((uint16_t)bank, ds.history[i].imm16, cur_bank);
        return;
    }
}

void far_call_root(uint16_t target, unsigned bank, int cur_bank)
{
    for (size_t i = 0; i < ds.profile->far_call_count; i++) {
        const FarCall &fc = ds.profile->far_calls[i];
        if (fc.addr != target)
            continue;
        // Register numbers 8, 9 and 10 stand for BC, DE and HL, so pair 0 looks for the last
        // constant loaded into BC.
        int v = recomp_reg_value(ds.history, ds.history_len, 8 + fc.pair);
        if (v < 0x100 || v > 0x7FFF)
            return;
        // A negative bank_reg means that the call passes no bank in a register. The bank then
        // follows from the address, the tracked bank or the caller's own bank, in that order. When
        // a register does give a bank, recomp_add_root still puts an address below 0x4000 in bank
        // 0.
        int r = fc.bank_reg >= 0 ? recomp_reg_value(ds.history, ds.history_len, fc.bank_reg) : -1;
        int b;
        if (r >= 0)
            b = bank_from_a(r);
        else if (v < 0x4000)
            b = 0;
        else if (cur_bank >= 0)
            b = cur_bank;
        else if (bank != 0)
            b = (int)bank;
        else
            return;
        recomp_add_root((uint16_t)b, (uint16_t)v);
        return;
    }
}

// A jump target: more of this walk's region to walk, or a root of its own
// when it lies in another bank (or, from banked code, in bank 0).
void jump_target(unsigned bank, uint32_t t, int a, int cur_bank)
{
    if (t <= 0x3FFF) {
        // Pushed as plain work without a root flag, so the target can join the jumping function
        // instead of starting a new one.
        if (bank == 0)
            push_work(0, (uint16_t)t, (int16_t)a, (int16_t)cur_bank);
        else
            recomp_add_root_state(0, (uint16_t)t, (int16_t)a, (int16_t)cur_bank);
    } else if (bank != 0) {
        if (cur_bank < 0 || (unsigned)cur_bank == bank)
            push_work((uint16_t)bank, (uint16_t)t, (int16_t)a, (int16_t)cur_bank);
        else
            recomp_add_root_state((uint16_t)cur_bank, (uint16_t)t, (int16_t)a, (int16_t)cur_bank);
    } else if (cur_bank == 0) {
        push_work(0, (uint16_t)t, (int16_t)a, 0);
    } else if (cur_bank > 0) {
        recomp_add_root_state((uint16_t)cur_bank, (uint16_t)t, (int16_t)a, (int16_t)cur_bank);
    }
}

// A call or restart. Returns true when the walk ends after it.
bool call_target(const InsnRecord &r, const OpInfo &info, unsigned bank, int *a, int *cur_bank)
{
    const uint16_t t = info.kind == OP_CALL ? r.imm16 : info.rst_vector;
    const uint16_t next = (uint16_t)(r.addr + r.length);
    // Must run before the bank switch below, so that its fallback is the bank mapped when the call
    // is made.
    far_call_root(t, bank, *cur_bank);
    // Updated before the callee is recorded, so that both the callee's hint and the code after the
    // call see the new bank.
    if (*a >= 0 && in_list(ds.profile->bank_switch_calls, ds.profile->bank_switch_call_count, t))
        *cur_bank = bank_from_a(*a);
    int callee_bank = -1;
    if (t <= 0x3FFF)
        callee_bank = 0;
    else if (bank != 0)
        callee_bank = *cur_bank >= 0 ? *cur_bank : (int)bank;
    else if (*cur_bank >= 0)
        callee_bank = *cur_bank;
    if (callee_bank >= 0)
        recomp_add_root_state((uint16_t)callee_bank, t, (int16_t)*a, (int16_t)*cur_bank);
    // The words after such a call are its table, not code, so they are scanned and the walk stops
    // before decoding them as instructions. successors() ends the function at the same place.
    if (!info.cond && is_jump_table_call(t)) {
        recomp_scan_table((uint16_t)bank, next, *cur_bank);
        return true;
    }
    *a = -1;
    // A was forgotten just above because the callee may change it, while the tracked bank is kept
    // across the call.
    return callee_bank >= 0 && is_noreturn((unsigned)callee_bank, t);
}

// Follows just the constants that matter for banking. After ld a,5 and ld (0x2000),a on an MBC1
// image with more than five banks, cur_bank is 5 and a later call to 0x4123 becomes a root in bank
// 5. The store leaves A as it was.
void track_a(const InsnRecord &r, const OpInfo &info, int *a, int *cur_bank)
{
    if (r.op == 0x3E)
        *a = r.imm8;
    else if (r.op == 0xAF)
        *a = 0;
    else if (r.op == 0xEA) {
        if (r.imm16 <= 0x7FFF && *a >= 0)
            *cur_bank = bank_after_store(r.imm16, *a, *cur_bank);
    } else if (info.writes_a)
        *a = -1;
}

// Reads one table word; false when its bytes are not known statically (a
// bank-0 table that reaches into the switchable bank with no bank known).
bool table_word(unsigned bank, uint32_t at, int cur_bank, uint16_t *out)
{
    unsigned data_bank = bank;
    if (bank == 0 && at + 1 >= 0x4000) {
        // Bank 0 cannot be the data bank here, and a tracked bank may lie beyond the image, since
        // bank_from_a does not wrap MBC1 values.
        if (cur_bank < 1 || (unsigned)cur_bank >= ds.banks)
            return false;
        data_bank = (unsigned)cur_bank;
    }
    *out = (uint16_t)(read_byte(data_bank, at) | (read_byte(data_bank, at + 1) << 8));
    return true;
}

// The bank of a table entry's target, or -1 when the entry fails.
int table_target_bank(unsigned bank, uint16_t t, int cur_bank)
{
    // Table ends are found by this test: the first word that cannot be a code address stops the
    // scan.
    if (t < 0x100 || t > 0x7FFF)
        return -1;
    int b;
    if (t < 0x4000)
        b = 0;
    else if (bank == 0)
        b = cur_bank >= 1 ? cur_bank : -1;
    else if (cur_bank >= 0)
        b = cur_bank != 0 ? cur_bank : -1;
    else
        b = (int)bank;
    if (b < 0 || (unsigned)b >= ds.banks)
        return -1;
    // The target must also begin with a plausible opcode. 0xFF is refused because it is what reads
    // outside the image return, even though it is a legal restart.
    uint8_t opcode = read_byte((unsigned)b, t);
    if (opcode == 0xFF || (opcode != 0xCB && op_table[opcode].kind == OP_ILLEGAL))
        return -1;
    return b;
}

void add_fixed_roots(void)
{
    // The cartridge entry point, then the restart vectors 0x00-0x38 and the interrupt vectors
    // 0x40-0x60.
    static const uint16_t fixed[] = {0x0100, 0x0000, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028,
                                     0x0030, 0x0038, 0x0040, 0x0048, 0x0050, 0x0058, 0x0060};
    const int nfixed = (int)(sizeof fixed / sizeof fixed[0]);
    for (int i = 0; i < nfixed; i++)
        recomp_add_root(0, fixed[i]);
    // The cap counts the 14 fixed roots too, so at most 66 extra entries are taken.
    for (size_t i = 0; i < ds.profile->extra_entry_count && nfixed + (int)i < MAX_FIXED_ROOTS; i++)
        recomp_add_root(ds.profile->extra_entries[i].bank, ds.profile->extra_entries[i].addr);
}

void add_far_pointer_tables(void)
{
    for (size_t t = 0; t < ds.profile->far_pointer_table_count; t++) {
        const FarPointerTable &tab = ds.profile->far_pointer_tables[t];
        for (uint32_t m = 0; m < tab.count; m++) {
            // Each entry is three bytes, the bank and then the address with its low byte first:
            // entry 2 of a table at 0x1000 is read from 0x1006.
            uint32_t at = tab.addr + 3 * m;
            if (at + 2 > 0x7FFF)
                break;
            unsigned b = read_byte(0, at);
            uint16_t addr = (uint16_t)(read_byte(0, at + 1) | (read_byte(0, at + 2) << 8));
            // The first entry that does not name switchable code ends this table, so count is only
            // an upper bound.
            if (b == 0 || b >= ds.banks || addr < 0x4000 || addr > 0x7FFF)
                break;
            recomp_add_root((uint16_t)b, addr);
        }
    }
}

void add_known_entries(const RomLocation *list, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const RomLocation &l = list[i];
        // Code that a walk has already reached is not made a root, which would split the function
        // holding it. The queue is drained after every entry so that this test sees all that the
        // earlier entries led to.
        if (valid_location(l.bank, l.addr) && is_decoded(l.bank, l.addr))
            continue;
        recomp_add_root(l.bank, l.addr);
        drain_work();
    }
}

// Successors of a taken instruction within its function.
int successors(const InsnRecord &r, unsigned bank, uint16_t out[2])
{
    const OpInfo &info = op_info(r.op);
    const uint16_t next = (uint16_t)(r.addr + r.length);
    const bool cond = info.cond != nullptr;
    switch (info.kind) {
    case OP_RET:
    case OP_RETI:
    case OP_JP_HL:
    case OP_ILLEGAL:
        if (!cond)
            return 0;
        out[0] = next;
        return 1;
    case OP_JP:
    case OP_JR: {
        // Relative jumps count from the following instruction: at 0x0150 with operand 0xFE, next
        // is 0x0152 and the target is 0x0150 itself.
        out[0] = info.kind == OP_JP ? r.imm16 : (uint16_t)(next + (int8_t)r.imm8);
        if (!cond)
            return 1;
        out[1] = next;
        return 2;
    }
    case OP_CALL:
    case OP_RST: {
        if (!cond) {
            uint16_t t = info.kind == OP_CALL ? r.imm16 : info.rst_vector;
            if (is_jump_table_call(t) || is_noreturn(t < 0x4000 ? 0 : bank, t))
                return 0;
        }
        // The callee is not a successor; the walk made it a root where its bank was known.
        out[0] = next;
        return 1;
    }
    default:
        out[0] = next;
        return 1;
    }
}

// Keeps a function inside its own region and stops it at any other root. Decoded code that is not
// a root may be taken by several functions, because the stamp only guards against taking it twice
// in one.
bool takeable(unsigned bank, uint16_t start, uint32_t addr, uint32_t gen)
{
    const uint32_t lo = bank == 0 ? 0 : 0x4000, hi = bank == 0 ? 0x3FFF : 0x7FFF;
    if (addr < lo || addr > hi || ds.stamp[addr] == gen)
        return false;
    uint8_t f = ds.flags[rom_offset(bank, addr)];
    return (f & FLAG_DECODED) && (addr == start || !(f & FLAG_ROOT));
}

// Called only when the root flag was still clear, so the list holds no duplicates.
void note_root(uint32_t off)
{
    if (ds.roots_lost)
        return;
    if (ds.root_count == ds.root_cap) {
        const size_t cap = ds.root_cap ? ds.root_cap * 2 : 256;
        uint32_t *grown = static_cast<uint32_t *>(realloc(ds.roots, cap * sizeof(uint32_t)));
        if (!grown) {
            ds.roots_lost = true;
            return;
        }
        ds.roots = grown;
        ds.root_cap = cap;
    }
    ds.roots[ds.root_count++] = off;
    ds.roots_sorted = false;
}

uint32_t form_function(unsigned bank, uint16_t start)
{
    // Incremented before use, so the first value is 1 and never matches the zeroed stamps.
    const uint32_t gen = ++ds.function_number; // number + 1
    uint32_t count = 0, depth = 0;
    ds.stack[depth++] = start;
    while (depth > 0) {
        uint16_t addr = ds.stack[--depth];
        // An address can be on the stack more than once, so it is tested when popped rather than
        // when pushed.
        if (!takeable(bank, start, addr, gen) || count == MAX_LABELS)
            continue;
        ds.stamp[addr] = gen;
        ds.labels[count++] = addr;
        uint16_t succ[2];
        int n = successors(ds.insn[rom_offset(bank, addr)], bank, succ);
        for (int i = 0; i < n && depth < DFS_DEPTH; i++)
            ds.stack[depth++] = succ[i];
    }
    // The search takes addresses in depth-first order; callers get them in ascending order.
    std::sort(ds.labels, ds.labels + count);
    return count;
}

} // namespace

// Drops any earlier run first. The image must be whole 16 KB banks and at least two of them; on a
// rejected image or failed allocation the state is left empty.
bool discovery_begin(const uint8_t *rom, size_t rom_size, const RomProfile *profile)
{
    discovery_end();
    if (!rom || rom_size < 0x8000 || rom_size % 0x4000 != 0)
        return false;
    ds.rom = rom;
    ds.rom_size = rom_size;
    ds.banks = (unsigned)(rom_size / 0x4000);
    ds.mbc = mbc_from_header(rom, rom_size, nullptr);
    ds.profile = profile;
    ds.insn = static_cast<InsnRecord *>(calloc(rom_size, sizeof(InsnRecord)));
    ds.flags = static_cast<uint8_t *>(calloc(rom_size, 1));
    ds.work = static_cast<WorkItem *>(malloc(WORK_INITIAL * sizeof(WorkItem)));
    ds.work_cap = WORK_INITIAL;
    ds.stamp = static_cast<uint32_t *>(calloc(0x10000, sizeof(uint32_t)));
    ds.labels = static_cast<uint16_t *>(malloc(MAX_LABELS * sizeof(uint16_t)));
    ds.stack = static_cast<uint16_t *>(malloc(DFS_DEPTH * sizeof(uint16_t)));
    if (!ds.insn || !ds.flags || !ds.work || !ds.stamp || !ds.labels || !ds.stack) {
        discovery_end();
        return false;
    }
    return true;
}

// Needs a successful discovery_begin. The profile's known entries come last, so they only add code
// that the fixed roots and far pointer tables did not reach.
void discovery_run(void)
{
    add_fixed_roots();
    add_far_pointer_tables();
    drain_work();
    add_known_entries(ds.profile->known_entries, ds.profile->known_entry_count);
}

void discovery_add_known(const RomLocation *list, size_t count)
{
    add_known_entries(list, count);
}

// Unlike known entries, these are flagged even inside decoded code, which makes the surrounding
// function end there. Roots must be in place before functions are fetched: one added behind
// next_candidate is not returned.
void discovery_force_roots(const RomLocation *list, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        recomp_add_root(list[i].bank, list[i].addr);
        drain_work();
    }
}

namespace {

// The next decoded root at or after ds.next_candidate, or ds.rom_size.
size_t next_root(void)
{
    // The flags are set whether or not the list could grow, so this slower pass finds the same
    // roots in the same order.
    if (ds.roots_lost) {
        size_t off = ds.next_candidate;
        while (off < ds.rom_size && (ds.flags[off] & (FLAG_DECODED | FLAG_ROOT)) != (FLAG_DECODED | FLAG_ROOT))
            off++;
        return off;
    }
    if (!ds.roots_sorted) {
        std::sort(ds.roots, ds.roots + ds.root_count);
        ds.roots_sorted = true;
    }
    for (const uint32_t *r = std::lower_bound(ds.roots, ds.roots + ds.root_count, ds.next_candidate);
         r != ds.roots + ds.root_count; r++)
        if (ds.flags[*r] & FLAG_DECODED)
            return *r;
    return ds.rom_size;
}

} // namespace

bool discovery_next_function(DiscFunction *out)
{
    const size_t off = next_root();
    if (off >= ds.rom_size) {
        ds.next_candidate = ds.rom_size;
        return false;
    }
    ds.next_candidate = off + 1;
    out->bank = (uint16_t)(off / 0x4000);
    // Offset 0x8123 lies in bank 2 and becomes 0x0123 + 0x4000 = 0x4123.
    out->addr = (uint16_t)(off < 0x4000 ? off : (off % 0x4000) + 0x4000);
    out->labels = ds.labels;
    out->label_count = form_function(out->bank, out->addr);
    return true;
}

void discovery_end(void)
{
    free(ds.insn);
    free(ds.flags);
    free(ds.work);
    free(ds.stamp);
    free(ds.labels);
    free(ds.stack);
    free(ds.roots);
    // Clears the freed pointers and all counters, so a second call does nothing and the lookups
    // below find flags null.
    ds = Discovery{};
}

size_t discovery_insn_count(void)
{
    return ds.insn_count;
}

const InsnRecord *discovery_insn(uint16_t bank, uint16_t addr)
{
    if (!ds.flags || !valid_location(bank, addr) || !is_decoded(bank, addr))
        return nullptr;
    return &ds.insn[rom_offset(bank, addr)];
}

bool discovery_is_root(uint16_t bank, uint16_t addr)
{
    return ds.flags && valid_location(bank, addr) && (ds.flags[rom_offset(bank, addr)] & FLAG_ROOT);
}

void recomp_add_root(uint16_t bank, uint16_t addr)
{
    recomp_add_root_state(bank, addr, -1, -1);
}

void recomp_add_root_state(uint16_t bank, uint16_t addr, int16_t a, int16_t hint)
{
    // The bank given for an address below 0x4000 is ignored. Elsewhere a bank outside the image,
    // or an address above 0x7FFF, is dropped silently.
    if (addr <= 0x3FFF)
        bank = 0;
    else if (addr > 0x7FFF || bank < 1 || bank >= ds.banks)
        return;
    const size_t off = rom_offset(bank, addr);
    if (!(ds.flags[off] & FLAG_ROOT))
        note_root((uint32_t)off);
    ds.flags[off] |= FLAG_ROOT;
    // Queued even if it was a root before. The first walk to arrive decodes the code with its own
    // A and bank state; a later state for the same address has no effect.
    push_work(bank, addr, a, hint);
}

void recomp_walk(uint16_t bank, uint16_t addr, int16_t a_in, int16_t hint)
{
    // Banked code runs with its own bank mapped, whereas bank 0 code can only go by the caller's
    // hint, which may be -1.
    int cur_bank = ds.mbc == MBC_NONE ? 1 : bank != 0 ? bank : hint; // without a controller bank 1 stays
    int a = a_in;
    uint32_t pc = addr;
    ds.history_len = 0;
    for (;;) {
        if (bank == 0 ? pc > 0x3FFF : (bank >= ds.banks || pc < 0x4000 || pc > 0x7FFF))
            return;
        const size_t off = rom_offset(bank, pc);
        // Lets every walk end: loops and paths that join earlier code stop here, as each
        // instruction is marked before its successors are followed.
        if (ds.flags[off] & FLAG_DECODED)
            return;
        InsnRecord r;
        if (!decode(bank, pc, &r))
            return;
        ds.insn[off] = r;
        ds.flags[off] |= FLAG_DECODED;
        ds.insn_count++;
        // Must come before the checks below, which expect the current instruction to be the newest
        // entry.
        history_append(r);
        const OpInfo &info = op_info(r.op);
        const uint32_t next = pc + r.length;

        // Runs before the jump and call handling so that a bank store just ahead of a call is
        // already counted.
        track_a(r, info, &a, &cur_bank);
        if ((r.op == 0xC5 || r.op == 0xD5 || r.op == 0xE5) && ds.history_len >= 2)
            track_pushed_constant(bank, cur_bank);
        if (r.op == 0xE9)
            track_indexed_jump(bank, cur_bank);

        switch (info.kind) {
        case OP_RET:
        case OP_RETI:
        case OP_JP_HL:
        case OP_ILLEGAL:
            if (!info.cond)
                return;
            break;
        case OP_JP:
        case OP_JR: {
            uint32_t t = info.kind == OP_JP ? r.imm16 : (uint16_t)(next + (int8_t)r.imm8);
            jump_target(bank, t, a, cur_bank);
            if (!info.cond)
                return;
            break;
        }
        case OP_CALL:
        case OP_RST:
            if (call_target(r, info, bank, &a, &cur_bank))
                return;
            break;
        default:
            break;
        }
        pc = next;
    }
}

void recomp_scan_table(uint16_t bank, uint16_t start, int cur_bank)
{
    if (bank != 0 && start < 0x3FFF)
        return;
    uint16_t targets[TABLE_MAX_ENTRIES];
    uint16_t target_banks[TABLE_MAX_ENTRIES];
    int count = 0;
    // Lowered to the nearest target lying after the table's start, as code there means the table
    // has ended. A table at 0x4100 whose first word is 0x4108 can hold four words at most.
    uint32_t limit = 0x10000;
    for (uint32_t at = start; at < limit && count < TABLE_MAX_ENTRIES; at += 2) {
        if (bank == 0 ? at + 1 > 0x7FFF : at >= 0x7FFF)
            break;
        uint16_t t;
        if (!table_word(bank, at, cur_bank, &t))
            break;
        int b = table_target_bank(bank, t, cur_bank);
        if (b < 0)
            break;
        targets[count] = t;
        target_banks[count++] = (uint16_t)b;
        const bool own_region = bank == 0 ? t < 0x4000 : (b == bank && t >= 0x4000);
        if (own_region && t > start && t < limit)
            limit = t;
    }
    // Entries accepted before a bad word are kept; only the rest of the table is given up.
    for (int i = 0; i < count; i++)
        recomp_add_root(target_banks[i], targets[i]);
}

// Looks back from the entry before the newest, which is the instruction being examined, and gives
// the constant last loaded or -1. A jump, call or restart on the way ends the search, since the
// register may differ beyond it.
int recomp_reg_value(const InsnRecord *history, int n, int reg)
{
    if (n < 2)
        return -1;
    for (int i = n - 2; i >= 0; i--) {
        const InsnRecord &e = history[i];
        const uint8_t kind = op_info(e.op).kind;
        if (kind == OP_JP || kind == OP_JR || kind == OP_CALL || kind == OP_RST || kind == OP_JP_HL)
            return -1;
        if (e.op >= 256)
            continue;
        const int op = e.op;
        if (reg <= 7) {
            // Matches ld r,n8: 0x06 for register 0 (B) up to 0x3E for register 7 (A).
            if (op == reg * 8 + 6)
                return e.imm8;
            // A pair load sets both halves: for register 3 (E) this is opcode 0x11, and E is the
            // low byte.
            if (reg <= 5 && op == (reg / 2) * 16 + 1)
                return (reg % 2 == 0) ? e.imm16 >> 8 : e.imm16 & 0xFF;
            if (op >= 0x40 && op <= 0x7F && ((op >> 3) & 7) == reg)
                return -1;
        } else if (reg <= 11) {
            const int p = (reg - 8) * 16;
            if (op == p + 1)
                return e.imm16;
            // Loading either half on its own means the pair no longer holds one known constant.
            if (op == p + 6 || op == p + 0x0E)
                return -1;
        }
    }
    return -1;
}
