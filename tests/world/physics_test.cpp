// Block physics: which structures float and which stay, the search order against a plain
// reference search, the falling pieces' motion, meshes and drawing, and the damage memory.
#include "world/physics.h"

#include "render/glx.h"
#include "render/matrix.h"
#include "support/harness.h"
#include "support/render_test_util.h"
#include "world/chunk.h"
#include "world/map.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;

struct Cell {
    int x, y, z;
    bool operator==(const Cell&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << "(" << c.x << "," << c.y << "," << c.z << ")";
}

uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

std::vector<int> queued() {
    return {chunk_queue.entries.begin(), chunk_queue.entries.begin() + chunk_queue.count};
}

std::vector<map_collapsing_structure*> active_pieces() {
    std::vector<map_collapsing_structure*> out;
    for(map_collapsing_structure& s : map_collapsing)
        if(s.active)
            out.push_back(&s);
    return out;
}

std::vector<Cell> blocks_of(const map_collapsing_structure& s) {
    std::vector<Cell> out;
    for(int k = 0; k < s.count; k++)
        out.push_back({s.blocks[k].x, s.blocks[k].y, s.blocks[k].z});
    return out;
}

// Removes a block the way the block-action handler does.
void remove_block(int x, int y, int z) {
    map_set(x, y, z, MAP_AIR);
    map_update_physics(x, y, z);
}

void column(int x, int z, int y0, int y1, uint32_t color) {
    for(int y = y0; y <= y1; y++)
        map_set(x, y, z, color);
}

class Physics : public testing::Test {
  protected:
    void SetUp() override {
        map_init();
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        chunk_queue_clear();
        map_collapsing_clear();
        map_damage_clear();
    }
    void TearDown() override { map_collapsing_clear(); }
};

// A column at heights 11 … 15 on a block at 10 that stands on the ground: removing 11 keeps
// 10 and lifts 12 … 15 as one piece, also at chunk corners and on the map's edges.
TEST_F(Physics, ColumnAboveTheRemovedBlockFallsAsOnePiece) {
    const Cell places[] = {{100, 0, 100}, {16, 0, 16}, {0, 0, 0}, {511, 0, 511}, {0, 0, 300}};
    for(const Cell& p : places) {
        SCOPED_TRACE(testing::Message() << "column " << p.x << "," << p.z);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        column(p.x, p.z, 0, 10, rgb(90, 90, 90));
        for(int y = 11; y <= 15; y++)
            map_set(p.x, y, p.z, rgb(10 * y, 200, 7));
        chunk_queue_clear();
        remove_block(p.x, 11, p.z);

        EXPECT_EQ(map_get(p.x, 10, p.z), rgb(90, 90, 90));
        for(int y = 11; y <= 15; y++)
            EXPECT_EQ(map_get(p.x, y, p.z), MAP_AIR) << y;
        const auto pieces = active_pieces();
        ASSERT_EQ(pieces.size(), 1u);
        const map_collapsing_structure& s = *pieces[0];
        EXPECT_EQ(
            blocks_of(s),
            (std::vector<Cell>{{p.x, 12, p.z}, {p.x, 13, p.z}, {p.x, 14, p.z}, {p.x, 15, p.z}}));
        for(int k = 0; k < 4; k++) {
            EXPECT_EQ(s.colors[k], rgb(10 * (12 + k), 200, 7));
            EXPECT_EQ(s.blocks[k].visited, 1);
        }
        EXPECT_FLOAT_EQ(s.pivot[0], p.x + 0.5f);
        EXPECT_FLOAT_EQ(s.pivot[1], 14.0f);
        EXPECT_FLOAT_EQ(s.pivot[2], p.z + 0.5f);
        for(int k = 0; k < 3; k++) {
            EXPECT_EQ(s.position[k], s.pivot[k]);
            EXPECT_EQ(s.velocity[k], 0.0f);
        }
        EXPECT_EQ(s.rotation[0], 0.0f);
        EXPECT_EQ(s.rotation[1], 0.0f);
        EXPECT_LT(s.tumble, 4);
        EXPECT_EQ(s.built, 0);
        // The lifted blocks queue exactly the chunks a block of that column queues.
        const std::vector<int> got = queued();
        chunk_queue_clear();
        map_set(p.x, 12, p.z, MAP_AIR);
        EXPECT_EQ(got, queued());
        map_collapsing_clear();
    }
}

// Small scenes: the blocks, the block removed, and what must fall.
TEST_F(Physics, GroundIsReachedFromHeightOneOrTwo) {
    struct Case {
        const char* name;
        std::vector<Cell> solid;
        Cell removed;
        std::vector<Cell> falls;        // as a set; empty when everything stays
        std::vector<Cell> pillars = {}; // columns from the bottom up to these blocks
    };
    const uint32_t grey = rgb(80, 80, 80);
    const Case cases[] = {
        {"height 2 on a solid block at height 1 stands",
         {{50, 1, 50}, {50, 2, 50}, {51, 2, 50}},
         {51, 2, 50},
         {}},
        {"lowest block at height 3 over air falls",
         {{50, 0, 50}, {50, 1, 50}, {50, 2, 50}, {50, 3, 50}, {50, 4, 50}},
         {50, 2, 50},
         {{50, 3, 50}, {50, 4, 50}}},
        {"lowest block at height 2 over air falls",
         {{51, 0, 50}, {51, 1, 50}, {51, 2, 50}, {50, 2, 50}, {50, 3, 50}},
         {51, 2, 50},
         {{50, 2, 50}, {50, 3, 50}}},
        {"height 1 reached sideways stands on the bottom layer",
         {{50, 0, 50}, {50, 1, 50}, {51, 1, 50}, {52, 1, 50}},
         {52, 1, 50},
         {}},
        {"a wide arch over the gap stays while one leg stands",
         {{40, 0, 40},
          {40, 1, 40},
          {40, 2, 40},
          {40, 3, 40},
          {41, 3, 40},
          {42, 3, 40},
          {43, 3, 40},
          {44, 3, 40},
          {44, 2, 40}},
         {44, 2, 40},
         {}},
        {"the top layer hangs from the removed block",
         {{50, 63, 50}, {51, 63, 50}, {52, 63, 50}},
         {52, 63, 50},
         {{50, 63, 50}, {51, 63, 50}}},
        // The search does not wrap: (0, 20, 511) is no neighbour of (511, 20, 511).
        {"far corner, no wrap to the other edge",
         {{511, 20, 511}, {511, 21, 511}, {510, 21, 511}, {0, 20, 511}},
         {511, 19, 511},
         {{511, 20, 511}, {511, 21, 511}, {510, 21, 511}},
         {{511, 19, 511}, {0, 19, 511}}},
        {"corner of the map at height 5",
         {{0, 5, 0}, {0, 6, 0}, {1, 5, 0}, {0, 4, 0}},
         {0, 4, 0},
         {{0, 5, 0}, {0, 6, 0}, {1, 5, 0}}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        map_collapsing_clear();
        for(const Cell& p : c.pillars)
            column(p.x, p.z, 0, p.y, grey);
        for(const Cell& b : c.solid)
            map_set(b.x, b.y, b.z, grey);
        remove_block(c.removed.x, c.removed.y, c.removed.z);
        const auto pieces = active_pieces();
        if(c.falls.empty()) {
            EXPECT_TRUE(pieces.empty());
        } else {
            ASSERT_EQ(pieces.size(), 1u);
            std::vector<Cell> got = blocks_of(*pieces[0]);
            std::vector<Cell> want = c.falls;
            auto less = [](const Cell& a, const Cell& b) {
                return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
            };
            std::sort(got.begin(), got.end(), less);
            std::sort(want.begin(), want.end(), less);
            EXPECT_EQ(got, want);
        }
        for(const Cell& b : c.solid) {
            if(b == c.removed)
                continue;
            const bool fell = std::find(c.falls.begin(), c.falls.end(), b) != c.falls.end();
            EXPECT_EQ(map_get(b.x, b.y, b.z), fell ? MAP_AIR : grey) << b;
        }
    }
}

// Digging out a block at height 1 examines the bottom layer below it, which is ground: the
// whole layer stays (and the search does not walk it).
TEST_F(Physics, BottomLayerUnderARemovedBlockStays) {
    for(int z = 0; z < MAP_Z; z++)
        for(int x = 0; x < MAP_X; x++)
            map_colors[x + size_t(MAP_X) * z] = rgb(20, 40, 200);
    map_set(300, 1, 300, rgb(1, 2, 3));
    map_set(301, 1, 300, rgb(1, 2, 3)); // grounded from its own bottom block
    remove_block(300, 1, 300);
    EXPECT_TRUE(active_pieces().empty());
    EXPECT_EQ(std::count(map_colors, map_colors + size_t(MAP_X) * MAP_Z, rgb(20, 40, 200)),
              ptrdiff_t(MAP_X) * MAP_Z);
    EXPECT_EQ(map_get(301, 1, 300), rgb(1, 2, 3));
}

// The two sides of an arch are one structure: one piece, not two.
TEST_F(Physics, NeighboursOfOneStructureMakeOnePiece) {
    const uint32_t c = rgb(150, 60, 30);
    column(10, 10, 0, 9, c); // the support under the removed block
    for(const Cell& b : std::vector<Cell>{
            {9, 10, 10}, {11, 10, 10}, {9, 11, 10}, {10, 11, 10}, {11, 11, 10}, {10, 10, 10}})
        map_set(b.x, b.y, b.z, c);
    remove_block(10, 10, 10);
    const auto pieces = active_pieces();
    ASSERT_EQ(pieces.size(), 1u);
    // Found from the +x side first; the search goes up and along the arch.
    EXPECT_EQ(
        blocks_of(*pieces[0]),
        (std::vector<Cell>{{11, 10, 10}, {11, 11, 10}, {10, 11, 10}, {9, 11, 10}, {9, 10, 10}}));
    EXPECT_EQ(map_get(10, 9, 10), c);
}

TEST_F(Physics, WithEveryPieceFallingAFloatingStructureStays) {
    const uint32_t c = rgb(0, 200, 0);
    for(int k = 0; k <= MAP_COLLAPSING_MAX; k++) {
        map_set(10 + 2 * k, 9, 10, c);
        map_set(10 + 2 * k, 10, 10, c);
        map_set(10 + 2 * k, 11, 10, c);
    }
    for(int k = 0; k < MAP_COLLAPSING_MAX; k++)
        remove_block(10 + 2 * k, 9, 10);
    EXPECT_EQ(active_pieces().size(), size_t(MAP_COLLAPSING_MAX));
    const int last = 10 + 2 * MAP_COLLAPSING_MAX;
    remove_block(last, 9, 10);
    EXPECT_EQ(map_get(last, 10, 10), c);
    EXPECT_EQ(map_get(last, 11, 10), c);
    EXPECT_EQ(active_pieces().size(), size_t(MAP_COLLAPSING_MAX));
    // A record that frees up takes the next floating structure.
    map_collapsing_clear();
    map_set(last, 12, 10, c);
    remove_block(last, 12, 10);
    ASSERT_EQ(active_pieces().size(), 1u);
    EXPECT_EQ(blocks_of(*active_pieces()[0]), (std::vector<Cell>{{last, 11, 10}, {last, 10, 10}}));
    EXPECT_EQ(map_get(last, 10, 10), MAP_AIR);
}

// ---- the search against a literal reference

// The structure search done the plain way, on a box of the map copied into a local grid:
// membership and the choice of the next block are linear scans of the list.
class ReferenceMap {
  public:
    static constexpr int N = 14; // x and z extent; heights 0 … N - 1
    ReferenceMap(int ox, int oz) : ox_(ox), oz_(oz), cells_(N * N * N, MAP_AIR) {}
    uint32_t& at(int x, int y, int z) { return cells_[(x - ox_) + N * ((z - oz_) + N * y)]; }
    bool solid(int x, int y, int z) {
        if(x < ox_ || x >= ox_ + N || z < oz_ || z >= oz_ + N || y < 0 || y >= N)
            return false;
        return at(x, y, z) != MAP_AIR;
    }
    // The pieces that fall, in the order they break off, each in search order.
    std::vector<std::vector<Cell>> update(int x, int y, int z) {
        std::vector<std::vector<Cell>> out;
        const int n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
        for(const auto& d : n)
            if(solid(x + d[0], y + d[1], z + d[2])) {
                std::vector<Cell> piece = sub(x + d[0], y + d[1], z + d[2]);
                if(!piece.empty())
                    out.push_back(piece);
            }
        return out;
    }

  private:
    struct Entry {
        Cell c;
        bool visited;
    };
    std::vector<Cell> sub(int x, int y, int z) {
        if(y == 0)
            return {}; // the bottom layer is ground
        std::vector<Entry> list{{{x, y, z}, true}};
        auto listed = [&](int a, int b, int c) {
            for(const Entry& e : list)
                if(e.c == Cell{a, b, c})
                    return true;
            return false;
        };
        Cell cur{x, y, z};
        for(;;) {
            if(solid(cur.x, cur.y - 1, cur.z) && !listed(cur.x, cur.y - 1, cur.z)) {
                if(cur.y < 3)
                    return {};
                list.push_back({{cur.x, cur.y - 1, cur.z}, false});
            }
            const int d[5][3] = {{0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
            for(const auto& o : d) {
                const Cell c{cur.x + o[0], cur.y + o[1], cur.z + o[2]};
                if(solid(c.x, c.y, c.z) && !listed(c.x, c.y, c.z))
                    list.push_back({c, false});
            }
            int next = -1;
            for(size_t k = 0; k < list.size() && next < 0; k++)
                if(!list[k].visited && list[k].c == Cell{cur.x, cur.y - 1, cur.z})
                    next = int(k);
            for(size_t k = 0; k < list.size() && next < 0; k++)
                if(!list[k].visited && list[k].c.y < cur.y)
                    next = int(k);
            for(size_t k = 0; k < list.size() && next < 0; k++)
                if(!list[k].visited && list[k].c.y == cur.y)
                    next = int(k);
            for(size_t k = 0; k < list.size() && next < 0; k++)
                if(!list[k].visited && list[k].c.y > cur.y)
                    next = int(k);
            if(next < 0)
                break;
            list[next].visited = true;
            cur = list[next].c;
        }
        std::vector<Cell> piece;
        for(const Entry& e : list) {
            piece.push_back(e.c);
            at(e.c.x, e.c.y, e.c.z) = MAP_AIR;
        }
        return piece;
    }
    int ox_, oz_;
    std::vector<uint32_t> cells_;
};

// Random rubble, blocks dug out one after another: the same pieces in the same order, block
// for block, and the same map afterwards.
TEST_F(Physics, SearchMatchesTheReferenceOnRandomRubble) {
    std::mt19937 rng(12345);
    constexpr int N = ReferenceMap::N;
    int pieces_seen = 0;
    for(int trial = 0; trial < 150; trial++) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        // Around the map's corner every few trials, so edges take part.
        const int ox = trial % 3 == 0 ? 0 : 200, oz = trial % 3 == 0 ? MAP_Z - N : 300;
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        ReferenceMap ref(ox, oz);
        const unsigned density = 35 + rng() % 30; // percent
        const bool floor = rng() % 2;
        std::vector<Cell> solid;
        for(int y = 0; y < N; y++)
            for(int z = oz; z < oz + N; z++)
                for(int x = ox; x < ox + N; x++)
                    if((y == 0 && floor) || rng() % 100 < density) {
                        const uint32_t c = rgb(x & 255, y * 16, z & 255);
                        map_set(x, y, z, c);
                        ref.at(x, y, z) = c;
                        solid.push_back({x, y, z});
                    }
        for(int dig = 0; dig < 8 && !solid.empty(); dig++) {
            const Cell r = solid[rng() % solid.size()];
            if(!ref.solid(r.x, r.y, r.z))
                continue;
            ref.at(r.x, r.y, r.z) = MAP_AIR;
            const auto want = ref.update(r.x, r.y, r.z);
            map_collapsing_clear();
            remove_block(r.x, r.y, r.z);
            const auto got = active_pieces();
            ASSERT_EQ(got.size(), want.size()) << "removed " << r;
            for(size_t k = 0; k < got.size(); k++) {
                ASSERT_EQ(blocks_of(*got[k]), want[k]) << "removed " << r << ", piece " << k;
                for(int b = 0; b < got[k]->count; b++)
                    EXPECT_EQ(got[k]->colors[b],
                              rgb(want[k][b].x & 255, want[k][b].y * 16, want[k][b].z & 255));
            }
            pieces_seen += int(got.size());
        }
        for(int y = 0; y < N; y++)
            for(int z = oz; z < oz + N; z++)
                for(int x = ox; x < ox + N; x++)
                    ASSERT_EQ(map_get(x, y, z), ref.solid(x, y, z) ? ref.at(x, y, z) : MAP_AIR);
    }
    EXPECT_GT(pieces_seen, 50); // the rubble did break apart often enough to mean something
}

// ---- motion

map_collapsing_structure piece_at(float x, float y, float z, float vy, uint8_t tumble) {
    map_collapsing_structure s{};
    s.position[0] = s.pivot[0] = x;
    s.position[1] = s.pivot[1] = y;
    s.position[2] = s.pivot[2] = z;
    s.velocity[1] = vy;
    s.tumble = tumble;
    s.active = 1;
    return s;
}

TEST_F(Physics, PieceFallsBouncesAndComesToRest) {
    for(int z = 0; z < 40; z++)
        for(int x = 0; x < 40; x++)
            column(x, z, 0, 4, rgb(100, 100, 100));
    const float dt = 1.0f / 32; // one velocity unit of time: moves by v blocks

    // Free fall: straight down, tumbling one way per bit.
    map_collapsing_structure s = piece_at(10.5f, 30.5f, 10.5f, 0, 2);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_MOVED);
    EXPECT_FLOAT_EQ(s.velocity[1], -dt);
    EXPECT_FLOAT_EQ(s.position[1], 30.5f - dt);
    EXPECT_EQ(s.position[0], 10.5f);
    EXPECT_EQ(s.position[2], 10.5f);
    EXPECT_FLOAT_EQ(s.rotation[0], -75 * dt);
    EXPECT_FLOAT_EQ(s.rotation[1], 75 * dt);

    // Its centre would enter the solid block (11, 4, 10): it bounces instead of moving, keeps
    // 0.7 of its speed and turns its x tumble around.
    s = piece_at(10.5f, 5.5f, 10.5f, -1, 0);
    s.velocity[0] = 0.5f;
    s.velocity[2] = 0.25f;
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_BOUNCED);
    EXPECT_EQ(s.position[1], 5.5f);
    EXPECT_EQ(s.position[0], 10.5f);
    EXPECT_FLOAT_EQ(s.velocity[0], 0.35f);
    EXPECT_FLOAT_EQ(s.velocity[1], (1 + dt) * 0.7f);
    EXPECT_FLOAT_EQ(s.velocity[2], 0.175f);
    EXPECT_EQ(s.tumble, 1);
    EXPECT_FLOAT_EQ(s.rotation[0], 75 * dt); // the new direction already this frame
    EXPECT_FLOAT_EQ(s.rotation[1], -75 * dt);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_MOVED); // now rising
    EXPECT_GT(s.position[1], 5.5f);

