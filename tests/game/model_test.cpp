// KV6 models: normal table, loading and rejection, team colour variants drawn for real, the
// lazy build and its invalidation, the recoloured held block, model light and the bounding box.
#include "game/model.h"

#include "common/kv6.h"
#include "core/log.h"
#include "game/player.h"
#include "kv6_test_util.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(Kv6Normals, ListedEntriesAndUnitLength) {
    const float expected[3][4] = {
        {0, 0.08847f, 0.0f, -0.99608f},
        {1, -0.11277f, 0.10331f, -0.98824f},
        {254, 0.08782f, 0.01074f, 0.99608f},
    };
    // The entry number shares a float row with its components; integers this small are exact in a
    // float, so the cast back gives the right index.
    for(const auto& e : expected) {
        const float* n = kv6_normals[int(e[0])];
        EXPECT_FLOAT_EQ(n[0], e[1]) << "entry " << e[0];
        EXPECT_FLOAT_EQ(n[1], e[2]) << "entry " << e[0];
        EXPECT_FLOAT_EQ(n[2], e[3]) << "entry " << e[0];
    }
    // These components are exact floats, so plain equality is enough. Kv6Emit uses the same entry
    // to check which way a file normal points once drawn.
    EXPECT_EQ(kv6_normals[255][0], 0.0f);
    EXPECT_EQ(kv6_normals[255][1], 0.0f);
    EXPECT_EQ(kv6_normals[255][2], 1.0f);
    for(int i = 0; i < 256; i++) {
        const float* n = kv6_normals[i];
        // The tolerance leaves room for components rounded to five decimals: an error of 5e-6 on
        // each axis moves the squared length by about 3e-5 at most.
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-4) << "entry " << i;
    }
}

// The asset writer picks normal indices from its own table: both must agree entry by entry.
TEST(Kv6Normals, SameTableAsTheModelWriter) {
    const auto& tools = kv6_normal_table();
    for(int i = 0; i < 256; i++)
        for(int k = 0; k < 3; k++)
            ASSERT_EQ(kv6_normals[i][k], tools[i][k]) << "entry " << i << " axis " << k;
}

TEST(Kv6Load, ColumnsFlippedHeightsAndPivot) {
    // 2 × 3 columns, 5 high; voxels in columns (0, 1) and (1, 2); a palette-like tail.
    RawKv6 raw{2, 3, 5, 1.0f, 1.5f, 4.0f, {}};
    // The file counts z from the top, so a height is zsiz − 1 − z, here 5 − 1 − 3 = 1 for the
    // second voxel. Voxel records hold no x or y; the loader has to recover those from the column
    // counts, which is why the list must stay in column order.
    raw.voxels = {
        {0, 1, 0, 0x123456, 16, 7},   // top layer of the file: height 4
        {0, 1, 3, 0x000000, 33, 255}, // height 1
        {1, 2, 4, 0xFFAA00, 63, 0},   // bottom layer: height 0
    };
    std::vector<uint8_t> bytes = raw.bytes();
    // Bytes after the column counts must not cause a rejection, whereas a file one byte too short
    // is refused in the next test.
    bytes.insert(bytes.end(), 768, 0x77);
    kv6_model m{};
    // The scale belongs to the caller: it is set before loading and must survive both the load and
    // the release, as the last check shows.
    m.scale = 0.1f;
    ASSERT_TRUE(kv6_load(&m, bytes, "test.kv6"));
    EXPECT_EQ(m.xsiz, 2);
    EXPECT_EQ(m.ysiz, 3);
    EXPECT_EQ(m.zsiz, 5);
    EXPECT_EQ(m.xpiv, 1.0f);
    EXPECT_EQ(m.ypiv, 1.5f);
    EXPECT_EQ(m.zpiv, 1.0f); // 5 − 4: measured from the bottom
    ASSERT_EQ(m.voxel_count, 3);
    struct Want {
        int x, y, z, vis;
        uint32_t colour;
    };
    // The normal index ends up in the top byte over the 24-bit colour: index 7 with 0x123456 gives
    // 0x07123456. A black voxel with index 255 is therefore 0xFF000000 and not zero.
    const Want want[3] = {
        {0, 1, 4, 16, 0x07123456},
        {0, 1, 1, 33, 0xFF000000},
        {1, 2, 0, 63, 0x00FFAA00},
    };
    for(int i = 0; i < 3; i++) {
        EXPECT_EQ(m.voxels[i].x, want[i].x) << i;
        EXPECT_EQ(m.voxels[i].y, want[i].y) << i;
        EXPECT_EQ(m.voxels[i].z, want[i].z) << i;
        EXPECT_EQ(m.voxels[i].vis, want[i].vis) << i;
        EXPECT_EQ(m.voxels[i].colour, want[i].colour) << i;
    }
    kv6_release(&m);
    EXPECT_EQ(m.voxels, nullptr);
    EXPECT_EQ(m.scale, 0.1f);
}

