// Prints what ROM and BIOS identification find when run from where it lies:
// "rom PATH" and "bios PATH" ("-" for none), then for every argument
// "status ROM_STATUS BIOS_STATUS CRC". Tests copy it into a folder of their
// own, because the search looks next to the executable.
#include <cstdio>
#include <cstdlib>

#include "frontend/rom_id.h"

int main(int argc, char **argv)
{
    char *rom = rom_find();
    char *bios = bios_find();
    printf("rom %s\nbios %s\n", rom ? rom : "-", bios ? bios : "-");
    free(rom);
    free(bios);
    for (int i = 1; i < argc; i++) {
        uint32_t crc = 0;
        int status = rom_file_status(argv[i], &crc);
        printf("status %d %d %08X\n", status, bios_file_status(argv[i]), (unsigned)crc);
    }
    return 0;
}