    // A bounce that leaves less than 0.1 upward speed is the last one.
    s = piece_at(10.5f, 5.05f, 10.5f, -0.1f, 3);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_REST);
    EXPECT_EQ(s.tumble, 0);

    // Dropped from height 30: every bounce keeps -0.7 of the vertical speed and steps the
    // tumble; it rests with its centre just above the ground it sank into.
    s = piece_at(20.5f, 30.5f, 20.5f, 0, 1);
    int bounces = 0, frames = 0;
    for(;; frames++) {
        ASSERT_LT(frames, 5000);
        const float vy_before = s.velocity[1] - 1.0f / 60;
        const uint8_t tumble = s.tumble;
        const float y = s.position[1];
        const map_collapsing_motion m = map_collapsing_move(&s, 1.0f / 60);
        if(m == MAP_COLLAPSING_MOVED) {
            EXPECT_LT(std::fabs(s.velocity[1] - vy_before), 1e-6f);
            continue;
        }
        bounces++;
        EXPECT_EQ(s.velocity[1], vy_before * -0.7f);
        EXPECT_EQ(s.tumble, (tumble + 1) & 3);
        EXPECT_EQ(s.position[1], y);
        if(m == MAP_COLLAPSING_REST)
            break;
    }
    EXPECT_GT(bounces, 3);
    EXPECT_GE(s.position[1], 5.0f);
    EXPECT_LT(s.position[1], 6.0f);
    EXPECT_LT(std::fabs(s.velocity[1]), 0.1f);
}

