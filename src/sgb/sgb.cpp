// Super Game Boy packets and commands. The game pulses P14/P15 to send
// 16-byte packets, bit 0 of byte 0 first; a command spans 1-7 packets. The
// VRAM transfers copy the first 256 tiles of the screen at the next frame.
#include "sgb/sgb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gb.h"
#include "mods/audio_hook.h"
#include "ppu/ppu.h"
#include "sgb/sgb_sound.h"
#include "state/snapshot.h"

SgbState sgb_state;

namespace {

SgbState &s = sgb_state;

// P1 bits 4-5: both low a reset pulse, P14 low a 0 bit, P15 low a 1 bit.
constexpr uint8_t P1_RESET = 0x00, P1_ONE = 0x10, P1_IDLE = 0x30;

int log_flag = -1;

bool log_enabled(void)
{
    if (log_flag < 0)
        log_flag = getenv("QD_SGB_LOG") ? 1 : 0;
    return log_flag == 1;
}

uint16_t cmd16(int n)
{
    return (uint16_t)(s.cmd[n] | s.cmd[n + 1] << 8);
}

// PALxy: colour 0 is shared by all four palettes, whichever two are named.
void cmd_pal_pair(int a, int b)
{
    const uint16_t c0 = cmd16(1);
    for (int p = 0; p < 4; p++)
        s.pal[p][0] = c0;
    for (int i = 1; i < 4; i++) {
        s.pal[a][i] = cmd16(1 + 2 * i);
        s.pal[b][i] = cmd16(7 + 2 * i);
    }
}

void cmd_attr_blk(void)
{
    int sets = s.cmd[1];
    if (sets > 18)
        sets = 18;
    for (int n = 0; n < sets; n++) {
        const uint8_t *d = &s.cmd[2 + 6 * n];
        const int ctrl = d[0] & 7;
        const int in = d[1] & 3, line = d[1] >> 2 & 3, out = d[1] >> 4 & 3;
        const int x1 = d[2] & 0x1F, y1 = d[3] & 0x1F, x2 = d[4] & 0x1F, y2 = d[5] & 0x1F;
        // Only one of inside/outside switched on: the frame takes that one's palette.
        const bool frame_on = (ctrl & 2) || (ctrl & 5) == 1 || (ctrl & 5) == 4;
        const int frame_pal = (ctrl & 2) ? line : (ctrl & 1) ? in : out;
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 20; x++) {
                if (x < x1 || x > x2 || y < y1 || y > y2) {
                    if (ctrl & 4)
                        s.attr[y][x] = (uint8_t)out;
                } else if (x == x1 || x == x2 || y == y1 || y == y2) {
                    if (frame_on)
                        s.attr[y][x] = (uint8_t)frame_pal;
                } else if (ctrl & 1) {
                    s.attr[y][x] = (uint8_t)in;
                }
            }
    }
}

void cmd_attr_lin(void)
{
    int n = s.cmd[1];
    if (n > 110)
        n = 110;
    for (int i = 0; i < n; i++) {
        const uint8_t e = s.cmd[2 + i];
        const int line = e & 0x1F, pal = e >> 5 & 3;
        if (e & 0x80) {
            if (line < 18)
                for (int x = 0; x < 20; x++)
                    s.attr[line][x] = (uint8_t)pal;
        } else if (line < 20) {
            for (int y = 0; y < 18; y++)
                s.attr[y][line] = (uint8_t)pal;
        }
    }
}

void cmd_attr_div(void)
{
    const uint8_t b = s.cmd[1];
    const int after = b & 3, before = b >> 2 & 3, on = b >> 4 & 3;
    const bool rows = b & 0x40;
    const int p = s.cmd[2] & 0x1F;
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 20; x++) {
            const int c = rows ? y : x;
            s.attr[y][x] = (uint8_t)(c < p ? before : c == p ? on : after);
        }
}

void cmd_attr_chr(void)
{
    int x = s.cmd[1] % 20, y = s.cmd[2] % 18;
    int count = cmd16(3);
    if (count > 360)
        count = 360;
    const bool down = s.cmd[5] & 1;
    for (int i = 0; i < count; i++) {
        s.attr[y][x] = (uint8_t)(s.cmd[6 + i / 4] >> (3 - i % 4) * 2 & 3);
        if (!down) {
            if (++x == 20) {
                x = 0;
                y = (y + 1) % 18;
            }
        } else if (++y == 18) {
            y = 0;
            x = (x + 1) % 20;
        }
    }
}

