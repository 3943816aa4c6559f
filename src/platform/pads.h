// Game controllers: eight slots in connection order, hot-plug, the mapping
// file and the per-frame read into Game Boy button bytes. Usable by any SDL
// window (game or launcher) once the game-controller subsystem is started.
#pragma once

#include <SDL_joystick.h>

#include <cstddef>
#include <cstdint>

union SDL_Event;

// One read of every open controller. Button bytes use the gb.buttons layout
// (bit 0 right, 1 left, 2 up, 3 down, 4 A, 5 B, 6 Select, 7 Start) with
// opposite directions cancelled.
struct PadState {
    uint8_t all;          // byte 0: every controller together
    uint8_t players[4];   // bytes 1-4: the fifth and later controllers act for player 4
    uint8_t fast_forward; // byte 5: RB held or the right trigger pulled
    uint8_t view_cycle;   // byte 6: LB pressed since the previous read
    uint8_t fullscreen;   // byte 7: Guide pressed since the previous read (opens the pause menu)
};
static_assert(sizeof(PadState) == 8, "PadState is eight bytes");

// The first call after SDL's start (or after pads_forget) starts from empty
// slots and loads "gamecontrollerdb.txt" from the working folder or else
// base_path (may be null; joined without a separator, as SDL_GetBasePath ends
// in one). Every call opens the connected controllers not yet open, so the
// game can call it again after the launcher. Returns the number of joysticks.
int pads_init(const char *base_path);
void pad_connect(int device_index);
void pad_disconnect(SDL_JoystickID instance_id);
// Controller added and removed events; every other event is ignored.
void pads_handle_event(const SDL_Event *e);
// Needs SDL's controller state updated (event polling does it).
PadState pads_read(void);
// Rewind's trigger: the left one pulled on any controller.
bool pads_left_trigger(void);
int pads_count(void);
bool pads_is_open(SDL_JoystickID instance_id);
// Empties the slots without closing anything, after SDL_Quit closed it all;
// the next pads_init starts afresh.
void pads_forget(void);

// Both right and left clears both; likewise up and down.
uint8_t pads_cancel_opposites(uint8_t buttons);

// Runs the virtual-controller check of the whole mapping; prints to standard
// output and returns the process exit status.
int pad_selftest(void);

// Test hook: replaces the button table (null restores the built-in one), so
// that tests can show the self-test catching a wrong mapping.
struct PadButton {
    int button; // SDL_GameControllerButton
    uint8_t bit;
};
void pads_test_map(const PadButton *map, size_t count);
