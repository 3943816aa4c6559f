// Game Genie codes for tests: ABC-DEF[-GHI] from value, address and compare.
#pragma once

#include <cstdio>
#include <string>

inline std::string gg_code(unsigned value, unsigned addr, int compare = -1)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02X%X-%X%X%X", value & 0xFF, (addr >> 8) & 0xF, (addr >> 4) & 0xF, addr & 0xF,
             ((addr >> 12) ^ 0xF) & 0xF);
    std::string code = buf;
    if (compare >= 0) {
        unsigned x = ((unsigned)compare ^ 0xBA) & 0xFF;
        unsigned gi = ((x << 2) | (x >> 6)) & 0xFF; // the decoder rotates right by two
        snprintf(buf, sizeof buf, "-%X0%X", gi >> 4, gi & 0xF);
        code += buf;
    }
    return code;
}