TEST_F(Physics, PieceOutsideTheMapMovesFreelyAndIsGoneBelowIt) {
    const float dt = 1.0f / 32;
    // Above the top: no collision test, it just moves.
    map_collapsing_structure s = piece_at(10.5f, 63.9f, 10.5f, 2, 0);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_MOVED);
    EXPECT_FLOAT_EQ(s.position[1], 63.9f + 2 - dt);
    // Over an empty column: -0.83 still truncates into the bottom layer, which is air here;
    // the next frame it leaves the map downwards and nothing can stop it.
    s = piece_at(10.5f, 0.2f, 10.5f, -1, 0);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_MOVED);
    EXPECT_LT(s.position[1], 0.0f);
    EXPECT_EQ(map_collapsing_move(&s, dt), MAP_COLLAPSING_GONE);
}

// A big slab held by one pillar at its far corner is searched in full once; the searches of
// the removals after it must still come out as a full search would: nothing falls while a
// cut across the slab is incomplete, the cut-off part falls whole when the cut is closed, and
// once the pillar's top goes the rest falls too (its old chains to the ground are broken).
TEST_F(Physics, RepeatedSearchesOfAHeldSlabStillFindWhatFalls) {
    std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    map_collapsing_clear();
    constexpr int SIDE = 80, Y = 30;
    const uint32_t c = rgb(90, 90, 90);
    for(int z = 0; z < SIDE; z++)
        for(int x = 0; x < SIDE; x++)
            map_set(x + 100, Y, z + 100, c);
    column(100 + SIDE - 1, 100 + SIDE - 1, 0, Y - 1, c);
    map_update_physics_sub(100, Y, 100); // the first, full search: grounded
    EXPECT_TRUE(active_pieces().empty());
    // Cut the slab at x = 110, from z = 0 up; the last block of the cut frees x < 110.
    for(int z = 0; z < SIDE; z++) {
        remove_block(110, Y, 100 + z);
        if(z < SIDE - 1) {
            ASSERT_TRUE(active_pieces().empty()) << "fell early at z " << z;
        }
    }
    auto pieces = active_pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0]->count, 10 * SIDE);
    for(const Cell& b : blocks_of(*pieces[0]))
        EXPECT_LT(b.x, 110);
    EXPECT_EQ(map_get(111, Y, 100), c);
    map_collapsing_clear();
    // Nearby removals on the held side change nothing.
    for(int z = 0; z < 20; z++)
        remove_block(120, Y, 100 + z);
    EXPECT_TRUE(active_pieces().empty());
    // The pillar's top goes: everything left floats.
    remove_block(100 + SIDE - 1, Y - 1, 100 + SIDE - 1);
    pieces = active_pieces();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0]->count, (SIDE - 11) * SIDE - 20);
    EXPECT_EQ(map_get(150, Y, 150), MAP_AIR);
}

