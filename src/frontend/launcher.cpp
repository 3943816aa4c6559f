// Launcher placeholder until the menu exists: tells the user how to start.
#include "frontend/launcher.h"

#include <cstdio>

bool launcher_run(const char *, char *, char *, LauncherChoice *)
{
    fprintf(stderr, "the launcher is not available in this build: pass the ROM path as an argument\n");
    return false;
}
