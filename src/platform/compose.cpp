// Turns the picture processor's shades into the ARGB image of the view.
#include <cstring>

#include "gb.h"
#include "mods/hd.h"
#include "platform/host.h"
#include "platform/platform.h"
#include "ppu/ppu.h"
#include "sgb/sgb.h"

// Builds one frame at the size the view calls for, then offers it to mods_compose_hd, whose image
// and size replace it on success. The normal picture goes to one static buffer and is copied into
// the other only when a frame surrounds it; the wide view draws straight into the second. A later
// call overwrites these buffers, so a returned pointer into them holds its frame only until then.
const uint32_t dmg_palette[4] = {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820};

namespace {

constexpr int SGB_W = 256, SGB_H = 224;

struct Compose {
    uint32_t picture[SGB_W * SGB_H];
    // The 400 by 224 framed SGB view fills this exactly; the plain framed view needs only 256 by
    // 144.
    uint32_t out[400 * SGB_H];
} c;

void plain_picture(uint32_t *out, int stride)
{
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            out[y * stride + x] = dmg_palette[ppu_shades[y][x] & 3];
}

void plain_wide_picture(uint32_t *out)
{
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < WIDE_W; x++)
            out[y * WIDE_W + x] = dmg_palette[ppu_wide[y][x] & 3];
}

void wide_view(uint32_t *out)
{
    if (opt.sgb)
        sgb_render_wide(out);
    else
        plain_wide_picture(out);
    // Nothing genuine beyond the screen this frame (or in the frozen picture
    // shown instead): the bands get the fill of the normal picture.
    if (!wide_has_content || (opt.sgb && sgb_mask_mode() == 1 && !sgb_frozen_wide_lines()))
        margin_fill(out, WIDE_W, 160, 144);
}

void framed_view(const uint32_t *picture, int wp, int h, uint32_t *out, int wo)
{
    // Equal bands on both sides: (400 - 256) / 2 = 72 columns with SGB, (256 - 160) / 2 = 48
    // without.
    const int x0 = (wo - wp) / 2;
    for (int y = 0; y < h; y++)
        memcpy(out + y * wo + x0, picture + y * wp, (size_t)wp * 4);
    margin_fill(out, wo, wp, h);
}

} // namespace

const uint32_t *compose_frame(int *out_w, int *out_h, int scale_hint)
{
    const uint32_t *image = c.out;
    if (opt.view == VIEW_WIDE) {
        wide_view(c.out);
        *out_w = WIDE_W;
        *out_h = 144;
    } else {
        const int wp = opt.sgb ? SGB_W : 160, h = opt.sgb ? SGB_H : 144;
        // Rows are packed at the picture's own width, the stride framed_view reads them with.
        if (opt.sgb)
            sgb_render(c.picture);
        else
            plain_picture(c.picture, 160);
        *out_w = wp;
        *out_h = h;
        image = c.picture;
        if (opt.view == VIEW_FRAME) {
            *out_w = opt.sgb ? 400 : 256;
            framed_view(c.picture, wp, h, c.out, *out_w);
            image = c.out;
        }
    }
    const uint32_t *hd = nullptr;
    int hd_w = 0, hd_h = 0;
    if (mods_compose_hd(opt.view, image, *out_w, *out_h, scale_hint, &hd, &hd_w, &hd_h)) {
        *out_w = hd_w;
        *out_h = hd_h;
        return hd;
    }
    return image;
}
