// Every GL texture of the program: PNG images, generated palette, minimap and fog gradient,
// the flag atlas lookup, and textured rectangles for the 2D pass.
#pragma once

#include <cstdint>

struct texture {
    int width;       // pixels
    int height;      // pixels
    unsigned name;   // GL texture name, 0 until created
    uint8_t* pixels; // width · height RGBA pixels, rows from the top; malloc'd, owned
};

constexpr int TEXTURE_FILTER_NEAREST = 0;
constexpr int TEXTURE_FILTER_LINEAR = 1;

// Loaded from png/ and png/ui/ by texture_init, in this order.
extern texture texture_splash, texture_health, texture_block, texture_grenade, texture_ammo_semi,
    texture_ammo_smg, texture_ammo_shotgun, texture_zoom_semi, texture_zoom_smg,
    texture_zoom_shotgun, texture_white, texture_target, texture_indicator, texture_player,
    texture_medical, texture_intel, texture_command, texture_tracer, texture_ui_wait,
    texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input, texture_ui_box_empty,
    texture_ui_box_check, texture_ui_arrow, texture_ui_flags;
// Generated: the 64 × 64 colour palette, the map-sized minimap, the 512 × 512 fog gradient.
extern texture texture_color_selection, texture_minimap, texture_gradient;

constexpr int TEXTURE_GRADIENT_SIZE = 512;

// Loads the 27 images (a missing one only warns) and builds the generated textures. The
// minimap texture takes ownership of minimap_pixels (map_x × map_z RGBA texels, malloc'd),
// which the chunk code keeps writing into. Main thread.
void texture_init(uint8_t* minimap_pixels, int map_x, int map_z);

// Decodes a PNG into tex and uploads it; on failure logs a warning and leaves name 0.
// Returns 0 in every case.
int texture_create(texture* tex, const char* filename);
// Makes tex from a malloc'd RGBA buffer, taking ownership; called again with the same record
// it re-uploads under the same GL name (a different buffer replaces and frees the old one).
void texture_create_buffer(texture* tex, int width, int height, uint8_t* pixels);
// Resamples the pixel buffer to a size GL accepts (limit = max(GL maximum, limit_floor)).
void texture_resize_pow2(texture* tex, int limit_floor);
// The same rule with the GL facts given: maximum texture size and non-power-of-two support.
void texture_resize_pow2_caps(texture* tex, int limit_floor, int gl_max_size, bool npot);
// mode TEXTURE_FILTER_NEAREST or TEXTURE_FILTER_LINEAR; anything else changes nothing.
void texture_filter(texture* tex, int mode);

// 2D pass coordinates (pixels, origin bottom-left, y up). (x, y) is the top-left corner and
// the rectangle extends right and down; drawing is modulated by the current GL colour.
void texture_draw(const texture* tex, float x, float y, float w, float h);
// Shows the texture area (u, v) … (u + us, v + vs), v = 0 at the image's top row.
void texture_draw_sector(const texture* tex, float x, float y, float w, float h, float u, float v,
                         float us, float vs);
// A w × h rectangle centred on (x, y), turned counter-clockwise by angle radians.
void texture_draw_rotated(const texture* tex, float x, float y, float w, float h, float angle);
// The same shapes with texture coordinates 0 … 1, binding nothing and leaving blending alone.
void texture_draw_empty(float x, float y, float w, float h);
void texture_draw_empty_rotated(float x, float y, float w, float h, float angle);

// Atlas position (texture coordinates) of a country code's flag in texture_ui_flags; an
// unknown or null code gives the cell at (0, 0.9375).
void texture_flag_offset(const char* code, float* u, float* v);
// Palette colour of shade x (0 … 7, dark to light) and hue y (0 … 7) as 0x00BBGGRR.
uint32_t texture_block_color(int x, int y);
// Fills a 512 × 512 RGBA buffer with the fog gradient in the current fog_color: alpha grows
// with the distance from the centre, 0 there and 255 from 256 pixels out.
void texture_gradient_fog(uint8_t* pixels);