TEST(Kv6Load, MalformedFilesLeaveTheModelEmpty) {
    // This file is 64 bytes: 32 of header, 2 · 8 of voxels, 2 · 4 of counts per x and 4 · 2 of
    // counts per column. The cases below are worked out against that length.
    RawKv6 raw{2, 2, 4, 1, 1, 2, {{0, 0, 0, 0xFF0000, 63, 0}, {1, 1, 3, 0x00FF00, 63, 0}}};
    const std::vector<uint8_t> good = raw.bytes();
    // Copies the good file and overwrites four bytes, lowest byte first. Header offsets are 0 for
    // the magic, 4, 8 and 12 for the sizes and 28 for the voxel count.
    auto with = [&](size_t offset, uint32_t value) {
        std::vector<uint8_t> b = good;
        for(int k = 0; k < 4; k++)
            b[offset + k] = uint8_t(value >> (8 * k));
        return b;
    };
    const size_t columns = 32 + 8 * 2 + 4 * 2; // offset of the per-column counts
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // A length check alone cannot catch all of these. With a count of 1 only 56 of the 64 bytes
    // are needed, but the column counts are then read from offset 48 and add up to 2. A z size of
    // 70000 leaves the length unchanged. In 32 bits, 4 · 0x80000000 wraps to 0 and 8 · 0xFFFFFFFF
    // to −8, so the huge values would look small enough.
    std::vector<Case> cases = {
        {"empty", {}},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 31)},
        {"wrong magic", with(0, 0x6C78764C)},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"voxel count beyond the data", with(28, 3)},
        {"huge voxel count", with(28, 0xFFFFFFFF)},
        {"fewer voxels than the columns hold", with(28, 1)},
        {"x size beyond the data", with(4, 3)},
        {"y size beyond the data", with(8, 1000)},
        {"size above 16 bits", with(12, 70000)},
        {"huge sizes", with(4, 0x80000000)},
        {"voxel below the bottom", with(32 + 8 + 4, 4)}, // z = 4 with zsiz 4
    };
    std::vector<uint8_t> sum = good;
    sum[columns] = 2; // column (0, 0) claims two voxels: 3 in all
    cases.push_back({"column counts do not add up", sum});
    for(const Case& c : cases) {
        // A fresh capture for each case, so the count below covers this load alone: one warning
        // that names the file.
        LogCapture log(LOG_WARN);
        kv6_model m{};
        m.scale = 0.05f;
        // An exactly sized copy: reading past it is caught by the sanitizer build.
        std::vector<uint8_t> exact(c.bytes);
        EXPECT_FALSE(kv6_load(&m, exact, "kv6/broken.kv6")) << c.what;
        EXPECT_EQ(m.voxel_count, 0) << c.what;
        EXPECT_EQ(m.voxels, nullptr) << c.what;
        EXPECT_EQ(m.xsiz + m.ysiz + m.zsiz, 0) << c.what;
        EXPECT_EQ(m.scale, 0.05f) << c.what;
        EXPECT_EQ(log.count("'kv6/broken.kv6'"), 1) << c.what << ": " << log.text();
    }
    // The unchanged file loads, which shows that each refusal above comes from its own alteration.
    kv6_model m{};
    ASSERT_TRUE(kv6_load(&m, good, "good.kv6"));
    kv6_release(&m);
}

