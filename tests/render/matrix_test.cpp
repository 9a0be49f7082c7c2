// Matrix operations against hand-computed matrices, the shared stack's limits, the frustum.
#include "render/matrix.h"

#include "core/log.h"
#include "support/harness.h"
#include "support/render_test_util.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using Mat = std::array<float, 16>;

Mat current() {
    Mat m;
    std::copy_n(matrix_current, 16, m.begin());
    return m;
}

// Builds a matrix from rows as written on paper.
Mat from_rows(std::array<std::array<float, 4>, 4> rows) {
    Mat m;
    for(int r = 0; r < 4; r++)
        for(int c = 0; c < 4; c++)
            m[4 * c + r] = rows[r][c];
    return m;
}

void expect_near(const Mat& got, const Mat& want, float tol = 1e-5f) {
    for(int i = 0; i < 16; i++)
        EXPECT_NEAR(got[i], want[i], tol)
            << "element " << i << " (row " << i % 4 << ", column " << i / 4 << ")";
}

// A matrix with no zeros, so each operation's effect on every column shows.
void load_busy() {
    Mat m;
    for(int i = 0; i < 16; i++)
        m[i] = 0.5f + 0.25f * i - (i % 3);
    matrix_load(m.data());
}

TEST(Matrix, StartsOnViewAndIdentityIsIdentity) {
    if(test_runs_in_fresh_process()) // the selection a process starts with
        return;
    EXPECT_EQ(matrix_current, matrix_view);
    matrix_select(matrix_model);
    matrix_identity();
    expect_near(current(), from_rows({{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));
    matrix_select(matrix_view);
}

TEST(Matrix, TranslateAndScaleTouchTheRightColumns) {
    matrix_select(matrix_model);
    matrix_identity();
    matrix_scale3(2, 3, 4);
    matrix_translate(1, 1, 1);
    matrix_scale(0.5f);
    // S(2,3,4) × T(1,1,1) × S(0.5): translation in scaled units, then halved axes.
    expect_near(current(),
                from_rows({{{1, 0, 0, 2}, {0, 1.5f, 0, 3}, {0, 0, 2, 4}, {0, 0, 0, 1}}}));
}

TEST(Matrix, RotateEdgeAxes) {
    matrix_select(matrix_model);
    // A zero axis leaves the matrix alone.
    load_busy();
    Mat before = current();
    matrix_rotate(90, 0, 0, 0);
    EXPECT_EQ(current(), before);

    // A length-2 axis is normalised: same as the unit axis, and both are the hand rotation.
    load_busy();
    matrix_rotate(90, 0, 2, 0);
    Mat doubled = current();
    load_busy();
    matrix_rotate(90, 0, 1, 0);
    expect_near(doubled, current(), 1e-6f);

    matrix_identity();
    matrix_rotate(90, 0, 2, 0);
    expect_near(current(), from_rows({{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}}));

    // Post-multiplied: the busy matrix's columns 0 and 2 are exchanged with a sign.
    load_busy();
    Mat b = current();
    matrix_rotate(90, 0, 1, 0);
    Mat r = current();
    for(int row = 0; row < 4; row++) {
        EXPECT_NEAR(r[row], -b[8 + row], 1e-5f);
        EXPECT_NEAR(r[8 + row], b[row], 1e-5f);
        EXPECT_NEAR(r[4 + row], b[4 + row], 1e-5f);
        EXPECT_EQ(r[12 + row], b[12 + row]);
    }
}

TEST(Matrix, PointAtTurnsLocalX) {
    struct Case {
        float dx, dy, dz;
        std::array<float, 3> x_axis; // where local +x ends up
    };
    const Case cases[] = {
        {0, 1, 0, {0, 1, 0}},   // straight up: +90 degrees about z
        {0, 0, 1, {0, 0, 1}},   // along +z: a turn about y
        {-3, 0, 0, {-1, 0, 0}}, // backwards, length 3
        {1, 1, 0, {0.70710678f, 0.70710678f, 0}},
    };
    matrix_select(matrix_model);
    for(const Case& c : cases) {
        matrix_identity();
        matrix_point_at(c.dx, c.dy, c.dz);
        Mat m = current();
        for(int i = 0; i < 3; i++)
            EXPECT_NEAR(m[i], c.x_axis[i], 1e-5f) << c.dx << "," << c.dy << "," << c.dz;
        EXPECT_NEAR(m[0] * m[0] + m[1] * m[1] + m[2] * m[2], 1.0f, 1e-5f);
    }
    matrix_identity();
    matrix_point_at(0, 1, 0);
    expect_near(current(), from_rows({{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}));

    load_busy();
    Mat before = current();
    matrix_point_at(0, 0, 0);
    EXPECT_EQ(current(), before);
}

TEST(Matrix, VectorDividesByW) {
    matrix_select(matrix_model);
    matrix_identity();
    float v[4] = {1, 2, 3, 1};
    matrix_vector(v);
    EXPECT_FLOAT_EQ(v[0], 1);
    EXPECT_FLOAT_EQ(v[1], 2);
    EXPECT_FLOAT_EQ(v[2], 3);
    EXPECT_FLOAT_EQ(v[3], 1);

    matrix_current[15] = 2; // bottom row (0, 0, 0, 2)
    Mat before = current();
    float w[4] = {1, 2, 3, 1};
    matrix_vector(w);
    EXPECT_FLOAT_EQ(w[0], 0.5f);
    EXPECT_FLOAT_EQ(w[1], 1);
    EXPECT_FLOAT_EQ(w[2], 1.5f);
    EXPECT_FLOAT_EQ(w[3], 2);
    EXPECT_EQ(current(), before);
}

TEST(Matrix, StackOverflowAndUnderflow) {
    LogCapture log(LOG_TRACE);
    matrix_select(matrix_model);
    std::array<Mat, MATRIX_STACK_DEPTH> saved;
    matrix_identity();
    for(int i = 0; i < MATRIX_STACK_DEPTH; i++) {
        matrix_translate(1, 0, 0);
        saved[i] = current();
        matrix_push();
    }
    EXPECT_EQ(log.count("Matrix stack"), 0);
    matrix_translate(100, 0, 0);
    matrix_push(); // the ninth
    EXPECT_EQ(log.count("FATAL"), 1);
    EXPECT_EQ(log.count("src/render/matrix.cpp"), 1);
    EXPECT_EQ(log.count("Matrix stack overflow!"), 1);
    for(int i = MATRIX_STACK_DEPTH - 1; i >= 0; i--) {
        matrix_pop();
        EXPECT_EQ(current(), saved[i]) << "pop " << i;
    }
    EXPECT_EQ(log.count("underflow"), 0);
    load_busy();
    Mat before = current();
    matrix_pop();
    EXPECT_EQ(log.count("Matrix stack underflow!"), 1);
    EXPECT_EQ(current(), before);
}

TEST(Matrix, PerspectiveAgainstHandMatrix) {
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(90, 2, 1, 3);
    // f = 1, A = (3 + 1)/(1 − 3) = −2, B = 2·3·1/(1 − 3) = −3.
    expect_near(current(),
                from_rows({{{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -2, -3}, {0, 0, -1, 0}}}));

    // Post-multiplied onto a translation: T × P.
    matrix_identity();
    matrix_translate(1, 2, 3);
    matrix_perspective(90, 2, 1, 3);
    expect_near(current(),
                from_rows({{{0.5f, 0, -1, 0}, {0, 1, -2, 0}, {0, 0, -5, -3}, {0, 0, -1, 0}}}));

    // fovy 60: f = 1/tan(30°) = √3.
    matrix_identity();
    matrix_perspective(60, 1, 0.1f, 320);
    EXPECT_NEAR(current()[5], 1.7320508f, 1e-5f);
    EXPECT_NEAR(current()[10], (320 + 0.1f) / (0.1f - 320), 1e-5f);
    EXPECT_NEAR(current()[14], 2 * 320 * 0.1f / (0.1f - 320), 1e-5f);
}

TEST(Matrix, OrthoMapsTheWindowToClipSpace) {
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, 800, 0, 600, -1, 1);
    expect_near(
        current(),
        from_rows({{{2.0f / 800, 0, 0, -1}, {0, 2.0f / 600, 0, -1}, {0, 0, -1, 0}, {0, 0, 0, 1}}}));
    // On top of a translation the new column 3 comes from the old columns first.
    matrix_identity();
    matrix_translate(5, 6, 7);
    matrix_ortho(-2, 2, -1, 1, 1, 3);
    expect_near(current(),
                from_rows({{{0.5f, 0, 0, 5}, {0, 1, 0, 6}, {0, 0, -1, 7 - 2}, {0, 0, 0, 1}}}));
}

TEST(Matrix, LookAtAgainstHandMatrix) {
    matrix_select(matrix_view);
    // Looking along +x from (5, 6, 7) with an unnormalised up: S = (0, 0, 1), U = (0, 1, 0),
    // F = (1, 0, 0); rows (S, 0), (U, 0), (−F, 0), then translated by −eye.
    matrix_identity();
    matrix_look_at(5, 6, 7, 6, 6, 7, 0, 5, 0);
    expect_near(current(),
                from_rows({{{0, 0, 1, -7}, {0, 1, 0, -6}, {-1, 0, 0, 5}, {0, 0, 0, 1}}}));
    // The centre lands one unit ahead, on −z.
    float v[4] = {6, 6, 7, 1};
    matrix_vector(v);
    EXPECT_NEAR(v[0], 0, 1e-6f);
    EXPECT_NEAR(v[1], 0, 1e-6f);
    EXPECT_NEAR(v[2], -1, 1e-6f);

    // Looking down −z: the rotation is the identity.
    matrix_identity();
    matrix_look_at(1, 2, 3, 1, 2, -10, 0, 1, 0);
    expect_near(current(),
                from_rows({{{1, 0, 0, -1}, {0, 1, 0, -2}, {0, 0, 1, -3}, {0, 0, 0, 1}}}));

    // Eye equal to centre: no normalisation, no NaN, only the translation is left.
    matrix_identity();
    matrix_look_at(1, 2, 3, 1, 2, 3, 0, 1, 0);
    for(float value : current())
        EXPECT_FALSE(std::isnan(value));
}

void set_frustum_matrices(bool perspective) {
    matrix_select(matrix_projection);
    matrix_identity();
    if(perspective)
        matrix_perspective(90, 1, 1, 100);
    else
        matrix_ortho(-1, 1, -1, 1, -1, 1);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    camera_extract_frustum();
}

TEST(Frustum, PlanesAreUnitAndCurrentMatrixKept) {
    set_frustum_matrices(true);
    matrix_select(matrix_model);
    load_busy();
    Mat before = current();
    camera_extract_frustum();
    EXPECT_EQ(current(), before);
    matrix_identity();
    camera_extract_frustum();
    for(const auto& p : camera_frustum)
        EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-5f);
    // Near plane: z < −1 inside; far plane: z > −100 inside.
    EXPECT_NEAR(camera_frustum[5][2], -1, 1e-5f);
    EXPECT_NEAR(camera_frustum[5][3], -1, 1e-4f);
    EXPECT_NEAR(camera_frustum[4][2], 1, 1e-5f);
    EXPECT_NEAR(camera_frustum[4][3], 100, 1e-2f);
}

TEST(Frustum, BoxTests) {
    struct Case {
        bool perspective;
        float x, y, z, size, height;
        int expected;
        const char* what;
    };
    const Case cases[] = {
        {true, 0, 0, 0, 2, 2, 1, "around the eye"},
        {true, 0, 0, 10, 1, 1, 0, "wholly behind the eye"},
        {true, 0, 0, -10, 1, 1, 2, "small, straight ahead"},
        {true, 50, 0, -10, 1, 1, 0, "far off to the right"},
        {true, 0, 0, -100, 1, 1, 1, "across the far plane"},
        // Orthographic unit cube: every plane is exact.
        {false, 2, 0, 0, 1, 1, 0, "touching the right plane from outside"},
        {false, 0, 0, 0, 1, 1, 1, "touching the planes from inside"},
        {false, 0, 0, 0, 0.5f, 0.5f, 2, "strictly inside"},
        {false, 0, -0.5f, 0, 0.25f, 1.5f, 1, "height reaches the top plane"},
        {false, 0, -1.5f, 0, 0.25f, 0.5f, 0, "ending exactly on the bottom plane"},
    };
    for(const Case& c : cases) {
        set_frustum_matrices(c.perspective);
        EXPECT_EQ(camera_box_in_frustum(c.x, c.y, c.z, c.size, c.height), c.expected) << c.what;
    }
}

TEST(Frustum, ModelAndViewMove) {
    // The eye moved to z = 20 by the view: the box at the origin is now straight ahead.
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(90, 1, 1, 100);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(0, 0, 20, 0, 0, 0, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    camera_extract_frustum();
    EXPECT_EQ(camera_box_in_frustum(0, 0, 0, 1, 1), 2);
    EXPECT_EQ(camera_box_in_frustum(0, 0, 30, 1, 1), 0);
}

class MatrixGl : public GlTest {};

TEST_F(MatrixGl, UploadLoadsViewTimesModel) {
    matrix_select(matrix_view);
    matrix_identity();
    matrix_translate(1, 2, 3);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_scale(2);
    matrix_upload();
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    Mat gl;
    glGetFloatv(GL_MODELVIEW_MATRIX, gl.data());
    expect_near(gl, from_rows({{{2, 0, 0, 1}, {0, 2, 0, 2}, {0, 0, 2, 3}, {0, 0, 0, 1}}}));

    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(90, 2, 1, 3);
    matrix_upload_projection();
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_PROJECTION);
    glGetFloatv(GL_PROJECTION_MATRIX, gl.data());
    expect_near(gl, current());
    glMatrixMode(GL_MODELVIEW);
}

} // namespace
