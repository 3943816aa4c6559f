#include "frontend/version.h"

#include <cstdint>
#include <cstdio>

#include "build_config.h"

void version_print(void)
{
    // the build's own value, not a test override
    const uint32_t crc = QD_ROM_CRC32;
    char rom[32];
    if (crc)
        snprintf(rom, sizeof rom, "for ROM CRC-32 %08X", crc);
    else
        snprintf(rom, sizeof rom, "no ROM");
    printf("quendrill-recomp %s (%s), commit %s\n", QD_VERSION, rom, QD_COMMIT);
}