// Faces, shades and normals of one voxel; every vertex lies inside the model's box.
TEST(Kv6Emit, FacesInsideTheBoundsWithShades) {
    // The stored z pivot 3 becomes 4 − 3 = 1 from the bottom. File x stays X, height becomes Y and
    // file y becomes Z, so the box runs over Y from (0 − 1) · 0.5 = −0.5 to (4 − 1) · 0.5 = 1.5.
    RawKv6 raw{3, 2, 4, 1.5f, 0.5f, 3.0f, {}};
    raw.voxels = {{0, 0, 2, 0x102030, 0, 0}, {2, 1, 1, 0x6496C8, 63, 255}};
    kv6_model m{};
    m.scale = 0.5f;
    ASSERT_TRUE(kv6_load(&m, raw.bytes(), "emit.kv6"));
    // Room for the worst case of six faces with four vertices each, 24 per voxel. The return value
    // counts the vertices really written, so only the first 24 are read below.
    std::vector<float> pos(m.voxel_count * 24 * 3);
    std::vector<uint8_t> col(m.voxel_count * 24 * 4);
    std::vector<int8_t> nrm(m.voxel_count * 24 * 3);
    const uint8_t teams[2][3] = {};
    // The second voxel has no face bits and adds nothing.
    ASSERT_EQ(kv6_emit(&m, 2, teams, pos.data(), col.data(), nrm.data()), 24);
    // kv6_bounds applies the current model matrix while the emitted positions are in model space;
    // the two can be compared only under the identity.
    matrix_select(matrix_model);
    matrix_identity();
    float lo[3], hi[3];
    kv6_bounds(&m, lo, hi);
    const float want_lo[3] = {-0.75f, -0.5f, -0.25f}, want_hi[3] = {0.75f, 1.5f, 0.75f};
    for(int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(lo[k], want_lo[k]);
        EXPECT_FLOAT_EQ(hi[k], want_hi[k]);
    }
    for(int v = 0; v < 24; v++)
        for(int k = 0; k < 3; k++) {
            EXPECT_GE(pos[v * 3 + k], lo[k]);
            EXPECT_LE(pos[v * 3 + k], hi[k]);
        }
    // Voxel (2, 1) at height 4 − 1 − 1 = 2: X 0.25 … 0.75, Y 0.5 … 1, Z 0.25 … 0.75.
    EXPECT_FLOAT_EQ(pos[0], 0.25f);
    EXPECT_FLOAT_EQ(pos[1], 1.0f); // top face first, at Y + s
    EXPECT_FLOAT_EQ(pos[2], 0.25f);
    EXPECT_FLOAT_EQ(pos[4 * 3 + 1], 0.5f); // then the bottom face
    // One shade per face in emission order, top first. A face takes 4 vertices · 4 bytes, hence
    // the step of 16, and products are truncated: 150 · 0.95 = 142.5 gives 142. Alpha is not
    // shaded.
    const float shades[6] = {1.0f, 0.6f, 0.95f, 0.9f, 0.85f, 0.8f};
    for(int f = 0; f < 6; f++) {
        EXPECT_EQ(col[f * 16 + 0], uint8_t(0x64 * shades[f])) << "face " << f;
        EXPECT_EQ(col[f * 16 + 1], uint8_t(0x96 * shades[f])) << "face " << f;
        EXPECT_EQ(col[f * 16 + 2], uint8_t(0xC8 * shades[f])) << "face " << f;
        EXPECT_EQ(col[f * 16 + 3], 255);
    }
    // Normal 255 is the file's +z, which points down: (0, −128, 0) when drawn.
    EXPECT_EQ(nrm[0], 0);
    EXPECT_EQ(nrm[1], -128);
    EXPECT_EQ(nrm[2], 0);
    kv6_release(&m);
}

