// Palette, flag atlas, fog gradient and resampling numbers; PNG loading and 2D rectangles on
// the real GL context.
#include "render/texture.h"

#include "core/log.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

Rgb unpack(uint32_t c) {
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

TEST(Texture, PaletteColours) {
    EXPECT_EQ(texture_block_color(0, 1), 31u); // dark red, no alpha
    Rgb grey = unpack(texture_block_color(7, 0));
    EXPECT_EQ(grey.r, 239);
    EXPECT_EQ(grey.g, 239);
    EXPECT_EQ(grey.b, 239);
    const Rgb red_row[8] = {{31, 0, 0},    {95, 0, 0},    {159, 0, 0},     {223, 0, 0},
                            {255, 31, 31}, {255, 95, 95}, {255, 159, 159}, {255, 223, 223}};
    for(int shade = 0; shade < 8; shade++) {
        Rgb c = unpack(texture_block_color(shade, 1));
        EXPECT_EQ(c.r, red_row[shade].r) << "shade " << shade;
        EXPECT_EQ(c.g, red_row[shade].g) << "shade " << shade;
        EXPECT_EQ(c.b, red_row[shade].b) << "shade " << shade;
        EXPECT_EQ(texture_block_color(shade, 1) >> 24, 0u);
    }
    // Orange's half component: 15 + 32·a.
    Rgb orange = unpack(texture_block_color(3, 2));
    EXPECT_EQ(orange.r, 223);
    EXPECT_EQ(orange.g, 111);
    EXPECT_EQ(orange.b, 0);
}

TEST(Texture, FlagOffsets) {
    struct Case {
        const char* code;
        float u, v;
    };
    const Case cases[] = {
        {"AD", 0, 0},
        {"US", 0.5625f, 0.75f},
        {"LAN", 0, 0.421875f},
        {"AE", 0.0703125f, 0},
        {"ZW", 12 * 0.0703125f, 17 * 0.046875f},
        {"XX", 0, 0.9375f},
        {"", 0, 0.9375f},
        {"us", 0, 0.9375f},
        {"USA", 0, 0.9375f},
        {"LA", 0.9140625f, 0.375f},
        {nullptr, 0, 0.9375f},
    };
    for(const Case& c : cases) {
        float u = -1, v = -1;
        texture_flag_offset(c.code, &u, &v);
        EXPECT_FLOAT_EQ(u, c.u) << (c.code ? c.code : "(null)");
        EXPECT_FLOAT_EQ(v, c.v) << (c.code ? c.code : "(null)");
    }
}

TEST(Texture, FogGradient) {
    const float saved[4] = {fog_color[0], fog_color[1], fog_color[2], fog_color[3]};
    fog_color[0] = 1.0f;
    fog_color[1] = 0.5f;
    fog_color[2] = 0.25f;
    std::vector<uint8_t> pixels(512 * 512 * 4, 7);
    texture_gradient_fog(pixels.data());
    auto at = [&](int column, int row) { return &pixels[(size_t(row) * 512 + column) * 4]; };
    EXPECT_EQ(at(256, 256)[3], 0);               // the centre
    EXPECT_EQ(at(256 + 100, 256)[3], 99);        // trunc(0.99609375 · 100)
    EXPECT_EQ(at(256, 256 - 255)[3], 254);       // the edge pixel a lookup clamps to
    EXPECT_EQ(at(0, 256)[3], 255);               // distance 256
    EXPECT_EQ(at(256 + 181, 256 + 181)[3], 254); // distance 255.97
    EXPECT_EQ(at(0, 0)[3], 255);                 // the corner, beyond 256
    EXPECT_EQ(at(511, 511)[3], 255);
    for(size_t i = 0; i < pixels.size(); i += 4) {
        ASSERT_EQ(pixels[i], 255);
        ASSERT_EQ(pixels[i + 1], 127);
        ASSERT_EQ(pixels[i + 2], 63);
    }
    std::copy_n(saved, 4, fog_color);
}

// Red = 2·x, green = 4·y, blue = 7, alpha = 255, so bilinear results can be worked by hand.
texture ramp(int width, int height) {
    texture t{};
    t.width = width;
    t.height = height;
    t.pixels = static_cast<uint8_t*>(malloc(size_t(width) * height * 4));
    for(int y = 0; y < height; y++) {
        for(int x = 0; x < width; x++) {
            uint8_t* p = t.pixels + (size_t(y) * width + x) * 4;
            p[0] = uint8_t(2 * x);
            p[1] = uint8_t(4 * y);
            p[2] = 7;
            p[3] = 255;
        }
    }
    return t;
}

TEST(Texture, ResamplePow2) {
    LogCapture log(LOG_INFO);
    // With non-power-of-two support and room under the limit: untouched, nothing logged.
    texture t = ramp(100, 50);
    uint8_t* before = t.pixels;
    texture_resize_pow2_caps(&t, 0, 8192, true);
    EXPECT_EQ(t.width, 100);
    EXPECT_EQ(t.pixels, before);
    EXPECT_EQ(log.count("texture original"), 0);

    // Without it: 128 × 64 and one INFO line.
    texture_resize_pow2_caps(&t, 0, 8192, false);
    EXPECT_EQ(t.width, 128);
    EXPECT_EQ(t.height, 64);
    EXPECT_EQ(log.count("INFO  src/render/texture.cpp"), 1);
    EXPECT_EQ(log.count("texture original: 100:50 now: 128:64 limit: 8192"), 1);
    auto px = [&t](int x, int y) { return t.pixels + (size_t(y) * t.width + x) * 4; };
    // fx = 0.78125·i, fy = 0.78125·j.
    EXPECT_EQ(px(0, 0)[0], 0);
    EXPECT_EQ(px(1, 0)[0], 1);    // trunc(2 · 0.78125)
    EXPECT_EQ(px(64, 0)[0], 100); // fx = 50
    EXPECT_EQ(px(0, 32)[1], 100); // fy = 25
    EXPECT_EQ(px(5, 5)[2], 7);
    EXPECT_EQ(px(5, 5)[3], 255);
    // Past the last column the next row's first pixel is the neighbour: 0.78125 · 198.
    EXPECT_EQ(px(127, 0)[0], 154);
    // Past the last row the row itself stands in: green stays 4 · 49.
    EXPECT_EQ(px(3, 63)[1], 196);
    // The very last pixel reads only inside the image.
    EXPECT_EQ(px(127, 63)[2], 7);
    free(t.pixels);

    // Larger than the limit even with non-power-of-two support: clamped per axis.
    texture big = ramp(100, 50);
    texture_resize_pow2_caps(&big, 0, 64, true);
    EXPECT_EQ(big.width, 64);
    EXPECT_EQ(big.height, 50);
    EXPECT_EQ(log.count("texture original: 100:50 now: 64:50 limit: 64"), 1);
    free(big.pixels);

    // The floor wins over a smaller GL limit: a 64 × 64 palette keeps its size.
    texture palette = ramp(64, 64);
    texture_resize_pow2_caps(&palette, 64, 32, false);
    EXPECT_EQ(palette.width, 64);
    EXPECT_EQ(palette.height, 64);
    texture_resize_pow2_caps(&palette, 0, 32, false);
    EXPECT_EQ(palette.width, 32);
    free(palette.pixels);
}

class TextureGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        private_dir(dir.path(), "png");
    }
    // Writes png/<name> with four quadrants: red top-left, green top-right, blue bottom-left,
    // white bottom-right (rows from the top, as in the file).
    void write_quadrants(const std::string& name, int size) {
        std::vector<uint8_t> rgba(size_t(size) * size * 4);
        for(int y = 0; y < size; y++) {
            for(int x = 0; x < size; x++) {
                uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
                bool right = x >= size / 2, bottom = y >= size / 2;
                p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
                p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
                p[2] = bottom ? 255 : 0;
                p[3] = 255;
            }
        }
        ASSERT_TRUE(write_png(dir.path() + "/png/" + name, size, size, rgba));
    }
};

