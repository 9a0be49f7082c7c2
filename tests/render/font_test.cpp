// Font baking, caching and measuring, and text drawn on the real GL context.
#include "render/font.h"

#include "core/file.h"
#include "core/log.h"
#include "support/harness.h"
#include "support/render_test_util.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string terminus_file() {
    std::error_code ec;
    for(const auto& entry : fs::directory_iterator("/usr/share/fonts/truetype/terminus", ec)) {
        std::string name = entry.path().filename().string();
        if(name.rfind("TerminusTTF-", 0) == 0 && name.find("Bold") == std::string::npos &&
           name.find("Italic") == std::string::npos)
            return entry.path().string();
    }
    return "";
}

class FontGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        private_dir(dir.path(), "fonts");
        std::error_code ec;
        fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                      dir.path() + "/fonts/Fixedsys.ttf", ec);
        ASSERT_FALSE(ec) << "DejaVuSansMono.ttf: " << ec.message();
        std::string terminus = terminus_file();
        ASSERT_FALSE(terminus.empty()) << "no TerminusTTF-*.ttf installed";
        fs::copy_file(terminus, dir.path() + "/fonts/Terminal.ttf", ec);
        ASSERT_FALSE(ec) << terminus << ": " << ec.message();
        font_init();
        font_select(FONT_FIXEDSYS);
    }
    void TearDown() override {
        font_reset();
        font_select(FONT_FIXEDSYS);
    }
};

// The ink of a frame: columns and rows holding any lit pixel.
struct Ink {
    int left = 1 << 30, right = -1, bottom = 1 << 30, top = -1;
    bool any() const { return right >= 0; }
};

Ink find_ink(const Frame& f, int threshold = 40) {
    Ink ink;
    for(int y = 0; y < f.height; y++) {
        for(int x = 0; x < f.width; x++) {
            if(!f.ink(x, y, threshold))
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.bottom = std::min(ink.bottom, y);
            ink.top = std::max(ink.top, y);
        }
    }
    return ink;
}

TEST_F(FontGl, LengthsOfSpecialTexts) {
    const float size = 16;
    EXPECT_FLOAT_EQ(font_length(size, ""), 0.125f * size);
    float ab = font_length(size, "AB");
    EXPECT_GT(ab, 0.125f * size + size * 0.5f);
    // A monospaced face: every printable byte advances the same.
    EXPECT_FLOAT_EQ(font_length(size, "ABCD") - 0.125f * size, 2 * (ab - 0.125f * size));
    // Bytes above 127 and control bytes other than 31 add nothing.
    EXPECT_FLOAT_EQ(font_length(size, "A\xC3\xA9"
                                      "B"),
                    ab);
    EXPECT_FLOAT_EQ(font_length(size, "A\x80\xFF"
                                      "B"),
                    ab);
    EXPECT_FLOAT_EQ(font_length(size, "A\tB\n"), ab);
    // Byte 31 is measured (it is baked as a glyph).
    EXPECT_GT(font_length(size, "\x1f"), 0.125f * size);
    // Another face: 2 is none.
    font_select(2);
    EXPECT_EQ(font_find(size), nullptr);
    EXPECT_EQ(font_length(size, "AB"), 0.0f);
}

TEST_F(FontGl, TerminalFactorAndCache) {
    LogCapture log(LOG_INFO);
    font_select(FONT_TERMINAL);
    font_baked* f = font_find(10);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 15.0f);
    EXPECT_EQ(f->face, FONT_TERMINAL);
    EXPECT_NE(f->texture, 0u);
    EXPECT_EQ(log.count("font texsize: "), 1);
    EXPECT_EQ(log.count("[size 15.000000] type: 1"), 1);
    // Cached: the same record, no second bake.
    EXPECT_EQ(font_find(10), f);
    EXPECT_EQ(font_count(), 1);
    EXPECT_EQ(log.count("font texsize: "), 1);
    // Fixedsys at 15 is its own bake; Terminal at 15 is baked at 22.5.
    font_select(FONT_FIXEDSYS);
    font_baked* fixed = font_find(15);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->face, FONT_FIXEDSYS);
    font_select(FONT_TERMINAL);
    EXPECT_EQ(font_find(15)->size, 22.5f);
    EXPECT_EQ(font_count(), 3);
    EXPECT_EQ(log.count("font texsize: "), 3);
    // After a reset the same size bakes again.
    font_reset();
    EXPECT_EQ(font_count(), 0);
    ASSERT_NE(font_find(10), nullptr);
    EXPECT_EQ(log.count("[size 15.000000] type: 1"), 2);
}

