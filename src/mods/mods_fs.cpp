/*
 * Tests for regular files and name endings; a name shorter than the suffix fails before its tail
 * is compared.
 */
#include "mods/mods_fs.h"
#include "os/os.h"

#include <SDL.h>

#include <cstring>


bool mods_is_regular_file(const char *path)
{
    return os_is_file(path);
}

bool mods_has_suffix(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    return n >= s && SDL_strcasecmp(name + n - s, suffix) == 0;
}