void expect_rgb(const Frame& f, int x, int y, int r, int g, int b) {
    const uint8_t* p = f.at(x, y);
    EXPECT_EQ(p[0], r) << "at " << x << "," << y;
    EXPECT_EQ(p[1], g) << "at " << x << "," << y;
    EXPECT_EQ(p[2], b) << "at " << x << "," << y;
}

TEST_F(TextureGl, CreateFromPngAndMissingFile) {
    write_quadrants("q.png", 4);
    LogCapture log(LOG_INFO);
    texture t{};
    EXPECT_EQ(texture_create(&t, "png/q.png"), 0);
    EXPECT_NE(t.name, 0u);
    EXPECT_EQ(t.width, 4);
    EXPECT_EQ(t.height, 4);
    ASSERT_NE(t.pixels, nullptr);
    EXPECT_EQ(t.pixels[0], 255); // top-left pixel stays first
    EXPECT_EQ(log.count("texture original"), 0);

    texture missing{};
    EXPECT_EQ(texture_create(&missing, "png/none.png"), 0);
    EXPECT_EQ(missing.name, 0u);
    EXPECT_EQ(log.count("WARN  src/render/texture.cpp"), 1);
    EXPECT_EQ(log.count("Could not load texture (78): failed to open file for reading"), 1);

    // Nearest and repeat by default; mode 2 changes nothing, linear does.
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    EXPECT_EQ(value, GL_NEAREST);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_REPEAT);
    texture_filter(&t, TEXTURE_FILTER_LINEAR);
    texture_filter(&t, 2);
    glBindTexture(GL_TEXTURE_2D, t.name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &t.name);
    free(t.pixels);
}

