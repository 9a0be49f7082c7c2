// Chunks: the queue and nearest-first hand-off, visibility and the copies beyond the map edge,
// workers meshing while blocks change (with the minimap), and the whole map seen from above.
#include "world/chunk.h"

#include "common/testmap.h"
#include "render/glx.h"
#include "render/matrix.h"
#include "render/texture.h"
#include "support/game_state.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/map.h"
#include "world/mesher.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;

uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

int chunk_index(int cx, int cz) {
    return cz * CHUNKS_PER_SIDE + cx;
}

std::vector<int> queued() {
    return {chunk_queue.entries.begin(), chunk_queue.entries.begin() + chunk_queue.count};
}

void put(int x, int y, int z, uint32_t w) {
    map_colors[x + MAP_X * (z + size_t(MAP_Z) * y)] = w;
}

TEST(ChunkQueue, AChunkIsQueuedOnce) {
    chunk_queue_clear();
    chunk_block_update(20, 5, 40);  // chunk (1, 2)
    chunk_block_update(31, 60, 47); // same chunk, other y
    chunk_block_update(32, 5, 40);  // chunk (2, 2)
    chunk_block_update(20, 5, 40);
    EXPECT_EQ(queued(), (std::vector<int>{chunk_index(1, 2), chunk_index(2, 2)}));
    int32_t taken = -1;
    ASSERT_EQ(chunk_queue_take_nearest(16, 32, 1, &taken), 1); // at the corner of (1, 2)
    EXPECT_EQ(taken, chunk_index(1, 2));
    chunk_block_update(20, 5, 40); // out of the queue again: appended at the end
    EXPECT_EQ(queued(), (std::vector<int>{chunk_index(2, 2), chunk_index(1, 2)}));
    chunk_rebuild_all();
    EXPECT_EQ(chunk_queue.count, CHUNK_COUNT);
    chunk_block_update(20, 5, 40);
    EXPECT_EQ(chunk_queue.count, CHUNK_COUNT);
    chunk_queue_clear();
}

TEST(ChunkQueue, NearestCornerFirstTiesToTheEarlierEntry) {
    struct Case {
        const char* name;
        std::vector<int> entries;
        float camera_x, camera_z;
        int count;
        std::vector<int> taken; // expected, in order
        std::vector<int> left;  // the queue afterwards
    };
    const int a = chunk_index(2, 1), b = chunk_index(1, 0), c0 = chunk_index(0, 1);
    const int far = chunk_index(10, 10);
    const Case cases[] = {
        // Corners (32, 16), (16, 0) and (0, 16) all lie 16 blocks from (16, 16).
        {"three-way tie", {a, b, c0}, 16, 16, 1, {a}, {b, c0}},
        {"tie after a farther one", {far, c0, b}, 16, 16, 1, {c0}, {far, b}},
        // Corners count, not centres: from (30, 30) the corner of (2, 2) lies 2² · 2 away and
        // that of (1, 1) 14² · 2, though the centre of (1, 1) is the nearer one.
        {"corner distance",
         {chunk_index(1, 1), chunk_index(2, 2)},
         30,
         30,
         1,
         {chunk_index(2, 2)},
         {chunk_index(1, 1)}},
        // Several at once: as taking the nearest one at a time.
        {"several, ties in queue order",
         {far, c0, chunk_index(5, 5), b, a},
         16,
         16,
         4,
         {c0, b, a, chunk_index(5, 5)},
         {far}},
        {"more than queued", {far, b}, 0, 0, 5, {b, far}, {}},
        {"single", {chunk_index(31, 31)}, 0, 0, 1, {chunk_index(31, 31)}, {}},
        {"none asked", {far}, 0, 0, 0, {}, {far}},
        {"empty", {}, 0, 0, 1, {}, {}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chunk_queue_clear();
        for(int index : c.entries)
            chunk_block_update(index % 32 * 16, 0, index / 32 * 16);
        std::vector<int32_t> out(8, -1);
        const int n = chunk_queue_take_nearest(c.camera_x, c.camera_z, c.count, out.data());
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + n), c.taken);
        EXPECT_EQ(queued(), c.left);
        for(int index : c.taken)
            EXPECT_EQ(chunk_queue.queued[size_t(index)], 0);
    }
    chunk_queue_clear();
}

