// Texture loading and generation, resampling for GL limits, palette, flags and 2D rectangles.
#include "render/texture.h"

#include "render/flag_codes.h"

#include "core/paths.h"
#include "core/log.h"
#include "render/glx.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <lodepng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

// Created by texture_init and kept for the process.
texture texture_splash, texture_health, texture_block, texture_grenade, texture_ammo_semi,
    texture_ammo_smg, texture_ammo_shotgun, texture_zoom_semi, texture_zoom_smg,
    texture_zoom_shotgun, texture_white, texture_target, texture_indicator, texture_player,
    texture_medical, texture_intel, texture_command, texture_tracer, texture_ui_wait,
    texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input, texture_ui_box_empty,
    texture_ui_box_check, texture_ui_arrow, texture_ui_flags;
// texture_minimap keeps GL name 0 when texture_init is given no minimap buffer.
texture texture_color_selection, texture_minimap, texture_gradient;

namespace {

struct image_file {
    texture* tex;
    const char* path;
};

// Each row ties a global record to its path below the asset root; texture_init loads the rows from
// top to bottom.
const image_file IMAGE_FILES[] = {
    {&texture_splash, "png/splash.png"},
    {&texture_health, "png/health.png"},
    {&texture_block, "png/block.png"},
    {&texture_grenade, "png/grenade.png"},
    {&texture_ammo_semi, "png/semiammo.png"},
    {&texture_ammo_smg, "png/smgammo.png"},
    {&texture_ammo_shotgun, "png/shotgunammo.png"},
    {&texture_zoom_semi, "png/semi.png"},
    {&texture_zoom_smg, "png/smg.png"},
    {&texture_zoom_shotgun, "png/shotgun.png"},
    {&texture_white, "png/white.png"},
    {&texture_target, "png/target.png"},
    {&texture_indicator, "png/indicator.png"},
    {&texture_player, "png/player.png"},
    {&texture_medical, "png/medical.png"},
    {&texture_intel, "png/intel.png"},
    {&texture_command, "png/command.png"},
    {&texture_tracer, "png/tracer.png"},
    {&texture_ui_wait, "png/ui/wait.png"},
    {&texture_ui_join, "png/ui/join.png"},
    {&texture_ui_reload, "png/ui/reload.png"},
    {&texture_ui_bg, "png/ui/bg.png"},
    {&texture_ui_input, "png/ui/input.png"},
    {&texture_ui_box_empty, "png/ui/box_empty.png"},
    {&texture_ui_box_check, "png/ui/box_check.png"},
    {&texture_ui_arrow, "png/ui/arrow.png"},
    {&texture_ui_flags, "png/ui/flags.png"},
};
static_assert(std::size(IMAGE_FILES) == 27);

// Fourteen cells of 18 pixels take 252 of the 256 pixels in an atlas row, so the last 4 pixel
// columns hold no flag.
constexpr int FLAGS_PER_ROW = 14;
constexpr float FLAG_U = 0.0703125f;      // 18 / 256
constexpr float FLAG_V = 0.046875f;       // 12 / 256
// This is row 20 of the 12-pixel grid (20 · 12 = 240). FLAG_CODES can therefore hold 280 entries
// before index 280 would land on the same cell.
constexpr float FLAG_UNKNOWN_V = 0.9375f; // the cell at pixel (0, 240)

// Grey, red, orange, yellow, green, cyan, blue, magenta; shades are derived per row.
constexpr int PALETTE_BASE[8][3] = {
    {15, 15, 15}, {31, 0, 0},  {31, 15, 0}, {31, 31, 0},
    {0, 31, 0},   {0, 31, 31}, {0, 0, 31},  {31, 0, 31},
};

// Expands a 5-bit base component to 8 bits and brightens it by shade. A base of 31 gives 31, 95,
// 159, 223 and then 255 from shade 4 on; a base of 15 climbs in steps of 32 up to 239.
int palette_component(int c, int shade) {
    if(c > 0)
        return std::min(255, c + (2 * c + 2) * shade);
    // A zero component stays 0 up to shade 3, then gives 31, 95, 159 and 223. It starts rising
    // just where a base of 31 has saturated, so the upper shades fade towards white.
    return shade <= 3 ? 0 : 64 * shade - 225;
}

int query_gl_max_size() {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    return max_size;
}

// A null extension string counts as no support, which sends texture_resize_pow2_caps down its
// power-of-two path.
bool query_gl_npot() {
    const char* ext = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    return ext && strstr(ext, "ARB_texture_non_power_of_two");
}

// Smallest power of two not below n: 5 gives 8, 64 stays 64, and 0 or less gives 1. The stop at
// 2^30 keeps the shift from overflowing int, so a larger n gets 2^30.
int next_pow2(int n) {
    int p = 1;
    while(p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

// Nearest filters and repeat wrapping, the default of every uploaded texture.
void upload(texture* tex) {
    glBindTexture(GL_TEXTURE_2D, tex->name);
    // RGBA rows are a multiple of 4 bytes at any width, so this alignment adds no padding. It is
    // set here in case other code left a different value.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex->width, tex->height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 tex->pixels);
    // Only level 0 is supplied. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete, so a filter without them has to be set.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Must come after texture_create_buffer, because each upload puts wrapping back to GL_REPEAT. With
// clamping, coordinates beyond 0 … 1 show the edge texel again instead of the opposite side of the
// image.
void set_clamp(texture* tex) {
    glBindTexture(GL_TEXTURE_2D, tex->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The buffer comes from the malloc family because the texture that takes it releases it with free.
// It starts as transparent black, which the palette relies on for its gaps. func and line name the
// caller in the error report.
uint8_t* alloc_pixels(int width, int height, const char* func, int line) {
    uint8_t* p = static_cast<uint8_t*>(calloc(size_t(width) * size_t(height), 4));
    if(!p)
        fatal_out_of_memory(func, line);
    return p;
}

} // namespace

// The file is decoded into locals first and tex is changed only on success, so a failed reload
// keeps the earlier pixels and GL name.
int texture_create(texture* tex, const char* filename) {
    if(!glx_context_current("texture_create"))
        return 0;
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = lodepng_decode32_file(&pixels, &width, &height, filename);
    if(error) {
        free(pixels);
        log_warn("Could not load texture (%u): %s", error, lodepng_error_text(error));
        return 0;
    }
    free(tex->pixels);
    tex->width = static_cast<int>(width);
    tex->height = static_cast<int>(height);
    tex->pixels = pixels;
    // Resizing comes before the upload because it may replace the pixels, width and height that
    // upload reads. A floor of 0 leaves the GL maximum as the limit.
    texture_resize_pow2(tex, 0);
    if(tex->name == 0)
        glGenTextures(1, &tex->name);
    upload(tex);
    return 0;
}

// Without a current context nothing is stored and the buffer still belongs to the caller.
void texture_create_buffer(texture* tex, int width, int height, uint8_t* pixels) {
    if(!glx_context_current("texture_create_buffer"))
        return;
    // A second call reuses the name, so the fog gradient can be refreshed in place.
    if(tex->name == 0)
        glGenTextures(1, &tex->name);
    // A refresh passes the buffer the record already holds; freeing it then would destroy the data
    // about to be uploaded.
    if(tex->pixels && tex->pixels != pixels)
        free(tex->pixels);
    tex->width = width;
    tex->height = height;
    tex->pixels = pixels;
    // With the longer side as floor, the limit cannot fall below the buffer's own size, so the
    // buffer is not shrunk. It may still grow to powers of two; the buffer passed in is then
    // freed, and later writes must go through tex->pixels.
    texture_resize_pow2(tex, std::max(width, height));
    upload(tex);
}

void texture_resize_pow2(texture* tex, int limit_floor) {
    texture_resize_pow2_caps(tex, limit_floor, query_gl_max_size(), query_gl_npot());
}

// Without non-power-of-two support a 300 × 200 image under a limit of 2048 becomes 512 × 256. The
// image is stretched rather than padded, so texture coordinates 0 … 1 still span all of it.
void texture_resize_pow2_caps(texture* tex, int limit_floor, int gl_max_size, bool npot) {
    const int limit = std::max(gl_max_size, limit_floor);
    const int width = tex->width, height = tex->height;
    int new_width, new_height;
    if(npot) {
        if(width <= limit && height <= limit)
            return;
        // Each side is cut on its own, so the proportions can change: 4096 × 1024 under a limit of
        // 2048 becomes 2048 × 1024.
        new_width = std::min(width, limit);
        new_height = std::min(height, limit);
    } else {
        new_width = std::min(next_pow2(width), limit);
        new_height = std::min(next_pow2(height), limit);
    }
    if(new_width == width && new_height == height)
        return;
    // There is nothing to sample from here. An empty size would also make the unsigned value of
    // last below wrap around.
    if(!tex->pixels || width <= 0 || height <= 0)
        return;
    log_info("texture original: %i:%i now: %i:%i limit: %i", width, height, new_width, new_height,
             limit);

    uint8_t* out = static_cast<uint8_t*>(malloc(size_t(new_width) * size_t(new_height) * 4));
    if(!out)
        fatal_out_of_memory("texture_resize_pow2", __LINE__);
    const uint8_t* src = tex->pixels;
    // Source pixels per target pixel: going from 300 to 512 columns gives about 0.586, so
    // neighbouring targets often blend the same two source columns.
    const double sx = double(width) / new_width;
    const double sy = double(height) / new_height;
    const size_t last = size_t(width) * size_t(height) - 1;
    for(int j = 0; j < new_height; j++) {
        const double fy = j * sy;
        const int y0 = static_cast<int>(fy);
        const double ay = fy - y0;
        // Below the last row the row itself stands in.
        const size_t below = y0 + 1 < height ? size_t(width) : 0;
        for(int i = 0; i < new_width; i++) {
            const double fx = i * sx;
            const int x0 = static_cast<int>(fx);
            const double ax = fx - x0;
            // k + 1 continues on the next row at the last column; every index stays inside.
            const size_t k = size_t(x0) + size_t(y0) * size_t(width);
            const size_t n[4] = {k, std::min(k + 1, last), std::min(k + below, last),
                                 std::min(k + below + 1, last)};
            // Bilinear weights for the pixel, its right neighbour, the one below and the one
            // diagonally below. They add up to 1, so the blend stays in byte range. Fractions ax =
            // 0.25 and ay = 0.5 give 0.375, 0.125, 0.375 and 0.125.
            const double w[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
            uint8_t* d = out + (size_t(i) + size_t(j) * size_t(new_width)) * 4;
            for(int c = 0; c < 4; c++) {
                double value = w[0] * src[n[0] * 4 + c] + w[1] * src[n[1] * 4 + c] +
                               w[2] * src[n[2] * 4 + c] + w[3] * src[n[3] * 4 + c];
                d[c] = static_cast<uint8_t>(value);
            }
        }
    }
    // The old buffer can go only now, since src pointed into it throughout the loops.
    free(tex->pixels);
    tex->pixels = out;
    tex->width = new_width;
    tex->height = new_height;
}

// Has to be called after the texture is uploaded, since upload sets both filters back to nearest.
void texture_filter(texture* tex, int mode) {
    GLint filter;
    if(mode == TEXTURE_FILTER_NEAREST)
        filter = GL_NEAREST;
    else if(mode == TEXTURE_FILTER_LINEAR)
        filter = GL_LINEAR;
    else
        return;
    glBindTexture(GL_TEXTURE_2D, tex->name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_flag_offset(const char* code, float* u, float* v) {
    std::string_view key = code ? code : "";
    // The binary search needs FLAG_CODES in ascending order. It yields the first entry not below
    // the key, so the equality test that follows is what tells a hit from a near miss.
    auto it = std::lower_bound(FLAG_CODES.begin(), FLAG_CODES.end(), key);
    if(it == FLAG_CODES.end() || *it != key) {
        *u = 0.0f;
        *v = FLAG_UNKNOWN_V;
        return;
    }
    // The index runs along the rows: 30 is column 2 of row 2, giving u = 0.140625 and v = 0.09375.
    // The row relies on integer division.
    int i = static_cast<int>(it - FLAG_CODES.begin());
    *u = (i % FLAGS_PER_ROW) * FLAG_U;
    *v = (i / FLAGS_PER_ROW) * FLAG_V;
}

uint32_t texture_block_color(int x, int y) {
    // Outside the palette there is no colour; clamp rather than read past the table.
    x = std::clamp(x, 0, 7);
    y = std::clamp(y, 0, 7);
    // The hue picks the table row and the shade brightens its three components. Shade 4 of hue 1
    // (red) gives 255, 31, 31, packed as 0x001F1FFF with red in the low byte.
    const int* base = PALETTE_BASE[y];
    uint32_t r = palette_component(base[0], x);
    uint32_t g = palette_component(base[1], x);
    uint32_t b = palette_component(base[2], x);
    return r | (g << 8) | (b << 16);
}

void texture_gradient_fog(uint8_t* pixels) {
    const int n = TEXTURE_GRADIENT_SIZE, centre = n / 2;
    // fog_color is taken as 0 … 1 per channel, with fractions cut off: 0.5 becomes 127. The colour
    // is the same in every texel and only alpha varies.
    const uint8_t r = static_cast<uint8_t>(fog_color[0] * 255.0f);
    const uint8_t g = static_cast<uint8_t>(fog_color[1] * 255.0f);
    const uint8_t b = static_cast<uint8_t>(fog_color[2] * 255.0f);
    for(int row = 0; row < n; row++) {
        for(int column = 0; column < n; column++) {
            float dx = float(column - centre), dy = float(row - centre);
            float d = sqrtf(dx * dx + dy * dy);
            uint8_t* p = pixels + (size_t(row) * n + column) * 4;
            p[0] = r;
            p[1] = g;
            p[2] = b;
            // The factor is 255 / 256: a distance of 128 gives 127 and 256 gives 255. Corners lie
            // about 362 away and would reach 360, so the cap keeps the byte from wrapping.
            p[3] = static_cast<uint8_t>(std::min(255, static_cast<int>(0.99609375f * d)));
        }
    }
}

// Needs a current GL context. The gradient takes fog_color as it stands at this call, so a later
// change of fog shows only after the gradient is filled and uploaded again.
void texture_init(uint8_t* minimap_pixels, int map_x, int map_z) {
    for(const image_file& f : IMAGE_FILES)
        texture_create(f.tex, paths_asset(f.path).c_str());
    texture_filter(&texture_ui_flags, TEXTURE_FILTER_LINEAR);

    // Palette: 6 × 6 swatches on an 8-pixel grid, shade across, hue down, gaps transparent.
    uint8_t* palette = alloc_pixels(64, 64, "texture_init", __LINE__);
    for(int hue = 0; hue < 8; hue++) {
        for(int shade = 0; shade < 8; shade++) {
            uint32_t colour = texture_block_color(shade, hue);
            // Swatch rows and columns cover 6 of every 8 pixels; shade 7 of hue 0 fills columns 56
            // to 61 of rows 0 to 5. The other two keep the zeros from alloc_pixels, alpha
            // included.
            for(int row = 8 * hue; row < 8 * hue + 6; row++) {
                for(int column = 8 * shade; column < 8 * shade + 6; column++) {
                    uint8_t* p = palette + (row * 64 + column) * 4;
                    p[0] = colour & 0xFF;
                    p[1] = (colour >> 8) & 0xFF;
                    p[2] = (colour >> 16) & 0xFF;
                    p[3] = 255;
                }
            }
        }
    }
    texture_create_buffer(&texture_color_selection, 64, 64, palette);
    set_clamp(&texture_color_selection);

    if(minimap_pixels)
        texture_create_buffer(&texture_minimap, map_x, map_z, minimap_pixels);

    uint8_t* gradient =
        alloc_pixels(TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE, "texture_init", __LINE__);
    texture_gradient_fog(gradient);
    texture_create_buffer(&texture_gradient, TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE,
                          gradient);
    set_clamp(&texture_gradient);
}

// ---- 2D rectangles: six vertices from a small local array, one draw call each.

namespace {

// The arrays live in client memory and glDrawArrays reads them before it returns, so callers can
// pass locals. No buffer object may be bound to GL_ARRAY_BUFFER, or GL would take the pointers as
// offsets into it.
void draw_triangles(const float (&vertices)[12], const float (&coords)[12]) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// The corners run top left, bottom left, bottom right, then top left, bottom right, top right.
// Both vertex arrays below use this order and must change together with it. v grows downwards
// while y grows upwards.
void sector_coords(float u, float v, float us, float vs, float (&coords)[12]) {
    const float c[12] = {u, v, u, v + vs, u + us, v + vs, u, v, u + us, v + vs, u + us, v};
    memcpy(coords, c, sizeof(c));
}

void draw_rect(float x, float y, float w, float h, float u, float v, float us, float vs) {
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    float coords[12];
    sector_coords(u, v, us, vs, coords);
    draw_triangles(vertices, coords);
}

void draw_rotated(float x, float y, float w, float h, float angle) {
    const float c = cosf(angle), s = sinf(angle);
    // Turns an offset from the centre and then adds the centre. For a 4 × 2 rectangle at a quarter
    // turn, the top left offset (-2, 1) becomes (-1, -2).
    auto corner = [&](float a, float b, float* out) {
        out[0] = x + a * c - b * s;
        out[1] = y + a * s + b * c;
    };
    float tl[2], bl[2], br[2], tr[2];
    corner(-w / 2, h / 2, tl);
    corner(-w / 2, -h / 2, bl);
    corner(w / 2, -h / 2, br);
    corner(w / 2, h / 2, tr);
    const float vertices[12] = {tl[0], tl[1], bl[0], bl[1], br[0], br[1],
                                tl[0], tl[1], br[0], br[1], tr[0], tr[1]};
    float coords[12];
    sector_coords(0, 0, 1, 1, coords);
    draw_triangles(vertices, coords);
}

void begin_textured(const texture* tex) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, tex->name);
}

// Switches blending and texturing off whatever they were before begin_textured, so a caller that
// needs blending afterwards must enable it again.
void end_textured() {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

} // namespace

void texture_draw(const texture* tex, float x, float y, float w, float h) {
    texture_draw_sector(tex, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

void texture_draw_sector(const texture* tex, float x, float y, float w, float h, float u, float v,
                         float us, float vs) {
    begin_textured(tex);
    draw_rect(x, y, w, h, u, v, us, vs);
    end_textured();
}

void texture_draw_rotated(const texture* tex, float x, float y, float w, float h, float angle) {
    begin_textured(tex);
    draw_rotated(x, y, w, h, angle);
    end_textured();
}

// With texturing disabled this fills the rectangle in the current GL colour. With a texture bound
// and enabled by the caller, it shows that whole texture.
void texture_draw_empty(float x, float y, float w, float h) {
    draw_rect(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f);
}

void texture_draw_empty_rotated(float x, float y, float w, float h, float angle) {
    draw_rotated(x, y, w, h, angle);
}
