// The native code's pages on Windows. VirtualAlloc takes an address only
// when it is free, so the free regions below the program are searched for
// one that fits, as close as the 64 MiB that the POSIX hint asks for.
#include <windows.h>

#include <cstdint>

#include "os/os.h"

namespace {

void *alloc_near(uintptr_t host, size_t size)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const uintptr_t grain = si.dwAllocationGranularity, below = (uintptr_t)64 << 20, reach = (uintptr_t)1 << 30;
    if (host <= below + reach)
        return nullptr;
    uintptr_t at = (host - below - size) & ~(grain - 1);
    const uintptr_t lowest = host - reach;
    for (int tries = 0; tries < 256 && at >= lowest; tries++) {
        MEMORY_BASIC_INFORMATION mbi;
        if (!VirtualQuery(reinterpret_cast<void *>(at), &mbi, sizeof mbi))
            return nullptr;
        const uintptr_t base = reinterpret_cast<uintptr_t>(mbi.BaseAddress);
        if (mbi.State == MEM_FREE && base + mbi.RegionSize >= at + size) {
            if (void *p = VirtualAlloc(reinterpret_cast<void *>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
                return p;
        }
        // below the region that is in the way
        const uintptr_t start = mbi.State == MEM_FREE ? base : reinterpret_cast<uintptr_t>(mbi.AllocationBase);
        if (start < size + grain)
            return nullptr;
        at = (start - size) & ~(grain - 1);
    }
    return nullptr;
}

} // namespace

bool os_code_map(OsCodeMemory *m, size_t bytes, const void *near_to)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const size_t page = si.dwPageSize;
    const size_t size = bytes <= page ? page : (bytes + page - 1) / page * page;
    void *at = alloc_near(reinterpret_cast<uintptr_t>(near_to), size);
    if (!at)
        at = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!at)
        return false;
    *m = OsCodeMemory{at, size};
    return true;
}

// TinyCC registers the code's unwind table with RtlAddFunctionTable and
// keeps the table's address in the first word of the memory it relocated
// into; the registration must go before the pages do.
void os_code_unmap(OsCodeMemory *m)
{
    if (m->at) {
        RUNTIME_FUNCTION *table = *static_cast<RUNTIME_FUNCTION **>(m->at);
        if (table)
            RtlDeleteFunctionTable(table);
        VirtualFree(m->at, 0, MEM_RELEASE);
    }
    *m = {};
}
