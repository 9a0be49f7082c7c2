// The HUD and menu images: splash, item icons, scopes, crosshair, damage indicator, map
// markers and the menu widgets. Icons the HUD tints are drawn white with a dark outline,
// so the tint colours the shape and the outline keeps it readable on any background.
#include "assetgen/assetgen.h"
#include "assetgen/canvas.h"

#include <cmath>
#include <cstdint>

namespace {

// Draws a set of small pictures with cairo and saves each one as its own PNG under the given root.
// A picture function creates a canvas, paints from back to front and saves it at the end, so
// pictures share no drawing state and their order does not matter. Shared helpers supply the
// outlined white shape, the rounded rectangle, the bevelled cube and a hash that stands in for
// random numbers. The helpers work on the current path and source of the context, and most shapes
// are built as a path first and then handed to one of them.
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t OUTLINE = 0x101418;

// Deterministic small hash for texture noise (no global random state).
uint32_t hash2(uint32_t x, uint32_t y, uint32_t seed) {
    // Unsigned arithmetic wraps, so the same inputs give the same value on each run. The seed
    // keeps separate uses apart, such as hill heights and block colours.
    uint32_t h = x * 374761393u + y * 668265263u + seed * 2246822519u;
    // The shifts fold high bits into the low ones, which matters because callers mostly take small
    // remainders such as % 2 or % 7.
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

// Strokes the current path with a dark outline, then fills it white on top.
void outline_fill(cairo_t* cr, double outline, uint32_t fill = WHITE) {
    // A stroke is centred on the path, and the fill then hides its inner half, so the visible
    // outline is half the given width: 2.5 pixels for 5. The order cannot be swapped without
    // thinning the shape. The path is used up afterwards, while the fill colour, line width and
    // round joins stay set on the context.
    set_colour(cr, OUTLINE, 0.85);
    cairo_set_line_width(cr, outline);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke_preserve(cr);
    set_colour(cr, fill);
    cairo_fill(cr);
}

// Only adds a path; the caller fills or strokes it. The new sub-path prevents a line from an
// earlier point to the first arc, and cairo links the four corner arcs with the straight sides. r
// should be at most half the shorter side, or the arcs overlap.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_close_path(cr);
}

// One shaded cube face-on: light top-left bevel, dark bottom-right.
void bevel_block(cairo_t* cr, double x, double y, double s, uint32_t colour) {
    set_colour(cr, colour);
    cairo_rectangle(cr, x, y, s, s);
    cairo_fill(cr);
    // The bevel is 18% of the side but at least one pixel: 2.88 for the 16-pixel hill blocks and
    // 5.76 for the 32-pixel wall blocks.
    double b = std::max(1.0, s * 0.18);
    // Translucent white over the top and left strips lightens whatever colour lies beneath, so one
    // routine shades blocks of all colours.
    cairo_set_source_rgba(cr, 1, 1, 1, 0.28);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + s, y);
    cairo_line_to(cr, x + s - b, y + b);
    cairo_line_to(cr, x + b, y + b);
    cairo_line_to(cr, x + b, y + s - b);
    cairo_line_to(cr, x, y + s);
    cairo_close_path(cr);
    cairo_fill(cr);
    // The dark strips mirror the light ones. The two shapes share their slanted edges at the top
    // right and bottom left corners, so they meet without overlapping.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_move_to(cr, x + s, y + s);
    cairo_line_to(cr, x, y + s);
    cairo_line_to(cr, x + b, y + s - b);
    cairo_line_to(cr, x + s - b, y + s - b);
    cairo_line_to(cr, x + s - b, y + b);
    cairo_line_to(cr, x + s, y);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void splash(const std::string& root) {
    Canvas c(640, 480);
    cairo_t* cr = c.cr();
    cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 480);
    // The stops are fractions of the 480 rows: 0.55 lies at y = 264 and 0.8 at y = 384, which puts
    // the warm band behind the hills.
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.10, 0.16, 0.34);
    cairo_pattern_add_color_stop_rgb(sky, 0.55, 0.42, 0.56, 0.78);
    cairo_pattern_add_color_stop_rgb(sky, 0.8, 0.95, 0.72, 0.45);
    cairo_set_source(cr, sky);
    cairo_paint(cr);
    cairo_pattern_destroy(sky);
    // Sun low over the hills.
    cairo_set_source_rgba(cr, 1.0, 0.9, 0.6, 0.9);
    cairo_arc(cr, 470, 330, 44, 0, 2 * M_PI);
    cairo_fill(cr);
    // Two ranges of blocky hills, the far one hazier, over water.
    const int s = 16;
    for(int range = 0; range < 2; range++) {
        for(int col = 0; col < 640 / s; col++) {
            // The offset for the second range shifts its sine waves, so the two skylines differ.
            double t = col * 0.21 + range * 2.7;
            int height = int(6 + 3.2 * std::sin(t) + 2.2 * std::sin(t * 2.3 + 1.0) +
                             (hash2(col, range, 7) % 2));
            // Heights fall between 0 and 12 blocks. A far column of 6 blocks starts at 420 - 96 =
            // 324, while a near one starts 56 pixels lower, at 380. A near column of 2 or fewer
            // starts at 444 or below and draws nothing.
            int top = 420 - height * s + (range ? 56 : 0);
            // The last block of a column may reach below 440, for example from 436 to 452. The
            // water is painted later and covers the excess.
            for(int y = top, row = 0; y < 440; y += s, row++) {
                uint32_t colour;
                if(row == 0)
                    colour = range ? 0x5E8A4A : 0x4C9A3C;
                else
                    colour = (hash2(col, row, 3 + range) % 3 == 0) ? 0x7A5A3A : 0x8A6642;
                bevel_block(cr, col * s, y, s, colour);
                // Only the far range gets this bluish veil, laid over each block after its bevel
                // so that the shading fades too.
                if(range == 0) {
                    cairo_set_source_rgba(cr, 0.55, 0.65, 0.85, 0.45);
                    cairo_rectangle(cr, col * s, y, s, s);
                    cairo_fill(cr);
                }
            }
        }
    }
    cairo_set_source_rgb(cr, 0.16, 0.34, 0.55);
    cairo_rectangle(cr, 0, 440, 640, 40);
    cairo_fill(cr);
    for(int i = 0; i < 40; i++) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
        // The remainders keep each glint inside the water: x is at most 619 and the glint 18 wide,
        // and y runs from 446 to 475 with a height of 2.
        cairo_rectangle(cr, hash2(i, 1, 9) % 620, 446 + hash2(i, 2, 9) % 30, 18, 2);
        cairo_fill(cr);
    }
    // The name in blocks, with a drop shadow.
    const char* name = "TORVANE";
    const double px = 13;
    // Seven letters of five columns plus a gap, less the final gap, make 41 columns or 533 pixels,
    // so x0 is 53.5. The 7 is the length of the name and has to change with it.
    double width = (7 * 6 - 1) * px;
    double x0 = (640 - width) / 2, y0 = 70;
    // The first pass lays down the shadows of all letters and the second the blocks, so no shadow
    // can fall on a finished block.
    for(int pass = 0; pass < 2; pass++)
        for(int i = 0; name[i]; i++) {
            // The rows are read without a null test, so each letter of the name needs a glyph in
            // the 5 x 7 font.
            const uint8_t* rows = pixel_glyph_5x7(name[i]);
            for(int r = 0; r < 7; r++)
                for(int b = 0; b < 5; b++) {
                    if(!(rows[r] & (16 >> b)))
                        continue;
                    double x = x0 + (i * 6 + b) * px, y = y0 + r * px;
                    if(pass == 0) {
                        cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
                        cairo_rectangle(cr, x + 6, y + 6, px, px);
                        cairo_fill(cr);
                    } else {
                        // The top three rows get the lighter gold and the lower four the darker
                        // one.
                        bevel_block(cr, x, y, px, r < 3 ? 0xF2C23A : 0xE0922A);
                    }
                }
        }
    c.save_png(root, "png/splash.png");
}