TEST_F(TextureGl, CreateBufferReusesItsName) {
    uint8_t* first = static_cast<uint8_t*>(calloc(8 * 8, 4));
    texture t{};
    texture_create_buffer(&t, 8, 8, first);
    unsigned name = t.name;
    EXPECT_NE(name, 0u);
    // Refilled in place and uploaded again, then replaced by a new buffer: same GL name.
    texture_create_buffer(&t, 8, 8, t.pixels);
    EXPECT_EQ(t.name, name);
    uint8_t* second = static_cast<uint8_t*>(calloc(16 * 4, 4));
    texture_create_buffer(&t, 16, 4, second);
    EXPECT_EQ(t.name, name);
    EXPECT_EQ(t.pixels, second);
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, 16);
    glDeleteTextures(1, &t.name);
    free(t.pixels);
}

TEST_F(TextureGl, InitLoadsWhatIsThereAndWarnsForTheRest) {
    if(test_runs_in_fresh_process()) // texture_init runs once in a process, on no textures
        return;
    write_quadrants("white.png", 2);
    private_dir(dir.path(), "png/ui");
    write_quadrants("ui/flags.png", 256);
    LogCapture log(LOG_WARN);
    uint8_t* minimap = static_cast<uint8_t*>(malloc(512 * 512 * 4));
    memset(minimap, 0xFF, 512 * 512 * 4);
    texture_init(minimap, 512, 512);
    // 25 missing images: the warning once, then counted when another message comes.
    EXPECT_EQ(log.count("Could not load texture (78)"), 1);
    log_warn("after the images");
    EXPECT_EQ(log.count("\u2026 repeated 24 times"), 1);
    EXPECT_NE(texture_white.name, 0u);
    EXPECT_NE(texture_ui_flags.name, 0u);
    EXPECT_EQ(texture_splash.name, 0u);
    EXPECT_EQ(texture_ui_arrow.name, 0u);
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture_ui_flags.name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &value);
    EXPECT_EQ(value, GL_LINEAR);

    // Palette: 6 × 6 swatches on an 8-pixel grid, shade across, hue down, gaps transparent.
    ASSERT_EQ(texture_color_selection.width, 64);
    const uint8_t* pal = texture_color_selection.pixels;
    auto pal_at = [pal](int column, int row) { return pal + (row * 64 + column) * 4; };
    for(int hue = 0; hue < 8; hue++) {
        for(int shade = 0; shade < 8; shade++) {
            Rgb c = unpack(texture_block_color(shade, hue));
            const uint8_t* p = pal_at(8 * shade + 5, 8 * hue + 5);
            EXPECT_EQ(p[0], c.r);
            EXPECT_EQ(p[1], c.g);
            EXPECT_EQ(p[2], c.b);
            EXPECT_EQ(p[3], 255);
            EXPECT_EQ(pal_at(8 * shade + 6, 8 * hue)[3], 0);
            EXPECT_EQ(pal_at(8 * shade, 8 * hue + 7)[3], 0);
        }
    }
    glBindTexture(GL_TEXTURE_2D, texture_color_selection.name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, texture_gradient.name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &value);
    EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texture_gradient.width, 512);
    EXPECT_EQ(texture_minimap.pixels, minimap); // still the buffer the chunk code writes
    EXPECT_NE(texture_minimap.name, 0u);
}

