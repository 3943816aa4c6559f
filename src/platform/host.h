// Internal interface of the platform module: the SDL side of the frame loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct SDL_Renderer;
struct SDL_Window;

// Steps of platform_init that start SDL (window, renderer, audio, pads).
bool host_start(void);
bool host_has_window(void);
// Composes the frame for the current view and shows it.
void host_present(void);
void host_poll_events(void);
void host_read_controllers(void);
// Queues the frame's audio; false when fast-forward skips the rest of the frame.
bool host_queue_audio(const int16_t *frames, size_t count);
// Drops the audio queued and not yet played (rewind is silent at once).
void host_audio_clear(void);
void host_pace(void);
// Test aid window read-back, then SDL_Quit; every host record starts over.
// False when the read-back could not be written.
bool host_quit(void);

// SIGINT and SIGTERM as a quit request in headless runs (signals.cpp).
void signals_watch(void);
bool signals_quit_pending(void);

// Sound unit samples with the SNES side, the dump's recording and the
// replacement audio mixed in; returns the number of stereo frames.
size_t platform_collect_audio(int16_t *buf, size_t max_frames);

// Window and renderer (window.cpp). window_open runs SDL_Init through the
// start-up fullscreen switch and prints its own errors.
bool window_open(void);
void window_forget(void);
SDL_Window *window_handle(void);
SDL_Renderer *window_renderer(void);
// Logical size of the current view for opt.view and opt.sgb.
int view_width(void);
int view_height(void);
void view_apply(void);
void view_next(void);
void window_toggle_fullscreen(void);
void window_set_icon(SDL_Window *window);
// The window's icon drawn at size x size pixels, RGBA (icon.cpp).
void icon_render(int size, uint8_t *rgba);
// False (with SDL's error set) when SDL fell back to its offscreen driver
// without being asked to.
bool window_real_display(void);

// Streaming texture and the frame's upload and present (present.cpp).
void present_fit_texture(int w, int h);
void present(const uint32_t *image, int w, int h);
void present_upload(const uint32_t *image, int w, int h);
void present_forget(void);
// Writes what the renderer shows as a PPM, for tests: the picture alone
// (QD_WINDOW_SHOT), or the whole window with the messages and the pause menu
// over it (QD_OVERLAY_SHOT); false, with its message printed, when the file
// could not be written.
bool present_window_shot(const char *path, bool overlays = false);
// Draws the window again (picture and overlays) and shows it: the pause
// menu's frames, while no new picture comes.
void present_show(void);
// Writes an ARGB image as a binary PPM to an open file; false (errno set)
// when a write failed.
bool ppm_write(FILE *f, const uint32_t *image, int w, int h);

// Keyboard byte, fast-forward and the start-up "--unthrottled" (input.cpp).
void input_start(void);
bool input_startup_unthrottled(void);
uint8_t input_keyboard_byte(void);
// The QD_GAME_KEYS presses of this frame.
void input_key_script_frame(void);

// Audio device in queue mode (audio_out.cpp); 0 when none is open.
void audio_out_open(void);
void audio_out_forget(void);
uint32_t audio_out_device(void);

void pace_start(void);

// QD_PROFILE timing of compose, upload and present (profile.cpp).
bool profile_on(void);
void profile_frame(int w, int h, uint64_t t_start, uint64_t t_composed, uint64_t t_uploaded, uint64_t t_shown);

// Margin fill of the 16:9 views (margin.cpp): the picture covers wp columns
// in the middle of the wo x h image; every other column gets the fill.
void margin_fill(uint32_t *image, int wo, int wp, int h);
