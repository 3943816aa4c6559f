// Random Super Game Boy traffic under AddressSanitizer and UBSan: every
// command number with random lengths and bytes, random P1 noise between
// packets, random VRAM for the transfers, and every composer after each
// frame. Nothing may be read or written outside the state, and the state
// stays within its ranges.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gb.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"

namespace {

void send(const std::vector<uint8_t> &cmd)
{
    for (size_t at = 0; at < cmd.size(); at += 16) {
        sgb_p1_write(0x00);
        sgb_p1_write(0x30);
        for (int i = 0; i < 128; i++) {
            sgb_p1_write((cmd[at + (size_t)i / 8] >> (i % 8) & 1) ? 0x10 : 0x20);
            sgb_p1_write(0x30);
        }
        sgb_p1_write(0x20);
        sgb_p1_write(0x30);
    }
}

} // namespace

TEST(SgbRandomPackets, StayInsideTheState)
{
    std::mt19937 rng(20261218);
    const Options saved = opt;
    opt.sgb = true;
    sgb_reset();
    std::vector<uint32_t> screen(256 * 224), wide(256 * 144);
    for (int round = 0; round < 3000; round++) {
        const int number = (int)(rng() % 32), packets = 1 + (int)(rng() % 7);
        std::vector<uint8_t> cmd((size_t)packets * 16);
        for (uint8_t &b : cmd)
            b = (uint8_t)rng();
        cmd[0] = (uint8_t)(number << 3 | packets);
        if (rng() % 4 == 0) // large counts and coordinates more often
            cmd[1] = (uint8_t)(0xF0 | rng());
        send(cmd);
        for (int i = (int)(rng() % 8); i > 0; i--)
            sgb_p1_write((uint8_t)rng());
        if (round % 7 == 0) {
            for (uint8_t &b : gb.vram)
                b = (uint8_t)rng();
            gb.io[IO_LCDC] = (uint8_t)rng();
            for (auto &row : ppu_shades)
                for (uint8_t &s : row)
                    s = (uint8_t)(rng() & 3);
            for (auto &row : ppu_wide)
                for (uint8_t &s : row)
                    s = (uint8_t)(rng() & 3);
        }
        opt.view = (int)(rng() % VIEW_COUNT);
        sgb_frame();
        sgb_render(screen.data());
        sgb_render_wide(wide.data());
        ASSERT_EQ(sgb_state.transfer_type, -1);
        ASSERT_GE(sgb_mask_mode(), 0);
        ASSERT_LE(sgb_mask_mode(), 3);
        const int players = sgb_player_count();
        ASSERT_TRUE(players == 1 || players == 2 || players == 4);
        ASSERT_LT(sgb_state.current_player, players);
        for (const auto &row : sgb_state.attr)
            for (uint8_t a : row)
                ASSERT_LE(a, 3);
        for (uint32_t px : screen)
            ASSERT_EQ(px >> 24, 0xFFu) << "opaque";
    }
    EXPECT_GE(sgb_pixel_color(-100, 100, 3) >> 24, 0xFFu);
    EXPECT_NE(sgb_border_tile(-1), nullptr);
    (void)sgb_border_entry(1000, -1000);
    opt = saved;
    sgb_reset();
}
