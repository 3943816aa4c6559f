// Save states: the whole machine in a file beside the battery save, one of
// nine slots, taken or applied at the next instruction boundary.
#pragma once

// The current slot, 1 to 9.
int state_slot(void);
void state_select_next_slot(void);
// Save or load the current slot at the next instruction boundary; the
// outcome is reported with osd_message.
void state_request_save(void);
void state_request_load(void);
