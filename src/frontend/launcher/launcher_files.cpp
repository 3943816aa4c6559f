// Launcher file state: the paths live in launcher_settings, the statuses here,
// and every change of a path classifies it again at once.
#include "frontend/launcher/launcher_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/launcher/launcher_settings.h"
#include "frontend/rom_id.h"
#include "frontend/launcher/ui.h"

namespace {

struct Files {
    int rom_status;
    uint32_t rom_crc;
    int bios_status;
} files;

void classify_rom(void)
{
    files.rom_status = rom_file_status(launcher_settings.rom, &files.rom_crc);
}

void classify_bios(void)
{
    files.bios_status = bios_file_status(launcher_settings.bios);
}

void store(char *dst, const char *path)
{
    snprintf(dst, LAUNCHER_PATH, "%s", path);
}

// A cut path would name another file, and a line break would become extra
// lines of the settings file: neither can be stored.
bool storable(const char *path)
{
    return strlen(path) < LAUNCHER_PATH && !strpbrk(path, "\r\n");
}

// A path the search found, stored when it can be.
void store_found(char *dst, char *found)
{
    if (found && storable(found))
        store(dst, found);
    free(found);
}

} // namespace

void launcher_files_search(void)
{
    LauncherSettings &s = launcher_settings;
    // the executable's folder can make a found path unstorable
    if (!s.rom[0] || rom_file_status(s.rom, nullptr) == FILE_MISSING)
        store_found(s.rom, rom_find());
    if (!s.bios[0])
        store_found(s.bios, bios_find());
    launcher_files_classify();
}

void launcher_files_classify(void)
{
    classify_rom();
    classify_bios();
}

int launcher_rom_status(void)
{
    return files.rom_status;
}

uint32_t launcher_rom_crc(void)
{
    return files.rom_crc;
}

int launcher_bios_status(void)
{
    return files.bios_status;
}

void launcher_accept_file(const char *path, int kind)
{
    if (!path)
        path = "";
    if (strlen(path) >= LAUNCHER_PATH) {
        launcher_set_status(UI_ERROR, "THAT PATH IS TOO LONG (OVER %d BYTES)", LAUNCHER_PATH - 1);
        return;
    }
    if (strpbrk(path, "\r\n")) {
        launcher_set_status(UI_ERROR, "FILE NAMES WITH LINE BREAKS CANNOT BE USED");
        return;
    }
    LauncherSettings &s = launcher_settings;
    const int rom = kind != ACCEPT_BIOS ? rom_file_status(path, nullptr) : FILE_MISSING;
    if (rom == FILE_OK) {
        store(s.rom, path);
        classify_rom();
        launcher_set_status(UI_OK, "ROM OK - CHECKSUM MATCHES");
    } else if (rom == FILE_OTHER && (kind == ACCEPT_ROM || bios_file_status(path) != FILE_OK)) {
        store(s.rom, path);
        classify_rom();
        launcher_set_status(UI_ACCENT, "OTHER GAME - IT RUNS WITHOUT QUENDRILL'S OWN FEATURES");
    } else if (kind == ACCEPT_ROM) {
        store(s.rom, path);
        classify_rom();
        launcher_set_status(UI_ERROR, "THAT FILE IS NOT THE SUPPORTED QUENDRILL ROM");
    } else if (kind == ACCEPT_DROP && bios_file_status(path) != FILE_OK) {
        launcher_set_status(UI_ERROR, "NOT RECOGNISED AS THE QUENDRILL ROM OR AN SGB BIOS");
    } else if (kind == ACCEPT_BIOS && bios_file_status(path) != FILE_OK) {
        store(s.bios, path);
        classify_bios();
        launcher_set_status(UI_ERROR, "THAT FILE IS NOT A SUPER GAME BOY BIOS");
    } else {
        store(s.bios, path);
        classify_bios();
        launcher_set_status(UI_OK, "SGB BIOS OK - SOUND DRIVER FOUND");
    }
}

void launcher_clear_bios(void)
{
    launcher_settings.bios[0] = '\0';
    classify_bios();
    launcher_set_status(UI_DIM, "SGB BIOS CLEARED - THE SGB'S SNES SOUND WILL BE OFF");
}