void apply_attr_file(int f)
{
    if (f > 44)
        return;
    for (int i = 0; i < 360; i++)
        s.attr[i / 20][i % 20] = (uint8_t)(s.attr_files[f][i / 4] >> (3 - i % 4) * 2 & 3);
}

void cmd_pal_set(void)
{
    for (int n = 0; n < 4; n++)
        memcpy(s.pal[n], s.sys_pal[cmd16(1 + 2 * n) & 0x1FF], sizeof s.pal[n]);
    for (int n = 1; n < 4; n++)
        s.pal[n][0] = s.pal[0][0];
    const uint8_t b = s.cmd[9];
    if (b & 0x80)
        apply_attr_file(b & 0x3F);
    if (b & 0x40)
        s.mask_mode = 0;
}

void cmd_attr_set(void)
{
    apply_attr_file(s.cmd[1] & 0x3F);
    if (s.cmd[1] & 0x40)
        s.mask_mode = 0;
}

void cmd_mlt_req(void)
{
    static const int PLAYERS[4] = {1, 2, 2, 4};
    s.current_player = 0;
    s.players = PLAYERS[s.cmd[1] & 3];
}

// A later transfer before the next frame takes the place of an earlier one.
void schedule_transfer(int type)
{
    s.transfer_type = type;
    s.transfer_param = s.cmd[1];
}

void log_command(int number, int len)
{
    fprintf(stderr, "sgb frame %llu: cmd %02X len %d args", (unsigned long long)gb.frame_count, number, len);
    for (int i = 1; i < 16; i++)
        fprintf(stderr, " %02X", s.cmd[i]);
    fputc('\n', stderr);
}

void execute(void)
{
    switch (s.cmd[0] >> 3) {
    case SGB_PAL01: cmd_pal_pair(0, 1); break;
    case SGB_PAL23: cmd_pal_pair(2, 3); break;
    case SGB_PAL03: cmd_pal_pair(0, 3); break;
    case SGB_PAL12: cmd_pal_pair(1, 2); break;
    case SGB_ATTR_BLK: cmd_attr_blk(); break;
    case SGB_ATTR_LIN: cmd_attr_lin(); break;
    case SGB_ATTR_DIV: cmd_attr_div(); break;
    case SGB_ATTR_CHR: cmd_attr_chr(); break;
    case SGB_SOUND:
        sgb_sound_command(s.cmd);
        mods_sgb_sound(s.cmd);
        break;
    case SGB_PAL_SET: cmd_pal_set(); break;
    case SGB_MLT_REQ: cmd_mlt_req(); break;
    case SGB_ATTR_SET: cmd_attr_set(); break;
    case SGB_MASK_EN: s.mask_mode = s.cmd[1] & 3; break;
    case SGB_SOU_TRN:
    case SGB_PAL_TRN:
    case SGB_CHR_TRN:
    case SGB_PCT_TRN:
    case SGB_ATTR_TRN:
        schedule_transfer(s.cmd[0] >> 3);
        break;
    default: break; // 0x0C-0x10, 0x12 and everything above 0x17
    }
}

void packet_done(void)
{
    if (s.packets_received == 0) {
        s.packets_expected = s.packet[0] & 7;
        if (s.packets_expected == 0)
            return;
        memset(s.cmd, 0, sizeof s.cmd);
    }
    memcpy(&s.cmd[16 * s.packets_received], s.packet, 16);
    if (s.packets_received + 1 != s.packets_expected) {
        s.packets_received++;
        return;
    }
    s.packets_received = 0;
    if (log_enabled())
        log_command(s.cmd[0] >> 3, s.packets_expected);
    execute();
}

// The first 256 tiles of the 20-column screen, as the background shows them.
void transfer_block(uint8_t *block)
{
    const uint8_t lcdc = gb.io[IO_LCDC];
    const uint8_t *map = &gb.vram[(lcdc & 0x08) ? 0x1C00 : 0x1800];
    for (int i = 0; i < 256; i++) {
        const uint8_t tile = map[i / 20 * 32 + i % 20];
        const int addr = (lcdc & 0x10) ? 16 * tile : 0x1000 + 16 * (int8_t)tile;
        memcpy(&block[16 * i], &gb.vram[addr], 16);
    }
}