// The frustum of an orthographic box straight down the -z axis: x, y in the given ranges, any z.
void ortho_frustum(float x0, float x1, float y0, float y1) {
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(x0, x1, y0, y1, -5000, 5000);
    matrix_select(matrix_view);
    matrix_identity();
    matrix_select(matrix_model);
    matrix_identity();
    camera_extract_frustum();
}

std::vector<chunk_visible_entry> visible(float x, float z, float distance = 128) {
    std::vector<chunk_visible_entry> out(CHUNK_VISIBLE_MAX);
    out.resize(chunk_visible_list(x, z, distance, out.data()));
    return out;
}

TEST(ChunkVisibility, DistanceOnCornersNearestCentreFirst) {
    ortho_frustum(-5000, 5000, -5000, 5000); // everything inside
    const std::vector<chunk_visible_entry> list = visible(256, 256);
    std::set<std::pair<int, int>> got;
    for(const chunk_visible_entry& e : list) {
        EXPECT_EQ(e.x % 16, 0);
        EXPECT_EQ(e.z % 16, 0);
        got.insert({e.x / 16, e.z / 16});
    }
    std::set<std::pair<int, int>> want;
    for(int cz = -9; cz <= 40; cz++)
        for(int cx = -9; cx <= 40; cx++) {
            const int dx = 16 * cx - 256, dz = 16 * cz - 256;
            if(dx * dx + dz * dz < 144 * 144)
                want.insert({cx, cz});
        }
    EXPECT_EQ(got, want);
    for(auto [cx, cz] : got) {
        EXPECT_GE(cx, 8);
        EXPECT_LE(cx, 24);
        EXPECT_GE(cz, 8);
        EXPECT_LE(cz, 24);
    }
    EXPECT_TRUE(got.count({8, 16}) && got.count({24, 16}) && got.count({16, 8}));
    auto centre = [](const chunk_visible_entry& e) {
        const float dx = e.x + 8 - 256.0f, dz = e.z + 8 - 256.0f;
        return dx * dx + dz * dz;
    };
    for(size_t k = 1; k < list.size(); k++)
        EXPECT_LE(centre(list[k - 1]), centre(list[k])) << k;

    // Near the low x edge the copies of the far side come in, down to cx = -8 (-9 is out of
    // range: its corner lies 149 blocks away).
    std::set<int> copies;
    for(const chunk_visible_entry& e : visible(5, 256))
        if(e.x < 0 && e.z == 256)
            copies.insert(e.x / 16);
    EXPECT_EQ(copies, (std::set<int>{-8, -7, -6, -5, -4, -3, -2, -1}));
    // Only the grid -9 … 40 exists.
    for(const chunk_visible_entry& e : visible(5, 5, 1000)) {
        EXPECT_GE(e.x, -144);
        EXPECT_LE(e.x, 640);
    }
    EXPECT_EQ(visible(256, 256, 1000).size(), size_t(50 * 50));
}

TEST(ChunkVisibility, FrustumBoxReachesTheChunkHeight) {
    // Only y >= 20 is inside: a chunk passes when its box (-8 … height) reaches past 20.
    ortho_frustum(-5000, 5000, 20, 5000);
    const int tall = chunk_index(16, 16), empty = chunk_index(17, 16);
    chunks[tall].height = 30;
    chunks[empty].height = 1;
    std::set<int> got;
    for(const chunk_visible_entry& e : visible(256, 256))
        got.insert(chunk_index(e.x / 16, e.z / 16));
    EXPECT_TRUE(got.count(tall));
    EXPECT_FALSE(got.count(empty));
    chunks[tall].height = 15;
    got.clear();
    for(const chunk_visible_entry& e : visible(256, 256))
        got.insert(chunk_index(e.x / 16, e.z / 16));
    EXPECT_FALSE(got.count(tall));
    chunks[tall].height = 0;
    chunks[empty].height = 0;
}