void icon_health(const std::string& root) {
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    // A heart.
    cairo_move_to(cr, 32, 56);
    // The four curves run from the bottom tip round the left lobe to the notch at (32, 20) and
    // back down the right. Control points mirror about x = 32, such as 6 and 58 or 12 and 52, so
    // change them in pairs.
    cairo_curve_to(cr, 6, 38, 4, 22, 12, 14);
    cairo_curve_to(cr, 20, 6, 30, 10, 32, 20);
    cairo_curve_to(cr, 34, 10, 44, 6, 52, 14);
    cairo_curve_to(cr, 60, 22, 58, 38, 32, 56);
    cairo_close_path(cr);
    outline_fill(cr, 5);
    c.save_png(root, "png/health.png");
}

void icon_block(const std::string& root) {
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    // An isometric cube: three faces in three greys so a tint keeps the shading.
    const double cx = 32, top = 6, bottom = 58, half = 24, mid = 19;
    // The silhouette is a hexagon with its side corners at y = 19 and 45. It is outlined and
    // filled white first, and the part left uncovered later becomes the top face.
    cairo_move_to(cr, cx, top);
    cairo_line_to(cr, cx + half, top + mid - 6);
    cairo_line_to(cr, cx + half, bottom - mid + 6);
    cairo_line_to(cr, cx, bottom);
    cairo_line_to(cr, cx - half, bottom - mid + 6);
    cairo_line_to(cr, cx - half, top + mid - 6);
    cairo_close_path(cr);
    outline_fill(cr, 5);
    // The three faces meet at (32, 6 + 2 * 13) = (32, 32). The two side faces stay within the
    // silhouette, so the outer outline remains visible.
    cairo_move_to(cr, cx, top + 2 * (mid - 6));
    cairo_line_to(cr, cx + half, top + mid - 6);
    cairo_line_to(cr, cx + half, bottom - mid + 6);
    cairo_line_to(cr, cx, bottom);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.62, 0.62, 0.62);
    cairo_fill(cr);
    cairo_move_to(cr, cx, top + 2 * (mid - 6));
    cairo_line_to(cr, cx - half, top + mid - 6);
    cairo_line_to(cr, cx - half, bottom - mid + 6);
    cairo_line_to(cr, cx, bottom);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    cairo_fill(cr);
    c.save_png(root, "png/block.png");
}

