// Chunk meshers: the small shapes whose quads are known by hand, the map edges, buffer sizes,
// the per-face and greedy meshers against a slow cell-by-cell reference on random maps, and
// the merging mesher against the per-face one, face cell by face cell, with seams that share
// their vertices.
#include "world/mesher.h"

#include "common/testmap.h"
#include "support/harness.h"
#include "world/chunk.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t CELLS = size_t(MAP_X) * MAP_Y * MAP_Z;

uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16;
}

// One quad as a mesher wrote it: four corners and the colour they share.
struct Quad {
    std::array<int, 12> corners;
    std::array<int, 3> colour;
    bool operator==(const Quad&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Quad& q) {
    out << "{";
    for(int k = 0; k < 12; k++)
        out << q.corners[k] << (k % 3 == 2 ? (k == 11 ? "" : " | ") : ",");
    return out << " colour " << q.colour[0] << "," << q.colour[1] << "," << q.colour[2] << "}";
}

// The quads of a mesh; fails the test when a quad's four vertices differ in colour.
std::vector<Quad> quads_of(const chunk_mesh& m) {
    std::vector<Quad> out;
    EXPECT_EQ(m.vertex_count % 4, 0);
    for(int q = 0; q < m.vertex_count / 4; q++) {
        Quad quad;
        for(int k = 0; k < 12; k++)
            quad.corners[k] = m.vertices[12 * q + k];
        for(int k = 0; k < 3; k++)
            quad.colour[k] = m.colors[12 * q + k];
        for(int v = 1; v < 4; v++)
            for(int k = 0; k < 3; k++)
                EXPECT_EQ(m.colors[12 * q + 3 * v + k], quad.colour[k]) << "quad " << q;
        out.push_back(quad);
    }
    return out;
}

// ---- the reference: every rule read cell by cell through map_get and map_sunlight.

enum { NZ, PZ, NX, PX, PY, NY };

int wrap(int v) {
    return (v + MAP_X) % MAP_X;
}

bool solid(int x, int y, int z) {
    return map_get(x, y, z) != MAP_AIR;
}

bool exposed(int face, int x, int y, int z) {
    switch(face) {
        case NZ:
            return !solid(x, y, wrap(z - 1));
        case PZ:
            return !solid(x, y, wrap(z + 1));
        case NX:
            return !solid(wrap(x - 1), y, z);
        case PX:
            return !solid(wrap(x + 1), y, z);
        case PY:
            return y == MAP_Y - 1 || !solid(x, y + 1, z);
        default:
            return y != 0 && !solid(x, y - 1, z);
    }
}

struct Reference {
    std::vector<Quad> quads;
    int height = 1;
};

Quad make_quad(const int (&c)[4][3], int r, int g, int b) {
    Quad q;
    for(int v = 0; v < 4; v++)
        for(int k = 0; k < 3; k++)
            q.corners[3 * v + k] = c[v][k];
    q.colour = {r, g, b};
    return q;
}

Reference reference_naive(int x0, int z0) {
    Reference ref;
    int top = 0;
    for(int z = z0; z < z0 + 16; z++)
        for(int x = x0; x < x0 + 16; x++)
            for(int y = 0; y < MAP_Y; y++) {
                const uint32_t w = map_get(x, y, z);
                if(w == MAP_AIR)
                    continue;
                top = std::max(top, y);
                const double s = map_sunlight(x, y, z);
                const int r = int((w & 0xFF) * s), g = int(((w >> 8) & 0xFF) * s),
                          b = int(((w >> 16) & 0xFF) * s);
                const double factor[6] = {0.875, 0.625, 0.75, 0.75, 1.0, 0.5};
                const int corners[6][4][3] = {
                    {{x, y, z}, {x, y + 1, z}, {x + 1, y + 1, z}, {x + 1, y, z}},
                    {{x, y, z + 1}, {x + 1, y, z + 1}, {x + 1, y + 1, z + 1}, {x, y + 1, z + 1}},
                    {{x, y, z}, {x, y, z + 1}, {x, y + 1, z + 1}, {x, y + 1, z}},
                    {{x + 1, y, z}, {x + 1, y + 1, z}, {x + 1, y + 1, z + 1}, {x + 1, y, z + 1}},
                    {{x, y + 1, z}, {x, y + 1, z + 1}, {x + 1, y + 1, z + 1}, {x + 1, y + 1, z}},
                    {{x, y, z}, {x + 1, y, z}, {x + 1, y, z + 1}, {x, y, z + 1}},
                };
                for(int f = 0; f < 6; f++)
                    if(exposed(f, x, y, z))
                        ref.quads.push_back(make_quad(corners[f], int(r * factor[f]),
                                                      int(g * factor[f]), int(b * factor[f])));
            }
    ref.height = top + 1;
    return ref;
}

// One pass of the greedy mesher as described: slices along one axis, a primary and a
// secondary axis inside the slice, each given as a unit step in world coordinates.
struct Pass {
    int slice[3], outer[3], inner[3]; // slice axis, outer scan axis, inner scan axis
    int outer_n, inner_n, slice_n;
    int faces[2];
    bool primary_inner; // the primary growth axis is the inner scan axis
};

void greedy_rect_emit(Reference* ref, int face, int x0, int x1, int y0, int y1, int z0, int z1,
                      uint32_t w) {
    const double factor[6] = {0.455, 0.39, 0.585, 0.52, 0.65, 0.325};
    const int c[6][4][3] = {
        {{x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}, {x0, y0, z0}},
        {{x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}, {x0, y0, z1}},
        {{x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}, {x0, y0, z0}},
        {{x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}, {x1, y0, z0}},
        {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},
        {{x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, {x0, y0, z0}},
    };
    const double f = factor[face];
    ref->quads.push_back(make_quad(c[face], int((w & 0xFF) * f), int(((w >> 8) & 0xFF) * f),
                                   int(((w >> 16) & 0xFF) * f)));
}

Reference reference_greedy(int x0, int z0) {
    Reference ref;
    int top = 0;
    for(int z = z0; z < z0 + 16; z++)
        for(int x = x0; x < x0 + 16; x++)
            for(int y = 0; y < MAP_Y; y++)
                if(solid(x, y, z))
                    top = std::max(top, y);
    ref.height = top + 1;

    // Z pass: slices z, scan x then y, primary y, secondary x. X pass: slices x, scan z then y,
    // primary y, secondary z. Y pass: slices y, scan x then z, primary x, secondary z.
    for(int pass = 0; pass < 3; pass++) {
        const int slices = pass == 2 ? MAP_Y : 16;
        const int outer_n = 16;
        const int inner_n = pass == 2 ? 16 : MAP_Y;
        const int faces[2] = {pass == 0   ? NZ
                              : pass == 1 ? NX
                                          : PY,
                              pass == 0   ? PZ
                              : pass == 1 ? PX
                                          : NY};
        // Cell of (slice, outer, inner) in world coordinates.
        auto cell = [&](int s, int o, int i, int* x, int* y, int* z) {
            if(pass == 0)
                *z = z0 + s, *x = x0 + o, *y = i;
            else if(pass == 1)
                *x = x0 + s, *z = z0 + o, *y = i;
            else
                *y = s, *x = x0 + o, *z = z0 + i;
        };
        for(int s = 0; s < slices; s++) {
            std::vector<std::vector<bool>> covered[2];
            for(auto& m : covered)
                m.assign(outer_n, std::vector<bool>(inner_n, false));
            for(int o = 0; o < outer_n; o++)
                for(int i = 0; i < inner_n; i++)
                    for(int fi = 0; fi < 2; fi++) {
                        const int face = faces[fi];
                        int x, y, z;
                        cell(s, o, i, &x, &y, &z);
                        const uint32_t start = map_get(x, y, z);
                        auto ok = [&](int oo, int ii) {
                            int cx, cy, cz;
                            cell(s, oo, ii, &cx, &cy, &cz);
                            const uint32_t w = map_get(cx, cy, cz);
                            return w != MAP_AIR && (w & 0xFFFFFF) == (start & 0xFFFFFF) &&
                                   exposed(face, cx, cy, cz) && !covered[fi][oo][ii];
                        };
                        if(start == MAP_AIR || !ok(o, i))
                            continue;
                        // (o0, o1) x (i0, i1) in scan coordinates.
                        int o1 = o + 1, i1 = i + 1;
                        if(pass < 2) { // primary = inner (y), secondary = outer
                            while(i1 < inner_n && ok(o, i1))
                                i1++;
                            for(;;) {
                                if(o1 >= outer_n)
                                    break;
                                bool row = true;
                                for(int ii = i; ii < i1; ii++)
                                    row = row && ok(o1, ii);
                                if(!row)
                                    break;
                                o1++;
                            }
                        } else { // primary = outer (x), secondary = inner (z)
                            while(o1 < outer_n && ok(o1, i))
                                o1++;
                            for(;;) {
                                if(i1 >= inner_n)
                                    break;
                                bool row = true;
                                for(int oo = o; oo < o1; oo++)
                                    row = row && ok(oo, i1);
                                if(!row)
                                    break;
                                i1++;
                            }
                        }
                        for(int oo = o; oo < o1; oo++)
                            for(int ii = i; ii < i1; ii++)
                                covered[fi][oo][ii] = true;
                        int ax, ay, az, bx, by, bz;
                        cell(s, o, i, &ax, &ay, &az);
                        cell(s, o1 - 1, i1 - 1, &bx, &by, &bz);
                        greedy_rect_emit(&ref, face, ax, bx + 1, ay, by + 1, az, bz + 1, start);
                    }
        }
    }
    return ref;
}

class MesherTest : public testing::Test {
  protected:
    void SetUp() override {
        map_init();
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
    }
    void TearDown() override { chunk_mesh_free(&mesh); }
    // Writes straight into the store: these tests need no chunk queue.
    static void put(int x, int y, int z, uint32_t w) {
        map_colors[x + MAP_X * (z + size_t(MAP_Z) * y)] = w;
    }
    // Random blocks from a small palette (round 0: two colours that differ only in the top
    // byte, so they merge; round 1: four), dense below a random ground height, with holes and
    // floating blocks, over w x d columns from (x0, z0), wrapping at the map edges.
    static void fill_random(std::mt19937* rng, int x0, int z0, int w, int d, int round) {
        const uint32_t palette[4] = {rgb(200, 100, 50), rgb(200, 100, 50) | 0x01000000u,
                                     rgb(20, 220, 90), rgb(255, 255, 255)};
        for(int dz = 0; dz < d; dz++)
            for(int dx = 0; dx < w; dx++) {
                const int x = wrap(x0 + dx), z = wrap(z0 + dz);
                const int ground = int((*rng)() % 40);
                for(int y = 0; y < MAP_Y; y++) {
                    const unsigned roll = (*rng)() % 100;
                    const bool filled = y < ground ? roll < 85 : roll < (round ? 25 : 6);
                    if(filled)
                        put(x, y, z, palette[(*rng)() % (round ? 4 : 2)]);
                }
            }
    }
    std::vector<Quad> naive(int x0, int z0) {
        chunk_generate_naive(&mesh, x0, z0);
        return quads_of(mesh);
    }
    std::vector<Quad> greedy(int x0, int z0) {
        chunk_generate_greedy(&mesh, x0, z0);
        return quads_of(mesh);
    }
    chunk_mesh mesh = {};
};

TEST_F(MesherTest, SingleBlockColoursOfBothMeshers) {
    put(20, 10, 20, rgb(32, 64, 96));
    const std::vector<Quad> n = naive(16, 16);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(mesh.height, 11);
    // -z, +z, -x, +x, top, bottom; unshaded sunlight is a hair under 1, so top loses one.
    const std::array<int, 3> naive_colours[6] = {{27, 55, 83}, {19, 39, 59}, {23, 47, 71},
                                                 {23, 47, 71}, {31, 63, 95}, {15, 31, 47}};
    for(int f = 0; f < 6; f++)
        EXPECT_EQ(n[f].colour, naive_colours[f]) << "face " << f;
    EXPECT_EQ(n[0].corners, (std::array<int, 12>{20, 10, 20, 20, 11, 20, 21, 11, 20, 21, 10, 20}));
    EXPECT_EQ(n[4].corners, (std::array<int, 12>{20, 11, 20, 20, 11, 21, 21, 11, 21, 21, 11, 20}));

    const std::vector<Quad> g = greedy(16, 16);
    ASSERT_EQ(g.size(), 6u);
    EXPECT_EQ(mesh.height, 11);
    // Pass order: -z, +z (z slices), -x, +x (x slices), top, bottom (y slices).
    const std::array<int, 3> greedy_colours[6] = {{14, 29, 43}, {12, 24, 37}, {18, 37, 56},
                                                  {16, 33, 49}, {20, 41, 62}, {10, 20, 31}};
    for(int f = 0; f < 6; f++)
        EXPECT_EQ(g[f].colour, greedy_colours[f]) << "face " << f;
    EXPECT_EQ(g[0].corners, (std::array<int, 12>{20, 11, 20, 21, 11, 20, 21, 10, 20, 20, 10, 20}));
    EXPECT_EQ(g[5].corners, (std::array<int, 12>{21, 10, 20, 21, 10, 21, 20, 10, 21, 20, 10, 20}));
}

TEST_F(MesherTest, RowsOfBlocksMergeByColour) {
    struct Case {
        const char* name;
        std::array<uint32_t, 4> colours; // blocks x = 18 … 21 at y 10, z 20
        int greedy_quads;
        int per_direction[6]; // greedy quads per face direction, -z +z -x +x top bottom
    };
    const uint32_t a = rgb(10, 200, 30), b = rgb(90, 20, 140);
    const Case cases[] = {
        {"four equal", {a, a, a, a}, 6, {1, 1, 1, 1, 1, 1}},
        {"third differs", {a, a, b, a}, 14, {3, 3, 1, 1, 3, 3}},
        // Only the low 24 bits are the colour: a different top byte still merges.
        {"top byte ignored", {a, a | 0x01000000u, a, a | 0x7F000000u}, 6, {1, 1, 1, 1, 1, 1}},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(int k = 0; k < 4; k++)
            put(18 + k, 10, 20, c.colours[k]);
        EXPECT_EQ(naive(16, 16).size(), 18u);
        const std::vector<Quad> g = greedy(16, 16);
        EXPECT_EQ(int(g.size()), c.greedy_quads);
        // Face direction from the quad's colour factor is ambiguous; count by geometry.
        int per[6] = {};
        for(const Quad& q : g) {
            const bool flat_z = q.corners[2] == q.corners[5] && q.corners[5] == q.corners[8];
            const bool flat_x = q.corners[0] == q.corners[3] && q.corners[3] == q.corners[6];
            if(flat_z)
                per[q.corners[2] == 20 ? NZ : PZ]++;
            else if(flat_x)
                per[q.corners[0] == 18 ? NX : PX]++;
            else
                per[q.corners[1] == 11 ? PY : NY]++;
        }
        for(int f = 0; f < 6; f++)
            EXPECT_EQ(per[f], c.per_direction[f]) << "direction " << f;
    }
}

TEST_F(MesherTest, LShapeGrowsAlongYFirst) {
    const uint32_t c = rgb(50, 60, 70);
    for(auto [x, y] : {std::pair{18, 10}, {19, 10}, {20, 10}, {18, 11}})
        put(x, y, 20, c);
    std::vector<Quad> minus_z;
    for(const Quad& q : greedy(16, 16))
        if(q.corners[2] == 20 && q.corners[5] == 20 && q.corners[8] == 20 && q.corners[11] == 20)
            minus_z.push_back(q);
    ASSERT_EQ(minus_z.size(), 2u);
    // x 18 … 19 by y 10 … 12, then x 19 … 21 by y 10 … 11: corners (x0,y1) (x1,y1) (x1,y0) (x0,y0).
    EXPECT_EQ(minus_z[0].corners,
              (std::array<int, 12>{18, 12, 20, 19, 12, 20, 19, 10, 20, 18, 10, 20}));
    EXPECT_EQ(minus_z[1].corners,
              (std::array<int, 12>{19, 11, 20, 21, 11, 20, 21, 10, 20, 19, 10, 20}));
}

// Faces at the map edges, top and bottom: counted for both meshers.
TEST_F(MesherTest, EdgeRules) {
    struct Block {
        int x, y, z;
    };
    struct Case {
        const char* name;
        std::vector<Block> blocks;
        int chunk_x, chunk_z; // the chunk meshed
        int faces;            // exposed faces in that chunk
        int height;
    };
    const Case cases[] = {
        {"x = 0 beside a block at x = 511", {{0, 30, 40}, {511, 30, 40}}, 0, 32, 5, 31},
        {"x = 511 beside a block at x = 0", {{0, 30, 40}, {511, 30, 40}}, 496, 32, 5, 31},
        {"z = 0 beside a block at z = 511", {{40, 30, 0}, {40, 30, 511}}, 32, 0, 5, 31},
        {"z = 511 beside a block at z = 0", {{40, 30, 0}, {40, 30, 511}}, 32, 496, 5, 31},
        {"x = 0 with air at x = 511", {{0, 30, 40}}, 0, 32, 6, 31},
        {"bottom layer has no bottom face", {{5, 0, 5}}, 0, 0, 5, 1},
        {"top layer always has a top face", {{5, 63, 5}}, 0, 0, 6, 64},
        {"a column from bottom to top", {}, 0, 0, 4 * 64 + 1, 64},
        {"empty chunk", {}, 160, 160, 0, 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(const Block& b : c.blocks)
            put(b.x, b.y, b.z, rgb(100, 100, 100));
        if(std::string(c.name) == "a column from bottom to top")
            for(int y = 0; y < MAP_Y; y++)
                put(7, y, 7, rgb(100, 100, 100));
        const std::vector<Quad> n = naive(c.chunk_x, c.chunk_z);
        EXPECT_EQ(int(n.size()), c.faces);
        EXPECT_EQ(mesh.height, c.height);
        const std::vector<Quad> g = greedy(c.chunk_x, c.chunk_z);
        EXPECT_EQ(mesh.height, c.height);
        EXPECT_EQ(mesh.capacity, c.faces) << "greedy buffers hold one quad per exposed face";
        if(c.faces == 4 * 64 + 1) {
            EXPECT_EQ(g.size(), 5u); // four sides of one rectangle each, and the top
        }
    }
}

TEST_F(MesherTest, NaiveBuffersGrowBy512QuadsAndAreKept) {
    // A 3D checkerboard in one chunk: every block shows all its faces (bar the bottom layer).
    for(int z = 0; z < 16; z++)
        for(int x = 0; x < 16; x++)
            for(int y = 0; y < 20; y++)
                if((x + y + z) % 2 == 0)
                    put(x, y, z, rgb(1, 2, 3));
    chunk_generate_naive(&mesh, 0, 0);
    const int quads = mesh.vertex_count / 4;
    EXPECT_GT(quads, 512 * 2);
    EXPECT_EQ(mesh.capacity % 512, 0);
    EXPECT_GE(mesh.capacity, quads);
    EXPECT_LT(mesh.capacity - quads, 512);
    const int16_t* buffer = mesh.vertices;
    const int capacity = mesh.capacity;
    chunk_generate_naive(&mesh, 256, 256); // empty: the buffers stay
    EXPECT_EQ(mesh.vertex_count, 0);
    EXPECT_EQ(mesh.capacity, capacity);
    EXPECT_EQ(mesh.vertices, buffer);
}

// Random blocks from a small palette (so that rectangles merge and break), dense near a
// ground height, with holes and floating blocks, in the chunks at the map's corners and
// edges and inside it.
TEST_F(MesherTest, BothMeshersMatchTheReferenceOnRandomMaps) {
    std::mt19937 rng(7);
    struct Region {
        int x0, z0;
    };
    const Region chunks_meshed[] = {{0, 0}, {496, 496}, {0, 496}, {496, 0}, {240, 16}, {128, 320}};
    for(int round = 0; round < 2; round++) {
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        // Fill every column that any meshed chunk (or its sunlight diagonal) can see.
        for(const Region& r : chunks_meshed)
            fill_random(&rng, r.x0 - 1, r.z0 - 10, 18, 27, round);
        for(const Region& r : chunks_meshed) {
            SCOPED_TRACE(testing::Message()
                         << "round " << round << " chunk " << r.x0 << "," << r.z0);
            const Reference rn = reference_naive(r.x0, r.z0);
            const std::vector<Quad> n = naive(r.x0, r.z0);
            EXPECT_EQ(mesh.height, rn.height);
            ASSERT_EQ(n.size(), rn.quads.size());
            for(size_t k = 0; k < n.size(); k++)
                ASSERT_EQ(n[k], rn.quads[k]) << "naive quad " << k;

            const Reference rg = reference_greedy(r.x0, r.z0);
            const std::vector<Quad> g = greedy(r.x0, r.z0);
            EXPECT_EQ(mesh.height, rg.height);
            ASSERT_EQ(g.size(), rg.quads.size());
            for(size_t k = 0; k < g.size(); k++)
                ASSERT_EQ(g[k], rg.quads[k]) << "greedy quad " << k;
            EXPECT_LT(g.size(), n.size());
        }
    }
}

// ---- the merging mesher

// What a mesh shows: the colour of every face cell it covers, keyed by face direction and the
// block that owns the face. Each quad is drawn as the triangles (v0, v1, v3) and (v1, v2, v3),
// as the chunk draw splits them (flat shading keeps the last vertex in both); a triangle covers
// the cells
// whose sample point lies inside it, a point just off the cell centre that no edge between two
// lattice points of the chunk can pass through. A cell covered twice, or a triangle off the
// grid planes, fails the test.
using FaceCells = std::unordered_map<uint32_t, uint32_t>;

uint32_t face_cell(int face, int x, int y, int z) {
    return uint32_t(face) << 26 | uint32_t(y) << 20 | uint32_t(x) << 10 | uint32_t(z);
}

void raster_triangle(const int* a, const int* b, const int* c, uint32_t colour, FaceCells* out) {
    const int64_t e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const int64_t e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const int64_t n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                          e1[0] * e2[1] - e1[1] * e2[0]};
    const int nonzero = (n[0] != 0) + (n[1] != 0) + (n[2] != 0);
    if(nonzero == 0)
        return; // flat: covers no cell
    ASSERT_EQ(nonzero, 1) << "a triangle off the grid planes";
    const int axis = n[0] ? 0 : n[1] ? 1 : 2;
    const bool positive = n[axis] > 0;
    // The face: x axis -> -x/+x, y -> bottom/top, z -> -z/+z; the block behind it.
    const int face = axis == 0   ? (positive ? PX : NX)
                     : axis == 1 ? (positive ? PY : NY)
                                 : (positive ? PZ : NZ);
    const int u = axis == 0 ? 1 : 0, v = axis == 2 ? 1 : 2;
    constexpr int64_t S = 1 << 18;
    auto side = [&](const int* p, const int* q, int64_t su, int64_t sv) {
        return (q[u] - p[u]) * S * (sv - p[v] * S) - (q[v] - p[v]) * S * (su - p[u] * S);
    };
    const int umin = std::min({a[u], b[u], c[u]}), umax = std::max({a[u], b[u], c[u]});
    const int vmin = std::min({a[v], b[v], c[v]}), vmax = std::max({a[v], b[v], c[v]});
    for(int i = umin; i < umax; i++)
        for(int j = vmin; j < vmax; j++) {
            const int64_t su = i * S + S / 2 + 256, sv = j * S + S / 2 + 2;
            const int64_t d0 = side(a, b, su, sv), d1 = side(b, c, su, sv), d2 = side(c, a, su, sv);
            if(!((d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0)))
                continue;
            int cell[3];
            cell[axis] = a[axis] - (positive ? 1 : 0);
            cell[u] = i;
            cell[v] = j;
            const bool fresh =
                out->emplace(face_cell(face, cell[0], cell[1], cell[2]), colour).second;
            ASSERT_TRUE(fresh) << "face " << face << " cell " << cell[0] << "," << cell[1] << ","
                               << cell[2] << " covered twice";
        }
}

FaceCells raster(const chunk_mesh& m) {
    FaceCells out;
    for(int q = 0; q < m.vertex_count / 4; q++) {
        int v[4][3];
        for(int k = 0; k < 4; k++)
            for(int a = 0; a < 3; a++)
                v[k][a] = m.vertices[12 * q + 3 * k + a];
        const uint8_t* c = m.colors + 12 * q;
        const uint32_t colour = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16;
        raster_triangle(v[0], v[1], v[3], colour, &out);
        raster_triangle(v[1], v[2], v[3], colour, &out);
    }
    return out;
}

// The per-face and merging meshes of one chunk cover the same face cells in the same colours.
void expect_same_cells(chunk_mesh* m, int x0, int z0, int64_t* quads_per_face, int64_t* quads) {
    chunk_generate_naive(m, x0, z0);
    const FaceCells expected = raster(*m);
    const int height = m->height;
    *quads_per_face += m->vertex_count / 4;
    chunk_generate_merged(m, x0, z0);
    const FaceCells got = raster(*m);
    *quads += m->vertex_count / 4;
    EXPECT_EQ(m->height, height);
    ASSERT_EQ(got.size(), expected.size()) << "chunk " << x0 << "," << z0;
    for(const auto& [cell, colour] : expected) {
        const auto it = got.find(cell);
        ASSERT_NE(it, got.end()) << "chunk " << x0 << "," << z0 << " misses cell " << cell;
        ASSERT_EQ(it->second, colour) << "chunk " << x0 << "," << z0 << " cell " << cell;
    }
}

// Directed edges of every quad's outline (repeated vertices dropped), x and z taken around the
// map. In a mesh whose seams share their vertices each edge a -> b is met by as many b -> a;
// a T leaves the long edge unmatched. Edges along the bottom of the map have no partner.
using Edge = std::array<int, 6>;
std::map<Edge, int> unmatched_edges(const std::vector<std::array<int, 12>>& quads) {
    std::map<Edge, int> count;
    for(const auto& q : quads) {
        std::vector<std::array<int, 3>> ring;
        for(int k = 0; k < 4; k++) {
            const std::array<int, 3> p = {q[3 * k] % MAP_X, q[3 * k + 1], q[3 * k + 2] % MAP_Z};
            if(ring.empty() || (p != ring.back() && p != ring.front()))
                ring.push_back(p);
        }
        for(size_t k = 0; k < ring.size(); k++) {
            const auto& a = ring[k];
            const auto& b = ring[(k + 1) % ring.size()];
            if(a[1] == 0 && b[1] == 0)
                continue;
            count[{a[0], a[1], a[2], b[0], b[1], b[2]}]++;
        }
    }
    std::map<Edge, int> unmatched;
    for(const auto& [e, n] : count) {
        const Edge back = {e[3], e[4], e[5], e[0], e[1], e[2]};
        const auto it = count.find(back);
        if(it == count.end() || it->second != n)
            unmatched[e] = n;
    }
    return unmatched;
}

std::vector<std::array<int, 12>> all_quads(void (*mesher)(chunk_mesh*, int, int), chunk_mesh* m,
                                           int cx0, int cz0, int chunks_wide) {
    std::vector<std::array<int, 12>> out;
    for(int cz = cz0; cz < cz0 + chunks_wide; cz++)
        for(int cx = cx0; cx < cx0 + chunks_wide; cx++) {
            mesher(m, (cx & 31) * 16, (cz & 31) * 16);
            for(int q = 0; q < m->vertex_count / 4; q++) {
                std::array<int, 12> v;
                for(int k = 0; k < 12; k++)
                    v[k] = m->vertices[12 * q + k];
                out.push_back(v);
            }
        }
    return out;
}

// A T by hand: on the top (and bottom) of a 3 x 2 slab, the row at z 20 is one rectangle and
// the row at z 21 two (colour a at x 18, b at x 19 … 20), so the corner (19, 11, 21) lies
// inside the long top rectangle's edge and joins its outline; likewise below, and on the -x
// side, whose one rectangle meets both rows of the top and of the bottom along its edges.
TEST_F(MesherTest, MergedTJoinGetsTheCornerOfTheShortSide) {
    const uint32_t a = rgb(100, 150, 200), b = rgb(30, 60, 90);
    for(int x = 18; x <= 20; x++) {
        put(x, 10, 20, a);
        put(x, 10, 21, x == 18 ? a : b);
    }
    EXPECT_EQ(naive(16, 16).size(), 22u);
    chunk_generate_merged(&mesh, 16, 16);
    const std::vector<Quad> m = quads_of(mesh);
    // Rectangles: top 3, bottom 3, -z 1, +z 2, -x 1, +x 2; three take a second quad.
    EXPECT_EQ(m.size(), 15u) << testing::PrintToString(m);
    auto has_corner = [&](std::array<int, 3> colour, std::array<int, 3> p) {
        for(const Quad& q : m)
            for(int k = 0; k < 4; k++)
                if(q.colour == colour && q.corners[3 * k] == p[0] && q.corners[3 * k + 1] == p[1] &&
                   q.corners[3 * k + 2] == p[2])
                    return true;
        return false;
    };
    EXPECT_TRUE(has_corner({99, 149, 199}, {19, 11, 21})) << "top, colour a";
    EXPECT_TRUE(has_corner({49, 74, 99}, {19, 10, 21})) << "bottom, colour a";
    EXPECT_TRUE(has_corner({74, 111, 149}, {18, 11, 21})) << "-x side, colour a";
    EXPECT_TRUE(has_corner({74, 111, 149}, {18, 10, 21})) << "-x side, colour a";
}

TEST_F(MesherTest, MergedShowsThePerFaceColoursOnRandomMaps) {
    std::mt19937 rng(11);
    const int corners[][2] = {{0, 0}, {496, 496}, {240, 16}};
    for(int round = 0; round < 2; round++) {
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(const auto& c : corners)
            fill_random(&rng, c[0] - 1, c[1] - 10, 18, 27, round);
        int64_t per_face = 0, merged = 0;
        for(const auto& c : corners)
            expect_same_cells(&mesh, c[0], c[1], &per_face, &merged);
        EXPECT_LT(merged, per_face);
    }
}

// The generated maps, every chunk: the hills and cliffs of the demo map and the streets and
// buildings of the town. Merging must at least halve the quads there, and every seam of the
// whole map must share its vertices.
TEST_F(MesherTest, MergedShowsThePerFaceColoursOnGeneratedMaps) {
    for(const char* name : {"demo", "town"}) {
        SCOPED_TRACE(name);
        bool from_file = false;
        ASSERT_TRUE(map_vxl_load(testmap_file_image(run_dir(), name, &from_file), map_colors));
        EXPECT_TRUE(from_file) << "maps/" << name << ".vxl is generated with the build";
        int64_t per_face = 0, merged = 0;
        for(int index = 0; index < CHUNK_COUNT; index++)
            expect_same_cells(&mesh, index % 32 * 16, index / 32 * 16, &per_face, &merged);
        EXPECT_LE(merged * 2, per_face);
        // The whole map's seams, also around the map edges.
        EXPECT_EQ(unmatched_edges(all_quads(chunk_generate_merged, &mesh, 0, 0, 32)).size(), 0u);
    }
}

// Random blocks over 3 x 3 chunks across the map's corner (so also across its wrap), air
// around: the merged mesh of those chunks is closed but for the bottom, every seam matched.
// The flat greedy mesh of the same blocks has unmatched edges: its T joins.
TEST_F(MesherTest, MergedSeamsShareTheirVertices) {
    std::mt19937 rng(5);
    for(int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        fill_random(&rng, 512 - 16 + 1, 512 - 16 + 1, 46, 46, round);
        const auto merged = unmatched_edges(all_quads(chunk_generate_merged, &mesh, -1, -1, 3));
        EXPECT_TRUE(merged.empty())
            << merged.size() << " unmatched, the first " << merged.begin()->first[0] << ","
            << merged.begin()->first[1] << "," << merged.begin()->first[2] << " -> "
            << merged.begin()->first[3] << "," << merged.begin()->first[4] << ","
            << merged.begin()->first[5];
        EXPECT_TRUE(unmatched_edges(all_quads(chunk_generate_naive, &mesh, -1, -1, 3)).empty());
        EXPECT_FALSE(unmatched_edges(all_quads(chunk_generate_greedy, &mesh, -1, -1, 3)).empty());
    }
}

// A floor across the z border of two chunks (z 32): the tops and bottoms along the border meet
// coplanar faces only, so their edges there are split only where either chunk's border row
// changes, here at the shadow that the block at (20, 12, 30) casts on (20, 10, 32) alone; the
// chunk behind merges its last row as a strip. Both chunks must still share every vertex.
TEST_F(MesherTest, MergedFloorAcrossAZBorderSplitsOnlyWhereARowChanges) {
    const uint32_t floor = rgb(120, 160, 80);
    for(int shadow = 0; shadow < 2; shadow++) {
        SCOPED_TRACE(shadow);
        std::fill(map_colors, map_colors + CELLS, MAP_AIR);
        for(int x = 16; x < 32; x++)
            for(int z = 20; z < 44; z++)
                put(x, 10, z, floor);
        if(shadow)
            put(20, 12, 30, rgb(40, 40, 40));
        chunk_generate_merged(&mesh, 16, 16);
        const size_t behind = quads_of(mesh).size();
        chunk_generate_merged(&mesh, 16, 32);
        const size_t front = quads_of(mesh).size();
        if(!shadow) {
            // Behind: top and bottom as the rows 20 … 30 and the strip 31, the -x and +x sides
            // with the strip's corner in both long edges (two quads each), -z. Front: one each.
            EXPECT_EQ(behind, 9u);
            EXPECT_EQ(front, 5u);
        }
        // With the shadow, the front's row at the border changes at x 20 and 21, which the chunk
        // behind must work out from the front's light for the two to share their vertices.
        EXPECT_TRUE(unmatched_edges(all_quads(chunk_generate_merged, &mesh, 1, 1, 2)).empty());
    }
}

} // namespace