TEST_F(FontGl, AtlasIsTheFirstDoublingThatFits) {
    size_t bytes = 0;
    uint8_t* data = file_load("fonts/Fixedsys.ttf", &bytes);
    for(float size : {8.0f, 20.0f, 48.0f}) {
        LogCapture log(LOG_INFO);
        font_baked* f = font_find(size);
        ASSERT_NE(f, nullptr);
        char line[96];
        snprintf(line, sizeof(line), "font texsize: %i:%ipx [size %f] type: 0", f->width, f->height,
                 size);
        EXPECT_EQ(log.count(line), 1) << log.text();
        // 64 × 64, 64 × 128, 128 × 128, 128 × 256, …
        EXPECT_TRUE(f->height == f->width || f->height == 2 * f->width) << size;
        EXPECT_EQ(f->width & (f->width - 1), 0) << size;
        std::vector<uint8_t> bitmap(size_t(f->width) * f->height);
        std::vector<stbtt_bakedchar> glyphs(FONT_GLYPHS);
        EXPECT_GT(stbtt_BakeFontBitmap(data, 0, size, bitmap.data(), f->width, f->height,
                                       FONT_FIRST_CHAR, FONT_GLYPHS, glyphs.data()),
                  0);
        if(f->width > 64 || f->height > 64) {
            int pw = f->height > f->width ? f->width : f->width / 2;
            int ph = f->height > f->width ? f->height / 2 : f->height;
            EXPECT_LE(stbtt_BakeFontBitmap(data, 0, size, bitmap.data(), pw, ph, FONT_FIRST_CHAR,
                                           FONT_GLYPHS, glyphs.data()),
                      0)
                << "the previous size " << pw << "x" << ph << " would have held size " << size;
        }
    }
    free(data);
}

