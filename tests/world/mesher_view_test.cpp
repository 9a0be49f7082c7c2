// The merging mesher on screen: player views of the generated maps drawn as the game draws the
// world (flat shading, the fog gradient) from per-face meshes and from merged ones must look
// the same, pixel for pixel but for rounding along a few edges, and show no specks (sky or far
// colours through a seam).
#include "world/mesher.h"

#include "common/testmap.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

struct View {
    const char* name;
    const char* map;
    float eye[3], target[3];
};

// On the demo map: the bridge deck where offline play starts, the bridge from above, the river from
// its bank, a base, the terraced hills. In the town: along a street, across a crossing, a facade
// close up, the roofs from above.
constexpr View VIEWS[] = {
    {"bridge", "demo", {256, 11, 256}, {300, 9, 262}},
    {"centre", "demo", {256, 45, 256}, {296, 30, 296}},
    {"river", "demo", {250, 14, 200}, {262, 6, 256}},
    {"base", "demo", {150, 30, 230}, {96, 16, 256}},
    {"hills", "demo", {180, 42, 140}, {256, 20, 256}},
    {"street", "town", {192, 22.5f, 100}, {192, 21, 200}},
    {"crossing", "town", {150, 30, 150}, {192, 20, 192}},
    {"facade", "town", {100, 24, 60}, {140, 26, 80}},
    {"roofs", "town", {256, 50, 256}, {300, 20, 300}},
};

constexpr float RENDER_DISTANCE = 128;

class MesherView : public GlAssetTest {
  protected:
    void SetUp() override {
        GlAssetTest::SetUp();
        glext_init();
        map_init();
        static std::vector<uint8_t> gradient(TEXTURE_GRADIENT_SIZE * TEXTURE_GRADIENT_SIZE * 4);
        texture_gradient_fog(gradient.data());
        if(texture_gradient.name == 0)
            texture_create_buffer(&texture_gradient, TEXTURE_GRADIENT_SIZE, TEXTURE_GRADIENT_SIZE,
                                  gradient.data());
    }
    void TearDown() override {
        // Leave every chunk empty, as an empty map would mesh.
        for(chunk& c : chunks)
            if(c.created)
                displaylist_update(&c.display_list, 0, DISPLAYLIST_SHORT, nullptr, nullptr,
                                   nullptr);
        std::fill(map_colors, map_colors + size_t(MAP_X) * MAP_Y * MAP_Z, MAP_AIR);
    }
    // Every chunk of the loaded map meshed by one mesher into its display list.
    static void mesh_map(void (*mesher)(chunk_mesh*, int, int)) {
        chunk_mesh mesh = {};
        for(int index = 0; index < CHUNK_COUNT; index++) {
            mesher(&mesh, index % CHUNKS_PER_SIDE * CHUNK_SIZE,
                   index / CHUNKS_PER_SIDE * CHUNK_SIZE);
            chunk& c = chunks[size_t(index)];
            if(!c.created) {
                displaylist_create(&c.display_list);
                c.created = 1;
            }
            displaylist_update(&c.display_list, mesh.vertex_count, DISPLAYLIST_SHORT, mesh.colors,
                               mesh.vertices, nullptr);
            c.height = mesh.height;
        }
        chunk_mesh_free(&mesh);
    }
    // The world part of the game's frame, from the view's eye; with each pixel's distance from
    // the eye plane in blocks.
    static Frame draw(const View& v, std::vector<float>* distance) {
        int width = 0, height = 0;
        render_2d_begin(&width, &height, fog_color[0], fog_color[1], fog_color[2]);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE); // as the game draws: back faces culled
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70, float(width) / float(height), 0.1f, RENDER_DISTANCE + 192);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        matrix_look_at(v.eye[0], v.eye[1], v.eye[2], v.target[0], v.target[1], v.target[2], 0, 1,
                       0);
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        camera_extract_frustum();
        fog_enable(v.eye[0], v.eye[2], RENDER_DISTANCE);
        glShadeModel(GL_FLAT);
        chunk_render_visible(v.eye[0], v.eye[2], RENDER_DISTANCE);
        fog_disable();
        Frame f = read_frame();
        distance->resize(size_t(width) * height);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, distance->data());
        const float near = 0.1f, far = RENDER_DISTANCE + 192;
        for(float& d : *distance) // window depth back to eye distance
            d = near * far / (far - d * (far - near));
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        return f;
    }
};

int channel_gap(const uint8_t* a, const uint8_t* b) {
    int gap = 0;
    for(int k = 0; k < 3; k++)
        gap = std::max(gap, std::abs(int(a[k]) - int(b[k])));
    return gap;
}

// The fog gradient is sampled from texture coordinates interpolated over each triangle, and
// larger triangles round them differently: a fogged pixel may come out one level apart.
constexpr int FOG_ROUNDING = 1;

