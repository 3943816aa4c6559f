// The native code's pages on POSIX systems: an anonymous mapping, asked for
// 64 MiB below the program (the hint only asks; the kernel may place it
// anywhere).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "os/os.h"

bool os_code_map(OsCodeMemory *m, size_t bytes, const void *near_to)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t size = std::max(page, (bytes + page - 1) / page * page);
    const uintptr_t host = reinterpret_cast<uintptr_t>(near_to), below = (uintptr_t)64 << 20;
    void *hint = host > 2 * below ? reinterpret_cast<void *>((host & ~(uintptr_t)0xFFFFF) - below) : nullptr;
    void *at = mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return false;
    *m = OsCodeMemory{at, size};
    return true;
}

void os_code_unmap(OsCodeMemory *m)
{
    if (m->at)
        munmap(m->at, m->size);
    *m = {};
}
