// Font baking with stb_truetype (implementation lives in libstb) and text drawing from two
// fixed 16-bit scratch arrays.
#include "render/font.h"

#include "core/paths.h"
#include "core/file.h"
#include "core/list.h"
#include "core/log.h"
#include "render/glx.h"

#include <GL/gl.h>
#include <stb_truetype.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace {

// Text is drawn from glyph atlases baked once per face and pixel size. font_find looks in the
// shared list for the selected face and size and calls bake on a miss; font_length and font_render
// then walk the string over the same glyph records. font_render gathers triangles in the shared
// scratch arrays and flush draws them, so these routines are not reentrant. Baking, drawing and
// deleting need a current GL context. font_reset gives up textures and glyph records together,
// after which font_find bakes afresh.
constexpr const char* FONT_FILES[] = {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"};
// Applied in font_find before the lookup, so a request for 16 is cached and compared as 24.
constexpr float TERMINAL_SIZE_FACTOR = 1.5f;
constexpr int START_SIZE = 64; // first atlas edge, doubled until the glyphs fit
// Texture coordinates are stored as value × 8192 in 16 bits; the GL texture matrix undoes it.
constexpr float TEXCOORD_SCALE = 8192.0f;

// Each glyph is two triangles: six points, twelve numbers in each array.
constexpr int SCRATCH_SHORTS = 4096;
constexpr int SHORTS_PER_GLYPH = 12;
// Rounded down: 341 glyphs use 4092 numbers and the last four stay idle, so a glyph is never split
// between two batches.
constexpr int SCRATCH_GLYPHS = SCRATCH_SHORTS / SHORTS_PER_GLYPH; // 341

// Live for the process: the baked fonts until font_reset, the scratch arrays reused per call.
list font_list;
int font_type = FONT_FIXEDSYS;
int font_outline_pixels = 0;
std::array<int16_t, SCRATCH_SHORTS> font_vertices;
std::array<int16_t, SCRATCH_SHORTS> font_coords;

// The fraction is cut towards zero. Texture coordinates reach at most 1 × 8192, well inside the
// range.
int16_t to_short(float value) {
    // Text far off screen must not overflow the 16-bit coordinates.
    return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

// Lets lookups, counting and resetting work even before font_init has run.
void ensure_list() {
    if(!list_is_ready(&font_list))
        list_init(&font_list, sizeof(font_baked));
}

// Needs a current GL context and a face that indexes FONT_FILES. The result owns its glyph records
// and texture; font_find hands both to the list, and font_reset releases them.
font_baked bake(int face, float size) {
    const std::string file = paths_asset(FONT_FILES[face]);
    const char* path = file.c_str();
    size_t file_size = 0;
    uint8_t* data = file_load(path, &file_size);
    int offset = stbtt_GetFontOffsetForIndex(data, 0);
    stbtt_fontinfo info;
    if(offset < 0 || !stbtt_InitFont(&info, data, offset)) {
        log_error("'%s' is not a usable TrueType font", path);
        free(data);
        fatal_missing_file(path);
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // If the query leaves 0 behind, the limit still admits the first atlas size.
    max_size = std::max<GLint>(max_size, START_SIZE);

    font_baked f{};
    f.glyphs = static_cast<stbtt_bakedchar*>(calloc(FONT_GLYPHS, sizeof(stbtt_bakedchar)));
    if(!f.glyphs)
        fatal_out_of_memory("font_find", __LINE__);
    f.face = face;
    f.size = size;
    // stb_truetype aborts on a glyph wider than its bitmap, so bitmaps too narrow for the
    // widest glyph are passed over: they could never hold every glyph anyway.
    const float scale = stbtt_ScaleForPixelHeight(&info, size);
    int widest = 0;
    for(int c = FONT_FIRST_CHAR; c < FONT_FIRST_CHAR + FONT_GLYPHS; c++) {
        int x0, y0, x1, y1;
        stbtt_GetCodepointBitmapBox(&info, c, scale, scale, &x0, &y0, &x1, &y1);
        widest = std::max(widest, x1 - x0);
    }
    int width = START_SIZE, height = START_SIZE;
    uint8_t* bitmap = nullptr;
    for(;;) {
        // The baker keeps a one-pixel margin and needs the glyph to end before the right edge: at
        // width 64 a glyph of 62 pixels fits, one of 63 does not.
        if(widest + 1 >= width) {
            if(width >= max_size && height >= max_size) {
                bitmap = static_cast<uint8_t*>(calloc(size_t(width) * size_t(height), 1));
                if(!bitmap)
                    fatal_out_of_memory("font_find", __LINE__);
                break; // nothing can be placed: an empty atlas, no glyph draws
            }
            // The shorter edge grows first: 64×64, 64×128, 128×128. Since the loop ends once both
            // edges are at the limit, the edge chosen here can still grow.
            if(width >= height)
                height = std::min(height * 2, max_size);
            else
                width = std::min(width * 2, max_size);
            continue;
        }
        // Drops the bitmap of the previous, too small attempt; on the first pass it is null and
        // nothing happens.
        free(bitmap);
        bitmap = static_cast<uint8_t*>(malloc(size_t(width) * size_t(height)));
        if(!bitmap)
            fatal_out_of_memory("font_find", __LINE__);
        // A failed attempt leaves positions for the glyphs it did place. Clearing them keeps stale
        // rectangles out of the next result.
        std::fill_n(reinterpret_cast<char*>(f.glyphs), FONT_GLYPHS * sizeof(stbtt_bakedchar), 0);
        // Positive: every glyph placed; otherwise minus the number placed.
        int result = stbtt_BakeFontBitmap(data, offset, size, bitmap, width, height,
                                          FONT_FIRST_CHAR, FONT_GLYPHS, f.glyphs);
        if(result > 0 || (width >= max_size && height >= max_size))
            break;
        if(width >= height)
            height = std::min(height * 2, max_size);
        else
            width = std::min(width * 2, max_size);
    }
    // After a partial bake the unplaced glyphs stay zero: no ink and no advance.
    f.width = width;
    f.height = height;
    log_info("font texsize: %i:%ipx [size %f] type: %i", width, height, size, face);

    glGenTextures(1, &f.texture);
    glBindTexture(GL_TEXTURE_2D, f.texture);
    // Rows are one byte per pixel without padding, so they must not be read as aligned to four
    // bytes. GL's default of 4 is put back after the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, bitmap);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The default minifying filter expects mipmaps; without this the single-level texture would be
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    free(bitmap);
    free(data);
    return f;
}

// Draws the triangles collected so far: count glyphs from the scratch arrays.
void flush(const font_baked* f, int glyphs) {
    if(glyphs == 0)
        return;
    // Maps the stored integers back to texture space: 4096 becomes 0.5. The matrix is reset to
    // identity at the end, so other textured drawing is not shrunk.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / TEXCOORD_SCALE, 1.0f / TEXCOORD_SCALE, 1.0f);
    glMatrixMode(GL_MODELVIEW);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // These are addresses in client memory, which holds only while no buffer is bound to
    // GL_ARRAY_BUFFER.
    glVertexPointer(2, GL_SHORT, 0, font_vertices.data());
    glTexCoordPointer(2, GL_SHORT, 0, font_coords.data());
    if(font_outline_pixels > 0) {
        // The glyphs in dark at the eight neighbouring offsets, then in the text colour.
        float colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);
        // The outline fades with the text: at a text alpha of 0.5 it is drawn at 0.4.
        glColor4f(0.0f, 0.0f, 0.0f, 0.8f * colour[3]);
        const float d = static_cast<float>(font_outline_pixels);
        for(int dy = -1; dy <= 1; dy++)
            for(int dx = -1; dx <= 1; dx++) {
                if(dx == 0 && dy == 0)
                    continue;
                glPushMatrix();
                glTranslatef(dx * d, dy * d, 0.0f);
                glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
                glPopMatrix();
            }
        glColor4fv(colour);
    }
    glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

} // namespace

void font_init() {
    list_init(&font_list, sizeof(font_baked));
}

// An unknown face is stored as it is; font_find then returns null, so text measures 0 and nothing
// is drawn.
void font_select(int face) {
    font_type = face;
}

font_baked* font_find(float size) {
    if(font_type != FONT_FIXEDSYS && font_type != FONT_TERMINAL)
        return nullptr;
    if(font_type == FONT_TERMINAL)
        size *= TERMINAL_SIZE_FACTOR;
    ensure_list();
    for(int i = 0; i < list_count(&font_list); i++) {
        font_baked* f = list_get<font_baked>(&font_list, i);
        // Exact float comparison works because equal requests go through the same multiplication.
        // Each distinct size gets its own atlas, so a smoothly changing size would bake one per
        // step.
        if(f->size == size && f->face == font_type)
            return f;
    }
    // Checked only after the search: a cached font can be returned, and text measured, without a
    // context.
    if(!glx_context_current("font_find"))
        return nullptr;
    font_baked f = bake(font_type, size);
    return static_cast<font_baked*>(list_add(&font_list, &f));
}

float font_length(float size, const char* text) {
    const font_baked* f = font_find(size);
    if(!f)
        return 0.0f;
    float x = 0.0f, y = 0.75f * size;
    for(const char* p = text; *p; p++) {
        // The cast makes bytes 128 … 255 negative whatever the platform's char is, so they fail
        // the test below and glyph indices stay within 0 … 96.
        int c = static_cast<signed char>(*p);
        if(c > 30) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad(f->glyphs, f->width, f->height, c - FONT_FIRST_CHAR, &x, &y, &q, 1);
        }
    }
    // A small margin on top of the pen advance, 2 pixels at size 16, taken from the size asked for
    // and not from the enlarged one.
    return 0.125f * size + x;
}

void font_render(float x, float y, float size, const char* text) {
    const font_baked* f = font_find(size);
    if(!f)
        return;
    float pen_x = x, pen_y = 0.75f * size;
    int glyphs = 0;
    for(const char* p = text; *p; p++) {
        int c = static_cast<signed char>(*p);
        // Control codes, and bytes from 128 up, which are negative here, draw nothing and move the
        // pen by about half the size: 7.84 pixels at size 16.
        if(c <= 31) {
            pen_x += 0.49f * size;
            continue;
        }
        stbtt_aligned_quad q;
        // Advances pen_x as well as filling the quad. The quad is snapped to whole pixels, so the
        // later cut to 16 bits loses no fraction.
        stbtt_GetBakedQuad(f->glyphs, f->width, f->height, c - FONT_FIRST_CHAR, &pen_x, &pen_y, &q,
                           1);
        // A long text is drawn in pieces of what the scratch arrays hold.
        if(glyphs == SCRATCH_GLYPHS) {
            flush(f, glyphs);
            glyphs = 0;
        }
        int16_t x0 = to_short(q.x0), x1 = to_short(q.x1);
        // The baker counts y downwards, GL upwards. With y = 100 and size 16 the baseline is at
        // 88, and a glyph starting at q.y0 = 2 has its top at 98.
        int16_t top = to_short(y - q.y0), bottom = to_short(y - q.y1);
        int16_t s0 = to_short(q.s0 * TEXCOORD_SCALE), s1 = to_short(q.s1 * TEXCOORD_SCALE);
        int16_t t0 = to_short(q.t0 * TEXCOORD_SCALE), t1 = to_short(q.t1 * TEXCOORD_SCALE);
        const int16_t vertices[12] = {x0, bottom, x1, bottom, x1, top,
                                      x0, bottom, x1, top,    x0, top};
        // Same corner order as the vertices; t0 goes with the top because the atlas stores the
        // upper rows first.
        const int16_t coords[12] = {s0, t1, s1, t1, s1, t0, s0, t1, s1, t0, s0, t0};
        std::copy(std::begin(vertices), std::end(vertices),
                  font_vertices.begin() + glyphs * SHORTS_PER_GLYPH);
        std::copy(std::begin(coords), std::end(coords),
                  font_coords.begin() + glyphs * SHORTS_PER_GLYPH);
        glyphs++;
    }
    flush(f, glyphs);
}

void font_outline(int pixels) {
    font_outline_pixels = std::max(pixels, 0);
}

void font_centered(float x, float y, float size, const char* text) {
    if(!font_find(size))
        return;
    // Text 80 pixels long centred on 200 starts at 160.
    font_render(x - font_length(size, text) / 2.0f, y, size, text);
}

void font_reset() {
    ensure_list();
    // Without a context the textures could not be deleted, so the list is kept whole for a later
    // call. An empty list needs no context.
    if(list_count(&font_list) > 0 && !glx_context_current("font_reset"))
        return;
    for(int i = 0; i < list_count(&font_list); i++) {
        font_baked* f = list_get<font_baked>(&font_list, i);
        glDeleteTextures(1, &f->texture);
        free(f->glyphs);
    }
    list_clear(&font_list);
}

int font_count() {
    ensure_list();
    return list_count(&font_list);
}