void icon_grenade(const std::string& root) {
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    // Scaling turns the circle into an ellipse with radii 17 and 20.4. Restoring before the
    // outline is drawn matters: the path keeps its shape, but the pen is round again and the
    // outline equally thick on all sides.
    cairo_save(cr);
    cairo_translate(cr, 30, 38);
    cairo_scale(cr, 1.0, 1.2);
    cairo_arc(cr, 0, 0, 17, 0, 2 * M_PI);
    cairo_restore(cr);
    outline_fill(cr, 5);
    rounded_rect(cr, 22, 8, 16, 10, 2);
    outline_fill(cr, 4);
    // Lever and pin ring.
    cairo_move_to(cr, 38, 10);
    cairo_line_to(cr, 50, 16);
    cairo_line_to(cr, 48, 30);
    cairo_set_line_width(cr, 4);
    set_colour(cr, WHITE);
    cairo_stroke(cr);
    cairo_arc(cr, 16, 12, 5, 0, 2 * M_PI);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    // Grooves.
    set_colour(cr, OUTLINE, 0.45);
    cairo_set_line_width(cr, 2);
    // Horizontal grooves at y = 28, 38 and 48, crossed by one upright line; all are collected in
    // one path and stroked together, so the translucent crossings do not darken twice.
    for(int i = -1; i <= 1; i++) {
        cairo_move_to(cr, 14, 38 + i * 10);
        cairo_line_to(cr, 46, 38 + i * 10);
    }
    cairo_move_to(cr, 30, 20);
    cairo_line_to(cr, 30, 58);
    cairo_stroke(cr);
    c.save_png(root, "png/grenade.png");
}

