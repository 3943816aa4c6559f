// Cheat codes: GameShark RAM writes and Game Genie ROM patches.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the RAM codes once per frame while cheats are on.
void cheats_frame(void);
void cheats_toggle(void);
// Patched ROM locations as parallel lists; the count is 0 when none.
size_t cheat_patched_addresses(const uint8_t **banks, const uint16_t **addrs);
// Adds the codes of one command-line string; reports its own errors.
bool cheat_add_codes(const char *text);
