// The mod-pack screen's line operation, shared with its tests.
#pragma once

// Toggles line n of the open mod-pack screen (a pack, the dump switch, or
// DONE) and moves *selection with a pack; true when the line was DONE.
bool mods_toggle_line(int line, int *selection);