void run_transfer(void)
{
    static uint8_t block[4096];
    transfer_block(block);
    switch (s.transfer_type) {
    case SGB_SOU_TRN:
        sgb_sound_transfer(block, sizeof block);
        break;
    case SGB_PAL_TRN:
        for (int i = 0; i < 2048; i++)
            s.sys_pal[i / 4][i % 4] = (uint16_t)(block[2 * i] | block[2 * i + 1] << 8);
        break;
    case SGB_CHR_TRN:
        // bit 1 asks for object tiles, which only SNES programs use
        if (!(s.transfer_param & 2))
            memcpy(&s.border_tiles[(s.transfer_param & 1) ? 4096 : 0], block, 4096);
        break;
    case SGB_PCT_TRN:
        for (int i = 0; i < 1024; i++)
            s.border_map[i] = (uint16_t)(block[2 * i] | block[2 * i + 1] << 8);
        for (int i = 0; i < 64; i++)
            s.border_pal[i] = (uint16_t)(block[2048 + 2 * i] | block[2049 + 2 * i] << 8);
        s.has_border = true;
        break;
    case SGB_ATTR_TRN:
        memcpy(s.attr_files, block, sizeof s.attr_files);
        break;
    }
    s.transfer_type = -1;
}

} // namespace

void sgb_reset(void)
{
    s = {};
    s.last_p1 = P1_IDLE;
    s.players = 1;
    static const uint16_t DEFAULT[4] = {0x67BF, 0x265B, 0x10B5, 0x2866};
    for (auto &p : s.pal)
        memcpy(p, DEFAULT, sizeof p);
    s.transfer_type = -1;
    sgb_render_reset();
    // The freeze copies start as opaque black.
    for (auto &row : s.frozen)
        for (auto &px : row)
            px = 0xFF000000;
    for (auto &row : s.frozen_wide)
        for (auto &px : row)
            px = 0xFF000000;
}

bool sgb_active(void)
{
    return opt.sgb;
}

void sgb_p1_write(uint8_t v)
{
    const uint8_t now = v & 0x30, old = s.last_p1;
    s.last_p1 = now;
    // Multi-player: every rise of P15 selects the next player except the
    // rises between a packet's first bit and its stop bit (each 1 bit's
    // return to idle). So each reset pulse steps once, at the first rise of
    // P15 after it (its return to idle, 0x00 -> 0x30), and a 1 stop bit steps
    // again on its return to idle. On the hardware sending a packet advances
    // the player (SameSuite's command_mlt_req), and sgb-ext-test's
    // synchronisation loop (0x4482), which writes 0x00, 0x30 until it reads
    // ID 0xF, ends only this way.
    if (s.players > 1 && (now & 0x20) && !(old & 0x20)) {
        if (!s.receiving || s.bit_count == 0)
            s.current_player = (s.current_player + 1) % s.players;
        return;
    }
    if (now == P1_RESET) {
        s.receiving = true;
        s.bit_count = 0;
        memset(s.packet, 0, sizeof s.packet);
        return;
    }
    // A bit is the first pulse after idle; the return to idle carries nothing.
    if (!s.receiving || old != P1_IDLE || now == P1_IDLE)
        return;
    if (s.bit_count < 128) {
        if (now == P1_ONE)
            s.packet[s.bit_count / 8] |= (uint8_t)(1 << s.bit_count % 8);
        s.bit_count++;
        return;
    }
    // The 129th pulse is the stop bit, of either value.
    s.receiving = false;
    packet_done();
}

uint8_t sgb_p1_read_ids(void)
{
    return s.players < 2 ? 0x0F : (uint8_t)(0x0F - s.current_player);
}

int sgb_player_count(void)
{
    return s.players;
}

void sgb_frame(void)
{
    sgb_sound_frame();
    if (s.transfer_type != -1)
        run_transfer();
    sgb_freeze_frame();
}

size_t sgb_state_save(uint8_t *out)
{
    return state_copy_out(out, &s, sizeof s);
}

bool sgb_state_load(const uint8_t *in, size_t n, bool apply)
{
    if (n != sizeof s)
        return false;
    // the counters that index the packet and command buffers
    auto at = [in](size_t offset) {
        int v;
        memcpy(&v, in + offset, sizeof v);
        return v;
    };
    const int bits = at(offsetof(SgbState, bit_count)), received = at(offsetof(SgbState, packets_received)),
              expected = at(offsetof(SgbState, packets_expected)), players = at(offsetof(SgbState, players)),
              player = at(offsetof(SgbState, current_player));
    if (bits < 0 || bits > 128 || received < 0 || received > 6 || expected < 0 || expected > 7 ||
        (players != 1 && players != 2 && players != 4) || player < 0 || player >= players ||
        !state_bools_ok(in, {offsetof(SgbState, receiving), offsetof(SgbState, has_border)}))
        return false;
    if (apply)
        memcpy(&s, in, sizeof s);
    return true;
}