// Cartridges: count rounds of the given width and length, bullet tip or shell rim.
void icon_ammo(const std::string& root, const char* name, int count, double w, double len,
               bool shell) {
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    // Centres the row of rounds: three of width 9 with two gaps of 3 take 33 pixels and start at x
    // = 15.5. The gap equals two visible outline halves of 1.5, so neighbouring outlines just
    // touch.
    double gap = 3, total = count * w + (count - 1) * gap, x = (64 - total) / 2;
    double bottom = 60, top = bottom - len;
    for(int i = 0; i < count; i++, x += w + gap) {
        if(shell) {
            // The case ends at bottom - 8 and the rim starts at bottom - 9, so they overlap by one
            // pixel and show no slit. The rim is drawn second, in grey, and sticks out one pixel
            // on each side.
            rounded_rect(cr, x, top, w, len - 8, 2);
            outline_fill(cr, 3);
            rounded_rect(cr, x - 1, bottom - 9, w + 2, 9, 1);
            outline_fill(cr, 3, 0xC8C8C8);
        } else {
            cairo_move_to(cr, x, bottom);
            cairo_line_to(cr, x, top + w * 1.4);
            // Two mirrored curves rise from the shoulder, 1.4 widths below the top, to the tip in
            // the middle. For a width of 9 and a top of 10 the shoulder lies at y = 22.6, where
            // the thin dark band is drawn afterwards.
            cairo_curve_to(cr, x, top + w * 0.4, x + w * 0.35, top, x + w * 0.5, top);
            cairo_curve_to(cr, x + w * 0.65, top, x + w, top + w * 0.4, x + w, top + w * 1.4);
            cairo_line_to(cr, x + w, bottom);
            cairo_close_path(cr);
            outline_fill(cr, 3);
            set_colour(cr, OUTLINE, 0.5);
            cairo_rectangle(cr, x, top + w * 1.4, w, 1.5);
            cairo_fill(cr);
        }
    }
    c.save_png(root, name);
}

// Scope overlays, 4:3: black frame, a clear round view with a soft edge, and a reticle.
enum class Reticle { Rifle, Dot, Ring };

void scope(const std::string& root, const char* name, Reticle kind) {
    const int w = 800, h = 600;
    const double cx = w / 2.0, cy = h / 2.0, r = 270;
    Canvas c(w, h);
    cairo_t* cr = c.cr();
    cairo_set_source_rgb(cr, 0.02, 0.02, 0.02);
    cairo_rectangle(cr, 0, 0, w, h);
    // Running the circle against the direction of the rectangle makes the winding counts cancel,
    // so the fill leaves a round hole. An ordinary cairo_arc here would paint the whole frame
    // black. The line that joins the rectangle to the circle is traced back on closing and
    // encloses no area.
    cairo_arc_negative(cr, cx, cy, r, 2 * M_PI, 0);
    cairo_fill(cr);
    // Darkening towards the rim of the lens.
    cairo_pattern_t* rim = cairo_pattern_create_radial(cx, cy, r * 0.8, cx, cy, r);
    // The gradient runs from radius 216, where it is clear, to 270, so the middle of the view
    // stays untouched and the edge blends into the frame.
    cairo_pattern_add_color_stop_rgba(rim, 0, 0, 0, 0, 0);
    cairo_pattern_add_color_stop_rgba(rim, 1, 0, 0, 0, 0.85);
    cairo_set_source(cr, rim);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(rim);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.95);
    switch(kind) {
        case Reticle::Rifle:
            // Thick posts from the rim, thin cross in the middle, range marks below.
            cairo_set_line_width(cr, 7);
            // Left and right posts here and the lower one below; there is none at the top, where
            // only the thin line reaches the rim.
            for(int s : {-1, 1}) {
                cairo_move_to(cr, cx + s * r, cy);
                cairo_line_to(cr, cx + s * 70, cy);
            }
            cairo_move_to(cr, cx, cy + r);
            cairo_line_to(cr, cx, cy + 70);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 1.5);
            cairo_move_to(cr, cx - 70, cy);
            cairo_line_to(cr, cx + 70, cy);
            cairo_move_to(cr, cx, cy - r);
            cairo_line_to(cr, cx, cy + 70);
            cairo_stroke(cr);
            // Marks at 18, 36 and 54 pixels below the centre, all on the thin part of the line,
            // which ends at 70.
            for(int i = 1; i <= 3; i++) {
                cairo_arc(cr, cx, cy + i * 18, 2.5, 0, 2 * M_PI);
                cairo_fill(cr);
            }
            break;
        case Reticle::Dot:
            cairo_set_line_width(cr, 2.5);
            cairo_arc(cr, cx, cy, 46, 0, 2 * M_PI);
            cairo_stroke(cr);
            // Four ticks along the axes, from the ring at radius 46 out to 80. Each begins with
            // its own move, so they are separate lines within a single stroke.
            for(int i = 0; i < 4; i++) {
                double a = i * M_PI / 2;
                cairo_move_to(cr, cx + 46 * cos(a), cy + 46 * sin(a));
                cairo_line_to(cr, cx + 80 * cos(a), cy + 80 * sin(a));
            }
            cairo_stroke(cr);
            cairo_set_source_rgba(cr, 0.95, 0.1, 0.1, 0.95);
            cairo_arc(cr, cx, cy, 4, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case Reticle::Ring:
            cairo_set_line_width(cr, 3);
            cairo_arc(cr, cx, cy, 110, 0, 2 * M_PI);
            cairo_stroke(cr);
            cairo_set_line_width(cr, 5);
            for(int i = 0; i < 4; i++) {
                // Starting at 45 degrees puts the spokes on the diagonals, from the ring at 110
                // out to 150, and leaves the axes free.
                double a = M_PI / 4 + i * M_PI / 2;
                cairo_move_to(cr, cx + 110 * cos(a), cy + 110 * sin(a));
                cairo_line_to(cr, cx + 150 * cos(a), cy + 150 * sin(a));
            }
            cairo_stroke(cr);
            cairo_arc(cr, cx, cy, 3, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
    }
    c.save_png(root, name);
}