TEST(Kv6Bounds, FollowsTheCurrentMatrix) {
    // A model without voxels still loads, and its box comes from the header sizes, so no voxel
    // data is needed here.
    RawKv6 raw{10, 4, 20, 5, 2, 20, {}}; // pivot at the bottom centre
    kv6_model m{};
    m.scale = 0.1f;
    ASSERT_TRUE(kv6_load(&m, raw.bytes(), "box.kv6"));
    matrix_select(matrix_model);
    matrix_identity();
    // The rotation is set last and so acts on the points first: the box turns about its own pivot
    // and is then moved to (100, 30, 200). In the other order it would swing around the world
    // origin.
    matrix_translate(100, 30, 200);
    matrix_rotate(90, 0, 1, 0); // x → −z, z → x
    float lo[3], hi[3];
    kv6_bounds(&m, lo, hi);
    // Unrotated: x −0.5 … 0.5, y 0 … 2, z −0.2 … 0.2.
    EXPECT_NEAR(lo[0], 99.8f, 1e-4);
    EXPECT_NEAR(hi[0], 100.2f, 1e-4);
    EXPECT_NEAR(lo[1], 30.0f, 1e-4);
    EXPECT_NEAR(hi[1], 32.0f, 1e-4);
    EXPECT_NEAR(lo[2], 199.5f, 1e-4);
    EXPECT_NEAR(hi[2], 200.5f, 1e-4);
    // The matrix is shared state, so it goes back to the identity for whatever runs next.
    matrix_identity();
    kv6_release(&m);
}

TEST(Kv6Intersect, RayAgainstTheTransformedBox) {
    RawKv6 raw{10, 4, 20, 5, 2, 20, {}};
    kv6_model m{};
    m.scale = 0.1f;
    ASSERT_TRUE(kv6_load(&m, raw.bytes(), "box.kv6"));
    matrix_select(matrix_model);
    matrix_identity();
    matrix_translate(100, 30, 200);
    matrix_rotate(90, 0, 1, 0); // box x 99.8 … 100.2, y 30 … 32, z 199.5 … 200.5
    struct Case {
        const char* what;
        Ray ray;
        bool hit;
    };
    // The cases beside the box separate the turned box from the unturned one. A ray at z 200.45
    // hits only because z now reaches 200.5 instead of 200.2, and one at x 100.3 misses only
    // because x now ends at 100.2 instead of 100.5.
    const Case cases[] = {
        {"along x through the middle", {{90, 31, 200}, {1, 0, 0}}, true},
        {"along x just past the rotated z extent", {{90, 31, 200.6f}, {1, 0, 0}}, false},
        {"along x inside the rotated z extent", {{90, 31, 200.45f}, {1, 0, 0}}, true},
        {"along z beside the rotated x extent", {{100.3f, 31, 190}, {0, 0, 1}}, false},
        {"pointing away", {{90, 31, 200}, {-1, 0, 0}}, false},
        {"from inside", {{100, 31, 200}, {0, 1, 0}}, true},
        {"above the top", {{90, 32.1f, 200}, {1, 0, 0}}, false},
        {"down onto it", {{100, 40, 200}, {0, -1, 0}}, true},
    };
    for(const Case& c : cases)
        EXPECT_EQ(kv6_intersect(&m, &c.ray), c.hit) << c.what;
    matrix_identity();
    kv6_release(&m);
}

TEST(Kv6Init, MissingFileEndsTheProcess) {
    TempDir dir;
    private_dir(dir.path(), "kv6");
    // kv6_init ends the process on failure, so it runs in a child whose exit code and output can
    // be examined.
    ChildResult r = run_in_child([] { kv6_init(); });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("ERROR: failed to open 'kv6/playerdead.kv6', exiting"),
              std::string::npos)
        << r.output;
}

