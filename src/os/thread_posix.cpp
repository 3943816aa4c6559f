// Worker threads on POSIX systems.
#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "os/os.h"

int os_current_cpu(void)
{
#ifdef __linux__
    return sched_getcpu();
#else
    return -1;
#endif
}

// A new thread starts on its parent's core until the scheduler moves it; at
// a lower priority it takes little from the game meanwhile (corrib75, paired
// runs: up to 10 ms of 0.27 s at normal priority, 3-4 ms at nice 10 or 19).
// Not the lowest: whoever waits for the code (a fixed switch frame, exit)
// should not wait behind every other program. Linux gives each thread its
// own nice value. Off the game's core from the start, when there is another
// one to go to.
void os_background_thread(int game_cpu)
{
#ifdef __linux__
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    cpu_set_t set;
    if (game_cpu < 0 || sched_getaffinity(0, sizeof set, &set) != 0 || !CPU_ISSET(game_cpu, &set) ||
        CPU_COUNT(&set) < 2)
        return;
    CPU_CLR(game_cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
#else
    (void)game_cpu;
#endif
}