TEST_F(TextureGl, RectangleLandsOnItsPixels) {
    write_quadrants("q.png", 2);
    texture t{};
    texture_create(&t, "png/q.png");
    int w, h;
    render_2d_begin(&w, &h);
    // Top-left corner (100, 200), 40 × 40: covers x 100 … 139, y 160 … 199.
    texture_draw(&t, 100, 200, 40, 40);
    // Tinted by the current colour: half green.
    glColor3f(1, 0.5f, 1);
    texture_draw(&t, 300, 200, 40, 40);
    glColor3f(1, 1, 1);
    // Only the top-right quarter of the image: (0.5, 0) … (1, 0.5) is green.
    texture_draw_sector(&t, 500, 200, 20, 20, 0.5f, 0, 0.5f, 0.5f);
    // Without a GL name: the rectangle in the current colour.
    texture none{};
    glColor3f(1, 1, 0);
    texture_draw(&none, 600, 200, 10, 10);
    glColor3f(1, 1, 1);
    Frame f = read_frame();
    save_frame(f, "texture_draw");
    expect_rgb(f, 105, 195, 255, 0, 0); // image top-left at the rectangle's top-left
    expect_rgb(f, 135, 195, 0, 255, 0); // top-right
    expect_rgb(f, 105, 165, 0, 0, 255); // bottom-left
    expect_rgb(f, 135, 165, 255, 255, 255);
    expect_rgb(f, 100, 199, 255, 0, 0); // corner pixels inside
    expect_rgb(f, 139, 160, 255, 255, 255);
    expect_rgb(f, 99, 180, 0, 0, 0); // just outside on every side
    expect_rgb(f, 140, 180, 0, 0, 0);
    expect_rgb(f, 120, 200, 0, 0, 0);
    expect_rgb(f, 120, 159, 0, 0, 0);
    EXPECT_NEAR(f.at(335, 165)[1], 127.5, 1); // white tinted to half green
    EXPECT_EQ(f.at(335, 165)[0], 255);
    expect_rgb(f, 502, 182, 0, 255, 0);
    expect_rgb(f, 517, 198, 0, 255, 0);
    expect_rgb(f, 605, 195, 255, 255, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    glDeleteTextures(1, &t.name);
    free(t.pixels);
}

TEST_F(TextureGl, RotatedRectangles) {
    write_quadrants("q.png", 2);
    texture t{};
    texture_create(&t, "png/q.png");
    int w, h;
    render_2d_begin(&w, &h);
    // 60 × 20 centred on (200, 300), a quarter turn counter-clockwise: 20 wide, 60 tall, and
    // the image's top-left quadrant ends up bottom-left.
    texture_draw_rotated(&t, 200, 300, 60, 20, 1.5707964f);
    // A solid 40 × 40 square turned by 45 degrees is a diamond reaching 28.28 from its centre.
    glColor3f(1, 1, 0);
    texture_draw_empty_rotated(500, 300, 40, 40, 0.78539816f);
    texture_draw_empty(600, 100, 10, 10);
    glColor3f(1, 1, 1);
    Frame f = read_frame();
    save_frame(f, "texture_rotated");
    expect_rgb(f, 195, 285, 255, 0, 0);     // image top-left
    expect_rgb(f, 195, 315, 0, 255, 0);     // image top-right
    expect_rgb(f, 205, 285, 0, 0, 255);     // image bottom-left
    expect_rgb(f, 205, 315, 255, 255, 255); // image bottom-right
    expect_rgb(f, 195, 328, 0, 255, 0);     // tall now
    expect_rgb(f, 215, 300, 0, 0, 0);       // and narrow
    expect_rgb(f, 225, 300, 0, 0, 0);
    expect_rgb(f, 500 + 25, 300, 255, 255, 0);
    expect_rgb(f, 500, 300 - 25, 255, 255, 0);
    expect_rgb(f, 500 + 18, 300 + 18, 0, 0, 0); // where the unturned square's corner was
    expect_rgb(f, 605, 95, 255, 255, 0);
    expect_rgb(f, 605, 105, 0, 0, 0);
    glDeleteTextures(1, &t.name);
    free(t.pixels);
}

} // namespace
