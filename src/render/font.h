// TrueType text: faces baked on demand per pixel size into alpha textures, drawn in 2D.
#pragma once

#include <cstdint>

#include <stb_truetype.h> // declarations only; libstb holds the implementation

constexpr int FONT_FIXEDSYS = 0; // "fonts/Fixedsys.ttf"
constexpr int FONT_TERMINAL = 1; // "fonts/Terminal.ttf", baked at 1.5 × the asked size

// Glyphs for the character codes 31 … 254; code c uses glyph c − 31.
constexpr int FONT_FIRST_CHAR = 31;
constexpr int FONT_GLYPHS = 224;

// One face baked at one size; lives in the font list until font_reset.
struct font_baked {
    stbtt_bakedchar* glyphs; // FONT_GLYPHS records, owned; unplaced glyphs are all zero
    int face;
    unsigned texture; // GL name of the GL_ALPHA atlas
    int width;        // atlas pixels
    int height;       // atlas pixels
    float size;       // pixel height baked at (after the face's factor)
};

// Allocates the scratch arrays and the empty font list; after glext_init, main thread.
void font_init();
// Sets the current face used by every other call.
void font_select(int face);
// The current face at that size, baked first when not cached; null for an unknown face.
// The pointer stays valid until the next bake or font_reset.
font_baked* font_find(float size);
// Width in pixels that font_render gives the text (bytes 31 … 127 advance the pen).
float font_length(float size, const char* text);
// Draws text in the current GL colour with the top of the line at y (2D pass, y up) and the
// first glyph at x; the baseline lies 0.75 · size below y. Texts of any length are drawn.
void font_render(float x, float y, float size, const char* text);
// While pixels > 0, font_render draws a dark outline that many pixels wide behind the glyphs,
// so that text reads over bright and dark ground alike; 0 switches it off.
void font_outline(int pixels);
// font_render centred on x.
void font_centered(float x, float y, float size, const char* text);
// Deletes every baked font; the next text bakes anew (after a window resize).
void font_reset();
// Number of baked fonts held, for diagnostics.
int font_count();
