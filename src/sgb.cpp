// Super Game Boy packet handling. For now only the joypad side and the
// per-frame SNES sound exist: one player, controller ID 0xF.
#include "sgb.h"

#include "gb.h"
#include "sgb_sound.h"

namespace {

struct Sgb {
    uint8_t last_p1;
    int players;
} s;

} // namespace

void sgb_reset(void)
{
    s = {};
    s.last_p1 = 0x30;
    s.players = 1;
}

void sgb_frame(void)
{
    // the SNES side runs one handheld frame at a time
    sgb_sound_frame();
}

void sgb_p1_write(uint8_t v)
{
    s.last_p1 = v;
}

uint8_t sgb_p1_read_ids(void)
{
    return 0x0F;
}

int sgb_player_count(void)
{
    return s.players;
}
