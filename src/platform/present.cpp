// The streaming texture, and each frame's compose, upload and present.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/file.h"
#include "gb.h"
#include "os/os.h"
#include "platform/host.h"
#include "platform/osd.h"
#include "platform/pause_menu.h"
#include "platform/platform.h"
#include "ppu/ppu.h"

namespace {

// The sizes are 0 whenever there is no texture.
struct Present {
    SDL_Texture *texture;
    int tex_w, tex_h;
} p;

bool texture_fits(int w, int h)
{
    return p.texture && p.tex_w == w && p.tex_h == h;
}

// Replaces the old texture. On failure the pointer is null and the sizes are 0, so texture_fits
// stays false and the next upload tries again.
bool create_texture(int w, int h)
{
    if (p.texture)
        SDL_DestroyTexture(p.texture);
    p.texture = SDL_CreateTexture(window_renderer(), SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    p.tex_w = p.texture ? w : 0;
    p.tex_h = p.texture ? h : 0;
    if (p.texture)
        SDL_SetTextureScaleMode(p.texture, SDL_ScaleModeNearest);
    return p.texture != nullptr;
}

// Output pixels per view line, rounded up: for 144 lines, an output 720 high gives 5 and one 1000
// high gives 1143 / 144 = 7. It is 1 when the size can't be read.
int scale_hint(void)
{
    const int vh = view_height();
    int out_w = 0, out_h = 0;
    if (vh <= 0 || SDL_GetRendererOutputSize(window_renderer(), &out_w, &out_h) != 0)
        return 1;
    int hint = (out_h + vh - 1) / vh;
    return hint < 1 ? 1 : hint;
}

// Where the renderer puts the picture, in output pixels (the logical size set).
SDL_Rect picture_rect(SDL_Renderer *r)
{
    SDL_Rect vp;
    float sx = 1, sy = 1;
    SDL_RenderGetViewport(r, &vp);
    SDL_RenderGetScale(r, &sx, &sy);
    return SDL_Rect{(int)(vp.x * sx), (int)(vp.y * sy), (int)(vp.w * sx), (int)(vp.h * sy)};
}

// The messages and the pause menu, drawn in output pixels over the picture
// just drawn: their own pixel scale, not the picture's.
void draw_overlays(SDL_Renderer *r)
{
    if (!osd_visible() && !pause_menu_is_open())
        return;
    const SDL_Rect picture = picture_rect(r);
    SDL_RenderSetLogicalSize(r, 0, 0);
    pause_menu_draw(r);
    osd_draw(r, picture, SDL_GetTicks64());
    SDL_RenderSetLogicalSize(r, view_width(), view_height());
}

void draw_window(SDL_Renderer *r, bool overlays)
{
    SDL_RenderClear(r);
    SDL_RenderCopy(r, p.texture, nullptr, nullptr);
    if (overlays)
        draw_overlays(r);
}

} // namespace

// view_apply calls this on a view change, so the texture already has the plain view's size before
// the next upload.
void present_fit_texture(int w, int h)
{
    if (!texture_fits(w, h))
        create_texture(w, h);
}

// Recreates the texture whenever the image size changes and chooses the filter only then. If
// creation fails this image is dropped. The last argument of the update is the row length in
// bytes, four per ARGB pixel.
void present_upload(const uint32_t *image, int w, int h)
{
    if (!texture_fits(w, h)) {
        if (!create_texture(w, h))
            return;
        // Only the mods layer's high-resolution images are wider than the view.
        SDL_SetTextureScaleMode(p.texture, w > view_width() ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    SDL_UpdateTexture(p.texture, nullptr, image, w * 4);
}

void present_show(void)
{
    SDL_Renderer *r = window_renderer();
    if (!r)
        return;
    draw_window(r, true);
    SDL_RenderPresent(r);
}

void present(const uint32_t *image, int w, int h)
{
    present_upload(image, w, h);
    present_show();
}

// The profiled path does the same work in the same order, but calls the two halves of present
// separately so that each can be timed. wide_has_content is cleared only after compose_frame has
// run.
void host_present(void)
{
    int w = 0, h = 0;
    if (!profile_on()) {
        const uint32_t *image = compose_frame(&w, &h, scale_hint());
        wide_has_content = false;
        present(image, w, h);
        return;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const uint32_t *image = compose_frame(&w, &h, scale_hint());
    wide_has_content = false;
    const uint64_t t1 = SDL_GetPerformanceCounter();
    present_upload(image, w, h);
    const uint64_t t2 = SDL_GetPerformanceCounter();
    present_show();
    profile_frame(w, h, t0, t1, t2, SDL_GetPerformanceCounter());
}

// Drops the pointer without destroying the texture, for use once SDL has freed it with its
// renderer; create_texture would otherwise destroy a dead pointer.
void present_forget(void)
{
    p = {};
}

bool ppm_write(FILE *f, const uint32_t *image, int w, int h)
{
    if (fprintf(f, "P6\n%d %d\n255\n", w, h) < 0)
        return false;
    uint8_t rgb[3 * 1024];
    const size_t total = (size_t)w * h;
    for (size_t i = 0; i < total;) {
        size_t n = 0;
        for (; n < sizeof rgb / 3 && i < total; n++, i++) {
            rgb[n * 3] = (uint8_t)(image[i] >> 16);
            rgb[n * 3 + 1] = (uint8_t)(image[i] >> 8);
            rgb[n * 3 + 2] = (uint8_t)image[i];
        }
        if (fwrite(rgb, 3, n, f) != n)
            return false;
    }
    return true;
}

// Draws the last uploaded frame again and reads it back before presenting:
// after a present the back buffer's contents are undefined. Without overlays
// the picture's area is read; with them the whole window, as the menu may
// reach beyond the picture.
bool present_window_shot(const char *path, bool overlays)
{
    SDL_Renderer *r = window_renderer();
    if (!r || !p.texture)
        return true;
    const SDL_Rect area = picture_rect(r);
    int w = area.w, h = area.h;
    if (overlays && SDL_GetRendererOutputSize(r, &w, &h) != 0)
        return true;
    if (w <= 0 || h <= 0)
        return true;
    uint32_t *pixels = (uint32_t *)malloc((size_t)w * h * 4);
    draw_window(r, overlays);
    if (overlays)
        SDL_RenderSetLogicalSize(r, 0, 0);
    bool ok = pixels && SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels, w * 4) == 0;
    if (overlays)
        SDL_RenderSetLogicalSize(r, view_width(), view_height());
    if (!ok) {
        fprintf(stderr, "cannot read the window back for %s: %s\n", path, pixels ? SDL_GetError() : "out of memory");
    } else {
        FILE *f = os_fopen(path, "wb");
        ok = f && file_close(f, ppm_write(f, pixels, w, h));
        if (!ok)
            fprintf(stderr, "cannot write %s: %s\n", path, strerror(errno));
    }
    free(pixels);
    return ok;
}
