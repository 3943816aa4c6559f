// Loops that only spend time: a run of nops and a jump back to the first of
// them (jr -2 and its kin), where test ROMs wait once they are done and code
// copied to work RAM often waits, and a register counted down to 0 (dec r,
// jr nz back), the wait in high RAM while OAM DMA copies. A turn changes
// nothing but the clock (and the counter with its flags), so while no event
// and no interrupt can come, whole turns are counted at once.
#pragma once

#include <cstdint>

// The longest run of nops such a loop may have before its jump.
#define SPIN_MAX_NOPS 8

// Called by a jump that has just landed on pc, at most SPIN_MAX_NOPS bytes
// back. When the code there is such a loop, counts every whole turn that
// ends before the clock's next event (a countdown: also before the turn that
// reaches 0), exactly as running them would; none when the interrupt check
// before one of them would not be a no-op.
void spin_skip(uint16_t pc);