// ---- meshes

// One piece made for real: the blocks on a support at height 19 that is then removed.
const map_collapsing_structure& lift(const std::vector<Cell>& blocks, uint32_t color) {
    for(const Cell& b : blocks)
        map_set(b.x, b.y, b.z, color);
    map_set(blocks[0].x, blocks[0].y - 1, blocks[0].z, color);
    remove_block(blocks[0].x, blocks[0].y - 1, blocks[0].z);
    const auto pieces = active_pieces();
    EXPECT_EQ(pieces.size(), 1u);
    return *pieces.at(0);
}

struct Mesh {
    std::vector<float> positions;
    std::vector<uint8_t> colours;
    int size;
};
Mesh mesh_of(const map_collapsing_structure& s) {
    Mesh m{std::vector<float>(size_t(s.count) * 24 * 3),
           std::vector<uint8_t>(size_t(s.count) * 24 * 4), 0};
    m.size = map_collapsing_mesh(&s, m.positions.data(), m.colours.data());
    return m;
}

TEST_F(Physics, MeshOfOneBlockHasSixShadedFacesAroundThePivot) {
    const map_collapsing_structure& s = lift({{20, 30, 40}}, rgb(200, 100, 50));
    const Mesh m = mesh_of(s);
    ASSERT_EQ(m.size, 24);
    // Faces in order bottom, top, z - 1, z + 1, x - 1, x + 1, each counter-clockwise from
    // outside, shaded 0.5, 1.0, 0.7, 0.6, 0.9, 0.8.
    const float l = -0.5f, h = 0.5f;
    const float want[24][3] = {{l, l, l}, {h, l, l}, {h, l, h}, {l, l, h}, {l, h, l}, {l, h, h},
                               {h, h, h}, {h, h, l}, {l, l, l}, {l, h, l}, {h, h, l}, {h, l, l},
                               {l, l, h}, {h, l, h}, {h, h, h}, {l, h, h}, {l, l, l}, {l, l, h},
                               {l, h, h}, {l, h, l}, {h, l, l}, {h, h, l}, {h, h, h}, {h, l, h}};
    const uint8_t shade[6][3] = {{100, 50, 25}, {200, 100, 50}, {140, 70, 35},
                                 {120, 60, 30}, {180, 90, 45},  {160, 80, 40}};
    for(int v = 0; v < 24; v++) {
        SCOPED_TRACE(testing::Message() << "vertex " << v);
        for(int k = 0; k < 3; k++)
            EXPECT_EQ(m.positions[3 * v + k], want[v][k]);
        for(int k = 0; k < 3; k++)
            EXPECT_EQ(m.colours[4 * v + k], shade[v / 4][k]);
        EXPECT_EQ(m.colours[4 * v + 3], 204);
    }
    // Every face's winding gives its outward normal.
    for(int f = 0; f < 6; f++) {
        const float* a = &m.positions[12 * f];
        const float e1[3] = {a[3] - a[0], a[4] - a[1], a[5] - a[2]};
        const float e2[3] = {a[6] - a[0], a[7] - a[1], a[8] - a[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        const float centre[3] = {(a[0] + a[6]) / 2, (a[1] + a[7]) / 2, (a[2] + a[8]) / 2};
        EXPECT_GT(n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2], 0) << "face " << f;
    }
}

// Each face of a unit cube, as the mesh shades it: bottom, top, z - 1, z + 1, x - 1, x + 1.
constexpr int FACE_NORMAL[6][3] = {{0, -1, 0}, {0, 1, 0},  {0, 0, -1},
                                   {0, 0, 1},  {-1, 0, 0}, {1, 0, 0}};
constexpr float FACE_SHADE[6] = {0.5f, 1.0f, 0.7f, 0.6f, 0.9f, 0.8f};

// The mesh covers exactly the exposed faces of the piece (each face of a block whose
// neighbour is not in the piece, once), each in its block's shaded colour, with every quad
// wound to face outwards and no quad reaching beyond the faces it stands for. Returns the
// number of quads.
int expect_covers_exposed_faces(const map_collapsing_structure& s, const Mesh& m) {
    std::map<std::array<int, 4>, uint32_t> want; // (x, y, z, face) -> colour
    std::set<std::array<int, 3>> cells;
    for(int b = 0; b < s.count; b++)
        cells.insert({s.blocks[b].x, s.blocks[b].y, s.blocks[b].z});
    for(int b = 0; b < s.count; b++)
        for(int f = 0; f < 6; f++) {
            const std::array<int, 3> n = {s.blocks[b].x + FACE_NORMAL[f][0],
                                          s.blocks[b].y + FACE_NORMAL[f][1],
                                          s.blocks[b].z + FACE_NORMAL[f][2]};
            if(!cells.count(n))
                want[{s.blocks[b].x, s.blocks[b].y, s.blocks[b].z, f}] = s.colors[b];
        }
    std::map<std::array<int, 4>, int> got;
    for(int q = 0; q < m.size / 4; q++) {
        const float* a = &m.positions[12 * q];
        const float e1[3] = {a[3] - a[0], a[4] - a[1], a[5] - a[2]};
        const float e2[3] = {a[6] - a[0], a[7] - a[1], a[8] - a[2]};
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        int f = -1;
        for(int k = 0; k < 6; k++)
            if(n[0] * FACE_NORMAL[k][0] + n[1] * FACE_NORMAL[k][1] + n[2] * FACE_NORMAL[k][2] > 0 &&
               std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]) ==
                   std::fabs(n[0] * FACE_NORMAL[k][0] + n[1] * FACE_NORMAL[k][1] +
                             n[2] * FACE_NORMAL[k][2]))
                f = k;
        EXPECT_GE(f, 0) << "quad " << q << " is not axis-aligned";
        if(f < 0)
            continue;
        int lo[3], hi[3];
        for(int k = 0; k < 3; k++) {
            float mn = a[k], mx = a[k];
            for(int v = 1; v < 4; v++)
                mn = std::min(mn, a[3 * v + k]), mx = std::max(mx, a[3 * v + k]);
            lo[k] = int(std::lround(mn + s.pivot[k]));
            hi[k] = int(std::lround(mx + s.pivot[k]));
        }
        for(int k = 0; k < 3; k++) // the block's side of the face along the normal
            if(FACE_NORMAL[f][k] != 0) {
                if(FACE_NORMAL[f][k] > 0)
                    lo[k]--;
                hi[k] = lo[k] + 1;
            }
        for(int x = lo[0]; x < hi[0]; x++)
            for(int y = lo[1]; y < hi[1]; y++)
                for(int z = lo[2]; z < hi[2]; z++) {
                    const std::array<int, 4> key = {x, y, z, f};
                    got[key]++;
                    const auto it = want.find(key);
                    if(it == want.end()) {
                        ADD_FAILURE() << "quad " << q << " covers a face that is not exposed";
                        continue;
                    }
                    for(int c = 0; c < 3; c++)
                        EXPECT_EQ(m.colours[16 * q + c],
                                  uint8_t(float((it->second >> (8 * c)) & 0xFF) * FACE_SHADE[f]));
                }
    }
    EXPECT_EQ(got.size(), want.size());
    for(const auto& [key, times] : got)
        EXPECT_EQ(times, 1) << "a face drawn " << times << " times";
    return m.size / 4;
}

