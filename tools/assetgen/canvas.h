// A cairo image surface with the conversions the generator needs: straight RGBA out, and
// the small pixel fonts used for the title and the flag labels.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

class Canvas {
  public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    cairo_t* cr() const { return cr_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Straight (not premultiplied) RGBA, rows from the top.
    std::vector<uint8_t> rgba() const;
    void save_png(const std::string& root, const std::string& name) const;

  private:
    int width_, height_;
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Sets the source colour from 0xRRGGBB and an alpha 0..1.
void set_colour(cairo_t* cr, uint32_t rgb, double alpha = 1.0);

// Rows of a glyph of the 3 x 5 pixel font (bit 2 = left column), or null when the
// character has none. Covers A-Z, 0-9 and '?'.
const uint8_t* pixel_glyph_3x5(char c);
// Rows of a glyph of the 5 x 7 title font (bit 4 = left column): the letters of the name.
const uint8_t* pixel_glyph_5x7(char c);
