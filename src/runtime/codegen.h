// C generation: writes every discovered function as a C function over the
// shared instruction helpers, to be compiled in memory at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/rom_profile.h"
#include "os/printf_format.h"

struct GenFunction {
    uint16_t bank;
    uint16_t addr;
    uint64_t text_offset;
    uint64_t text_length;
};

struct GenLabel {
    uint16_t bank;
    uint16_t addr;
    uint32_t function; // index of the function whose text holds the label
};

struct GenOutput {
    char *text; // NUL-terminated
    size_t text_len;
    GenFunction *functions;
    uint32_t function_count;
    // Sorted: every function's own start first, then by bank, address and
    // order of writing; the dispatcher registration relies on it.
    GenLabel *labels;
    size_t label_count;
    size_t insn_count;
};

struct StrBuf {
    char *data;
    size_t len;
    size_t cap;
};

// Appends formatted text; returns the formatted length, or a negative value
// (nothing appended) on a format error or when the buffer cannot grow.
int strbuf_printf(StrBuf *buf, const char *fmt, ...) __attribute__((format(QD_PRINTF, 2, 3)));

// Appends tmpl with {n8}, {n16}, {e8:+} and {e8} replaced by the given texts.
void fill_template(StrBuf *buf, const char *tmpl, const char *n8, const char *n16, const char *e8,
                   const char *e8plus);

// Test aid: the room first reserved for an instruction's text and for a
// function's case lines (0: the default). Text that does not fit is written
// again with more room, so any value gives the same output.
void codegen_set_first_room(size_t bytes);

// "f_BB_AAAA" into a 16-byte buffer (three digits for banks above 0xFF).
void native_fn_name(char out[16], uint16_t bank, uint16_t addr);

// Roots beyond the profile's, for code learned while the game runs.
struct GenRoots {
    const RomLocation *known; // taken after the profile's known entries, the same way
    size_t known_count;
    const RomLocation *forced; // each starts a function, even inside decoded code
    size_t forced_count;
    // Per ROM offset (rom_size bytes), or null: nonzero where native code is
    // already installed; a function starting there is formed but not written.
    const uint8_t *covered;
};

// False (output all zero) when the image is rejected or memory runs out.
bool recomp_generate(const uint8_t *rom, size_t rom_size, const RomProfile *profile, GenOutput *out);
// The same with further roots (null: none).
bool recomp_generate_roots(const uint8_t *rom, size_t rom_size, const RomProfile *profile, const GenRoots *roots,
                           GenOutput *out);
void gen_output_free(GenOutput *out);