// Paint covers the entire surface without a path, so there are no softened edge pixels.
void white(const std::string& root) {
    Canvas c(8, 8);
    cairo_set_source_rgb(c.cr(), 1, 1, 1);
    cairo_paint(c.cr());
    c.save_png(root, "png/white.png");
}

void target(const std::string& root) {
    // Drawn at 16 x 16 window pixels, so it is made pixel-exact at that size.
    Canvas c(16, 16);
    cairo_t* cr = c.cr();
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    // Each arm is x, y, width, height. The arms mirror about the centre of the image: the upper
    // one covers rows 1 to 5, the lower one rows 10 to 14. With antialiasing off, the whole
    // numbers map to exact pixels.
    const int arms[4][4] = {{7, 1, 2, 5}, {7, 10, 2, 5}, {1, 7, 5, 2}, {10, 7, 5, 2}};
    // The dark frames extend one pixel beyond each arm, exactly to the image edge at 0 and 15, and
    // leave the middle 2 x 2 pixels open.
    for(const auto& a : arms) {
        set_colour(cr, OUTLINE, 0.8);
        cairo_rectangle(cr, a[0] - 1, a[1] - 1, a[2] + 2, a[3] + 2);
        cairo_fill(cr);
    }
    for(const auto& a : arms) {
        set_colour(cr, WHITE);
        cairo_rectangle(cr, a[0], a[1], a[2], a[3]);
        cairo_fill(cr);
    }
    c.save_png(root, "png/target.png");
}

void indicator(const std::string& root) {
    // The hit direction is the top of the image; the HUD turns it towards the source.
    Canvas c(200, 200);
    cairo_t* cr = c.cr();
    // The colour is clear at radius 60, strongest at 60 + 0.6 * 38 = 82.8 and clear again at 98.
    // Although the path below is a wedge from the centre, only a soft curved band shows.
    cairo_pattern_t* p = cairo_pattern_create_radial(100, 100, 60, 100, 100, 98);
    cairo_pattern_add_color_stop_rgba(p, 0, 0.9, 0.05, 0.05, 0);
    cairo_pattern_add_color_stop_rgba(p, 0.6, 0.9, 0.05, 0.05, 0.85);
    cairo_pattern_add_color_stop_rgba(p, 1, 0.9, 0.05, 0.05, 0);
    cairo_set_source(cr, p);
    cairo_move_to(cr, 100, 100);
    // The wedge spans 0.55 radians, about 31 degrees, on each side of straight up.
    cairo_arc(cr, 100, 100, 98, -M_PI / 2 - 0.55, -M_PI / 2 + 0.55);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    c.save_png(root, "png/indicator.png");
}

