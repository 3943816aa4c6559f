// The window icon: a small handheld with a "Q" on its screen, drawn from
// shapes rather than stored as a picture.
#include <SDL.h>

#include "platform/host.h"

namespace {

constexpr int ICON_SIZE = 64;

struct Icon {
    uint8_t rgba[ICON_SIZE * ICON_SIZE * 4]; // R, G, B, A per pixel
    bool drawn;
} icon;

struct Rect {
    int x0, y0, x1, y1; // inclusive
};

bool in_rect(int x, int y, Rect r)
{
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// Rounded rectangle; the bottom-right corner gets its own, larger radius.
bool in_body(int x, int y, Rect r, int radius, int br_radius)
{
    if (!in_rect(x, y, r))
        return false;
    auto corner = [&](int cx, int cy, int rad) {
        const int dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= rad * rad;
    };
    if (x < r.x0 + radius && y < r.y0 + radius)
        return corner(r.x0 + radius, r.y0 + radius, radius);
    if (x > r.x1 - radius && y < r.y0 + radius)
        return corner(r.x1 - radius, r.y0 + radius, radius);
    if (x < r.x0 + radius && y > r.y1 - radius)
        return corner(r.x0 + radius, r.y1 - radius, radius);
    if (x > r.x1 - br_radius && y > r.y1 - br_radius)
        return corner(r.x1 - br_radius, r.y1 - br_radius, br_radius);
    return true;
}

// The extra radius term rounds off the single-pixel tips at the four poles.
bool in_disc(int x, int y, int cx, int cy, int radius)
{
    const int dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= radius * radius + radius;
}

// The letter: a ring with a tail towards the bottom right, in doubled
// coordinates so the ring centres between pixels.
bool in_letter(int x, int y)
{
    const int dx = 2 * x - 63, dy = 2 * y - 39;
    const int d2 = dx * dx + dy * dy;
    if (d2 >= 7 * 7 && d2 <= 13 * 13)
        return true;
    const int t = x - y; // the tail runs along a diagonal
    return x >= 32 && x <= 39 && y >= 21 && y <= 28 && t >= 10 && t <= 13;
}

uint32_t pixel(int x, int y)
{
    const Rect body = {9, 1, 54, 62};
    if (!in_body(x, y, body, 4, 12))
        return 0x00000000;
    if (!in_body(x, y, {body.x0 + 1, body.y0 + 1, body.x1 - 1, body.y1 - 1}, 3, 11))
        return 0x5A5A66FF; // outline
    if (in_rect(x, y, {18, 9, 45, 31}))
        return in_letter(x, y) ? 0x081820FF : 0x88C070FF;
    if (in_body(x, y, {14, 5, 49, 35}, 2, 8))
        return 0x4E4E5CFF; // bezel
    if (in_rect(x, y, {15, 43, 25, 46}) || in_rect(x, y, {19, 39, 21, 50}))
        return 0x2A2A30FF; // d-pad
    if (in_disc(x, y, 44, 41, 4) || in_disc(x, y, 36, 45, 4))
        return 0x9A2257FF; // A and B
    if (in_rect(x, y, {24, 54, 29, 55}) || in_rect(x, y, {33, 54, 38, 55}))
        return 0x77778AFF; // Select and Start
    return 0xC8C4BEFF;
}

void draw(void)
{
    for (int y = 0; y < ICON_SIZE; y++)
        for (int x = 0; x < ICON_SIZE; x++) {
            const uint32_t c = pixel(x, y);
            uint8_t *o = &icon.rgba[(y * ICON_SIZE + x) * 4];
            o[0] = (uint8_t)(c >> 24);
            o[1] = (uint8_t)(c >> 16);
            o[2] = (uint8_t)(c >> 8);
            o[3] = (uint8_t)c;
        }
    icon.drawn = true;
}

} // namespace

void icon_render(int size, uint8_t *rgba)
{
    if (!icon.drawn)
        draw();
    // 4 x 4 samples per pixel, averaged with premultiplied alpha: a whole
    // multiple of the drawn size stays crisp, smaller sizes are smoothed.
    const int SUB = 4;
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            unsigned sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < SUB; j++)
                for (int i = 0; i < SUB; i++) {
                    const int sx = ((x * SUB + i) * ICON_SIZE) / (size * SUB);
                    const int sy = ((y * SUB + j) * ICON_SIZE) / (size * SUB);
                    const uint8_t *c = &icon.rgba[(sy * ICON_SIZE + sx) * 4];
                    for (int k = 0; k < 3; k++)
                        sum[k] += c[k] * c[3];
                    sum[3] += c[3];
                }
            uint8_t *o = &rgba[(y * size + x) * 4];
            for (int k = 0; k < 3; k++)
                o[k] = sum[3] ? (uint8_t)((sum[k] + sum[3] / 2) / sum[3]) : 0;
            o[3] = (uint8_t)((sum[3] + SUB * SUB / 2) / (SUB * SUB));
        }
}

void window_set_icon(SDL_Window *window)
{
    if (!icon.drawn)
        draw();
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(icon.rgba, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4,
                                                        SDL_PIXELFORMAT_RGBA32);
    if (!s)
        return;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
}
