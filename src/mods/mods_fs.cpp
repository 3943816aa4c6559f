/*
 * Two small file tests based on stat and on the end of a name.
 */
#include "mods/mods_fs.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstring>


bool mods_is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool mods_has_suffix(const char *name, const char *suffix)
{
    size_t n = strlen(name), s = strlen(suffix);
    // Checking the length first keeps the pointer from landing before the name.
    return n >= s && SDL_strcasecmp(name + n - s, suffix) == 0;
}