void marker_player(const std::string& root) {
    // Points up; the map turns it to the player's heading.
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    cairo_move_to(cr, 16, 3);
    cairo_line_to(cr, 27, 28);
    cairo_line_to(cr, 16, 22);
    cairo_line_to(cr, 5, 28);
    cairo_close_path(cr);
    outline_fill(cr, 3);
    c.save_png(root, "png/player.png");
}

void marker_medical(const std::string& root) {
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    cairo_rectangle(cr, 12, 4, 8, 24);
    cairo_rectangle(cr, 4, 12, 24, 8);
    // The two bars wind the same way, so the fill covers their crossing too and hides the outline
    // strokes that run through it.
    outline_fill(cr, 3);
    cairo_rectangle(cr, 12, 4, 8, 24);
    cairo_rectangle(cr, 4, 12, 24, 8);
    set_colour(cr, WHITE);
    cairo_fill(cr);
    c.save_png(root, "png/medical.png");
}

void marker_intel(const std::string& root) {
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    rounded_rect(cr, 3, 10, 26, 18, 3);
    outline_fill(cr, 3);
    cairo_rectangle(cr, 11, 5, 10, 6);
    cairo_rectangle(cr, 14, 8, 4, 3);
    // Under the even-odd rule the smaller rectangle becomes a hole in the larger one, which forms
    // the handle of the case. The default rule would fill it solid, since both rectangles wind the
    // same way.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    outline_fill(cr, 2.5);
    set_colour(cr, OUTLINE, 0.5);
    cairo_rectangle(cr, 3, 17, 26, 2);
    cairo_fill(cr);
    c.save_png(root, "png/intel.png");
}

void marker_command(const std::string& root) {
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    // A flag on a pole.
    cairo_rectangle(cr, 6, 3, 3, 27);
    outline_fill(cr, 2.5);
    cairo_move_to(cr, 9, 4);
    cairo_line_to(cr, 28, 9);
    cairo_line_to(cr, 9, 16);
    cairo_close_path(cr);
    outline_fill(cr, 2.5);
    // The base is drawn last so that it covers the foot of the pole and its outline.
    rounded_rect(cr, 2, 26, 12, 4, 1);
    outline_fill(cr, 2);
    c.save_png(root, "png/command.png");
}

void marker_tracer(const std::string& root) {
    // A bright streak pointing up, fading towards its tail.
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 2, 0, 30);
    cairo_pattern_add_color_stop_rgba(p, 0, 1, 1, 0.85, 1);
    cairo_pattern_add_color_stop_rgba(p, 0.4, 1, 0.85, 0.3, 0.9);
    // Alpha reaches 0 at y = 30, the lower end of the shape, so the tail has no visible edge. The
    // streak carries its own colours and gets no outline.
    cairo_pattern_add_color_stop_rgba(p, 1, 1, 0.5, 0.1, 0);
    cairo_set_source(cr, p);
    cairo_move_to(cr, 16, 2);
    cairo_line_to(cr, 19, 8);
    cairo_line_to(cr, 17.5, 30);
    cairo_line_to(cr, 14.5, 30);
    cairo_line_to(cr, 13, 8);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_pattern_destroy(p);
    c.save_png(root, "png/tracer.png");
}