TEST(Kv6Init, LoadsTheTableFromTheRunFolder) {
    TempDir dir(true); // links the generated kv6/ folder
    // In the context of earlier tests that drew the models, whose display lists go now.
    ASSERT_NE(test_gl_window(), nullptr);
    LogCapture log(LOG_WARN);
    kv6_init();
    EXPECT_EQ(log.text(), "");
    struct Row {
        kv6_model* model;
        float scale;
    };
    const Row rows[] = {
        {&model_playerdead, 0.1f},
        {&model_playerhead, 0.1f},
        {&model_playertorso, 0.1f},
        {&model_playertorsoc, 0.1f},
        {&model_playerarms, 0.1f},
        {&model_playerleg, 0.1f},
        {&model_playerlegc, 0.1f},
        {&model_intel, 0.2f},
        {&model_cp, 0.278f},
        {&model_semi, 0.05f},
        {&model_smg, 0.05f},
        {&model_shotgun, 0.05f},
        {&model_spade, 0.05f},
        {&model_block, 0.05f},
        {&model_grenade, 0.05f},
        {&model_semi_tracer, 0.05f},
        {&model_smg_tracer, 0.05f},
        {&model_shotgun_tracer, 0.05f},
        {&model_semi_casing, 0.0125f},
        {&model_smg_casing, 0.0125f},
        {&model_shotgun_casing, 0.0125f},
    };
    // Loading leaves each model unbuilt, so its display data is made by its first kv6_render. Only
    // the held block is marked for recolouring.
    for(const Row& r : rows) {
        EXPECT_EQ(r.model->scale, r.scale);
        EXPECT_GT(r.model->voxel_count, 0);
        EXPECT_EQ(r.model->built, 0);
        EXPECT_EQ(r.model->colorize, r.model == &model_block ? 1 : 0);
    }
}

// Draws with an exact light (vertex colour = pixel colour) and an orthographic camera that
// looks at the models' top faces.
class Kv6Draw : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        // Read after glext_init and put back in TearDown, because the team colour test switches
        // the flag to go through both drawing paths.
        saved_vbo = glext_vbo;
    }
    void TearDown() override { glext_vbo = saved_vbo; }

    // Window centre, looking down the model's y axis: the top face fills 4 × 4 pixels/unit.
    void begin() {
        glfwGetFramebufferSize(glfwGetCurrentContext(), &width, &height);
        glViewport(0, 0, width, height);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_ortho(-4, 4, -3, 3, -10, 10);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        // The turn also sends model +z down the screen, which is why at() measures rows with 3 −
        // z.
        matrix_rotate(90, 1, 0, 0); // model +y towards the viewer
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        // This call writes the ambient and diffuse terms of light 0 itself, so the exact light has
        // to be set after it. Full ambient with no diffuse makes the result independent of the
        // normals, and the zero global ambient keeps light from being added twice.
        kv6_set_light(-1, -1, -1);
        const float none[4] = {0, 0, 0, 1}, full[4] = {1, 1, 1, 1};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glLightfv(GL_LIGHT0, GL_AMBIENT, full);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
    }
    // Colour at model point (x, z) of the top face.
    std::array<int, 3> at(float x, float z) {
        Frame f = read_frame();
        // The view is 8 units wide and 6 high, with frame rows counted from the bottom: point
        // (0.5, 0.5) lies at 4.5/8 of the width and 2.5/6 of the height.
        int px = int((x + 4) / 8 * width), py = int((3 - z) / 6 * height);
        const uint8_t* p = f.at(px, py);
        return {p[0], p[1], p[2]};
    }
    int width = 0, height = 0;
    bool saved_vbo = false;
};

void set_teams(std::array<uint8_t, 3> first, std::array<uint8_t, 3> second) {
    // These are the shared team colours. Models pick them up when they are built, so a change here
    // shows on a built model only after it is built again.
    teams[0].red = first[0];
    teams[0].green = first[1];
    teams[0].blue = first[2];
    teams[1].red = second[0];
    teams[1].green = second[1];
    teams[1].blue = second[2];
}

// One black voxel (team coloured) at x 0 … 1 and one red voxel at x 2 … 3, top faces only.
std::vector<uint8_t> two_voxels() {
    RawKv6 raw{4, 1, 1, 0, 0, 1, {{0, 0, 0, 0x000000, 16, 0}, {2, 0, 0, 0xC81E32, 16, 0}}};
    return raw.bytes();
}