// GL context, buffer objects, the minimap texture and the workers.
class ChunkGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        map_init();
        chunk_minimap_init();
        if(texture_minimap.name == 0)
            texture_create_buffer(&texture_minimap, MAP_X, MAP_Z, map_minimap);
        chunk_init();
        // An empty map, every chunk meshed: nothing left over from another test.
        chunks_settle(0, 0);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        chunk_rebuild_all();
        chunks_settle(0, 0);
    }
};

TEST_F(ChunkGl, HandOffTakesTheNearestQueuedChunksAndUploadsThem) {
    chunk_set_greedy_meshing(0);
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++)
            put(x, 0, z, rgb(90, 90, 90));
    put(100, 30, 200, rgb(200, 0, 0)); // chunk (6, 12) is 31 high
    // 600 chunks in a scrambled order, more than a frame hands out; the camera sits at the
    // corner of chunk (20, 20).
    std::vector<int> order;
    for(int k = 0; k < 600; k++)
        order.push_back((k * 389) % CHUNK_COUNT);
    order.push_back(chunk_index(6, 12));
    for(int index : order)
        chunk_block_update(index % 32 * 16, 0, index / 32 * 16);
    const float cx = 320, cz = 320;
    chunk_update_all(cx, cz);
    // However many went out in the frame (at least one per worker), they were the nearest.
    const std::vector<int> left = queued();
    const size_t taken = order.size() - left.size();
    EXPECT_GE(taken, size_t(CHUNK_WORKERS));
    std::vector<int> rest = order;
    for(size_t k = 0; k < taken; k++) {
        int best = 0;
        auto d = [&](int index) {
            const float dx = index % 32 * 16 - cx, dz = index / 32 * 16 - cz;
            return dx * dx + dz * dz;
        };
        for(size_t j = 1; j < rest.size(); j++)
            if(d(rest[j]) < d(rest[best]))
                best = int(j);
        rest.erase(rest.begin() + best);
    }
    EXPECT_EQ(left, rest);
    ASSERT_TRUE(chunks_settle(cx, cz));
    for(int index : order) {
        EXPECT_TRUE(chunks[index].created) << index;
        EXPECT_EQ(chunks[index].height, index == chunk_index(6, 12) ? 31 : 1) << index;
        // What the default mesher makes of the floor (and the floating red block).
        chunk_mesh fresh = {};
        chunk_generate_merged(&fresh, index % 32 * 16, index / 32 * 16);
        EXPECT_EQ(chunks[index].display_list.size, fresh.vertex_count) << index;
        chunk_mesh_free(&fresh);
    }
}

// With the workers free, the frame that hands out an edited chunk also shows its new mesh.
// A busy machine may keep a worker off the CPU past the frame's budget, so one try in five
// must make it.
TEST_F(ChunkGl, AnEditShowsInTheFrameThatHandsItOut) {
    chunk_set_greedy_meshing(0);
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    chunk_rebuild_all();
    ASSERT_TRUE(chunks_settle(0, 0));
    const int index = chunk_index(6, 12);
    int same_frame = 0;
    for(int attempt = 0; attempt < 5 && same_frame == 0; attempt++) {
        map_set(100, 30 + attempt, 200, rgb(200, 0, 0));
        ASSERT_FALSE(queued().empty());
        chunk_update_all(0, 0);
        if(chunks[index].job_shown == chunks[index].jobs_sent) {
            same_frame++;
            // The blocks so far form a column: its four sides, top and bottom.
            EXPECT_EQ(chunks[index].display_list.size, 4 * (4 * (attempt + 1) + 2));
            EXPECT_EQ(chunks[index].height, 31 + attempt);
        }
        ASSERT_TRUE(chunks_settle(0, 0));
    }
    EXPECT_EQ(same_frame, 1);
}

// The map seen from straight above: world x to the right, z downwards, 1 pixel per block over
// the viewport (vx, vy, w, h), depth 100 - y.
void top_down(float x0, float z0, int vx, int vy, int w, int h) {
    glViewport(vx, vy, w, h);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, float(w), -float(h), 0, 0, 200);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(x0, 100, z0, x0, 0, z0, 0, 0, -1);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    camera_extract_frustum();
}

