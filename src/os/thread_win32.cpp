// Worker threads on Windows.
#include <windows.h>

#include "os/os.h"

int os_current_cpu(void)
{
    return (int)GetCurrentProcessorNumber();
}

// Below normal, not idle: whoever waits for the worker (a fixed switch
// frame, exit) should not wait behind every other program. Off the game's
// processor when there is another one to go to.
void os_background_thread(int game_cpu)
{
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    DWORD_PTR process = 0, system = 0;
    if (game_cpu < 0 || game_cpu >= (int)(8 * sizeof(DWORD_PTR)) ||
        !GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return;
    const DWORD_PTR rest = process & ~((DWORD_PTR)1 << game_cpu);
    if (rest != 0 && rest != process)
        SetThreadAffinityMask(GetCurrentThread(), rest);
}
