// Cheat codes: GameShark codes write RAM every frame, Game Genie codes patch
// the ROM image (undoably, through the patch list).
#pragma once

#include <cstddef>
#include <cstdint>

struct CheatCode {
    char kind;       // 'S' GameShark, 'G' Game Genie
    uint16_t address; // RAM (0x8000 and up) for 'S', ROM for 'G'
    uint8_t value;
    int32_t compare; // 'G' with nine digits: the byte that must be there; else -1
};

constexpr size_t CHEAT_RAM_MAX = 256;

// Back to the start-up state: no codes, no patches, cheats on.
void cheats_reset(void);

bool cheat_parse(const char *text, CheatCode *out, char *msg, size_t msg_size);
bool cheat_add(const CheatCode &code);
// One code string (codes separated by any of " \t,+;"): adds every code up
// to the first error, which it prints; false on any error.
bool cheat_add_codes(const char *text);
// Codes taken so far by cheat_add_codes (a string that fails part-way still
// leaves the codes before the failure in effect).
size_t cheats_added(void);
// Decodes like cheat_add_codes without adding anything.
bool cheat_validate(const char *text, char *msg, size_t msg_size);

// The GameShark writes, once per frame while cheats are on.
void cheats_frame(void);
// F8: all cheats off or on again; the start-stage patch stays.
void cheats_toggle(void);
bool cheats_enabled(void);
// Patched ROM locations as parallel lists: every patch while cheats are on,
// only the permanent ones while they are off.
size_t cheat_patched_addresses(const uint16_t **banks, const uint16_t **addrs);
