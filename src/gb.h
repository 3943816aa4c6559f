/* The emulated machine: registers, memory, I/O, run options and the module
 * interfaces that the native code may reach. This header is compiled twice:
 * into the host (C++) and, as embedded text, into the recompiled code (C, by
 * TinyCC, with no system headers). Keep it in the common subset of C and C++
 * and keep the field order: the two sides must agree on the layout. */
#ifndef GB_H
#define GB_H

#ifndef QD_FREESTANDING
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CPU_HZ 4194304
#define CYCLES_PER_FRAME 70224

typedef struct Cpu {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t sp, pc;
    uint8_t ime;
    uint8_t ei_delay; /* EI pending: IME becomes 1 at the next boundary */
} Cpu;

typedef struct Gb {
    Cpu cpu;
    uint8_t *rom;
    size_t rom_size;
    unsigned rom_banks;
    uint8_t sram[0x8000];
    size_t sram_size;
    bool sram_enabled;
    bool sram_dirty;
    bool sram_flush_request;
    uint8_t mbc_lo;     /* the ROM bank register (MBC5: its low 8 bits) */
    uint8_t mbc_hi;     /* MBC1's upper bits; MBC3's RAM bank or clock register; MBC5's RAM bank */
    uint8_t mbc_mode;   /* MBC1's mode; MBC5's ROM bank bit 8 */
    uint8_t mbc;        /* the controller, MBC_*, chosen from the header by cart_load */
    unsigned rom_bank;  /* mapped at 0x4000-0x7FFF */
    unsigned rom_bank0; /* mapped at 0x0000-0x3FFF: 0 except in MBC1's mode 1 on large images */
    uint8_t *rom_low;   /* rom + rom_bank0 * 0x4000, what instruction fetches read there */
    unsigned ram_bank;
    uint8_t vram[0x2000];
    uint8_t wram[0x2000];
    uint8_t oam[0xA0];
    uint8_t hram[0x80];
    uint8_t io[0x80];
    uint8_t ie;
    uint16_t div_counter;
    int tima_reload; /* unused: TIMA reloads at once on overflow */
    int ppu_dot, ppu_mode, window_line;
    bool stat_line;
    int lcd_off_cycles;
    uint8_t buttons[4];
    uint64_t cycles;
    uint64_t frame_count;
} Gb;

enum {
    IO_P1 = 0x00, IO_SB = 0x01, IO_SC = 0x02, IO_DIV = 0x04, IO_TIMA = 0x05,
    IO_TMA = 0x06, IO_TAC = 0x07, IO_IF = 0x0F, IO_LCDC = 0x40, IO_STAT = 0x41,
    IO_SCY = 0x42, IO_SCX = 0x43, IO_LY = 0x44, IO_LYC = 0x45, IO_DMA = 0x46,
    IO_BGP = 0x47, IO_OBP0 = 0x48, IO_OBP1 = 0x49, IO_WY = 0x4A, IO_WX = 0x4B
};

/* Cartridge controllers. MBC1 is 0: the model a machine record starts with. */
enum {
    MBC_1 = 0,
    MBC_1M,      /* MBC1 wired for a multicart: 4-bit bank register, upper bits from bit 4 */
    MBC_NONE,    /* ROM only: writes to 0x0000-0x7FFF change nothing */
    MBC_2,       /* 512 half-bytes of RAM inside */
    MBC_3,
    MBC_3_CLOCK, /* with the real-time clock */
    MBC_5,
    MBC_5_RUMBLE /* bit 3 of the RAM bank drives the motor */
};

enum { INT_VBLANK = 1, INT_STAT = 2, INT_TIMER = 4, INT_SERIAL = 8, INT_JOYPAD = 16 };

enum { VIEW_ORIGINAL = 0, VIEW_FRAME = 1, VIEW_WIDE = 2, VIEW_COUNT = 3 };
#define WIDE_EXTRA 48
#define WIDE_W 256

/* Run options, set by the command line or the launcher before the game starts. */
typedef struct Options {
    bool sgb;
    bool interp_only;
    bool headless;
    bool unthrottled;
    bool no_save;
    bool swap_ab;
    bool fullscreen;
    bool no_bios_search;
    int scale;
    int view;
    int32_t max_frames;
    const char *fallback_log;
    const char *input_script;
    const char *hash_log;
    const char *screenshot;
    const char *wav;
    const char *sgb_bios;
} Options;

/* The clock's shared part: the native code carries out the common tick
 * inline and calls gb_tick_due when it reaches the budget. */