void ui_wait(const std::string& root) {
    // Eight dots fading round the ring; the menu spins it.
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    for(int i = 0; i < 8; i++) {
        double a = i * M_PI / 4;
        // Alpha rises from 0.2 for the first dot to 1.0 for the eighth, and the radius from 4 to
        // 6.45. Angles grow clockwise on screen, so the brightest dot sits right beside the
        // faintest.
        cairo_set_source_rgba(cr, 1, 1, 1, 0.2 + 0.8 * i / 7.0);
        cairo_arc(cr, 32 + 22 * cos(a), 32 + 22 * sin(a), 4 + i * 0.35, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    c.save_png(root, "png/ui/wait.png");
}

void ui_join(const std::string& root) {
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    rounded_rect(cr, 3, 3, 58, 58, 10);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 3, 0, 61);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.35, 0.8, 0.35);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.12, 0.48, 0.16);
    cairo_set_source(cr, p);
    // Keeps the path so that the border follows the same rounded edge. The border is stroked after
    // the fill and lies half over it.
    cairo_fill_preserve(cr);
    cairo_pattern_destroy(p);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.7);
    cairo_set_line_width(cr, 3);
    cairo_stroke(cr);
    cairo_move_to(cr, 24, 16);
    cairo_line_to(cr, 46, 32);
    cairo_line_to(cr, 24, 48);
    cairo_close_path(cr);
    outline_fill(cr, 3);
    c.save_png(root, "png/ui/join.png");
}

void ui_reload(const std::string& root) {
    // A circular arrow.
    Canvas c(64, 64);
    cairo_t* cr = c.cr();
    // An open arc cannot go through outline_fill, whose fill would close it into a disc. A wide
    // dark stroke under a narrower light one gives the same look, with (12 - 7) / 2 = 2.5 pixels
    // of outline on each side.
    for(int pass = 0; pass < 2; pass++) {
        set_colour(cr, pass ? WHITE : OUTLINE, pass ? 1.0 : 0.85);
        cairo_set_line_width(cr, pass ? 7 : 12);
        // The arc covers 324 degrees clockwise and leaves a gap of 36 near the top. The arrowhead
        // is drawn afterwards and covers the start of the ring.
        cairo_arc(cr, 32, 34, 19, -M_PI * 0.35, M_PI * 1.45);
        cairo_stroke(cr);
    }
    cairo_move_to(cr, 34, 4);
    cairo_line_to(cr, 52, 14);
    cairo_line_to(cr, 36, 26);
    cairo_close_path(cr);
    outline_fill(cr, 3);
    c.save_png(root, "png/ui/reload.png");
}

void ui_background(const std::string& root) {
    // 512 x 512 and seamless: a wall of 32-pixel blocks, shades hashed per block, so the
    // tile repeats without a seam as the menu scrolls it.
    const int n = 512, s = 32;
    Canvas c(n, n);
    cairo_t* cr = c.cr();
    for(int by = 0; by < n / s; by++)
        for(int bx = 0; bx < n / s; bx++) {
            uint32_t h = hash2(bx, by, 11);
            // The base brightness is 120 to 159, and the factors turn it into a brownish tone: 120
            // gives 86, 74 and 60. About one block in seven gets the greener mix instead.
            int base = 120 + int(h % 40);
            uint32_t colour =
                uint32_t(base * 0.72) << 16 | uint32_t(base * 0.62) << 8 | uint32_t(base * 0.5);
            if(h % 7 == 0)
                colour =
                    uint32_t(base * 0.45) << 16 | uint32_t(base * 0.7) << 8 | uint32_t(base * 0.4);
            bevel_block(cr, bx * s, by * s, s, colour);
            for(int k = 0; k < 6; k++) {
                // Spacing the blocks by 8 while k stays below 6 gives each speck its own hash
                // input.
                uint32_t q = hash2(bx * 8 + k, by, 12);
                cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
                // Offsets of at most 4 + 21 plus the size of 4 end at 29, inside the 32-pixel
                // block. No speck crosses an edge of the tile, which keeps the repeat seamless.
                // The two coordinates use different bits of the hash.
                cairo_rectangle(cr, bx * s + 4 + q % 22, by * s + 4 + (q >> 8) % 22, 4, 4);
                cairo_fill(cr);
            }
        }
    c.save_png(root, "png/ui/bg.png");
}