TEST_F(Physics, MeshCoversTheExposedFacesWithMergedRectangles) {
    struct Case {
        const char* name;
        std::vector<Cell> blocks; // the first stands on the support that is removed
        int quads;                // faces of equal colour merged
    };
    const Case cases[] = {
        {"two in a row", {{20, 30, 40}, {21, 30, 40}}, 6},
        {"an L of three", {{20, 30, 40}, {21, 30, 40}, {21, 31, 40}}, 10},
        {"a 2 x 2 x 2 cube",
         {{20, 30, 40},
          {21, 30, 40},
          {20, 30, 41},
          {21, 30, 41},
          {20, 31, 40},
          {21, 31, 40},
          {20, 31, 41},
          {21, 31, 41}},
         6},
        {"on the map's edge", {{0, 30, 0}, {0, 31, 0}}, 6},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        map_collapsing_clear();
        const map_collapsing_structure& s = lift(c.blocks, rgb(10, 20, 30));
        ASSERT_EQ(s.count, int(c.blocks.size()));
        EXPECT_EQ(expect_covers_exposed_faces(s, mesh_of(s)), c.quads);
    }
}

// Random blobs with a few colours, holes and overhangs: the merged mesh still stands for
// exactly the faces one quad per face would draw, and has fewer quads.
TEST_F(Physics, MeshOfRandomPiecesCoversTheSameFaces) {
    std::mt19937 rng(17);
    for(int round = 0; round < 6; round++) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        map_collapsing_clear();
        const uint32_t palette[3] = {rgb(200, 10, 10), rgb(10, 200, 10), rgb(10, 10, 200)};
        const int colours = 1 + round % 3;
        // A solid box from (100, 30, 100), with random cells knocked out of all but its first
        // column, which keeps it one piece.
        std::vector<Cell> blocks = {{100, 30, 100}};
        map_set(100, 30, 100, palette[0]);
        for(int y = 30; y < 38; y++)
            for(int z = 100; z < 112; z++)
                for(int x = 100; x < 112; x++) {
                    const bool spine = x == 100 || (z == 100 && y == 30);
                    if((x == 100 && y == 30 && z == 100) || (!spine && rng() % 4 == 0))
                        continue;
                    map_set(x, y, z, palette[rng() % colours]);
                }
        map_set(100, 29, 100, palette[0]);
        remove_block(100, 29, 100);
        const auto pieces = active_pieces();
        ASSERT_FALSE(pieces.empty());
        for(const map_collapsing_structure* s : pieces) {
            const Mesh m = mesh_of(*s);
            const int quads = expect_covers_exposed_faces(*s, m);
            int faces = 0;
            for(int b = 0; b < s->count; b++)
                for(int f = 0; f < 6; f++) {
                    bool inner = false;
                    for(int o = 0; o < s->count && !inner; o++)
                        inner = s->blocks[o].x == s->blocks[b].x + FACE_NORMAL[f][0] &&
                                s->blocks[o].y == s->blocks[b].y + FACE_NORMAL[f][1] &&
                                s->blocks[o].z == s->blocks[b].z + FACE_NORMAL[f][2];
                    faces += !inner;
                }
            EXPECT_LT(quads, faces);
        }
    }
}

