// Learned code entries: ROM locations that control reached while no native
// function covered them (code found only through computed jumps). The run
// loop notes them; the recompiler's worker turns them into native functions
// while the game runs (runtime/native); they are kept per ROM image in the
// cache folder and become known entries at the next start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/rom_profile.h"
#include "gb.h"

// What is known per ROM offset. Main thread only.
struct LearnMap {
    uint8_t *marks; // null while nothing is learned
    unsigned banks; // the banks whose locations can be learned
};
extern LearnMap learn_map;

void learn_note_new(size_t offset);

// A transfer of control landed on pc, with `bank` mapped at 0x4000, where no
// native function is registered. Only ROM code is learned: code in RAM
// changes under the translation.
inline void learn_note(unsigned bank, uint16_t pc)
{
    const uint8_t *m = learn_map.marks;
    if (!m || pc >= 0x8000)
        return;
    size_t off = pc;
    if (pc < 0x4000 && gb.rom_bank0 != 0)
        return; // another bank in the bank-0 window is never translated
    if (pc >= 0x4000) {
        if (bank == 0 || bank >= learn_map.banks)
            return;
        off = (size_t)bank * 0x4000 + (pc - 0x4000);
    }
    if (!m[off])
        learn_note_new(off);
}

// Start of a run, on the main thread: reads QD_LEARN_EVERY and this image's
// file (named by the CRC-32 and size of the image as loaded), keeping its
// valid lines. False when learning is off (QD_LEARN_EVERY=0).
bool learn_begin(const uint8_t *rom, size_t rom_size);
// QD_LEARN_EVERY=N (a test aid): what was learned is compiled at every N-th
// frame and installed N frames later, exactly; -1 when not set (as soon as
// the worker is free).
long learn_every(void);

// The roots read from the file, sorted; null when there are none.
const RomLocation *learn_loaded(size_t *count);

// Native code with these entries was installed: their locations are covered.
void learn_covered(const GenEntry *entries, size_t count);
// Per ROM offset, nonzero where installed code has an entry; null when
// learning is off. Written only by learn_covered, so a batch compiled beside
// the game may read it until it is installed.
const uint8_t *learn_covered_map(void);

// Roots noted and not yet handed to a batch.
size_t learn_pending(void);
// Hands over a batch: every root learned so far (`all`, as the next start
// will take them) and those noted since the last batch that no code covers
// yet (`fresh`), as new sorted arrays for free(); false (nothing allocated)
// when there are no fresh roots or memory runs out.
bool learn_take_batch(RomLocation **all, size_t *all_count, RomLocation **fresh, size_t *fresh_count);
// Roots of a batch that could not be compiled: neither noted again nor saved.
void learn_batch_failed(const RomLocation *roots, size_t count);

// Every root learned so far, from the file and from this run, sorted, as a
// new array for free(); returns the count (0: *out null). For compiling the
// whole set elsewhere, as the next start will.
size_t learn_roots(RomLocation **out);
// Roots noted during this run.
size_t learn_noted(void);

// This image's file, or null when there is no cache folder.
const char *learn_path(void);
// Writes the file when something changed since the last write: at shutdown,
// and every few minutes of play through learn_frame. False on a failed write
// (reported on standard error).
bool learn_save(void);
void learn_frame(uint64_t frame);

// Forgets everything (tests; the file is not written).
void learn_end(void);
