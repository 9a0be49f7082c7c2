// Extension decision, displaylists on both paths drawn for real, and the distance fog.
#include "render/glx.h"

#include "core/log.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "support/harness.h"
#include "support/render_test_util.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

TEST(Glext, VersionDecidesBufferObjects) {
    struct Case {
        const char* version;
        bool buffers;
    };
    const Case cases[] = {
        {"1.1.0", false},
        {"1.5 Mesa", false},
        {"2.1", true},
        {"4.6.0", true},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", true},
        {"10.0", true},
        {"", false},
        {"OpenGL ES 3.2", false}, // no leading number reads as 0
        {nullptr, false},
    };
    for(const Case& c : cases)
        EXPECT_EQ(glext_version_has_buffers(c.version), c.buffers)
            << (c.version ? c.version : "(null)");
}

class GlxGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        saved_vbo = glext_vbo;
    }
    void TearDown() override { glext_vbo = saved_vbo; }
    bool saved_vbo = false;
};

TEST_F(GlxGl, MesaContextUsesBufferObjects) {
    // The harness asks for a 1.1 context; Mesa answers with a 4.5 compatibility profile.
    EXPECT_TRUE(glext_vbo);
    EXPECT_NE(glext_GenBuffers, nullptr);
    EXPECT_NE(glext_DeleteBuffers, nullptr);
    EXPECT_NE(glext_BindBuffer, nullptr);
    EXPECT_NE(glext_BufferData, nullptr);
}

// Two quads side by side in window pixels: red on the left, half-transparent green (alpha is
// only stored, not blended) on the right, and one blue quad above them.
struct Quads {
    std::vector<int16_t> short_pos;
    std::vector<uint8_t> short_col;
    std::vector<float> float_pos;
    std::vector<uint8_t> float_col;
    std::vector<int8_t> normals;
    int vertices = 0;

    void add(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        const int corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for(const auto& c : corners) {
            short_pos.insert(short_pos.end(), {int16_t(c[0]), int16_t(c[1]), 0});
            float_pos.insert(float_pos.end(), {float(c[0]), float(c[1]), 0.0f});
            short_col.insert(short_col.end(), {r, g, b});
            float_col.insert(float_col.end(), {r, g, b, 128});
            normals.insert(normals.end(), {0, 0, 127});
            vertices++;
        }
    }
};

Quads test_quads() {
    Quads q;
    q.add(100, 100, 200, 200, 255, 0, 0);
    q.add(220, 100, 300, 200, 0, 255, 0);
    q.add(100, 250, 300, 300, 0, 0, 255);
    return q;
}

Frame draw_displaylist(bool vbo, int format, bool with_normals) {
    glext_vbo = vbo;
    Quads q = test_quads();
    int w, h;
    render_2d_begin(&w, &h);
    displaylist dl{};
    displaylist_create(&dl);
    const void* colours = format == DISPLAYLIST_SHORT ? static_cast<const void*>(q.short_col.data())
                                                      : q.float_col.data();
    const void* positions = format == DISPLAYLIST_SHORT
                                ? static_cast<const void*>(q.short_pos.data())
                                : q.float_pos.data();
    displaylist_update(&dl, q.vertices, format, colours, positions,
                       with_normals ? q.normals.data() : nullptr);
    // The arrays were copied at the update: scribble over them before drawing.
    std::fill(q.short_col.begin(), q.short_col.end(), 0);
    std::fill(q.float_col.begin(), q.float_col.end(), 0);
    std::fill(q.short_pos.begin(), q.short_pos.end(), 0);
    std::fill(q.float_pos.begin(), q.float_pos.end(), 0.0f);
    displaylist_render(&dl, format);
    Frame f = read_frame();
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
    displaylist_destroy(&dl);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return f;
}

