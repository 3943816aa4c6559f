#include "cheats/cheats.h"

#include <cstdio>
#include <cstring>

#include "cheats/patches.h"
#include "cpu/dispatch.h"
#include "frontend/text.h"
#include "gb.h"
#include "mods/audio_hook.h"
#include "platform/osd.h"

namespace {

struct RamCode {
    uint16_t address;
    uint8_t value;
};

struct Cheats {
    RamCode ram[CHEAT_RAM_MAX];
    size_t ram_count;
    size_t added; // codes taken by cheat_add_codes
    bool on = true;
} c;

const char SEPARATORS[] = " \t,+;";
constexpr size_t TEXT_MAX = 256;
constexpr size_t PARSE_MSG = 160;

const char NOT_A_CODE[] = "NOT A CODE: %.20s";
const char WRONG_SHAPE[] = "NOT A GAMESHARK (8 DIGITS) OR GAME GENIE (ABC-DEF[-GHI]) CODE: %.20s";

// Calls fn(token) for every token of text; false when the text is too long
// to take as a whole (it is rejected rather than cut: a cut can turn a
// nine-digit Game Genie code into a six-digit one that patches every bank)
// or holds no token, with the message in msg.
template <typename Fn> bool for_each_token(const char *text, char *msg, size_t msg_size, Fn fn)
{
    if (strlen(text) >= TEXT_MAX) {
        snprintf(msg, msg_size, NOT_A_CODE, text);
        return false;
    }
    char buf[TEXT_MAX];
    memcpy(buf, text, strlen(text) + 1);
    bool any = false;
    for (char *p = buf + strspn(buf, SEPARATORS); *p; p += strspn(p, SEPARATORS)) {
        char *end = p + strcspn(p, SEPARATORS);
        const bool last = !*end;
        *end = '\0';
        any = true;
        if (!fn(p))
            return false;
        p = last ? end : end + 1;
    }
    if (!any) {
        snprintf(msg, msg_size, "NO CODE ENTERED");
        return false;
    }
    return true;
}

// The image follows cheats_on: the cheat patches are in it or not.
void align_image(void)
{
    if (c.on)
        patches_write(patches_permanent());
    else
        patches_undo_cheats();
}

} // namespace

void cheats_reset(void)
{
    c.ram_count = 0;
    c.added = 0;
    c.on = true;
    patches_reset();
}

bool cheat_parse(const char *text, CheatCode *out, char *msg, size_t msg_size)
{
    int d[12];
    int n = 0;
    bool dash = false;
    for (const char *p = text; *p; p++) {
        if (*p == '-') {
            dash = true;
            continue;
        }
        int v = text_hex_digit(*p);
        if (v < 0 || n == 12) {
            snprintf(msg, msg_size, NOT_A_CODE, text);
            return false;
        }
        d[n++] = v;
    }
    if (n == 8 && !dash) {
        // TTVVLLHH: the address low byte comes first
        unsigned type = (unsigned)(d[0] << 4 | d[1]);
        uint16_t addr = (uint16_t)(d[6] << 12 | d[7] << 8 | d[4] << 4 | d[5]);
        if (type != 0x00 && type != 0x01 && (type < 0x80 || type > 0x9F)) {
            snprintf(msg, msg_size, "UNSUPPORTED GAMESHARK TYPE %02X: %.20s", type, text);
            return false;
        }
        if (addr < 0x8000) {
            snprintf(msg, msg_size, "GAMESHARK ADDRESS %04X IS ROM (USE GAME GENIE): %.20s", addr, text);
            return false;
        }
        *out = CheatCode{'S', addr, (uint8_t)(d[2] << 4 | d[3]), -1};
        return true;
    }
    if (n == 6 || n == 9) {
        // ABC-DEF[-GHI]: value AB, address (F ^ 0xF) C D E
        uint16_t addr = (uint16_t)((d[5] ^ 0xF) << 12 | d[2] << 8 | d[3] << 4 | d[4]);
        if (addr >= 0x8000) {
            snprintf(msg, msg_size, "GAME GENIE ADDRESS %04X IS NOT ROM: %.20s", addr, text);
            return false;
        }
        int32_t compare = -1;
        if (n == 9) {
            unsigned gi = (unsigned)(d[6] << 4 | d[8]);
            compare = (int32_t)((((gi >> 2) | (gi << 6)) & 0xFF) ^ 0xBA);
        }
        *out = CheatCode{'G', addr, (uint8_t)(d[0] << 4 | d[1]), compare};
        return true;
    }
    snprintf(msg, msg_size, WRONG_SHAPE, text);
    return false;
}

bool cheat_add(const CheatCode &code)
{
    if (code.kind == 'S') {
        if (c.ram_count == CHEAT_RAM_MAX)
            return false;
        c.ram[c.ram_count++] = RamCode{code.address, code.value};
        return true;
    }
    unsigned first = code.address < 0x4000 ? 0 : 1;
    unsigned last = code.address < 0x4000 || gb.rom_banks == 0 ? 0 : gb.rom_banks - 1; // below first: none
    for (unsigned bank = first; bank <= last; bank++) {
        size_t offset = code.address < 0x4000 ? code.address : (size_t)bank * 0x4000 + (code.address - 0x4000);
        if (offset >= gb.rom_size)
            continue;
        if (code.compare != -1 && gb.rom[offset] != (uint8_t)code.compare)
            continue;
        if (!patches_add((uint32_t)offset, code.value, (uint16_t)bank, code.address))
            return false;
    }
    return true;
}

bool cheat_add_codes(const char *text)
{
    patches_write(0); // compare values see every patch made so far
    char msg[PARSE_MSG];
    bool ok = for_each_token(text, msg, sizeof msg, [&](const char *tok) {
        CheatCode code;
        if (!cheat_parse(tok, &code, msg, sizeof msg))
            return false;
        if (!cheat_add(code)) {
            snprintf(msg, sizeof msg, "TOO MANY CODES");
            return false;
        }
        c.added++;
        return true;
    });
    if (!ok) {
        fprintf(stderr, "cheat \"%s\": %s\n", text, msg);
        osd_message("CHEAT REFUSED: %s", msg);
    }
    align_image();
    dispatch_request_rebuild();
    return ok;
}

size_t cheats_added(void)
{
    return c.added;
}

bool cheat_validate(const char *text, char *msg, size_t msg_size)
{
    return for_each_token(text, msg, msg_size, [&](const char *tok) {
        CheatCode code;
        return cheat_parse(tok, &code, msg, msg_size);
    });
}

void cheats_frame(void)
{
    if (!c.on)
        return;
    // A frozen music or effect byte would restart its replacement recording
    // every frame: these writes are not requests of the game.
    const bool hook = mods_hook_active;
    mods_hook_active = false;
    for (size_t i = 0; i < c.ram_count; i++)
        mem_write(c.ram[i].address, c.ram[i].value);
    mods_hook_active = hook;
}

void cheats_toggle(void)
{
    if (c.ram_count == 0 && patches_count() == patches_permanent())
        return;
    c.on = !c.on;
    align_image();
    fprintf(stderr, "cheats %s\n", c.on ? "on" : "off");
    dispatch_request_rebuild();
}

bool cheats_enabled(void)
{
    return c.on;
}

size_t cheat_patched_addresses(const uint16_t **banks, const uint16_t **addrs)
{
    *banks = patches_banks();
    *addrs = patches_addrs();
    return c.on ? patches_count() : patches_permanent();
}