// ---- damage memory

TEST_F(Physics, DamageAddsUpForTenSecondsAndCapsAtOneHundred) {
    EXPECT_EQ(map_damage_at(5, 6, 7, 50, 100), 50);
    EXPECT_EQ(map_damage_at(5, 6, 7, 50, 101), 100);
    EXPECT_EQ(map_damage_at(5, 6, 7, 50, 102), 100);
    EXPECT_EQ(map_damage_at(5, 6, 7, 0, 112), 100);    // exactly 10 s later: still remembered
    EXPECT_EQ(map_damage_at(5, 6, 7, 50, 122.5f), 50); // 10.5 s without a hit: forgotten
    EXPECT_EQ(map_damage_at(5, 6, 7, 250, 123), 100);
}

TEST_F(Physics, DamageTakesAFreeRecordElseTheFirst) {
    for(int k = 0; k < MAP_DAMAGE_SLOTS; k++)
        EXPECT_EQ(map_damage_at(k, 10, 0, 10 + k, 100 + k * 0.5f), 10 + k);
    // All live: the ninth block takes record 0 and the others keep theirs.
    EXPECT_EQ(map_damage_at(50, 10, 0, 30, 105), 30);
    EXPECT_EQ(map_damage_records[0].x, 50);
    EXPECT_EQ(map_damage_records[1].damage, 11);
    EXPECT_EQ(map_damage_at(0, 10, 0, 5, 105), 5); // block 0 was forgotten with its record
    // Record 1 was last hit at 100.5; at 111 it is free and taken before the live others.
    EXPECT_EQ(map_damage_at(60, 10, 0, 40, 111), 40);
    EXPECT_EQ(map_damage_records[1].x, 60);
    // In the first seconds of the program two blocks keep separate records.
    map_damage_clear();
    EXPECT_EQ(map_damage_at(1, 1, 1, 30, 1.0f), 30);
    EXPECT_EQ(map_damage_at(2, 2, 2, 30, 1.5f), 30);
    EXPECT_EQ(map_damage_at(1, 1, 1, 30, 2.0f), 60);
}