TEST_F(ChunkGl, CopiesBeyondTheLowXEdgeShowTheFarChunksShifted) {
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    put(500, 10, 260, rgb(250, 20, 20)); // chunk (31, 16): its copy lies at x = -12
    put(370, 10, 260, rgb(20, 250, 20)); // chunk (23, 16): copy at x = -142, too far away
    put(10, 10, 260, rgb(20, 20, 250));  // chunk (0, 16) itself
    for(int x : {500, 370, 10})
        chunk_block_update(x, 10, 260);
    ASSERT_TRUE(chunks_settle(5, 256));

    int width = 0, height = 0;
    render_2d_begin(&width, &height, 0, 0, 0);
    // Viewport pixel (0, 0) is world (-200, 256 + 100); 400 x 200 pixels.
    top_down(-200, 156, 0, 0, 400, 200);
    chunk_render_visible(5, 256, 128);
    const Frame f = read_frame();
    save_frame(f, "chunk_copies");
    // Find the coloured pixels and map them back to world x.
    std::vector<int> red, green, blue;
    for(int py = 0; py < 200; py++)
        for(int px = 0; px < 400; px++) {
            const uint8_t* p = f.at(px, py);
            const int wx = px - 200;
            if(p[0] > 100 && p[1] < 60)
                red.push_back(wx);
            else if(p[1] > 100 && p[0] < 60)
                green.push_back(wx);
            else if(p[2] > 100 && p[0] < 60)
                blue.push_back(wx);
        }
    ASSERT_FALSE(red.empty());
    EXPECT_EQ(*std::min_element(red.begin(), red.end()), 500 - 512);
    EXPECT_EQ(*std::max_element(red.begin(), red.end()), 500 - 512);
    EXPECT_TRUE(green.empty()) << "chunk (23, 16)'s copy is beyond the render distance";
    ASSERT_FALSE(blue.empty());
    EXPECT_EQ(*std::min_element(blue.begin(), blue.end()), 10);
    EXPECT_EQ(*std::max_element(blue.begin(), blue.end()), 10);
}

