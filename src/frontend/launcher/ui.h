// The launcher's drawing toolkit: one 640 x 360 software framebuffer, a
// built-in 5 x 7 font, boxes and buttons, the clickable areas each frame
// leaves behind, the status line, and the frame-loop pieces every launcher
// screen shares (events, controllers, the key script and screenshots).
#pragma once

#include <cstddef>
#include <cstdint>

#include "os/printf_format.h"

union SDL_Event;

constexpr int UI_W = 640;
constexpr int UI_H = 360;

constexpr uint32_t UI_BG = 0xFF15131F;
constexpr uint32_t UI_BAND = 0xFF221F33;
constexpr uint32_t UI_ROW_SEL = 0xFF3A3456;
constexpr uint32_t UI_BUTTON = 0xFF3D3858;
constexpr uint32_t UI_TEXT = 0xFFF0EEF8;
constexpr uint32_t UI_DIM = 0xFF9A96B0;
constexpr uint32_t UI_ACCENT = 0xFFF2C14E;
constexpr uint32_t UI_OK = 0xFF5AD45A;
constexpr uint32_t UI_ERROR = 0xFFE04848;
constexpr uint32_t UI_PLAY = 0xFFC8342C;

extern uint32_t launcher_fb[UI_W * UI_H];

// Drawing. Everything clips to the framebuffer pixel by pixel.
void ui_fill(int x, int y, int w, int h, uint32_t colour);
// The launcher's own texts: in capitals whatever the case of the literal.
void ui_text(int x, int y, const char *text, uint32_t colour);
// What the user named or typed (file names, paths, pack and cheat names),
// drawn in its own case; launcher words around it are written in capitals.
void ui_user_text(int x, int y, const char *text, uint32_t colour);
void ui_text2x(int x, int y, const char *text);
void ui_title(int x, int y, const char *text);
// Width of a scale-1 text: 6 per character, less the last spacing column.
int ui_text_width(const char *text);
// The text when it has at most n characters, else "..." and its last n - 3.
// The result may live in one of a few rotating buffers: use it at once.
const char *ui_fit(const char *text, int n);
void ui_badge(int x, int y, const char *text, uint32_t colour);
void ui_button(int x, int y, int w, int h, const char *label, bool selected, uint32_t face);
void ui_row_highlight(int y, int h);
// Starts a sub-screen's frame: no clickable areas, the background and the
// title band.
void ui_subscreen_begin(const char *title);

// A scrolled list of lines, the first entries of which scroll while the
// rest (buttons below the list) stay put: keeps the selection on a line and
// the window of visible entries around it.
void ui_list_clamp(int &selection, int &first, int lines, int entries, int visible);

// Clickable areas of the frame drawn last (at most 64; later ones dropped).
struct UiHit {
    int x, y, w, h;
    int row;
    int kind;
};
void ui_hit_reset(void);
void ui_hit_add(int x, int y, int w, int h, int row, int kind);
// Index of the last-added area containing the point, or -1.
int ui_hit_find(int px, int py);
int ui_hit_count(void);
const UiHit &ui_hit(int index);

// Status line, shared by every screen until the next message.
void launcher_set_status(uint32_t colour, const char *fmt, ...) __attribute__((format(QD_PRINTF, 2, 3)));
const char *launcher_status_text(void);
uint32_t launcher_status_colour(void);

enum { ENTRY_CODE = 1, ENTRY_NAME = 2 };
// Appends the acceptable bytes of text; the buffer keeps at most capacity - 2.
void text_entry_append(int mode, char *buffer, size_t capacity, const char *text);

// Window, renderer and texture of the launcher; false with a message on
// standard error when there is no window.
bool ui_open(void);
void ui_close(void);
void ui_present(void);

// Frame loop pieces, in the order a screen calls them each frame:
// ui_frame_begin (counter and key script; true while the script runs),
// ui_poll (events, with controllers routed and unwanted key repeats dropped),
// ui_pad_pressed (controller buttons newly pressed since the last frame),
// drawing and ui_present, ui_script_ended, ui_frame_end.
bool ui_frame_begin(void);
bool ui_poll(SDL_Event *e);
uint8_t ui_pad_pressed(void);
// Its bits, in the gb.buttons layout.
enum { UI_PAD_RIGHT = 1, UI_PAD_LEFT = 2, UI_PAD_UP = 4, UI_PAD_DOWN = 8, UI_PAD_A = 16, UI_PAD_B = 32, UI_PAD_START = 128 };
// Nothing held when a sub-screen opens counts as a new press in its first frame.
void ui_pad_block(void);
// After a sub-screen or dialog: what is held now is not new to the caller.
void ui_pad_sync(void);
// The script is set and was found used up in this frame.
bool ui_script_ended(bool running);
// What a screen does then, with the screenshot: true when the main screen
// is to quit (unless QD_LAUNCHER_STAY) or a sub-screen is to close. Under
// QD_LAUNCHER_STAY every screen stays interactive and its picture is
// rewritten each frame, sub-screens included.
bool ui_main_script_end(bool running);
bool ui_subscreen_script_end(bool running);
void ui_frame_end(void);

// A sub-screen's frame loop, until *done: its events and pad presses while
// it is open (files dropped after it closed are freed), then clamp, draw and
// the present, closing when the key script ends. `frame` (optional) runs
// first in every frame.
struct UiSubscreen {
    bool *done;
    void (*frame)(void);
    void (*event)(const SDL_Event &e);
    void (*pad)(uint8_t pressed);
    void (*clamp)(void);
    void (*draw)(void);
};
void ui_subscreen_run(const UiSubscreen &s);

// Key script (QD_LAUNCHER_KEYS): one token per frame from the third frame.
bool launcher_script_step(int frame);
// Text of the last "text:" token, consumed by the cheats screen's fields.
const char *launcher_script_text(void);
void launcher_script_text_clear(void);

// Writes the framebuffer to QD_LAUNCHER_SHOT as PPM (nothing when unset).
void launcher_screenshot(void);
