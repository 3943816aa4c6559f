// Finds and classifies the ROM and the BIOS under their usual names, next to
// the executable, in the working directory and in the player's data folder
// (where an installed program's files go).
#include "frontend/rom_id.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/file.h"
#include "frontend/settings_path.h"
#include "gb.h"
#include "sgb/sgb_sound.h"

namespace {

// Looks for ROM and BIOS files under fixed names and grades what it finds. rom_find and bios_find
// share search and differ in the test they hand it; the status functions grade a single path. A
// ROM is graded by its CRC first and by its header checksum second, so a runnable but different
// image can be told from a file that is no game at all.
const char *const ROM_NAMES[] = {
    "Quendrill Tindermark! (USA, Europe) (SGB Enhanced).gb",
    "Quendrill - Tindermark! (USA, Europe) (SGB Enhanced).gb",
    "quendrill.gb",
    "QUENDRILL.gb",
};

const char *const BIOS_NAMES[] = {
    "Super Game Boy (World).sfc",
    "Super Game Boy (World) (Rev 1).sfc",
    "Super Game Boy (World) (Rev 2).sfc",
    "Super Game Boy (Japan, USA).sfc",
    "sgb.sfc",
    "SGB.sfc",
};

// Tries folder + name, the bare name, then the data folder + name, for each
// name in order.
template <typename Accept>
char *search(const char *const *names, size_t count, const char *folder, Accept accept)
{
    const char *data = user_data_folder();
    // Names outrank places: the first name is tried in all places before the second name is tried
    // in any.
    for (size_t i = 0; i < count; i++) {
        if (folder) {
            std::string p = std::string(folder) + names[i];
            if (accept(p.c_str()))
                return strdup(p.c_str());
        }
        if (accept(names[i]))
            return strdup(names[i]);
        if (data) {
            std::string p = std::string(data) + names[i];
            if (accept(p.c_str()))
                return strdup(p.c_str());
        }
    }
    return nullptr;
}

} // namespace

int rom_file_status(const char *path, uint32_t *out_crc)
{
    if (!path || !*path)
        return FILE_MISSING;
    size_t size = 0;
    uint8_t *data = file_read(path, &size, 0x800000);
    if (!data)
        return FILE_MISSING;
    const uint32_t crc = crc32(data, size);
    const bool valid = rom_image_valid(data, size);
    free(data);
    if (out_crc)
        *out_crc = crc;
    // A supported CRC is enough for FILE_OK; the header check only separates FILE_OTHER from
    // FILE_WRONG.
    return rom_crc_supported(crc) ? FILE_OK : valid ? FILE_OTHER : FILE_WRONG;
}

int bios_file_status(const char *path)
{
    if (!path || !*path || !file_exists(path))
        return FILE_MISSING;
    return sgb_bios_valid(path) ? FILE_OK : FILE_WRONG;
}

char *rom_find(void)
{
    char *folder = SDL_GetBasePath();
    const size_t n = sizeof ROM_NAMES / sizeof ROM_NAMES[0];
    // The first pass wants the supported image. Only if no place has it does the second take any
    // existing file, so a different game under a usual name is still returned.
    char *found = search(ROM_NAMES, n, folder, [](const char *p) { return rom_file_status(p, nullptr) == FILE_OK; });
    if (!found)
        found = search(ROM_NAMES, n, folder, [](const char *p) { return file_exists(p); });
    SDL_free(folder);
    return found;
}

char *bios_find(void)
{
    char *folder = SDL_GetBasePath();
    char *found = search(BIOS_NAMES, sizeof BIOS_NAMES / sizeof BIOS_NAMES[0], folder,
                         [](const char *p) { return file_exists(p) && sgb_bios_valid(p); });
    SDL_free(folder);
    return found;
}

bool rom_build_has_crc(void)
{
    return expected_rom_crc32() != 0 || getenv("QD_EXPECT_CRC32");
}

bool rom_image_valid(const uint8_t *data, size_t size)
{
    // This also keeps the header reads below inside the buffer.
    if (size < 0x8000)
        return false;
    uint8_t sum = 0;
    // Each of the 25 bytes from 0x134 to 0x14C is subtracted along with 1, modulo 256; 25 zero
    // bytes would give 0xE7.
    for (int i = 0x134; i < 0x14D; i++)
        sum = (uint8_t)(sum - data[i] - 1);
    return sum == data[0x14D];
}

bool rom_crc_supported(uint32_t crc)
{
    // The second test stops an image whose CRC happens to be 0 from matching a build whose
    // expected CRC is 0.
    return crc == expected_rom_crc32() && rom_build_has_crc();
}

const char *rom_default_name(void)
{
    return ROM_NAMES[0];
}