struct Comparison {
    int differ = 0;  // any channel apart
    int visible = 0; // apart by more than the fog's rounding
    int specks = 0;  // of those, land behind the per-face surface seen through a gap
};

// One view drawn from both meshes: colours and eye distances.
struct Shot {
    Frame frame;
    std::vector<float> distance;
};

// Where an edge lands a pixel apart, the merged view shows the face or the sky next to it: the
// same things at about the same distance. A speck is a pixel where the merged view sees through
// the per-face surface to something a block or more behind it, in a colour the per-face view
// shows nowhere around the pixel: a gap in a seam. diff shows black where the views agree, grey
// where they differ by the fog's rounding, white where visibly, red for specks.
Comparison compare(const Shot& a, const Shot& b, Frame* diff) {
    Comparison c;
    const Frame& fa = a.frame;
    *diff = fa;
    for(int y = 0; y < fa.height; y++)
        for(int x = 0; x < fa.width; x++) {
            const size_t i = size_t(y) * fa.width + x;
            const uint8_t* pb = b.frame.at(x, y);
            const int gap = channel_gap(fa.at(x, y), pb);
            uint8_t* d = &diff->rgba[i * 4];
            d[0] = d[1] = d[2] = gap == 0 ? 0 : 96;
            c.differ += gap > 0;
            if(gap <= FOG_ROUNDING)
                continue;
            c.visible++;
            d[0] = d[1] = d[2] = 255;
            if(b.distance[i] < a.distance[i] + 1)
                continue;
            bool seen = false;
            for(int dy = -1; dy <= 1 && !seen; dy++)
                for(int dx = -1; dx <= 1 && !seen; dx++) {
                    const int nx = x + dx, ny = y + dy;
                    seen = nx >= 0 && ny >= 0 && nx < fa.width && ny < fa.height &&
                           channel_gap(fa.at(nx, ny), pb) <= 8;
                }
            if(!seen) {
                c.specks++;
                d[1] = d[2] = 0;
            }
        }
    return c;
}

TEST_F(MesherView, MergedViewsLookLikeThePerFaceOnes) {
    std::vector<Shot> per_face, merged;
    for(const char* map : {"demo", "town"}) {
        ASSERT_TRUE(map_vxl_load(testmap_file_image(run_dir(), map, nullptr), map_colors));
        for(auto* shots : {&per_face, &merged}) {
            mesh_map(shots == &per_face ? chunk_generate_naive : chunk_generate_merged);
            for(const View& v : VIEWS)
                if(std::string(v.map) == map) {
                    Shot s;
                    s.frame = draw(v, &s.distance);
                    shots->push_back(std::move(s));
                }
        }
    }
    ASSERT_EQ(per_face.size(), std::size(VIEWS));
    for(size_t k = 0; k < std::size(VIEWS); k++) {
        const View& v = VIEWS[k];
        SCOPED_TRACE(v.name);
        Frame diff;
        const Comparison c = compare(per_face[k], merged[k], &diff);
        save_frame(per_face[k].frame, std::string("view_") + v.name + "_per_face");
        save_frame(merged[k].frame, std::string("view_") + v.name + "_merged");
        save_frame(diff, std::string("view_") + v.name + "_diff");
        const int pixels = diff.width * diff.height;
        printf("%-9s %6d of %d pixels differ (%.3f %%), %d (%.4f %%) by more than the fog's "
               "rounding, %d specks\n",
               v.name, c.differ, pixels, 100.0 * c.differ / pixels, c.visible,
               100.0 * c.visible / pixels, c.specks);
        EXPECT_LT(c.visible * 1000, pixels) << "under 0.1 % of the pixels may differ";
        EXPECT_EQ(c.specks, 0);
    }
}

// The merging mesher's quads hold two triangles that share the edge v1 - v3: the chunk draw
// (buffer objects, flat shading) must split a quad there. A dart-shaped quad shows the split.
TEST_F(MesherView, ChunkListsSplitQuadsAlongTheSecondAndFourthVertex) {
    int width = 0, height = 0;
    render_2d_begin(&width, &height, 0, 0, 0);
    displaylist dl{};
    displaylist_create(&dl);
    const int16_t positions[12] = {100, 100, 0, 300, 100, 0, 120, 120, 0, 100, 300, 0};
    const uint8_t colours[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    displaylist_update(&dl, 4, DISPLAYLIST_SHORT, colours, positions, nullptr);
    glShadeModel(GL_FLAT);
    displaylist_render(&dl, DISPLAYLIST_SHORT);
    const Frame f = read_frame();
    displaylist_destroy(&dl);
    // (v0, v1, v3) and (v1, v2, v3) cover (150, 150), inside the dart's notch; the other split,
    // (v0, v1, v2) and (v0, v2, v3), leaves it open.
    EXPECT_EQ(f.at(150, 150)[0], 255);
    EXPECT_EQ(f.at(200, 105)[0], 255);
    EXPECT_EQ(f.at(250, 250)[0], 0);
}

} // namespace