TEST_F(Kv6Draw, BlackVoxelsTakeTheTeamColour) {
    set_teams({200, 100, 40}, {20, 120, 255});
    for(bool vbo : {true, false}) {
        // The buffer path is tried only where it was on to begin with. Each model is built, drawn
        // and released under a single value of the flag.
        glext_vbo = vbo && saved_vbo;
        kv6_model m{};
        m.scale = 1.0f;
        ASSERT_TRUE(kv6_load(&m, two_voxels(), "team.kv6"));
        struct Case {
            uint8_t team;
            std::array<int, 3> black;
        };
        // A team colour is drawn at three quarters: 200, 100, 40 gives 150, 75, 30, and 255 gives
        // 191.25, cut to 191. Values 0, 3 and 255 choose the first team, 1 and 4 the second, and 2
        // leaves the voxel black. The red voxel must stay the same throughout.
        const Case cases[] = {
            {0, {150, 75, 30}}, {255, {150, 75, 30}}, {1, {15, 90, 191}},
            {2, {0, 0, 0}},     {3, {150, 75, 30}},   {4, {15, 90, 191}},
        };
        begin();
        kv6_render(&m, 0);
        EXPECT_EQ(at(0.5f, 0.5f), (std::array<int, 3>{0, 0, 0})) << "first call builds only";
        EXPECT_EQ(m.built, 1);
        // All the team values are drawn from the one build above, so the variants must already
        // exist by then.
        for(const Case& c : cases) {
            begin();
            kv6_render(&m, c.team);
            EXPECT_EQ(at(0.5f, 0.5f), c.black) << "team " << int(c.team) << " vbo " << vbo;
            EXPECT_EQ(at(2.5f, 0.5f), (std::array<int, 3>{200, 30, 50})) << int(c.team);
            EXPECT_EQ(at(1.5f, 0.5f), (std::array<int, 3>{0, 0, 0})) << "gap";
        }
        save_frame(read_frame(), "kv6_team");
        kv6_release(&m);
    }
}

TEST_F(Kv6Draw, NoFaceBitsDrawNothing) {
    RawKv6 raw{2, 1, 1, 0, 0, 1, {{0, 0, 0, 0xFFFFFF, 0, 0}, {1, 0, 0, 0xFFFFFF, 0, 0}}};
    kv6_model m{};
    m.scale = 1.0f;
    ASSERT_TRUE(kv6_load(&m, raw.bytes(), "hidden.kv6"));
    begin();
    // The first call only builds; the second is the one that would draw, so both are needed for
    // the empty frame to mean anything.
    kv6_render(&m, 0);
    kv6_render(&m, 0);
    Frame f = read_frame();
    int lit = 0;
    for(int y = 0; y < f.height; y++)
        for(int x = 0; x < f.width; x++)
            lit += f.ink(x, y, 0);
    EXPECT_EQ(lit, 0);
    kv6_release(&m);
}

TEST_F(Kv6Draw, RebuildRecoloursBodyPartsOnly) {
    set_teams({200, 0, 0}, {0, 0, 200});
    // The real globals are used because the rebuild acts on particular models. Any earlier
    // contents are released first, and a scale of 1 makes a voxel one unit wide, as at() expects.
    kv6_release(&model_playerhead);
    kv6_release(&model_semi);
    model_playerhead.scale = model_semi.scale = 1.0f;
    ASSERT_TRUE(kv6_load(&model_playerhead, two_voxels(), "head.kv6"));
    ASSERT_TRUE(kv6_load(&model_semi, two_voxels(), "semi.kv6"));
    auto draw = [&](kv6_model* m) {
        begin();
        kv6_render(m, 0);
        return at(0.5f, 0.5f);
    };
    // These two draws only build, so their colours are ignored.
    draw(&model_playerhead);
    draw(&model_semi);
    EXPECT_EQ(draw(&model_playerhead), (std::array<int, 3>{150, 0, 0}));
    EXPECT_EQ(draw(&model_semi), (std::array<int, 3>{150, 0, 0}));

    set_teams({0, 240, 0}, {240, 240, 0});
    // Clears the built mark of the body part but not of the weapon, which therefore keeps the old
    // 200 · 0.75 = 150 red. The head's next draw is spent on building, and the one after shows 240
    // · 0.75 = 180 green.
    kv6_rebuild_player_models();
    EXPECT_EQ(model_playerhead.built, 0);
    EXPECT_EQ(model_semi.built, 1);
    EXPECT_EQ(draw(&model_playerhead), (std::array<int, 3>{0, 0, 0})) << "rebuilding";
    EXPECT_EQ(draw(&model_playerhead), (std::array<int, 3>{0, 180, 0}));
    EXPECT_EQ(draw(&model_semi), (std::array<int, 3>{150, 0, 0})) << "weapon kept";
    // Removes the two-voxel models from the shared globals.
    kv6_release(&model_playerhead);
    kv6_release(&model_semi);
}