typedef struct GbClock {
    int deferred; /* cycles the units have not all seen yet */
    int budget;   /* the next event, counted like deferred; 0 = step the units now */
    int limit;    /* budget, or 0 while the native code must look at interrupts,
                   * EI and the ROM bank before the next instruction */
} GbClock;

extern Gb gb;
extern GbClock gb_clock;
extern Options opt;
extern bool trace_enabled;

#define R (gb.cpu)

/* The interrupt check before the next instruction would change nothing: no
 * EI in progress and no requested interrupt that IME lets through. */
static inline bool cpu_irq_idle(void)
{
    return !R.ei_delay && !(R.ime && (gb.ie & gb.io[IO_IF] & 0x1F));
}

/* Memory map and machine core */
uint8_t mem_read(uint16_t addr);
/* mem_read of the ROM area (addr < 0x8000): the mapped bank, never traced. */
static inline uint8_t mem_read_rom(uint16_t addr)
{
    return addr < 0x4000 ? gb.rom_low[addr] : gb.rom[(size_t)gb.rom_bank * 0x4000 + (addr - 0x4000)];
}
void mem_write(uint16_t addr, uint8_t v);
/* The regions the CPU's inline forms (the interpreter's and the native
 * code's) read and write without the call while no trace watches: work RAM
 * (whose writes also wait for the mods layer's request hook to be off) and
 * high RAM without IE. Macros: TinyCC inlines no function. */
#define MEM_IN_WRAM(addr) (((addr) & 0xE000) == 0xC000)
#define MEM_IN_HRAM(addr) ((addr) >= 0xFF80 && (addr) != 0xFFFF)
void mem_reset(void);
bool cart_load(const char *path);
/* Why the last cart_load failed ("" when it did not). */
const char *cart_load_error(void);
/* False when an existing save could not be loaded (after a warning). */
bool cart_load_sram(const char *path);
void cart_save_sram(const char *path);
/* The cartridge keeps something in its save: RAM or a clock. */
bool cart_has_save(void);
void gb_tick(int n);
/* Ticks the clock may defer: whole steps of 4 up to 28 cycles, as every
 * instruction's are; anything else steps the units at once. */
static inline bool gb_tick_mergeable(int n)
{
    return (n & ~0x1C) == 0;
}
/* The rest of gb_tick once the budget is reached; n is already counted in
 * gb_clock.deferred. gb.cycles counts the cycles the units have caught up
 * with: all of them at a frame, at an I/O access and after gb_sync. */
void gb_tick_due(int n);
/* Brings the units up to date with the cycles gb_tick deferred, before a
 * register write (gb_sync) or read (gb_sync_read, which keeps the budget). */
void gb_sync(void);
void gb_sync_read(void);
/* The CPU takes the timer's interrupt (called before its request is
 * cleared): its next overflow is an event again. */
void gb_timer_request_taken(void);
/* Something the per-instruction check of the native code skips has changed. */
#define ATTENTION() (gb_clock.limit = 0)
/* Forgets deferred cycles (part of the machine reset). */
void clock_reset(void);
/* Save states (state/snapshot.h): the machine record, with the image left
 * out, and the clock. */
size_t mem_state_save(uint8_t *out);
bool mem_state_load(const uint8_t *in, size_t n, bool apply);
size_t clock_state_save(uint8_t *out);
bool clock_state_load(const uint8_t *in, size_t n, bool apply);
void timer_tick(int n);
void cpu_reset(void);
void gb_halt(void);
void gb_stop(void);

/* CPU execution */
typedef void (*GenFn)(void);
typedef struct GenEntry {
    uint16_t bank; /* MBC5 images have up to 512 */
    uint16_t addr;
    GenFn fn;
} GenEntry;

void interp_step(void);
void dispatch_set_code(const GenEntry *entries, size_t count);
void run_forever(void);
void gb_illegal(uint16_t pc);
void trace_insn(uint16_t pc);
void trace_read(uint16_t addr, uint8_t v);
void trace_write(uint16_t addr, uint8_t v);
uint32_t expected_rom_crc32(void);

/* Video */
void ppu_tick(int n);
void ppu_lcdc_write(uint8_t v);

/* Sound */
uint8_t apu_read(uint16_t addr);
void apu_write(uint16_t addr, uint8_t v);
void apu_tick(int n);

/* Super Game Boy */
void sgb_p1_write(uint8_t v);
uint8_t sgb_p1_read_ids(void);
int sgb_player_count(void);

/* Host */
void platform_frame(void);

#ifdef __cplusplus
}
#endif

#endif