TEST_F(GlxGl, DisplaylistBothFormatsBothPathsSameImage) {
    Frame reference = draw_displaylist(true, DISPLAYLIST_SHORT, false);
    save_frame(reference, "displaylist");
    auto expect_colour = [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = reference.at(x, y);
        EXPECT_EQ(p[0], r) << x << "," << y;
        EXPECT_EQ(p[1], g) << x << "," << y;
        EXPECT_EQ(p[2], b) << x << "," << y;
    };
    expect_colour(150, 150, 255, 0, 0);
    expect_colour(260, 150, 0, 255, 0);
    expect_colour(200, 275, 0, 0, 255);
    expect_colour(210, 150, 0, 0, 0); // the gap between the quads
    expect_colour(99, 150, 0, 0, 0);
    expect_colour(100, 150, 255, 0, 0);
    expect_colour(199, 199, 255, 0, 0);
    expect_colour(200, 150, 0, 0, 0);

    struct Case {
        bool vbo;
        int format;
        bool normals;
    };
    const Case cases[] = {
        {true, DISPLAYLIST_FLOAT, false},  {true, DISPLAYLIST_SHORT, true},
        {true, DISPLAYLIST_FLOAT, true},   {false, DISPLAYLIST_SHORT, false},
        {false, DISPLAYLIST_FLOAT, false}, {false, DISPLAYLIST_SHORT, true},
    };
    for(const Case& c : cases) {
        Frame f = draw_displaylist(c.vbo, c.format, c.normals);
        // Alpha is stored with the float format only, so red, green and blue are compared.
        int differing = 0;
        for(size_t i = 0; i < f.rgba.size(); i++)
            differing += i % 4 != 3 && f.rgba[i] != reference.rgba[i];
        EXPECT_EQ(differing, 0) << "vbo " << c.vbo << " format " << c.format << " normals "
                                << c.normals;
    }
}

TEST_F(GlxGl, EmptyAndRenewedDisplaylists) {
    Quads q = test_quads();
    for(bool vbo : {true, false}) {
        glext_vbo = vbo;
        int w, h;
        render_2d_begin(&w, &h);
        displaylist dl{};
        displaylist_create(&dl);
        // Size 0 draws nothing and raises no GL error.
        displaylist_update(&dl, 0, DISPLAYLIST_SHORT, nullptr, nullptr, nullptr);
        displaylist_render(&dl, DISPLAYLIST_SHORT);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "vbo " << vbo;
        Frame empty = read_frame();
        EXPECT_FALSE(empty.ink(150, 150));

        // With normals, then renewed without: the normal array is no longer used.
        displaylist_update(&dl, q.vertices, DISPLAYLIST_SHORT, q.short_col.data(),
                           q.short_pos.data(), q.normals.data());
        EXPECT_TRUE(dl.has_normal);
        displaylist_update(&dl, 4, DISPLAYLIST_SHORT, q.short_col.data(), q.short_pos.data(),
                           nullptr);
        EXPECT_FALSE(dl.has_normal);
        EXPECT_EQ(dl.size, 4);
        displaylist_render(&dl, DISPLAYLIST_SHORT);
        Frame f = read_frame();
        EXPECT_TRUE(f.ink(150, 150)) << "vbo " << vbo;
        EXPECT_FALSE(f.ink(260, 150)) << "only the first quad is left, vbo " << vbo;
        EXPECT_FALSE(glIsEnabled(GL_NORMAL_ARRAY));
        displaylist_destroy(&dl);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "vbo " << vbo;
    }
}

TEST_F(GlxGl, GlObjectsOnlyWhereTheContextIsCurrent) {
    LogCapture log(LOG_ERROR);
    displaylist dl{};
    std::thread worker([&dl] { displaylist_create(&dl); });
    worker.join();
    EXPECT_EQ(dl.list, 0u);
    EXPECT_EQ(dl.buffers[0], 0u);
    EXPECT_EQ(log.count("displaylist_create: no GL context on this thread"), 1);
    // The same call on the main thread works.
    displaylist_create(&dl);
    EXPECT_NE(dl.buffers[0], 0u);
    displaylist_destroy(&dl);
}

