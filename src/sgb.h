// The Super Game Boy: packets through the joypad register, multi-player IDs.
#pragma once

void sgb_reset(void);
void sgb_frame(void);
