// Rewind: the last 20 seconds of play, kept as a snapshot every
// REWIND_INTERVAL frames, each stored as the compressed difference from the
// one after it, within REWIND_BUDGET bytes. Holding the rewind key goes back
// through them at the speed of play (each kept snapshot's picture is shown
// for REWIND_INTERVAL host frames), sound off. The differences are so small
// (about 1 KiB a frame in play) that every frame is kept.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int REWIND_INTERVAL = 1;
constexpr int REWIND_SECONDS = 20;
constexpr size_t REWIND_BUDGET = 64u << 20;

// Start-up: on in a window, off headless unless QD_REWIND asks for it.
// QD_REWIND (test aid): "off", "on", or "FRAME:STEPS;..." (on, and at each
// FRAME, once, the key is held for STEPS steps).
void rewind_init(void);
bool rewind_enabled(void);
// The end of every frame: asks for the boundary when a snapshot is due or
// the key is held.
void rewind_frame(void);
// At that boundary: keeps the snapshot, or steps back while the key is
// held. After a state was loaded there, nothing is kept this time.
void rewind_boundary(bool state_loaded);

// What rewind holds: its compressed differences and buffers, in bytes.
size_t rewind_bytes(void);
// The largest rewind_bytes so far, and the snapshots kept.
size_t rewind_peak_bytes(void);
int rewind_count(void);