void ui_input(const std::string& root) {
    // Three slices side by side: 8-pixel left cap, 16-pixel middle (stretched), right cap.
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    // The rounded corners end at x = 6 and begin again at x = 26, inside the two caps. Columns 8
    // to 23 are therefore alike and can be stretched without distortion; a radius above 7 would
    // break that.
    rounded_rect(cr, 1, 2, 30, 28, 5);
    cairo_set_source_rgba(cr, 0.05, 0.05, 0.08, 0.75);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0.85, 0.85, 0.9, 1);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
    c.save_png(root, "png/ui/input.png");
}

// Both states share the same frame code, so switching between the two images changes only the
// tick.
void ui_box(const std::string& root, bool checked) {
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    rounded_rect(cr, 4, 4, 24, 24, 4);
    cairo_set_source_rgba(cr, 0.08, 0.08, 0.1, 0.8);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
    cairo_set_line_width(cr, 2.5);
    cairo_stroke(cr);
    if(checked) {
        cairo_move_to(cr, 9, 16);
        cairo_line_to(cr, 14, 22);
        cairo_line_to(cr, 24, 9);
        cairo_set_source_rgb(cr, 0.4, 0.95, 0.4);
        cairo_set_line_width(cr, 4);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(cr);
    }
    c.save_png(root, checked ? "png/ui/box_check.png" : "png/ui/box_empty.png");
}

void ui_arrow(const std::string& root) {
    // Points right; the settings screen turns it by half a circle for the left arrow.
    Canvas c(32, 32);
    cairo_t* cr = c.cr();
    // The shape mirrors about y = 16, so a half turn keeps it at the same height.
    cairo_move_to(cr, 9, 5);
    cairo_line_to(cr, 25, 16);
    cairo_line_to(cr, 9, 27);
    cairo_close_path(cr);
    outline_fill(cr, 3);
    c.save_png(root, "png/ui/arrow.png");
}

} // namespace

// The desktop icon of an installed copy: a stack of bevelled blocks in the two team colours
// on a dark rounded tile, 128 pixels square.
void app_icon(const std::string& root) {
    Canvas c(128, 128);
    cairo_t* cr = c.cr();
    rounded_rect(cr, 4, 4, 120, 120, 22);
    set_colour(cr, 0x20262C);
    cairo_fill(cr);
    const uint32_t colours[] = {0x2060E0, 0x30B040, 0x30B040, 0x2060E0, 0xC8C8C8};
    // Lower pair first, then the upper pair, each 40 wide with gaps of 2. Together with the colour
    // list this puts equal colours on the diagonals.
    const double cells[][2] = {{22, 66}, {64, 66}, {22, 24}, {64, 24}};
    for(int k = 0; k < 4; k++)
        bevel_block(cr, cells[k][0], cells[k][1], 40, colours[k]);
    // The grey block comes last because it overlaps the inner corners of all four others.
    bevel_block(cr, 43, 45, 42, colours[4]);
    c.save_png(root, "icons/torvane.png");
}

void generate_images(const std::string& root) {
    app_icon(root);
    splash(root);
    icon_health(root);
    icon_block(root);
    icon_grenade(root);
    // The numbers are count, width and length. Wider rounds need a smaller count: five of width 7
    // already take 47 of the 64 pixels.
    icon_ammo(root, "png/semiammo.png", 3, 9, 50, false);
    icon_ammo(root, "png/smgammo.png", 5, 7, 30, false);
    icon_ammo(root, "png/shotgunammo.png", 3, 12, 40, true);
    scope(root, "png/semi.png", Reticle::Rifle);
    scope(root, "png/smg.png", Reticle::Dot);
    scope(root, "png/shotgun.png", Reticle::Ring);
    white(root);
    target(root);
    indicator(root);
    marker_player(root);
    marker_medical(root);
    marker_intel(root);
    marker_command(root);
    marker_tracer(root);
    ui_wait(root);
    ui_join(root);
    ui_reload(root);
    ui_background(root);
    ui_input(root);
    ui_box(root, false);
    ui_box(root, true);
    ui_arrow(root);
}