TEST_F(Kv6Draw, HeldBlockTakesTheMultipliersClamped) {
    RawKv6 raw{4, 1, 1, 0, 0, 1, {{0, 0, 0, 0x643264, 16, 0}, {2, 0, 0, 0xC81E32, 16, 0}}};
    kv6_model m{};
    m.scale = 1.0f;
    m.colorize = 1;
    ASSERT_TRUE(kv6_load(&m, raw.bytes(), "block.kv6"));
    m.red = 1;
    m.green = 0;
    m.blue = 0;
    begin();
    kv6_render(&m, 0);
    EXPECT_EQ(at(0.5f, 0.5f), (std::array<int, 3>{0, 0, 0})) << "first call builds only";
    begin();
    kv6_render(&m, 0);
    // Each channel is multiplier · 2.3068051 · base, truncated and capped at 255: 100 gives
    // 230.68, so 230, while 200 would give 461.
    EXPECT_EQ(at(0.5f, 0.5f), (std::array<int, 3>{230, 0, 0})); // 100 · 2.3068051
    EXPECT_EQ(at(2.5f, 0.5f), (std::array<int, 3>{255, 0, 0})); // 200 · 2.31 capped
    // The saved colours are kept: a second colour comes out of the same base.
    m.red = 0;
    // New multipliers show on the very next draw, without another build. Green was multiplied by 0
    // before, so working from the last result would leave it at 0 instead of 57.
    m.green = 0.5f;
    m.blue = 0.25f;
    begin();
    kv6_render(&m, 0);
    EXPECT_EQ(at(0.5f, 0.5f), (std::array<int, 3>{0, 57, 57})); // 50 · 1.15, 100 · 0.58
    EXPECT_EQ(at(2.5f, 0.5f), (std::array<int, 3>{0, 34, 28})); // 30 · 1.15, 50 · 0.58
    save_frame(read_frame(), "kv6_block");
    kv6_release(&m);
}

TEST_F(Kv6Draw, LightFromTheSunlightAtTheBlock) {
    map_init();
    auto light = [](int x, int y, int z) {
        kv6_set_light(x, y, z);
        float a[4], d[4];
        glGetLightfv(GL_LIGHT0, GL_AMBIENT, a);
        glGetLightfv(GL_LIGHT0, GL_DIFFUSE, d);
        // Ambient and diffuse share one grey level, so returning a single component is enough for
        // the checks below.
        EXPECT_EQ(a[0], d[0]);
        EXPECT_EQ(a[0], a[2]);
        EXPECT_EQ(a[3], 1.0f);
        return a[0];
    };
    // A negative coordinate on any one axis falls back to the full level of 0.5.
    EXPECT_EQ(light(-1, 10, 10), 0.5f);
    EXPECT_EQ(light(10, -3, 10), 0.5f);
    EXPECT_EQ(light(10, 10, -1), 0.5f);
    // Open sky comes out just under 0.5, which tells a real sunlight lookup from the fallback
    // above.
    const float sky = light(100, 40, 100); // all air above
    EXPECT_LT(sky, 0.5f);
    EXPECT_GT(sky, 0.4999f);
    EXPECT_NEAR(sky, 0.5 * map_sunlight(100, 40, 100), 1e-7);
    // The block sits one up and one towards lower z. It must darken the light by more than 0.01,
    // and is taken out again so that the map is left empty.
    map_set(100, 41, 99, 0x808080); // a block on the diagonal above shades it
    EXPECT_LT(light(100, 40, 100), sky - 0.01f);
    map_set(100, 41, 99, MAP_AIR);
}

} // namespace
