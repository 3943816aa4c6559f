// Cheat list. No codes can be entered yet, so nothing is ever patched.
#include "cheats/cheats.h"

#include <cstdio>

void cheats_frame(void) {}

void cheats_toggle(void) {}

size_t cheat_patched_addresses(const uint8_t **banks, const uint16_t **addrs)
{
    *banks = nullptr;
    *addrs = nullptr;
    return 0;
}

bool cheat_add_codes(const char *text)
{
    fprintf(stderr, "cheats: codes are not supported yet, ignoring '%s'\n", text);
    return false;
}
