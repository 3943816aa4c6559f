// The packet protocol on P1: which writes make bits, stop bits, resets in
// the middle of packets, dropped packets, and the multi-player ID steps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "gb.h"
#include "sgb/sgb.h"
#include "sgb_support.h"

using namespace sgbtest;

namespace {

class SgbPackets : public ::testing::Test {
protected:
    void SetUp() override { sgb_reset(); }
    void TearDown() override { sgb_reset(); }
};

// PAL01 with every colour different from the reset palettes.
const Packet PAL01 = {0x01, 0x11, 0x11, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04,
                      0x55, 0x05, 0x66, 0x06, 0x77, 0x07, 0x00};

bool pal01_applied()
{
    const uint16_t want[2][4] = {{0x1111, 0x0222, 0x0333, 0x0444}, {0x1111, 0x0555, 0x0666, 0x0777}};
    return memcmp(sgb_state.pal, want, sizeof want) == 0;
}

Writes concat(std::initializer_list<Writes> parts)
{
    Writes w;
    for (const Writes &p : parts)
        w.insert(w.end(), p.begin(), p.end());
    return w;
}

// `w` with each write replaced by what f returns for (index, value).
Writes edit(const Writes &w, const std::function<Writes(size_t, uint8_t)> &f)
{
    Writes out;
    for (size_t i = 0; i < w.size(); i++) {
        Writes r = f(i, w[i]);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

} // namespace

TEST_F(SgbPackets, BitStreams)
{
    const Writes std_packet = packet_writes(PAL01);
    Packet other = PAL01;
    other[1] = 0x99;
    const Writes other_packet = packet_writes(other);
    Packet empty_count = PAL01;
    empty_count[0] = 0x00; // PAL01 with a packet count of 0

    struct Case {
        std::string name;
        Writes writes;
        bool applied;
        bool receiving_after;
        int bits_after; // checked when still receiving
    };
    const Case cases[] = {
        {"0 stop bit", std_packet, true, false, 0},
        {"1 stop bit", packet_writes(PAL01, 0x10), true, false, 0},
        {"no stop bit yet", Writes(std_packet.begin(), std_packet.end() - 2), false, true, 128},
        {"pulses written twice count once",
         edit(std_packet, [](size_t, uint8_t v) { return v == 0x30 ? Writes{v} : Writes{v, v}; }), true, false, 0},
        {"idle written twice changes nothing",
         edit(std_packet, [](size_t, uint8_t v) { return v == 0x30 ? Writes{v, v} : Writes{v}; }), true, false, 0},
        {"P14/P15 changing inside a bit: only the first pulse counts",
         edit(std_packet,
              [](size_t i, uint8_t v) {
                  if (i < 2 || v == 0x30)
                      return Writes{v};
                  return Writes{v, (uint8_t)(v ^ 0x30)};
              }),
         true, false, 0},
        {"idle missing after the first bit: the next pulse is no bit",
         edit(std_packet, [](size_t i, uint8_t v) { return i == 3 ? Writes{} : Writes{v}; }), false, true, 128},
        {"pulses before any reset are ignored", concat({{0x30, 0x10, 0x30, 0x20, 0x30}, std_packet}), true, false, 0},
        {"a reset pulse restarts a packet",
         concat({Writes(other_packet.begin(), other_packet.begin() + 60), std_packet}), true, false,
         0},
        {"a packet count of 0 is dropped", packet_writes(empty_count), false, false, 0},
        {"after a dropped packet the next one starts a command", concat({packet_writes(empty_count), std_packet}),
         true, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sgb_reset();
        write_all(c.writes);
        EXPECT_EQ(pal01_applied(), c.applied);
        EXPECT_EQ(sgb_state.receiving, c.receiving_after);
        if (c.receiving_after) {
            EXPECT_EQ(sgb_state.bit_count, c.bits_after);
        }
        EXPECT_EQ(sgb_state.packets_received, 0);
        EXPECT_EQ(sgb_state.last_p1, c.writes.back() & 0x30);
    }
}

TEST_F(SgbPackets, OnlyBitsFourAndFiveOfP1Count)
{
    // Games write other bits too; they must not turn a pulse into idle.
    const Writes w = edit(packet_writes(PAL01), [](size_t, uint8_t v) { return Writes{(uint8_t)(v | 0xCF)}; });
    write_all(w);
    EXPECT_TRUE(pal01_applied());
}

TEST_F(SgbPackets, ResetInsideTheLastPacketKeepsTheEarlierOnes)
{
    // ATTR_BLK in three packets with one set in each: sets start at byte 2
    // and take 6 bytes, so set 0 is in packet 1, set 3 in packet 2 and set 6
    // in packet 3.
    std::vector<uint8_t> cmd = command(SGB_ATTR_BLK, {7}, 3);
    auto set = [&](int n, int x, int y, int pal) {
        uint8_t *d = &cmd[(size_t)(2 + 6 * n)];
        d[0] = 1;
        d[1] = (uint8_t)pal;
        d[2] = d[4] = (uint8_t)x;
        d[3] = d[5] = (uint8_t)y;
    };
    set(0, 1, 1, 1);
    set(3, 2, 2, 2);
    set(6, 3, 3, 3);
    const Packet p1(cmd.begin(), cmd.begin() + 16), p2(cmd.begin() + 16, cmd.begin() + 32),
        p3(cmd.begin() + 32, cmd.end());
    send_packet(p1);
    send_packet(p2);
    EXPECT_EQ(sgb_state.packets_received, 2);
    const Writes w3 = packet_writes(p3);
    write_all(Writes(w3.begin(), w3.begin() + 101)); // 50 bits of packet 3
    EXPECT_EQ(sgb_state.attr[1][1], 0) << "nothing happens before the last packet";
    send_packet(p3);
    EXPECT_EQ(sgb_state.attr[1][1], 1);
    EXPECT_EQ(sgb_state.attr[2][2], 2);
    EXPECT_EQ(sgb_state.attr[3][3], 3);
    EXPECT_EQ(sgb_state.packets_received, 0);
}

// Which writes step the player: every rise of P15 (bit 5 from 0 to 1) but
// those between a packet's first bit and its stop bit. A packet therefore
// steps once, where P15 rises after its reset pulse, and once more after a 1
// stop bit. Four players, so that every step shows in the ID.
TEST_F(SgbPackets, WhichP15RisesStepThePlayer)
{
    const Writes pal01 = packet_writes(PAL01);
    const Writes pal01_stop1 = packet_writes(PAL01, 0x10);
    struct Case {
        std::string name;
        uint8_t mlt_req;
        Writes writes;
        std::vector<size_t> steps; // indexes of the writes that step
        bool applied;
    };
    const Case cases[] = {
        {"a packet: the return to idle after its reset pulse", 3, pal01, {1}, true},
        {"a 1 stop bit: and its return to idle", 3, pal01_stop1, {1, pal01_stop1.size() - 1}, true},
        {"reset pulse, then a 0 pulse: P15 rises with the 0 pulse", 3, {0x00, 0x20, 0x30}, {1}, false},
        {"reset pulse, then a 1 pulse: P15 rises only with idle", 3, {0x00, 0x10, 0x30}, {2}, false},
        {"a reset pulse inside a packet steps again", 3,
         concat({Writes(pal01.begin(), pal01.begin() + 60), pal01}), {1, 61}, true},
        {"outside packets: 1 -> idle and 1 -> 0 rise, 0 -> idle does not", 3,
         {0x20, 0x10, 0x30, 0x10, 0x20, 0x30}, {2, 4}, false},
        {"one player: nothing steps", 0, concat({pal01_stop1, {0x10, 0x30}}), {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sgb_reset();
        send_command(command(SGB_MLT_REQ, {c.mlt_req}));
        ASSERT_EQ(sgb_p1_read_ids(), 0x0F) << "MLT_REQ starts at player 1; its 0 stop bit leaves P15 high";
        std::vector<size_t> steps;
        for (size_t i = 0; i < c.writes.size(); i++) {
            const uint8_t before = sgb_p1_read_ids();
            sgb_p1_write(c.writes[i]);
            if (sgb_p1_read_ids() != before)
                steps.push_back(i);
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(pal01_applied(), c.applied) << "stepping does not disturb the packet";
    }
}

TEST_F(SgbPackets, MultiPlayerIdSequences)
{
    struct Case {
        uint8_t arg;
        int players;
        std::vector<uint8_t> ids; // after MLT_REQ, then after each P15 edge
    };
    const Case cases[] = {
        {0, 1, {0xF, 0xF, 0xF, 0xF, 0xF}},
        {1, 2, {0xF, 0xE, 0xF, 0xE, 0xF}},
        {2, 2, {0xF, 0xE, 0xF, 0xE, 0xF}},
        {3, 4, {0xF, 0xE, 0xD, 0xC, 0xF}},
        {0xFE, 2, {0xF, 0xE, 0xF, 0xE, 0xF}}, // only bits 0-1 count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "MLT_REQ " << (int)c.arg);
        sgb_reset();
        send_command(command(SGB_MLT_REQ, {3}));
        write_all({0x10, 0x30}); // away from player 1: MLT_REQ starts over at 0
        send_command(command(SGB_MLT_REQ, {c.arg}));
        EXPECT_EQ(sgb_player_count(), c.players);
        for (size_t i = 0; i < c.ids.size(); i++) {
            if (i)
                write_all({0x20, 0x10, 0x30}); // one edge, at the 0x10 -> 0x30 write
            EXPECT_EQ(sgb_p1_read_ids(), c.ids[i]) << "step " << i;
        }
    }
}

TEST_F(SgbPackets, IgnoredCommandNumbersChangeNothing)
{
    static SgbState before;
    for (int number : {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x12, 0x18, 0x1F}) {
        SCOPED_TRACE(number);
        sgb_reset();
        std::vector<uint8_t> cmd = command(number, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        before = sgb_state;
        send_command(cmd);
        EXPECT_EQ(memcmp(sgb_state.pal, before.pal, sizeof before.pal), 0);
        EXPECT_EQ(memcmp(sgb_state.attr, before.attr, sizeof before.attr), 0);
        EXPECT_EQ(sgb_state.mask_mode, 0);
        EXPECT_EQ(sgb_state.players, 1);
        EXPECT_EQ(sgb_state.transfer_type, -1);
        EXPECT_EQ(sgb_state.packets_received, 0);
        EXPECT_EQ(sgb_state.cmd[0], cmd[0]) << "received like any other";
    }
}

TEST_F(SgbPackets, MemoryMapPassesWritesAndReadsEachPlayersButtons)
{
    const Options saved = opt;
    opt.sgb = true;
    for (int i = 0; i < 4; i++)
        gb.buttons[i] = (uint8_t)(1 << i | 0x10 << i);
    for (uint8_t v : packet_writes(command(SGB_MLT_REQ, {3})))
        mem_write(0xFF00, (uint8_t)(v | 0xC0));
    ASSERT_EQ(sgb_player_count(), 4);
    // Each player: ID with nothing selected, then its directions and buttons.
    for (int player = 0; player < 4; player++) {
        SCOPED_TRACE(player);
        EXPECT_EQ(mem_read(0xFF00), 0xF0 | (0xF - player));
        mem_write(0xFF00, 0x20);
        EXPECT_EQ(mem_read(0xFF00), 0xE0 | (0x0F & ~(1 << player)));
        mem_write(0xFF00, 0x10);
        EXPECT_EQ(mem_read(0xFF00), 0xD0 | (0x0F & ~(1 << player)));
        mem_write(0xFF00, 0x30); // P15 rising edge: next player
    }
    EXPECT_EQ(sgb_p1_read_ids(), 0x0F);
    // A player's own byte is read as it is: left and right together stay.
    gb.buttons[0] = 0x03;
    mem_write(0xFF00, 0x20);
    EXPECT_EQ(mem_read(0xFF00), 0xEC);
    memset(gb.buttons, 0, sizeof gb.buttons);
    gb.io[IO_P1] = 0;
    opt = saved;
}
