// On-screen messages: short lines drawn over the presented picture in the
// game window, fading after about two seconds. They never reach screenshots,
// hash logs or window read-backs.
#pragma once

#include <cstddef>
#include <cstdint>

struct SDL_Renderer;
struct SDL_Rect;

// printf-like. Up to four lines are shown, the newest at the bottom; a
// message replaces a shown line that starts with the same word, so that a
// switch's new state takes the place of its old one. Callable from the game
// thread at any time, also in headless runs (nothing is drawn there).
void osd_message(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "--no-messages": nothing is kept or drawn while off.
void osd_set_enabled(bool on);

// Draws the lines still shown at now_ms (SDL_GetTicks64) into the picture's
// area (output pixels; the renderer without a logical size). A line's time
// starts at its first draw, so that notes given during start-up are not gone
// before the window shows.
void osd_draw(SDL_Renderer *r, const SDL_Rect &picture, uint64_t now_ms);
bool osd_visible(void);

// The lines shown now, oldest first, for tests; null past the last.
const char *osd_line(size_t index);
// Back to the start of a run: no lines, messages on.
void osd_reset(void);
