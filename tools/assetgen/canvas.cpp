// Cairo canvas for the generator's images, and its two pixel fonts.
#include "assetgen/canvas.h"

#include "assetgen/assetgen.h"

#include <algorithm>
#include <cstring>

// Creating a context on a failed surface yields a context in an error state, so the one status
// check below covers both calls.
Canvas::Canvas(int width, int height) : width_(width), height_(height) {
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cr_ = cairo_create(surface_);
    if(cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
        assetgen_fail("cairo could not create a canvas");
}

Canvas::~Canvas() {
    // The context holds its own reference to the surface, so both must be released before the
    // pixel memory is freed.
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

std::vector<uint8_t> Canvas::rgba() const {
    // Pending drawing must reach the image memory before its bytes are read directly.
    cairo_surface_flush(surface_);
    const uint8_t* data = cairo_image_surface_get_data(surface_);
    int stride = cairo_image_surface_get_stride(surface_);
    std::vector<uint8_t> out(size_t(width_) * height_ * 4);
    for(int y = 0; y < height_; y++)
        for(int x = 0; x < width_; x++) {
            uint32_t p;
            // Rows are stride bytes apart, which may be more than width * 4. Copying a whole
            // native-endian word lets the shifts below work on either byte order.
            memcpy(&p, data + size_t(y) * stride + size_t(x) * 4, 4);
            // Cairo stores premultiplied 0xAARRGGBB words; undo the premultiplication.
            uint32_t a = p >> 24;
            uint8_t* o = &out[(size_t(y) * width_ + x) * 4];
            for(int c = 0; c < 3; c++) {
                uint32_t v = (p >> (16 - 8 * c)) & 255;
                // Adding a / 2 rounds to nearest: v = 64 at a = 128 gives (16320 + 64) / 128 =
                // 128. Zero alpha skips the division and gives black.
                o[c] = a ? uint8_t(std::min<uint32_t>(255, (v * 255 + a / 2) / a)) : 0;
            }
            o[3] = uint8_t(a);
        }
    return out;
}

void Canvas::save_png(const std::string& root, const std::string& name) const {
    std::vector<uint8_t> pixels = rgba();
    write_png(root, name, pixels, width_, height_);
}

// Takes rgb as 0xRRGGBB and ignores its top byte; opacity comes only from alpha, from 0 to 1.
void set_colour(cairo_t* cr, uint32_t rgb, double alpha) {
    cairo_set_source_rgba(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                          (rgb & 255) / 255.0, alpha);
}

// Returns five rows from the top, with bit 4 as the left pixel and bit 1 as the right: L is 4, 4,
// 4, 4, 7, a left stem over a full bottom row. The tables are static, so the pointer stays valid.
const uint8_t* pixel_glyph_3x5(char c) {
    static const uint8_t letters[26][5] = {
        {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7},
        {7, 4, 6, 4, 4}, {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2},
        {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7}, {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2},
        {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5}, {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2},
        {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5}, {5, 5, 2, 2, 2},
        {7, 1, 2, 4, 7},
    };
    static const uint8_t digits[10][5] = {
        {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {6, 1, 2, 4, 7}, {6, 1, 2, 1, 6}, {5, 5, 7, 1, 1},
        {7, 4, 6, 1, 6}, {3, 4, 7, 5, 7}, {7, 1, 2, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 6},
    };
    static const uint8_t question[5] = {6, 1, 2, 0, 2};
    if(c >= 'A' && c <= 'Z')
        return letters[c - 'A'];
    if(c >= '0' && c <= '9')
        return digits[c - '0'];
    if(c == '?')
        return question;
    // Lower case, spaces and other punctuation have no glyph, so callers must handle null.
    return nullptr;
}

// Seven rows from the top, with 16 as the left pixel and 1 as the right. Only the letters in the
// table exist; others give null, even if the 3x5 font has them.
const uint8_t* pixel_glyph_5x7(char c) {
    struct Glyph {
        char c;
        uint8_t rows[7];
    };
    static const Glyph glyphs[] = {
        {'T', {31, 4, 4, 4, 4, 4, 4}},       {'O', {14, 17, 17, 17, 17, 17, 14}},
        {'R', {30, 17, 17, 30, 20, 18, 17}}, {'V', {17, 17, 17, 17, 10, 10, 4}},
        {'A', {14, 17, 17, 31, 17, 17, 17}}, {'N', {17, 25, 21, 19, 17, 17, 17}},
        {'E', {31, 16, 16, 30, 16, 16, 31}},
    };
    for(const Glyph& g : glyphs)
        if(g.c == c)
            return g.rows;
    return nullptr;
}
