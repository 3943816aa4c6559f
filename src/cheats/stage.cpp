// Start stage. Only the command-line side exists so far: the ROM patch site
// is not known yet, so no stage can be applied.
#include "cheats/stage.h"

#include <cstdio>

int stage_parse(const char *text)
{
    int w = 0, s = 0;
    if (!text || sscanf(text, "%d-%d", &w, &s) != 2)
        return -1;
    if (w < 1 || w > 8 || s < 1 || s > 4)
        return -1;
    return (w - 1) * 4 + (s - 1);
}

void stage_name(int index, char *buf, size_t size)
{
    int w = index / 4 + 1, s = index % 4 + 1;
    if (index % 4 == 3)
        snprintf(buf, size, "%d-%d BOSS", w, 4);
    else
        snprintf(buf, size, "%d-%d ENEMY %d", w, s, s);
}

bool stage_apply(int)
{
    return false;
}
