// The pause menu of the game window (Escape, or a pad's Guide button), drawn
// with the launcher's toolkit over the frozen picture. The game does not run
// while it is open: the menu's loop runs inside the frame that opened it.
#pragma once

#include <cstdint>

struct SDL_Renderer;
union SDL_Event;

enum PauseChoice { PAUSE_RESUME, PAUSE_SAVE_STATE, PAUSE_LOAD_STATE, PAUSE_LAUNCHER, PAUSE_QUIT, PAUSE_ITEMS };

// Opens the menu and runs its frames until a choice: the window's close
// button is PAUSE_QUIT at once, and so is the end of the QD_PAUSE_KEYS
// script (a test aid: one token per frame from the menu's third frame, the
// launcher's key names). The menu stays open for PAUSE_QUIT and
// PAUSE_LAUNCHER, so that the shutdown's read-back shows it.
PauseChoice pause_menu_run(void);

// The pieces of one frame, for tests: an event or the controllers' new
// presses (gb.buttons layout; guide: the Guide button's press) give the
// choice they make, or -1 while the menu stays open.
void pause_menu_open(void);
int pause_menu_event(const SDL_Event &e);
int pause_menu_pad(uint8_t pressed, bool guide);
int pause_menu_selection(void);
void pause_menu_close(void);
bool pause_menu_is_open(void);

// Dims the window and draws the menu on it, in output pixels (the renderer
// without a logical size); nothing while closed.
void pause_menu_draw(SDL_Renderer *r);
// After SDL_Quit (the menu's texture went with the renderer): back to the
// start of a run, the key script too.
void pause_menu_forget(void);

// LAUNCHER: the orderly shutdown (battery save and every output file), then
// the program again with its arguments and "--launcher", so that the options
// given stay as they were.
[[noreturn]] void pause_relaunch(void);