// ---- drawing

// World seen from straight above over the whole framebuffer: world x to the right, z down,
// scale pixels per block, (x0, z0) at the top-left corner; depth 100 - y.
void top_down(float x0, float z0, float scale, int* width, int* height) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
    glViewport(0, 0, w, h);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_ortho(0, w / scale, -h / scale, 0, 0, 200);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(x0, 100, z0, x0, 0, z0, 0, 0, -1);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    *width = w;
    *height = h;
}

// The framebuffer pixel over the centre of column (x, z) in top_down.
const uint8_t* pixel_over(const Frame& f, float x0, float z0, float scale, float x, float z) {
    const int px = int((x - x0) * scale);
    const int py = f.height - 1 - int((z - z0) * scale);
    return f.at(px, py);
}

class PhysicsGl : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        glext_init();
        saved_vbo_ = glext_vbo;
        map_init();
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        chunk_queue_clear();
        map_collapsing_clear();
        map_damage_clear();
    }
    void TearDown() override {
        map_collapsing_clear(); // meshes go while the path they were made on is current
        glext_vbo = saved_vbo_;
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
    bool saved_vbo_ = false;
};

// A piece drawn from above shows its top faces, translucent over the black behind it; it
// falls onto the ground, and when it rests its mesh is deleted with it. On both GL paths.
TEST_F(PhysicsGl, FallingPieceIsDrawnUntilItRests) {
    using IsBuffer = unsigned char (*)(unsigned);
    const auto is_buffer = reinterpret_cast<IsBuffer>(glfwGetProcAddress("glIsBuffer"));
    ASSERT_NE(is_buffer, nullptr);
    for(const bool vbo : {true, false}) {
        SCOPED_TRACE(vbo ? "buffer objects" : "display lists");
        glext_vbo = vbo;
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(int z = 0; z < 32; z++)
            for(int x = 0; x < 32; x++)
                column(x, z, 0, 5, rgb(60, 60, 60));
        // A 2 x 2 slab at height 20 on a stalk down to the ground; the stalk's top goes.
        const uint32_t c = rgb(200, 100, 50);
        column(10, 10, 6, 19, c);
        for(const Cell& b :
            std::vector<Cell>{{10, 20, 10}, {11, 20, 10}, {10, 20, 11}, {11, 20, 11}})
            map_set(b.x, b.y, b.z, c);
        remove_block(10, 19, 10);
        ASSERT_EQ(active_pieces().size(), 1u);
        map_collapsing_structure& s = *active_pieces()[0];

        int w = 0, h = 0;
        const float x0 = 4, z0 = 4, scale = 20;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        top_down(x0, z0, scale, &w, &h);
        map_collapsing_render(0, 0.0f); // no time passes: drawn where it broke off, untilted
        ASSERT_EQ(s.built, 1);
        EXPECT_EQ(s.mesh.size, 4 * 6); // one colour: each side of the slab is one quad
        Frame f = read_frame();
        save_frame(f, vbo ? "physics_piece_top_vbo" : "physics_piece_top_list");
        // Top faces at full shade, alpha 204 over black: 0.8 of the colour.
        for(const auto& [x, z] :
            std::vector<std::pair<float, float>>{{10.5f, 10.5f}, {11.5f, 11.5f}, {10.1f, 11.9f}}) {
            const uint8_t* p = pixel_over(f, x0, z0, scale, x, z);
            EXPECT_NEAR(p[0], 160, 2) << x << "," << z;
            EXPECT_NEAR(p[1], 80, 2);
            EXPECT_NEAR(p[2], 40, 2);
        }
        for(const auto& [x, z] :
            std::vector<std::pair<float, float>>{{9.8f, 10.5f}, {12.2f, 11}, {11, 12.3f}}) {
            const uint8_t* p = pixel_over(f, x0, z0, scale, x, z);
            EXPECT_LT(p[0] + p[1] + p[2], 10) << x << "," << z;
        }

        const unsigned buffer = s.mesh.buffers[0];
        const unsigned list = s.mesh.list;
        int frames = 0;
        while(s.active && frames < 2000) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            map_collapsing_render(1.0f / 60, 0.0f);
            frames++;
        }
        EXPECT_FALSE(s.active);
        EXPECT_GT(frames, 30);
        EXPECT_EQ(s.built, 0);
        EXPECT_EQ(s.blocks, nullptr);
        if(vbo)
            EXPECT_FALSE(is_buffer(buffer));
        else
            EXPECT_FALSE(glIsList(list));
        // It never wrote itself back into the map.
        EXPECT_EQ(map_get(10, 20, 10), MAP_AIR);
        EXPECT_EQ(map_get(10, 6, 10), c);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
}