// A camera at (256, 10, 256) looking along +x (screen right is +z); a red wall 10 blocks
// ahead on the left half and another 200 blocks ahead on the right half.
Frame draw_fog_scene(float render_distance) {
    int w, h;
    render_2d_begin(&w, &h);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(90, float(w) / h, 0.1f, render_distance + 192);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(256, 10, 256, 257, 10, 256, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();

    fog_enable(256, 256, render_distance);
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(266, -20, 236);
    glVertex3f(266, 40, 236);
    glVertex3f(266, 40, 255.5f);
    glVertex3f(266, -20, 255.5f);
    glVertex3f(456, -400, 256.5f);
    glVertex3f(456, 400, 256.5f);
    glVertex3f(456, 400, 700);
    glVertex3f(456, -400, 700);
    glEnd();
    fog_disable();
    glColor3f(1, 1, 1);
    return read_frame();
}

Frame draw_fog_floor(float render_distance) {
    int w, h;
    render_2d_begin(&w, &h);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(90, float(w) / h, 0.1f, render_distance + 192);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(256, 10, 256, 257, 10, 256, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    fog_enable(256, 256, render_distance);
    glColor3f(1, 0, 0);
    glBegin(GL_QUADS);
    glVertex3f(256, 0, 0);
    glVertex3f(556, 0, 0);
    glVertex3f(556, 0, 512);
    glVertex3f(256, 0, 512);
    glEnd();
    fog_disable();
    glColor3f(1, 1, 1);
    return read_frame();
}

TEST_F(GlxGl, FogCoversFarFragmentsNotNearOnes) {
    const float saved[4] = {fog_color[0], fog_color[1], fog_color[2], fog_color[3]};
    fog_color[0] = 0.0f;
    fog_color[1] = 0.0f;
    fog_color[2] = 1.0f;
    uint8_t* gradient = static_cast<uint8_t*>(malloc(512 * 512 * 4));
    texture_gradient_fog(gradient);
    texture_create_buffer(&texture_gradient, 512, 512, gradient);

    Frame f = draw_fog_scene(128);
    save_frame(f, "fog");
    int cx = f.width / 2, cy = f.height / 2;
    // Near wall, 10 blocks away: the gradient there is about 20/255, still nearly pure red.
    const uint8_t* near = f.at(cx / 2, cy);
    EXPECT_GE(near[0], 225);
    EXPECT_LE(near[2], 30);
    // Far wall, 200 blocks away (beyond 128): the fog colour, at the horizon, above and below.
    for(int y : {cy, f.height / 8, f.height * 7 / 8}) {
        const uint8_t* far = f.at(cx + cx / 2, y);
        EXPECT_LE(far[0], 2) << "row " << y;
        EXPECT_GE(far[2], 253) << "row " << y;
    }
    EXPECT_FALSE(fog_active);
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_GEN_S));

    // A render distance of 400 leaves the far wall partly covered, by the gradient's alpha at
    // that fragment's horizontal offset from the camera (one texel = 800/512 blocks).
    Frame wide = draw_fog_scene(400);
    int px = cx + cx / 2;
    float ndc_x = (px + 0.5f) / f.width * 2 - 1;
    float dz = ndc_x * float(f.width) / f.height * 200;
    float texels = std::sqrt(200.0f * 200.0f + dz * dz) * 512 / 800;
    int alpha = int(0.99609375f * texels);
    const uint8_t* part = wide.at(px, cy);
    EXPECT_NEAR(part[0], 255 - alpha, 3);
    EXPECT_NEAR(part[2], alpha, 3);

    // A floor reaching 300 blocks ahead: down the middle column, from the bottom of the
    // window up to the horizon, the fog only thickens.
    Frame floor = draw_fog_floor(128);
    save_frame(floor, "fog_floor");
    int last_blue = -1;
    for(int y = 0; y < cy - 20; y += 4) {
        const uint8_t* p = floor.at(cx, y);
        EXPECT_GE(p[2], last_blue) << "row " << y;
        last_blue = p[2];
    }
    EXPECT_LE(floor.at(cx, 0)[2], 40);
    EXPECT_GE(floor.at(cx, cy - 20)[2], 250); // about 150 blocks ahead

    fog_color[0] = saved[0];
    fog_color[1] = saved[1];
    fog_color[2] = saved[2];
    fog_color[3] = saved[3];
}

} // namespace