// Workers mesh a region while the main thread keeps editing it; afterwards every chunk shows
// the final blocks and the minimap follows the tops of the columns, except on the 64-block
// grid lines.
TEST_F(ChunkGl, ThreadWorkersMeshWhileTheMainThreadEdits) {
    for(int greedy = 0; greedy < 2; greedy++) {
        SCOPED_TRACE(greedy ? "greedy" : "per-face");
        chunk_set_greedy_meshing(greedy);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(int z = 0; z < 192; z++)
            for(int x = 0; x < 192; x++)
                for(int y = 0; y < 12; y++)
                    put(x, y, z, rgb(60 + y, 120, 40 + (x + z) % 3));
        for(int z = 0; z < 192; z += 16)
            for(int x = 0; x < 192; x += 16)
                chunk_block_update(x, 0, z);
        std::mt19937 rng(greedy + 1);
        for(int frame = 0; frame < 40; frame++) {
            chunk_update_all(96, 96);
            for(int k = 0; k < 25; k++) {
                const int x = int(rng() % 192), z = int(rng() % 192), y = 12 + int(rng() % 10);
                map_set(x, y, z, rng() % 4 ? rgb(int(rng() % 256), 30, 200) : MAP_AIR);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const uint32_t placed = rgb(222, 111, 55);
        for(int y = 12; y < 40; y++) { // clear above the ground so the new block is the top
            map_set(100, y, 100, MAP_AIR);
            map_set(128, y, 100, MAP_AIR);
        }
        map_set(100, 40, 100, placed);
        map_set(128, 40, 100, placed);
        ASSERT_TRUE(chunks_settle(96, 96));

        {
            std::lock_guard guard(chunk_mutex);
            const uint8_t* t = map_minimap + 4 * (100 + MAP_X * 100);
            EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16, int(placed));
            for(int z = 0; z < 192; z++)
                for(int x = 0; x < 192; x++) {
                    const uint8_t* p = map_minimap + 4 * (x + size_t(MAP_X) * z);
                    EXPECT_EQ(p[3], 0xFF);
                    if(x % 64 == 0 || z % 64 == 0) {
                        ASSERT_EQ(p[0] & p[1] & p[2], 0xFF) << x << "," << z;
                    }
                }
        }
        // The texture holds the same texels.
        std::vector<uint8_t> tex(size_t(MAP_X) * MAP_Z * 4);
        glBindTexture(GL_TEXTURE_2D, texture_minimap.name);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        const uint8_t* t = &tex[4 * (100 + MAP_X * 100)];
        EXPECT_EQ(t[0] | t[1] << 8 | t[2] << 16, int(placed));
        const uint8_t* line = &tex[4 * (128 + MAP_X * 100)];
        EXPECT_EQ(line[0] & line[1] & line[2] & line[3], 0xFF);

        // Every chunk shows a mesh of the final map.
        chunk_mesh fresh = {};
        for(int cz = 0; cz < 12; cz++)
            for(int cx = 0; cx < 12; cx++) {
                const chunk& c = chunks[chunk_index(cx, cz)];
                if(greedy)
                    chunk_generate_greedy(&fresh, cx * 16, cz * 16);
                else
                    chunk_generate_merged(&fresh, cx * 16, cz * 16);
                EXPECT_EQ(c.display_list.size, fresh.vertex_count) << cx << "," << cz;
                EXPECT_EQ(c.height, fresh.height) << cx << "," << cz;
            }
        chunk_mesh_free(&fresh);
    }
    chunk_set_greedy_meshing(0);
}

// The demo map (or the procedural hills without it) from above with each mesher: the same
// surfaces (equal depth at every pixel), no pixel of the map uncovered.
TEST_F(ChunkGl, WholeMapFromAboveLooksTheSameWithBothMeshers) {
    bool from_file = false;
    const std::vector<uint8_t> image = testmap_demo_image(run_dir(), &from_file);
    ASSERT_TRUE(map_vxl_load(image, map_colors));
    std::vector<float> depth[2];
    for(int greedy = 0; greedy < 2; greedy++) {
        chunk_set_greedy_meshing(greedy);
        chunk_rebuild_all();
        ASSERT_TRUE(chunks_settle(256, 256));
        int width = 0, height = 0;
        render_2d_begin(&width, &height, 0, 0, 0);
        glClearColor(1, 0, 1, 1); // a colour no block has
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        top_down(0, 0, 0, 0, 512, 512);
        chunk_render_visible(256, 256, 1000);
        const Frame f = read_frame();
        save_frame(f, greedy ? "chunk_map_greedy" : "chunk_map_naive");
        int holes = 0;
        for(int y = 0; y < 512; y++)
            for(int x = 0; x < 512; x++) {
                const uint8_t* p = f.at(x, y);
                holes += p[0] == 255 && p[1] == 0 && p[2] == 255;
            }
        EXPECT_EQ(holes, 0) << (greedy ? "greedy" : "per-face");
        depth[greedy].resize(512 * 512);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, 512, 512, GL_DEPTH_COMPONENT, GL_FLOAT, depth[greedy].data());

        // A player's view over the map, for looking at.
        render_2d_begin(&width, &height, 0.5f, 0.9098f, 1.0f);
        glEnable(GL_DEPTH_TEST);
        matrix_select(matrix_projection);
        matrix_identity();
        matrix_perspective(70, float(width) / float(height), 0.1f, 400);
        matrix_upload_projection();
        matrix_select(matrix_view);
        matrix_identity();
        matrix_look_at(96, 45, 200, 200, 20, 300, 0, 1, 0);
        matrix_select(matrix_model);
        matrix_identity();
        matrix_upload();
        camera_extract_frustum();
        chunk_render_visible(96, 200, 300);
        save_frame(read_frame(), greedy ? "chunk_view_greedy" : "chunk_view_naive");
    }
    int differ = 0;
    for(size_t k = 0; k < depth[0].size(); k++)
        differ += depth[0][k] != depth[1][k];
    EXPECT_EQ(differ, 0);
    chunk_set_greedy_meshing(0);
}

} // namespace