// Large sizes have glyphs wider than the first atlases; baking must pass those by
// instead of handing the library a bitmap it cannot place them in.
TEST_F(FontGl, LargeSizesBakeWithoutAborting) {
    ChildResult r = run_in_fresh_process([] {
        for(float size : {100.0f, 150.0f, 220.0f}) {
            font_baked* f = font_find(size);
            if(!f || f->width < 128)
                _exit(3);
        }
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

TEST_F(FontGl, InkStaysInsideTheMeasuredWidth) {
    int w, h;
    render_2d_begin(&w, &h);
    const float x = 100, y = 300, size = 32;
    const char* text = "Hello, World! |gyq_";
    glColor3f(1, 1, 1);
    font_render(x, y, size, text);
    Frame f = read_frame();
    save_frame(f, "font_line");
    Ink ink = find_ink(f, 10);
    ASSERT_TRUE(ink.any());
    float length = font_length(size, text);
    EXPECT_GE(ink.left, int(x));
    EXPECT_LT(ink.right, int(x + length));
    EXPECT_GT(ink.right, int(x + length - size)); // the last glyph reaches its cell
    // Below the top of the line, with descenders under the baseline at y − 0.75 · size.
    EXPECT_LE(ink.top, int(y));
    EXPECT_LT(ink.bottom, int(y - 0.75f * size));
    EXPECT_GE(ink.bottom, int(y - 1.25f * size));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    float texture_matrix[16];
    glGetFloatv(GL_TEXTURE_MATRIX, texture_matrix);
    EXPECT_EQ(texture_matrix[0], 1.0f);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);

    // Centred text spans x ± length / 2 and is drawn in the current colour.
    render_2d_begin(&w, &h);
    glColor3f(1, 0, 0);
    font_centered(400, 300, size, "centre");
    glColor3f(1, 1, 1);
    Frame c = read_frame();
    Ink centred = find_ink(c, 10);
    float half = font_length(size, "centre") / 2;
    EXPECT_GE(centred.left, int(400 - half));
    EXPECT_LT(centred.right, int(400 + half));
    const uint8_t* lit = nullptr;
    for(int px = centred.left; px <= centred.right && !lit; px++)
        for(int py = centred.bottom; py <= centred.top && !lit; py++)
            if(c.at(px, py)[0] > 200)
                lit = c.at(px, py);
    ASSERT_NE(lit, nullptr);
    EXPECT_EQ(lit[1], 0);
    EXPECT_EQ(lit[2], 0);
}

// With the outline on, white text over white ground still shows: a dark rim hugs the glyphs,
// beyond the ink by the outline width, and switching it off leaves plain text again.
TEST_F(FontGl, OutlineRimsTheGlyphsInDark) {
    auto draw = [](int outline) {
        int w, h;
        render_2d_begin(&w, &h, 1, 1, 1);
        glColor3f(1, 1, 1);
        font_outline(outline);
        font_render(100, 300, 16, "Outlined HUD text");
        font_outline(0);
        return read_frame();
    };
    auto dark = [](const Frame& f, Ink* box) {
        int n = 0;
        for(int y = 0; y < f.height; y++)
            for(int x = 0; x < f.width; x++)
                if(f.at(x, y)[0] < 128) {
                    n++;
                    box->left = std::min(box->left, x), box->right = std::max(box->right, x);
                    box->bottom = std::min(box->bottom, y), box->top = std::max(box->top, y);
                }
        return n;
    };
    Ink plain_box, rim_box, wide_box;
    EXPECT_EQ(dark(draw(0), &plain_box), 0) << "white on white without the outline";
    const Frame rim = draw(1);
    save_frame(rim, "font_outline");
    EXPECT_GT(dark(rim, &rim_box), 100);
    EXPECT_GE(rim_box.left, 99);
    EXPECT_LE(rim_box.top, 301);
    dark(draw(3), &wide_box);
    EXPECT_EQ(wide_box.left, rim_box.left - 2); // a wider rim reaches further
    EXPECT_GT(wide_box.top, rim_box.top);
    float colour[4];
    glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_EQ(colour[0], 1.0f) << "the text colour is back after the rim";
}

TEST_F(FontGl, ControlBytesOnlyMoveThePen) {
    int w, h;
    render_2d_begin(&w, &h);
    const float size = 20;
    font_render(100, 300, size, "\x1f\x1f\t\x80");
    EXPECT_FALSE(find_ink(read_frame(), 10).any());

    // Four such bytes push the first glyph 4 · 0.49 · size to the right.
    render_2d_begin(&w, &h);
    font_render(100, 300, size, "H");
    int plain = find_ink(read_frame(), 10).left;
    render_2d_begin(&w, &h);
    font_render(100, 300, size, "\x1f\t\x80\xFFH");
    int pushed = find_ink(read_frame(), 10).left;
    EXPECT_NEAR(pushed - plain, 4 * 0.49f * size, 1.0f);

    font_select(2);
    render_2d_begin(&w, &h);
    font_render(100, 300, size, "H");
    font_centered(100, 300, size, "H");
    EXPECT_FALSE(find_ink(read_frame(), 10).any());
}

TEST_F(FontGl, LongTextIsDrawnInPieces) {
    // 600 glyphs, more than one scratch load (341), starting far left so that glyphs from
    // the first and the second piece both land in the window.
    const float size = 10;
    std::string text(600, 'H');
    float advance = (font_length(size, "HH") - font_length(size, "H"));
    ASSERT_GT(advance, 3.0f);
    const float x = -330 * advance;
    int w, h;
    render_2d_begin(&w, &h);
    font_render(x, 300, size, text.c_str());
    Frame f = read_frame();
    save_frame(f, "font_long");
    // Every glyph cell fully inside the window holds ink.
    int checked = 0;
    for(int i = 0; i < 600; i++) {
        int left = int(x + i * advance), right = int(x + (i + 1) * advance);
        if(left < 0 || right >= w)
            continue;
        bool inked = false;
        for(int px = left; px < right && !inked; px++)
            for(int py = 280; py <= 300 && !inked; py++)
                inked = f.ink(px, py, 10);
        EXPECT_TRUE(inked) << "glyph " << i;
        checked++;
    }
    EXPECT_GT(checked, 100);
    // The piece boundary (glyph 341) lies inside the window.
    EXPECT_GT(x + 341 * advance, 0);
    EXPECT_LT(x + 341 * advance, w);
    // Far outside the 16-bit range nothing wraps around onto the screen.
    render_2d_begin(&w, &h);
    font_render(70000, 300, size, "HHHH");
    font_render(-70000, 300, size, "HHHH");
    EXPECT_FALSE(find_ink(read_frame(), 10).any());
}

} // namespace