// Damaged blocks darken with their damage; the overlay wins the depth test against the
// block's own face; records of blocks that became air are freed and not drawn.
TEST_F(PhysicsGl, DamageDarkensLiveDamagedBlocks) {
    struct Case {
        int x, z;
        int damage;
        float age;    // seconds since the last hit
        bool air;     // the block is gone
        int expected; // channel value over white
    };
    // In record order; the forgotten one last, so no later hit takes its record.
    const Case cases[] = {
        {6, 6, 50, 1, false, 255 - 95}, // alpha = 50 x 1.9125, truncated
        {8, 6, 100, 10, false, 255 - 191}, {12, 6, 100, 0, true, 255},
        {6, 8, 1, 0, false, 254},          {10, 6, 100, 10.5f, false, 255}, // forgotten
    };
    const float now = 500;
    for(const Case& c : cases) {
        map_set(c.x, 5, c.z, rgb(255, 255, 255));
        ASSERT_EQ(map_damage_at(c.x, 5, c.z, c.damage, now - c.age), c.damage);
    }
    for(const Case& c : cases)
        if(c.air)
            map_set(c.x, 5, c.z, MAP_AIR);

    int w = 0, h = 0;
    const float x0 = 4, z0 = 4, scale = 20;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    top_down(x0, z0, scale, &w, &h);
    // The blocks' top faces in white, where the map draws them.
    glBegin(GL_QUADS);
    glColor3ub(255, 255, 255);
    for(const Case& c : cases) {
        glVertex3f(float(c.x), 6, float(c.z));
        glVertex3f(float(c.x), 6, float(c.z + 1));
        glVertex3f(float(c.x + 1), 6, float(c.z + 1));
        glVertex3f(float(c.x + 1), 6, float(c.z));
    }
    glEnd();
    map_damage_render(now);
    const Frame f = read_frame();
    save_frame(f, "physics_damage");
    for(const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.x << ",5," << c.z);
        const uint8_t* p = pixel_over(f, x0, z0, scale, c.x + 0.5f, c.z + 0.5f);
        for(int k = 0; k < 3; k++)
            EXPECT_NEAR(p[k], c.expected, 1);
    }
    EXPECT_EQ(map_damage_records[2].time, -INFINITY);   // the air block's record is free
    EXPECT_EQ(map_damage_records[4].time, now - 10.5f); // expired, left as it was
    GLboolean blend = GL_TRUE, offset = GL_TRUE;
    glGetBooleanv(GL_BLEND, &blend);
    glGetBooleanv(GL_POLYGON_OFFSET_FILL, &offset);
    EXPECT_FALSE(blend);
    EXPECT_FALSE(offset);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// For looking: a collapsing tower seen in perspective a few frames after it broke off.
TEST_F(PhysicsGl, TumblingPiecesInPerspective) {
    for(int z = 0; z < 64; z++)
        for(int x = 0; x < 64; x++)
            column(x, z, 0, 2, rgb(70, 110, 60));
    // Three towers on stalks; each stalk's top is removed.
    const uint32_t colours[3] = {rgb(220, 60, 40), rgb(240, 200, 60), rgb(60, 120, 230)};
    for(int t = 0; t < 3; t++) {
        const int bx = 24 + 6 * t, bz = 30;
        column(bx, bz, 3, 9, colours[t]);
        for(int y = 10; y < 16; y++)
            for(int dz = 0; dz < 3; dz++)
                for(int dx = 0; dx < 2; dx++)
                    map_set(bx + dx, y, bz + dz, colours[t] - uint32_t(y % 2) * 0x101010);
        remove_block(bx, 9, bz);
    }
    ASSERT_EQ(active_pieces().size(), 3u);
    int w = 0, h = 0;
    glfwGetFramebufferSize(glfwGetCurrentContext(), &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.5f, 0.7f, 0.9f, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    matrix_select(matrix_projection);
    matrix_identity();
    matrix_perspective(70, float(w) / float(h), 0.1f, 300);
    matrix_upload_projection();
    matrix_select(matrix_view);
    matrix_identity();
    matrix_look_at(31, 16, 12, 31, 9, 31, 0, 1, 0);
    matrix_select(matrix_model);
    matrix_identity();
    matrix_upload();
    for(int frame = 0; frame < 20; frame++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        matrix_identity();
        matrix_upload();
        // The ground's top, drawn the way the chunks would.
        glBegin(GL_QUADS);
        glColor3ub(70, 110, 60);
        glVertex3f(0, 3, 0);
        glVertex3f(0, 3, 64);
        glVertex3f(64, 3, 64);
        glVertex3f(64, 3, 0);
        glEnd();
        map_collapsing_render(1.0f / 60, 0.0f);
    }
    const Frame f = read_frame();
    save_frame(f, "physics_tumbling");
    // Each piece's colour shows somewhere, tumbled and translucent over the sky or ground.
    for(int t = 0; t < 3; t++) {
        const int r = colours[t] & 0xFF, g = (colours[t] >> 8) & 0xFF,
                  b = (colours[t] >> 16) & 0xFF;
        int hits = 0;
        for(int y = 0; y < f.height; y += 2)
            for(int x = 0; x < f.width; x += 2) {
                const uint8_t* p = f.at(x, y);
                // Brightest face over the sky or ground lies near 0.8 of the colour plus 0.2 of
                // the background; look for the piece's dominant channel order.
                const bool match = t == 0   ? p[0] > 120 && p[1] < 110 && p[2] < 110
                                   : t == 1 ? p[0] > 150 && p[1] > 130 && p[2] < 110
                                            : p[2] > 150 && p[0] < 110 && p[1] < 160;
                hits += match;
            }
        EXPECT_GT(hits, 200) << "piece " << t << " (" << r << "," << g << "," << b << ")";
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

} // namespace
